// What every keybase shares: making keys from a new or a given mnemonic,
// registering a hardware-wallet key, building public-key-only and multisig
// entries, signing through a hardware wallet and asking the user for a
// signature made elsewhere; and the keybase options that replace the key
// functions and the accepted algorithm lists.
//
// baseKeybase stores nothing: it builds entries and hands them to the
// calling keybase through its writer interfaces (infoWriter, keyWriter).
//
//   baseKeybase base = newBaseKeybase({WithSupportedAlgos({"secp256k1", "ed25519"})});
//   auto info = base.CreateAccount(writer, "bob", mnemonic, "", "passphrase", "44'/118'/0'/0/0", "secp256k1");
//
// A baseKeybase never changes after construction; share it freely.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/hd/bip44.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::crypto::keys {

// The entropy of every new mnemonic, in bits (24 words).
inline constexpr int defaultEntropySize = 256;

// "unsupported signing algo" (its call stack recorded where it was made).
const errors::Error& ErrUnsupportedSigningAlgo();
// "unsupported language: only english is supported" (likewise).
const errors::Error& ErrUnsupportedLanguage();

// Derived key bytes to a private key of the named algorithm.
using PrivKeyGenFunc = std::function<errors::Result<PrivKeyPtr>(std::span<const uint8_t> bz, const SigningAlgo& algo)>;
// A mnemonic to private-key bytes along an HD path.
using DeriveKeyFunc = std::function<errors::Result<std::vector<uint8_t>>(
    std::string_view mnemonic, std::string_view bip39Passphrase, std::string_view hdPath, const SigningAlgo& algo)>;

struct kbOptions {
  PrivKeyGenFunc keygenFunc;
  DeriveKeyFunc deriveFunc;
  std::vector<SigningAlgo> supportedAlgos;
  std::vector<SigningAlgo> supportedAlgosLedger;
  // Where DecodeSignature reads the entered signature; nullptr: the
  // process-wide reader over standard input (input::Stdin()).
  client::input::Reader* signatureInput = nullptr;
};

// Changes a kbOptions in place.
using KeybaseOption = std::function<void(kbOptions&)>;

KeybaseOption WithKeygenFunc(PrivKeyGenFunc f);
KeybaseOption WithDeriveFunc(DeriveKeyFunc f);
KeybaseOption WithSupportedAlgos(std::vector<SigningAlgo> algos);
KeybaseOption WithSupportedAlgosLedger(std::vector<SigningAlgo> algos);
// The reader of entered signatures: the command's one shared reader, when
// it is not the process-wide one over standard input. It must outlive the
// keybase.
KeybaseOption WithSignatureInput(client::input::Reader* in);

// "secp256k1": SecpPrivKeyGen; any other algorithm: ErrUnsupportedSigningAlgo.
errors::Result<PrivKeyPtr> StdPrivKeyGen(std::span<const uint8_t> bz, const SigningAlgo& algo);
// The secp256k1 key of the first 32 bytes of bz, zero bytes completing a
// shorter bz at the end.
PrivKeyPtr SecpPrivKeyGen(std::span<const uint8_t> bz);
// "secp256k1": SecpDeriveKey; any other algorithm: ErrUnsupportedSigningAlgo.
errors::Result<std::vector<uint8_t>> StdDeriveKey(std::string_view mnemonic, std::string_view bip39Passphrase,
                                                  std::string_view hdPath, const SigningAlgo& algo);
// The BIP-39 seed of a checked mnemonic, its BIP-32 master secret, then the
// key along hdPath (the master secret itself for an empty path). A bad
// mnemonic or path gives its error.
errors::Result<std::vector<uint8_t>> SecpDeriveKey(std::string_view mnemonic, std::string_view bip39Passphrase,
                                                   std::string_view hdPath);
// Whether algo is in the list (exact, case-sensitive).
bool IsSupportedAlgorithm(const std::vector<SigningAlgo>& supported, const SigningAlgo& algo);

// Stores entries for baseKeybase.
class infoWriter {
 public:
  virtual ~infoWriter() = default;
  // Stores the entry under the name (replacing what is there); the
  // storage's error when it fails.
  virtual errors::Error writeInfo(std::string_view name, const InfoPtr& info) = 0;
};

class keyWriter : public infoWriter {
 public:
  // Encrypts the private key under the passphrase, stores it as a local
  // entry and returns that entry.
  virtual errors::Result<InfoPtr> writeLocalKey(std::string_view name, const PrivKeyPtr& priv,
                                                std::string_view passphrase, const SigningAlgo& algo) = 0;
};

class baseKeybase {
 public:
  explicit baseKeybase(kbOptions options) : options(std::move(options)) {}

  // Derives the key of the mnemonic along hdPath and stores it: a local
  // entry encrypted under encryptPasswd, or, with an empty encryptPasswd,
  // an offline entry holding only the public key (the private key is then
  // stored nowhere). The name is not checked: a taken one is overwritten.
  errors::Result<InfoPtr> CreateAccount(keyWriter& w, std::string_view name, std::string_view mnemonic,
                                        std::string_view bip39Passphrase, std::string_view encryptPasswd,
                                        std::string_view hdPath, const SigningAlgo& algo) const;
  // Registers the key that the device holds at 44'/coinType'/account'/0/index,
  // after the device showed its address under hrp.
  errors::Result<InfoPtr> CreateLedger(infoWriter& w, std::string_view name, const SigningAlgo& algo,
                                       std::string_view hrp, uint32_t account, uint32_t index) const;
  // A new 24-word mnemonic and its key at the configured full fundraiser
  // path, with the empty BIP-39 passphrase. Refusals in this order: a
  // language other than English, then an algorithm outside supportedAlgos
  // (both before any entropy is drawn).
  MnemonicResult CreateMnemonic(keyWriter& w, std::string_view name, Language language, std::string_view passwd,
                                const SigningAlgo& algo) const;
  // For keys held elsewhere: shows the message on standard error, reads the
  // amino-encoded signature as one line (its line feed removed) and
  // returns it with the entry's public key. Blocks until a line comes.
  SignResult DecodeSignature(const Info& info, std::span<const uint8_t> msg) const;
  SignResult DecodeSignature(const Info& info, std::span<const uint8_t> msg, client::input::Reader& in) const;
  // Signs on the device that holds a ledger entry (a broken invariant for
  // any other entry).
  SignResult SignWithLedger(const Info& info, std::span<const uint8_t> msg) const;
  // How both keybases sign with a stored entry: a local entry with the
  // private key `local_key` yields (each keybase keeps it in its own way), a
  // ledger entry on the device, an offline or multi entry by asking for a
  // signature made elsewhere.
  SignResult SignWithEntry(const Info& info, std::span<const uint8_t> msg,
                           const std::function<errors::Result<PrivKeyPtr>()>& local_key) const;

  // The flows both keybases run over their own storage (kb's look-ups, the
  // writer's stores); only the texts that name a refusal differ.
  //
  // Update: re-encrypts the local entry `info` under the passphrase
  // getNewpass gives, asked only once oldpass opened the key. Another kind
  // of entry is refused with `notLocal` followed by its kind's type name.
  errors::Error UpdateLocal(keyWriter& w, std::string_view name, const InfoPtr& info, std::string_view oldpass,
                            const GetNewPassFunc& getNewpass, std::string_view notLocal) const;
  // ExportPrivKey: the key kb.ExportPrivateKeyObject opens, armored under
  // encryptPassphrase with the entry's algorithm.
  errors::Result<std::string> ExportPrivKey(Keybase& kb, std::string_view name, std::string_view decryptPassphrase,
                                            std::string_view encryptPassphrase) const;
  // ImportPubKey once the name is known to be free: the armored public key
  // stored as an offline entry.
  errors::Error ImportArmoredPubKey(infoWriter& w, std::string_view name, std::string_view armor) const;

  const std::vector<SigningAlgo>& SupportedAlgos() const { return options.supportedAlgos; }
  const std::vector<SigningAlgo>& SupportedAlgosLedger() const { return options.supportedAlgosLedger; }

  errors::Result<InfoPtr> writeLedgerKey(infoWriter& w, std::string_view name, PubKeyPtr pub,
                                         const hd::BIP44Params& path, const SigningAlgo& algo) const;
  // pub must be a multisig threshold key.
  errors::Result<InfoPtr> writeMultisigKey(infoWriter& w, std::string_view name, PubKeyPtr pub) const;
  // Any algorithm is accepted.
  errors::Result<InfoPtr> writeOfflineKey(infoWriter& w, std::string_view name, PubKeyPtr pub,
                                          const SigningAlgo& algo) const;

  kbOptions options;
};

// The defaults (StdPrivKeyGen, StdDeriveKey, {"secp256k1"} twice), then
// every option in the order given: a later option wins.
baseKeybase newBaseKeybase(const std::vector<KeybaseOption>& options = {});

}  // namespace zyx::sdk::crypto::keys
