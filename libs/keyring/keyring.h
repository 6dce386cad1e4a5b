// A small keyring facility: named secret items kept in one of the
// operating system's secret stores or in a directory of encrypted files.
//
//   keyring::Config cfg;
//   cfg.AllowedBackends = {keyring::kFileBackend};
//   cfg.ServiceName = "zyx";
//   cfg.FileDir = home + "/keyring-zyx";
//   cfg.FilePasswordFunc = [](std::string_view prompt) { ... };
//   auto kr = keyring::Open(cfg);                 // Result<KeyringPtr>
//   kr.value->Set({.Key = "a.info", .Data = bytes});
//   auto item = kr.value->Get("a.info");          // Result<Item>
//
// Backends, in the order Open tries them when AllowedBackends is empty:
//   "secret-service"  the freedesktop Secret Service (libsecret) on the
//                     session bus: items in the default collection, found by
//                     the attributes "service" (ServiceName) and "key".
//   "kwallet"         KWallet over D-Bus: wallet ServiceName, folder
//                     KWalletFolder, application id KWalletAppID.
//   "pass"            the `pass` password store, items under PassPrefix.
//                     `pass` runs directly (no shell) with "--" before names.
//   "file"            one JWE file per item in FileDir (PBES2-HS256+A128KW key
//                     management, A256GCM content encryption, a "created"
//                     header), encrypted under the passphrase FilePasswordFunc
//                     gives at the first Get or Set; the file name is the item
//                     key. Files are 0600, a directory it creates 0700.
// Secret Service, KWallet and pass store each item as the JSON text the file
// backend encrypts: {"Key","Data" (base64),"Label","Description",
// "KeychainNotTrustApplication","KeychainNotSynchronizable"}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::keyring {

using BackendType = std::string;
inline constexpr std::string_view kSecretServiceBackend = "secret-service";
inline constexpr std::string_view kKWalletBackend = "kwallet";
inline constexpr std::string_view kPassBackend = "pass";
inline constexpr std::string_view kFileBackend = "file";

// A stored item. Key names it inside its store.
struct Item {
  std::string Key;
  std::vector<uint8_t> Data;
  std::string Label;
  std::string Description;
  bool KeychainNotTrustApplication = false;
  bool KeychainNotSynchronizable = false;

  bool operator==(const Item&) const = default;
};

// Asked for the file store's passphrase; the prompt text is advisory.
using PromptFunc = std::function<errors::Result<std::string>(std::string_view prompt)>;

struct Config {
  // Stores Open may use; empty allows every one, in the order above.
  std::vector<BackendType> AllowedBackends;
  std::string ServiceName;

  // file: directory of the items ("~" at the start is the home directory).
  std::string FileDir;
  PromptFunc FilePasswordFunc;

  // pass: the program (default "pass", found on PATH), the store directory
  // (default $PASSWORD_STORE_DIR, else ~/.password-store) and the item prefix.
  std::string PassCmd;
  std::string PassDir;
  std::string PassPrefix;

  // kwallet: application id and folder (the wallet is ServiceName).
  std::string KWalletAppID;
  std::string KWalletFolder;
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The item, or ErrKeyNotFound().
  virtual errors::Result<Item> Get(std::string_view key) = 0;
  // Stores the item, replacing one with the same key.
  virtual errors::Error Set(const Item& item) = 0;
  // Removes the item; ErrKeyNotFound() when there is none.
  virtual errors::Error Remove(std::string_view key) = 0;
  // Every item key of the store, in no particular order.
  virtual errors::Result<std::vector<std::string>> Keys() = 0;
  // The store that opened (one of the backend names above).
  virtual BackendType Backend() const = 0;
};
using KeyringPtr = std::shared_ptr<Keyring>;

ZYX_SENTINEL(ErrKeyNotFound, "The specified item could not be found in the keyring")
ZYX_SENTINEL(ErrNoAvailImpl, "Specified keyring backend not available")

// Opens the first allowed store that is available: Secret Service and
// KWallet when their D-Bus service is reachable on the session bus, pass
// when the program and an initialised store exist, files always.
// ErrNoAvailImpl() when none opens; an unknown backend name is
// "unknown keyring backend type %q" (nothing else tried after it).
errors::Result<KeyringPtr> Open(const Config& cfg);

// The stores available here, in the order Open tries them.
std::vector<BackendType> AvailableBackends(const Config& cfg);

// The JSON text of an item, as the stores keep it, and its reading (outside
// input: errors, never a Panic).
std::string MarshalItem(const Item& item);
errors::Result<Item> UnmarshalItem(std::string_view json);

}  // namespace zyx::keyring
