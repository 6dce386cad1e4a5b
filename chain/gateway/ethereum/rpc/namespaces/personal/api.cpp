/*
 * Manages accounts over JSON-RPC: it imports, creates, lists, locks and unlocks keys, signs text
 * and recovers signers. Keys at rest live in the keybase, reached through the shared eth service,
 * while keyInfos_ mirrors its entries in memory under mu_. Unlocking looks the address up in that
 * list, checks the passphrase, exports the key and hands it to the eth service. Signing and
 * sending then use the key held there, so an account has to be unlocked before either works.
 */
#include "chain/gateway/ethereum/rpc/namespaces/personal/api.h"

#include <algorithm>

#include "chain/crypto/keys.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/cli/registry.h"
#include "libs/crypto/secp256k1/recovery.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"
#include "libs/record/record.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::personal {

namespace hexutil = ethlib::hexutil;
namespace keys = sdk::crypto::keys;
using ::zyx::chain::crypto::PrivKeySecp256k1;

namespace {

// The application name the keyring is opened with (as the eth service does).
constexpr std::string_view kAppName = "zyx";
// 32 bytes of R, 32 of S and one recovery byte, V, at index 64.
constexpr size_t kSignatureLength = 65;

ethlib::Address AddressOf(const keys::Info& info) {
  return ethlib::BytesToAddress(info.GetPubKey()->Address().Bytes());
}

}  // namespace

errors::Error ErrUnlockUnsupported(std::string_view backend) {
  return format::Errorf("personal_unlockAccount is not supported with keyring backend %s; use --unlock-key", backend);
}

// Accepts exactly 32 decoded bytes, that is 64 hex digits, and then checks that the number is a
// usable private key.
errors::Result<PrivKeySecp256k1> HexToECDSA(std::string_view hex) {
  auto bytes = encoding::HexDecode(hex);
  if (bytes.err) return bytes.err;
  if (bytes.value.size() != 32) return errors::Error::New("invalid length, need 256 bits");
  PrivKeySecp256k1 key(std::move(bytes.value));
  if (!key.ToECDSA()) {
    // ToECDSA refuses zero as well as values at or above the curve order; looking at the bytes
    // tells which of the two messages applies.
    const bool zero = std::all_of(key.bytes.begin(), key.bytes.end(), [](uint8_t b) { return b == 0; });
    return errors::Error::New(zero ? "invalid private key, zero or negative" : "invalid private key, >=N");
  }
  return key;
}

PersonalEthAPI::PersonalEthAPI(std::shared_ptr<eth::PublicEthAPI> eth)
    : eth_(std::move(eth)),
      logger_(
          log::NewCVLogger(log::NewSyncWriter(log::Stdout())).With({"module", "json-rpc", "namespace", "personal"})),
      now_([] { return time::Now(); }) {}

std::shared_ptr<PersonalEthAPI> PersonalEthAPI::NewAPI(std::shared_ptr<eth::PublicEthAPI> eth) {
  std::shared_ptr<PersonalEthAPI> api(new PersonalEthAPI(std::move(eth)));
  // If this result tests true, the API is returned at once with an empty list, and UnlockAccount
  // finds no name until a key is imported or created through this object.
  if (api->eth_->GetKeyringInfo()) return api;
  // A keybase that does not list leaves the list empty.
  static_cast<void>(api->eth_->WithKeybase([&](keys::Keybase& kb) -> errors::Error {
    auto infos = kb.List();
    if (infos.err) return infos.err;
    api->keyInfos_ = std::move(infos.value);
    return {};
  }));
  return api;
}

// Searches the in-memory list and not the store, so a key added to the store by other means after
// construction is not found. The first match wins. It takes mu_ itself, and UnlockAccount calls it
// without holding the lock.
std::optional<std::string> PersonalEthAPI::nameOf(const ethlib::Address& addr) const {
  std::lock_guard g(mu_);
  for (const auto& info : keyInfos_) {
    if (AddressOf(*info) == addr) return info->GetName();
  }
  return std::nullopt;
}

errors::Result<std::string> PersonalEthAPI::ImportRawKey(std::string_view privkey, std::string_view password) {
  logger_.Debug("personal_importRawKey");
  auto key = HexToECDSA(privkey);
  if (key.err) return key.err;
  // ImportPrivKey takes an encrypted armor, so the raw key is first encrypted with the same
  // password that is passed along with it.
  const std::string armor = keys::mintkey::EncryptArmorPrivKey(key.value, password, kEthSecp256k1);
  const ethlib::Address addr = ethlib::BytesToAddress(key.value.PubKey()->Address().Bytes());

  // Held from counting the keys to extending the list, so two imports through this object cannot
  // count the same number and pick one name. With two keys listed, the new one is named
  // personal_2.
  std::lock_guard g(mu_);
  std::string name;
  keys::InfoPtr info;
  auto err = eth_->WithKeybase([&](keys::Keybase& kb) -> errors::Error {
    // A listing error is ignored: whatever it returned is counted.
    auto listed = kb.List();
    name = format::Sprintf("personal_%d", listed.value.size());
    if (auto import_err = kb.ImportPrivKey(name, armor, password)) return import_err;
    auto got = kb.Get(name);
    if (got.err) return got.err;
    info = got.value;
    return {};
  });
  if (err) return err;
  // Reached only when both the import and the read-back succeeded, so the list gains no entry
  // without key information.
  keyInfos_.push_back(info);
  logger_.Info("key successfully imported", {"name", name, "address", ethlib::AddressHex(addr)});
  return hexutil::AddressJSON(addr);
}

std::string PersonalEthAPI::ListAccounts() const {
  logger_.Debug("personal_listAccounts");
  // The array is assembled by hand from quoted addresses; with no keys the answer is "[]".
  std::lock_guard g(mu_);
  std::string out = "[";
  for (size_t i = 0; i < keyInfos_.size(); ++i) {
    if (i > 0) out += ",";
    out += hexutil::AddressJSON(AddressOf(*keyInfos_[i]));
  }
  return out + "]";
}

std::string PersonalEthAPI::LockAccount(const ethlib::Address& addr) {
  logger_.Debug("personal_lockAccount", {"address", ethlib::AddressHex(addr)});
  return eth_->LockKey(addr) ? "true" : "false";
}

errors::Result<std::string> PersonalEthAPI::NewAccount(std::string_view password) {
  logger_.Debug("personal_newAccount");
  // Going through Unix() drops fractions of a second, so the name changes once per second. A
  // second call within that second gets the "already exists" error.
  const std::string name = "key_" + time::FromUnix(now_().Unix()).FormatRFC3339();

  // The name check and the creation are one step: two calls within one
  // second must not both pass the check, the second overwriting the key.
  std::lock_guard g(mu_);
  keys::InfoPtr info;
  auto err = eth_->WithKeybase([&](keys::Keybase& kb) -> errors::Error {
    // Here the absence of an error is the bad case: it means Get found a key under this name.
    if (!kb.Get(name).err) return format::Errorf("a key named %s already exists", name);
    auto made = kb.CreateMnemonic(name, keys::Language::English, password, kEthSecp256k1);
    if (made.err) return made.err;
    info = made.info;
    return {};
  });
  if (err) return err;
  keyInfos_.push_back(info);
  const ethlib::Address addr = AddressOf(*info);
  logger_.Info("Your new key was generated", {"address", ethlib::AddressHex(addr)});
  // Where the key is kept: the keyring's item file for the file stores,
  // else the backend that holds it.
  const std::string backend = cli::Config().GetString("keyring-backend");
  const std::string home = cli::Config().GetString("home");
  std::string path = format::Sprintf("%s keyring", backend);
  if (backend == keys::BackendFile) path = keys::FileKeyringDir(kAppName, home) + "/" + name + ".info";
  if (backend == keys::BackendTest) path = format::Sprintf("%s/keyring-test-%s/%s.info", home, kAppName, name);
  logger_.Info("Please backup your key file!", {"path", path});
  logger_.Info("Please remember your password!");
  return hexutil::AddressJSON(addr);
}

errors::Result<std::string> PersonalEthAPI::UnlockAccount(const ethlib::Address& addr, std::string_view password) {
  logger_.Debug("personal_unlockAccount", {"address", ethlib::AddressHex(addr)});
  auto name = nameOf(addr);
  if (!name) return format::Errorf("cannot find key with given address %s", ethlib::AddressHex(addr));

  // The caller must prove the right to the key: the store's passphrase is
  // the only secret there is to check (see the header).
  const std::string backend = cli::Config().GetString("keyring-backend");
  // Backends other than the file store are refused before the password is looked at.
  if (backend != keys::BackendFile) return ErrUnlockUnsupported(backend);
  // The passphrase is checked ahead of the export, so a wrong one returns here and the key never
  // leaves the store.
  if (auto err =
          keys::CheckKeyringPassphrase(keys::FileKeyringDir(kAppName, cli::Config().GetString("home")), password)) {
    return err;
  }

  ::zyx::crypto::PrivKeyPtr priv;
  auto err = eth_->WithKeybase([&](keys::Keybase& kb) -> errors::Error {
    auto exported = kb.ExportPrivateKeyObject(*name, password);
    if (exported.err) return exported.err;
    priv = exported.value;
    return {};
  });
  if (err) return err;
  // The store can hold other key types. The cast gives null for those, and the account stays
  // locked.
  const auto* eth_key = dynamic_cast<const PrivKeySecp256k1*>(priv.get());
  if (eth_key == nullptr) {
    return format::Errorf("invalid private key type %s, expected %s", ::zyx::chain::crypto::PrivKeyTypeName(*priv),
                          record::TypeName<PrivKeySecp256k1>());
  }
  // From here on Sign finds the key through UnlockedKey, with no further password.
  eth_->UnlockKey(addr, *eth_key);
  logger_.Debug("account unlocked", {"address", ethlib::AddressHex(addr)});
  return std::string("true");
}

// Takes no password: the eth service signs with the sender's unlocked key and refuses a sender
// that has none.
errors::Result<std::string> PersonalEthAPI::SendTransaction(const eth::SendTxArgs& args) const {
  return eth_->SendTransaction(args);
}

errors::Result<std::string> PersonalEthAPI::Sign(std::span<const uint8_t> data, const ethlib::Address& addr) const {
  logger_.Debug("personal_sign", {"data", hexutil::Encode(data), "address", ethlib::AddressHex(addr)});
  // Looks only among unlocked keys, so an address that ListAccounts shows still fails here while
  // it is locked.
  auto key = eth_->UnlockedKey(addr);
  if (!key) return format::Errorf("cannot find key with address %s", ethlib::AddressHex(addr));
  auto sig = eth::SignText(*key, data);
  if (sig.err) return sig.err;
  return hexutil::BytesJSON(sig.value);
}

errors::Result<std::string> PersonalEthAPI::EcRecover(std::span<const uint8_t> data,
                                                      std::span<const uint8_t> sig) const {
  logger_.Debug("personal_ecRecover", {"data", hexutil::Encode(data), "sig", hexutil::Encode(sig)});
  if (sig.size() != kSignatureLength) return format::Errorf("signature must be %d bytes long", kSignatureLength);
  // Checked before the subtraction below, which would otherwise wrap around for a V under 27.
  if (sig[64] != 27 && sig[64] != 28) return errors::Error::New("invalid Ethereum signature (V is not 27 or 28)");
  // The input span is read-only, so V is adjusted in a copy: 27 becomes 0 and 28 becomes 1, the
  // form recovery takes.
  std::vector<uint8_t> rsv(sig.begin(), sig.end());
  rsv[64] -= 27;
  // Must be the same prefixed text hash that signing uses; hashing the bare data would recover a
  // different address or none.
  const ethlib::Hash hash = ethlib::TextHash(data);
  auto pub = ::zyx::crypto::secp256k1::RecoverPubkey(hash, rsv);
  if (pub.err) return pub.err;
  const ::zyx::chain::crypto::PubKeySecp256k1 key(std::vector<uint8_t>(pub.value.begin(), pub.value.end()));
  return hexutil::AddressJSON(ethlib::BytesToAddress(key.Address().Bytes()));
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::personal
