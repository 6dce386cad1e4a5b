/*
 * Shared logic for key stores: it derives keys, creates entries and signs with them, while the
 * actual saving goes through the writer that the caller passes in. A new account runs from
 * mnemonic to seed to derived bytes to private key, and ends as an encrypted local entry or a
 * public-key-only one. Signing picks its route by entry kind: local key, ledger device, or a
 * signature typed in by the user. Key generation, derivation and the algorithm lists come from
 * options, so a caller can replace them. Failures mostly travel as error results that stop the
 * chain before anything is written.
 */
#include "framework/chain-app/crypto/keys/base_keybase.h"

#include <algorithm>
#include <cerrno>
#include <iostream>

#include <unistd.h>

#include "framework/chain-app/crypto/keys/hd/derive.h"
#include "framework/chain-app/crypto/keys/internal.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "framework/chain-app/crypto/ledger_secp256k1.h"
#include "framework/chain-app/types/config.h"
#include "libs/amino/amino.h"
#include "libs/bip39/bip39.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/format/format.h"
#include "libs/os/os.h"

namespace zyx::sdk::crypto::keys {

namespace {

// The whole text on standard error, after whatever the C++ streams hold.
errors::Error WriteStderr(std::string_view text) {
  // The write below bypasses the stream buffers, so they are flushed first to keep the output in
  // order.
  std::cout.flush();
  std::cerr.flush();
  // write may take only part of the text; each pass drops what was written and goes on with the
  // rest.
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      // A signal interrupted the call before any byte went out, so the same text is tried again.
      if (errno == EINTR) continue;
      return format::Errorf("write /dev/stderr: %s", os::ErrnoText(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

const errors::Error& ErrUnsupportedSigningAlgo() {
  // Created on first use and shared afterwards, so the recorded call stack is that of the first
  // caller, not of each later failure.
  static const errors::Error e = errors::Error::NewWithStack("unsupported signing algo");
  return e;
}

const errors::Error& ErrUnsupportedLanguage() {
  static const errors::Error e = errors::Error::NewWithStack("unsupported language: only english is supported");
  return e;
}

KeybaseOption WithKeygenFunc(PrivKeyGenFunc f) {
  // The option owns the function and copies it out on each call, so one option can configure
  // several keybases.
  return [f = std::move(f)](kbOptions& o) { o.keygenFunc = f; };
}

KeybaseOption WithDeriveFunc(DeriveKeyFunc f) {
  return [f = std::move(f)](kbOptions& o) { o.deriveFunc = f; };
}

KeybaseOption WithSupportedAlgos(std::vector<SigningAlgo> algos) {
  return [algos = std::move(algos)](kbOptions& o) { o.supportedAlgos = algos; };
}

KeybaseOption WithSupportedAlgosLedger(std::vector<SigningAlgo> algos) {
  return [algos = std::move(algos)](kbOptions& o) { o.supportedAlgosLedger = algos; };
}

KeybaseOption WithSignatureInput(client::input::Reader* in) {
  // Only the pointer is kept: the reader must outlive every keybase made with this option. Null
  // selects standard input, as DecodeSignature shows.
  return [in](kbOptions& o) { o.signatureInput = in; };
}

baseKeybase newBaseKeybase(const std::vector<KeybaseOption>& options) {
  kbOptions o;
  o.keygenFunc = StdPrivKeyGen;
  o.deriveFunc = StdDeriveKey;
  o.supportedAlgos = {SigningAlgo(kSecp256k1)};
  o.supportedAlgosLedger = {SigningAlgo(kSecp256k1)};
  // Defaults are set before this loop so that options override them; when two options set the same
  // field, the later one wins. Empty options are skipped, as calling one would throw.
  for (const KeybaseOption& option : options) {
    if (option) option(o);
  }
  return baseKeybase(std::move(o));
}

errors::Result<PrivKeyPtr> StdPrivKeyGen(std::span<const uint8_t> bz, const SigningAlgo& algo) {
  if (algo == kSecp256k1) return SecpPrivKeyGen(bz);
  return ErrUnsupportedSigningAlgo();
}

PrivKeyPtr SecpPrivKeyGen(std::span<const uint8_t> bz) {
  auto key = std::make_shared<::zyx::crypto::secp256k1::PrivKeySecp256k1>();
  // Copies no more than the key holds: longer input is cut, and shorter input leaves the remaining
  // bytes as constructed. SecpDeriveKey supplies the bytes in the usual path through
  // CreateAccount.
  std::copy_n(bz.begin(), std::min(bz.size(), key->bytes.size()), key->bytes.begin());
  return key;
}

errors::Result<std::vector<uint8_t>> StdDeriveKey(std::string_view mnemonic, std::string_view bip39Passphrase,
                                                  std::string_view hdPath, const SigningAlgo& algo) {
  if (algo == kSecp256k1) return SecpDeriveKey(mnemonic, bip39Passphrase, hdPath);
  return ErrUnsupportedSigningAlgo();
}

errors::Result<std::vector<uint8_t>> SecpDeriveKey(std::string_view mnemonic, std::string_view bip39Passphrase,
                                                   std::string_view hdPath) {
  // Checks the mnemonic as well as stretching it into a seed, so a mistyped word can end here as
  // an error and not as a different key.
  auto seed = bip39::NewSeedWithErrorChecking(mnemonic, bip39Passphrase);
  if (seed.err) return seed.err;
  hd::DerivationState master = hd::ComputeMastersFromSeed(seed.value);
  // Without a path the master key itself is the result; its chain code matters only for deriving
  // children.
  if (hdPath.empty()) return std::vector<uint8_t>(master.key.begin(), master.key.end());
  auto derived = hd::DerivePrivateKeyForPath(master.key, master.chain_code, hdPath);
  // Value and error travel together, so callers must test err before they use the bytes, as
  // CreateAccount does.
  return {std::vector<uint8_t>(derived.value.begin(), derived.value.end()), derived.err};
}

bool IsSupportedAlgorithm(const std::vector<SigningAlgo>& supported, const SigningAlgo& algo) {
  return std::find(supported.begin(), supported.end(), algo) != supported.end();
}

errors::Result<InfoPtr> baseKeybase::CreateAccount(keyWriter& w, std::string_view name, std::string_view mnemonic,
                                                   std::string_view bip39Passphrase, std::string_view encryptPasswd,
                                                   std::string_view hdPath, const SigningAlgo& algo) const {
  // Both steps get the same algo and either may refuse it. The supported list is not consulted
  // here; CreateMnemonic does that before it calls in.
  auto bz = options.deriveFunc(mnemonic, bip39Passphrase, hdPath, algo);
  if (bz.err) return bz.err;
  auto priv = options.keygenFunc(bz.value, algo);
  if (priv.err) return priv.err;
  // The passphrase decides what is kept: with one, the private key is stored encrypted; with none,
  // only the public key is stored as an offline entry, and later signatures must come from
  // outside.
  if (!encryptPasswd.empty()) return w.writeLocalKey(name, priv.value, encryptPasswd, algo);
  return writeOfflineKey(w, name, priv.value->PubKey(), algo);
}

errors::Result<InfoPtr> baseKeybase::CreateLedger(infoWriter& w, std::string_view name, const SigningAlgo& algo,
                                                  std::string_view hrp, uint32_t account, uint32_t index) const {
  if (!IsSupportedAlgorithm(options.supportedAlgosLedger, algo)) return ErrUnsupportedSigningAlgo();
  const uint32_t coinType = types::GetConfig().GetCoinType();
  // The same path is used to reach the device key and stored in the entry, which is how
  // SignWithLedger finds that key again later.
  const hd::BIP44Params path = hd::NewFundraiserParams(account, coinType, index);
  auto priv = ::zyx::sdk::crypto::NewPrivKeyLedgerSecp256k1(path, hrp);
  if (priv.err) return priv.err;
  return writeLedgerKey(w, name, priv.key->PubKey(), path, algo);
}

MnemonicResult baseKeybase::CreateMnemonic(keyWriter& w, std::string_view name, Language language,
                                           std::string_view passwd, const SigningAlgo& algo) const {
  // Language and algorithm are checked before any entropy is drawn, so a refused request creates
  // nothing.
  if (language != Language::English) return {nullptr, "", ErrUnsupportedLanguage()};
  if (!IsSupportedAlgorithm(options.supportedAlgos, algo)) return {nullptr, "", ErrUnsupportedSigningAlgo()};
  auto entropy = bip39::NewEntropy(defaultEntropySize);
  if (entropy.err) return {nullptr, "", entropy.err};
  auto mnemonic = bip39::NewMnemonic(entropy.value);
  if (mnemonic.err) return {nullptr, "", mnemonic.err};
  // Uses the configured default path; restoring the account from its mnemonic needs this same path
  // to arrive at the same key.
  auto info = CreateAccount(w, name, mnemonic.value, "", passwd, types::GetConfig().GetFullFundraiserPath(), algo);
  if (info.err) return {nullptr, "", info.err};
  // The mnemonic is handed out only once the entry is written. This is the caller's one chance to
  // see it, since the writer receives the derived key and not the words.
  return {info.value, std::move(mnemonic.value), {}};
}

SignResult baseKeybase::DecodeSignature(const Info& info, std::span<const uint8_t> msg) const {
  client::input::Reader& in = options.signatureInput != nullptr ? *options.signatureInput : client::input::Stdin();
  return DecodeSignature(info, msg, in);
}

SignResult baseKeybase::DecodeSignature(const Info& info, std::span<const uint8_t> msg,
                                        client::input::Reader& in) const {
  // A view over the message bytes without a copy, valid only while msg is. The bytes are shown as
  // they are, with no escaping.
  const std::string_view text(reinterpret_cast<const char*>(msg.data()), msg.size());
  // Prompts go to standard error, so standard output stays free for the command's result.
  if (auto err = WriteStderr(format::Sprintf("Message to sign:\n\n%s\n", text))) return {{}, nullptr, err};
  if (auto err = WriteStderr("\nEnter Amino-encoded signature:\n")) return {{}, nullptr, err};
  // The reader hands the line over without its line feed: the feed ends
  // the entry and is no part of the signature's encoding.
  auto line = in.ReadLine();
  if (line.err) return {{}, nullptr, line.err};
  std::vector<uint8_t> sig;
  const std::span<const uint8_t> bz(reinterpret_cast<const uint8_t*>(line.value.data()), line.value.size());
  // The entry must carry its amino length prefix; the wrapped error keeps the decoder's own text
  // for the user.
  if (auto err = CryptoCdc()->UnmarshalBinaryLengthPrefixed(bz, &sig)) {
    return {{}, nullptr, errors::WrapWithStack(err, "failed to decode signature: " + err.Text())};
  }
  // The public key comes from the stored entry, as no private key is at hand on this route.
  return {std::move(sig), info.GetPubKey(), {}};
}

SignResult baseKeybase::SignWithLedger(const Info& info, std::span<const uint8_t> msg) const {
  // The stored path exists only on ledger entries, hence the cast. Another kind here is a mistake
  // in the calling code, not bad user input, so it panics where other failures return an error.
  const auto* ledger = dynamic_cast<const ledgerInfo*>(&info);
  if (ledger == nullptr) {
    throw errors::Panic(
        format::Sprintf("SignWithLedger expects a ledger entry, got a %s entry", String(info.GetType())));
  }
  auto priv = ::zyx::sdk::crypto::NewPrivKeyLedgerSecp256k1Unsafe(ledger->Path);
  if (priv.err) return {{}, nullptr, priv.err};
  auto sig = priv.value->Sign(msg);
  if (sig.err) return {{}, nullptr, sig.err};
  // The public key reported is the device's own, so a caller can compare it with the stored one.
  return {std::move(sig.value), priv.value->PubKey(), {}};
}

SignResult baseKeybase::SignWithEntry(const Info& info, std::span<const uint8_t> msg,
                                      const std::function<errors::Result<PrivKeyPtr>()>& local_key) const {
  switch (info.GetType()) {
    case TypeLocal: {
      // Called only for local entries, so a callback that decrypts or asks for a passphrase does
      // no work for the other kinds.
      auto priv = local_key();
      if (priv.err) return {{}, nullptr, priv.err};
      auto sig = priv.value->Sign(msg);
      if (sig.err) return {{}, nullptr, sig.err};
      return {std::move(sig.value), priv.value->PubKey(), {}};
    }
    case TypeLedger: return SignWithLedger(info, msg);
    // Offline and multisig entries hold no private key to sign with, so they leave the switch and
    // ask for a signature made elsewhere. With no default case, a compiler can warn when a new
    // kind is added.
    case TypeOffline:
    case TypeMulti: break;
  }
  return DecodeSignature(info, msg);
}

errors::Result<InfoPtr> baseKeybase::writeLedgerKey(infoWriter& w, std::string_view name, PubKeyPtr pub,
                                                    const hd::BIP44Params& path, const SigningAlgo& algo) const {
  InfoPtr info = newLedgerInfo(std::string(name), std::move(pub), path, algo);
  // The entry is returned only if it was saved, so a caller never gets one that the store refused.
  // The multisig and offline writers below follow the same rule.
  if (auto err = w.writeInfo(name, info)) return err;
  return info;
}

errors::Result<InfoPtr> baseKeybase::writeMultisigKey(infoWriter& w, std::string_view name, PubKeyPtr pub) const {
  InfoPtr info = NewMultiInfo(std::string(name), std::move(pub));
  if (auto err = w.writeInfo(name, info)) return err;
  return info;
}

errors::Error baseKeybase::UpdateLocal(keyWriter& w, std::string_view name, const InfoPtr& info,
                                       std::string_view oldpass, const GetNewPassFunc& getNewpass,
                                       std::string_view notLocal) const {
  const localInfo* local = detail::AsLocal(info);
  // The caller supplies the start of the message and the kind's name completes it. This reads info
  // again after the failed cast, so info must not be null.
  if (local == nullptr) return errors::Error::New(std::string(notLocal) + detail::KindTypeName(info->GetType()));
  // The old passphrase has to open the key before a new one is asked for, and the write comes
  // last. A wrong passphrase or an aborted prompt therefore leaves the stored entry as it was.
  auto priv = mintkey::UnarmorDecryptPrivKey(local->PrivKeyArmor, oldpass);
  if (priv.err) return priv.err;
  auto newpass = getNewpass();
  if (newpass.err) return newpass.err;
  // Same key and same algorithm under the same name: only the encryption changes.
  return w.writeLocalKey(name, priv.key, newpass.value, local->Algo).err;
}

errors::Result<std::string> baseKeybase::ExportPrivKey(
    Keybase& kb, std::string_view name, std::string_view decryptPassphrase, std::string_view encryptPassphrase) const {
  // Unlocking comes first, so a wrong passphrase ends the export early. The second lookup is
  // needed because the key object alone does not supply the algorithm name stored with the entry.
  auto priv = kb.ExportPrivateKeyObject(name, decryptPassphrase);
  if (priv.err) return priv.err;
  auto info = kb.Get(name);
  if (info.err) return info.err;
  return mintkey::EncryptArmorPrivKey(*priv.value, encryptPassphrase, info.value->GetAlgo());
}

errors::Error baseKeybase::ImportArmoredPubKey(infoWriter& w, std::string_view name, std::string_view armor) const {
  auto unarmored = mintkey::UnarmorPubKeyBytes(armor);
  if (unarmored.err) return unarmored.err;
  // Unarmoring gives encoded bytes plus an algorithm name. The bytes must decode to a registered
  // key type before anything is written, and the name from the armor goes into the entry.
  auto pub = ::zyx::crypto::encoding::amino::PubKeyFromBytes(unarmored.bytes);
  if (pub.err) return pub.err;
  return writeOfflineKey(w, name, pub.value, unarmored.algo).err;
}

errors::Result<InfoPtr> baseKeybase::writeOfflineKey(infoWriter& w, std::string_view name, PubKeyPtr pub,
                                                     const SigningAlgo& algo) const {
  InfoPtr info = newOfflineInfo(std::string(name), std::move(pub), algo);
  if (auto err = w.writeInfo(name, info)) return err;
  return info;
}

}  // namespace zyx::sdk::crypto::keys
