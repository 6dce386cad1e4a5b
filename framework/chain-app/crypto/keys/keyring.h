// The keyring keybase: key entries kept as items of an operating-system
// keyring (Secret Service, KWallet, the pass store) or of a directory of
// encrypted files (libs/keyring). The store encrypts every item, so local
// entries hold the private key's plain byte form in PrivKeyArmor, and Sign,
// Export and Delete take no passphrase; the only passphrase this keybase
// manages is the one of the encrypted-file store, asked on the terminal and
// checked against the bcrypt hash in the file "keyhash".
//
//   input::Reader in(std::cin);
//   auto kb = keys::NewKeyring("zyx", "file", home, in);   // Result<KeybasePtr>
//   auto info = kb.value->CreateAccount("alice", mnemonic, "", "x", "44'/118'/0'/0/0", "secp256k1");
//
// Backends: "os" (the first operating-system store that opens, else files
// in the root directory itself), "file" (files in <root>/keyring-<app>),
// "pass" (entries under <root>/keyring-<app> in the pass store), "test"
// (files in <root>/keyring-test-<app> under the fixed, publicly known test
// passphrase: UNPROTECTED, for tests and throw-away keys only) and
// "kwallet" (the wallet "kdewallet", application id <app>).
//
// Two items per key, as in the database keybase: "<name>.info" holds the
// entry, "<bech32 address>.address" the bytes "<name>.info". Key names that
// hold "/" or NUL are refused where they would become file names (the file
// stores) and by the imports, empty names everywhere; every entry List shows
// can be looked up and deleted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "framework/chain-app/crypto/keys/store_keybase.h"
#include "libs/keyring/keyring.h"

namespace zyx::sdk::crypto::keys {

inline constexpr std::string_view BackendFile = "file";
inline constexpr std::string_view BackendOS = "os";
inline constexpr std::string_view BackendKWallet = "kwallet";
inline constexpr std::string_view BackendTest = "test";
inline constexpr std::string_view BackendPass = "pass";

inline constexpr int maxPassphraseEntryAttempts = 3;
// The bcrypt cost the key-hash file is made with; bcrypt raises it to 10.
inline constexpr int keyhashBcryptCost = 2;

// Names every backend can store: not empty, without "/" or NUL.
errors::Error ValidateKeyName(std::string_view name);

// The passphrase of the "test" backend's files (a client setting, default
// "wisp"); a stored test keyring opens only with the value it was written
// with.
std::string TestKeyringPassphrase();
void SetTestKeyringPassphrase(std::string passphrase);

// The keyring of `backend` for the application `appName` under `rootDir`.
// "unknown keyring backend %v" for any other backend name (exact, case
// included); the keyring facility's error when no allowed store opens.
// `userInput` is where the file stores' passphrase prompt reads; it must
// outlive the keybase.
errors::Result<KeybasePtr> NewKeyring(std::string_view appName, std::string_view backend, std::string_view rootDir,
                                      client::input::Reader& userInput, const std::vector<KeybaseOption>& options = {});

// The facility settings of each backend.
keyring::Config lkbToKeyringConfig(std::string_view appName, std::string_view dir, client::input::Reader* in,
                                   bool test);
keyring::Config newFileBackendKeyringConfig(std::string_view name, std::string_view dir, client::input::Reader& in);
keyring::Config newPassBackendKeyringConfig(std::string_view name, std::string_view dir);
keyring::Config newKWalletBackendKeyringConfig(std::string_view name);

// The passphrase prompt of the file stores: with a "keyhash" file in `dir`
// one entry checked against it, else an entry and its repetition, whose
// bcrypt hash is then written to "keyhash" (mode 0400). At most
// maxPassphraseEntryAttempts attempts: "too many failed passphrase attempts".
keyring::PromptFunc newRealPrompt(std::string dir, client::input::Reader& in);

// The directory of the "file" backend's items: <root>/keyring-<app>.
std::string FileKeyringDir(std::string_view appName, std::string_view rootDir);
// The key-hash file of a file store's directory; nothing when there is
// none. "failed to open %s: %v", "failed to read %s: %v".
errors::Result<std::optional<std::string>> ReadKeyhash(std::string_view dir);
ZYX_SENTINEL(ErrIncorrectPassphrase, "incorrect passphrase")
// The prompt's own check of a passphrase against the directory's key-hash
// file, for callers that are handed a passphrase: ErrIncorrectPassphrase
// when it does not match; a directory without a readable key-hash file
// refuses every passphrase ("no keyring passphrase is set in %s" or the
// reading error).
errors::Error CheckKeyringPassphrase(std::string_view dir, std::string_view passphrase);

class keyringKeybase final : public StoreKeybase {
 public:
  keyringKeybase(baseKeybase base, keyring::KeyringPtr db);

  // True when Get finds an entry (any error counts as false).
  bool HasKey(std::string_view name);

  void CloseDB() override {}

  // Get: an unknown name is the facility's "The specified item could not
  // be found in the keyring". Update rewrites a local entry that still
  // carries an encrypted armor (imported from the database keybase) in
  // this keybase's plain form. Delete takes no passphrase for any kind.

 private:
  errors::Result<std::optional<std::vector<uint8_t>>> readItem(std::string_view key) override;
  errors::Result<std::vector<std::string>> itemKeys() override;
  // The private key's plain byte form: the store encrypts every item.
  std::string sealPrivKey(const PrivKeyPtr& priv, std::string_view passphrase, const SigningAlgo& algo) override;
  errors::Result<PrivKeyPtr> openPrivKey(const localInfo& local, std::string_view passphrase) override;
  // The name is checked (ValidateKeyName); taken: an entry with a public key.
  errors::Result<bool> entryTaken(std::string_view name) override;
  errors::Error checkImportName(std::string_view name) override { return ValidateKeyName(name); }
  // The entry is decoded and written with its address item.
  errors::Error storeImported(std::string_view name, std::vector<uint8_t> infoBytes) override;
  // The facility's not-found error is no item.
  errors::Result<std::optional<std::vector<uint8_t>>> readIndexItem(std::string_view key) override;
  // One item after the other: the facility has no batches.
  errors::Error writeItems(std::vector<ItemChange> changes) override;
  bool writesAtOnce() const override { return false; }
  // Empty names, and on the file store names that would not stay a file
  // of its directory (ValidateKeyName).
  errors::Error checkEntryName(std::string_view name) override;

  keyring::KeyringPtr db_;
};

}  // namespace zyx::sdk::crypto::keys
