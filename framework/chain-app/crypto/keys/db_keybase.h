// The database keybase: key entries in a key-value database, in memory
// (NewInMemory, for dry runs) or in the legacy LevelDB keybase (reached
// through the lazy keybase).
//
// Two items per key, the keys being the bytes of these texts:
//   "<name>.info"             the entry, length-prefixed on CryptoCdc()
//   "<bech32 address>.address" the bytes "<name>.info": an index from the
//                             address to the name's entry
// Nothing else is stored; stored keybases keep reading and writing this form.
//
// Database errors come back unchanged, writes and deletes included, and a
// failed write leaves the items as they were. Local private keys are stored
// encrypted under their passphrase and armored (mintkey).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "framework/chain-app/crypto/keys/store_keybase.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::sdk::crypto::keys {

class dbKeybase final : public StoreKeybase {
 public:
  dbKeybase(baseKeybase base, state_db::cv_db::DBPtr db);

  // Closes the database; its error is dropped.
  void CloseDB() override;

  // The stored entry's public key, armored; "no key to export with name
  // %s" when nothing is stored.
  errors::Result<std::string> ExportPubKey(std::string_view name) override;

  // Import stores exported entry bytes under the name as they are, without
  // an address item: Get and List find the entry, GetByAddress does not.
  // ImportPrivKey stores the key encrypted under the passphrase that opened
  // the armor. Delete: a local entry needs its passphrase unless skipPass.

 private:
  errors::Result<std::optional<std::vector<uint8_t>>> readItem(std::string_view key) override;
  errors::Result<std::vector<std::string>> itemKeys() override;
  // Local keys are encrypted under their passphrase and armored (mintkey).
  std::string sealPrivKey(const PrivKeyPtr& priv, std::string_view passphrase, const SigningAlgo& algo) override;
  errors::Result<PrivKeyPtr> openPrivKey(const localInfo& local, std::string_view passphrase) override;
  // Taken: the name's item holds bytes.
  errors::Result<bool> entryTaken(std::string_view name) override;
  errors::Error storeImported(std::string_view name, std::vector<uint8_t> infoBytes) override;
  // One batch, written durably: all or none.
  errors::Error writeItems(std::vector<ItemChange> changes) override;
  bool writesAtOnce() const override { return true; }
  // A local entry opens under the passphrase unless skipPass.
  errors::Error checkDelete(const InfoPtr& info, std::string_view passphrase, bool skipPass) override;

  state_db::cv_db::DBPtr db_;
};

// A keybase over a new, empty in-memory database.
KeybasePtr NewInMemory(const std::vector<KeybaseOption>& options = {});
// A keybase over `db`.
std::shared_ptr<dbKeybase> newDBKeybase(state_db::cv_db::DBPtr db, const std::vector<KeybaseOption>& options = {});

}  // namespace zyx::sdk::crypto::keys
