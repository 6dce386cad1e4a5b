/*
 * Stores keybase entries in a key-value database and supplies the storage steps that StoreKeybase
 * builds on. Reads, listings and batched writes work on raw keys and bytes, while a private key
 * passes through mintkey, which turns it into armored text encrypted under the passphrase and
 * back. Database and decryption errors are returned to the caller unchanged.
 */
#include "framework/chain-app/crypto/keys/db_keybase.h"

#include "framework/chain-app/crypto/keys/internal.h"
#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::crypto::keys {

namespace cv_db = ::zyx::state_db::cv_db;

KeybasePtr NewInMemory(const std::vector<KeybaseOption>& options) { return newDBKeybase(cv_db::NewMemDB(), options); }

std::shared_ptr<dbKeybase> newDBKeybase(cv_db::DBPtr db, const std::vector<KeybaseOption>& options) {
  return std::make_shared<dbKeybase>(newBaseKeybase(options), std::move(db));
}

// Hands over the refusal texts of this keybase. The first three have a %s for the name; the last
// two end in a space because the detail is appended to them.
dbKeybase::dbKeybase(baseKeybase base, cv_db::DBPtr db)
    : StoreKeybase(std::move(base), {.noKeyToExport = "no key to export with name %s",
                                     .overwriteData = "cannot overwrite data for name %s",
                                     .overwriteKey = "Cannot overwrite key %s",
                                     .importFailed = "couldn't import private key: ",
                                     .notLocal = "locally stored key required. Received: "}),
      db_(std::move(db)) {}

void dbKeybase::CloseDB() { (void)db_->Close(); }

// ---- the store ----

errors::Result<std::optional<std::vector<uint8_t>>> dbKeybase::readItem(std::string_view key) {
  auto bs = db_->Get(key);
  if (bs.err) return bs.err;
  // A missing key is no error: it gives an empty optional, which callers must tell apart from a
  // failed read.
  if (bs.value.IsAbsent()) return std::optional<std::vector<uint8_t>>();
  return std::optional<std::vector<uint8_t>>(bs.value.vec());
}

errors::Result<std::vector<std::string>> dbKeybase::itemKeys() {
  // Two default views leave the range open at both ends, so every key in the database is listed,
  // without any filter.
  auto it = db_->Iterator(cv_db::ByteView(), cv_db::ByteView());
  if (it.err) return it.err;
  std::vector<std::string> keys;
  for (; it.value->Valid(); it.value->Next()) keys.emplace_back(it.value->Key().str());
  it.value->Close();
  return keys;
}

std::string dbKeybase::sealPrivKey(const PrivKeyPtr& priv, std::string_view passphrase, const SigningAlgo& algo) {
  return mintkey::EncryptArmorPrivKey(*priv, passphrase, algo);
}

errors::Result<PrivKeyPtr> dbKeybase::openPrivKey(const localInfo& local, std::string_view passphrase) {
  // Checked first, so an entry without its private key gets this message and not a decryption
  // error.
  if (local.PrivKeyArmor.empty()) return errors::Error::New("private key not available");
  auto priv = mintkey::UnarmorDecryptPrivKey(local.PrivKeyArmor, passphrase);
  if (priv.err) return priv.err;
  return PrivKeyPtr(priv.key);
}

errors::Result<bool> dbKeybase::entryTaken(std::string_view name) {
  auto bz = readItem(infoKey(name));
  if (bz.err) return bz.err;
  // A key whose stored value is empty counts as free, just like a missing one.
  return bz.value.has_value() && !bz.value->empty();
}

errors::Error dbKeybase::storeImported(std::string_view name, std::vector<uint8_t> infoBytes) {
  return db_->Set(infoKey(name), infoBytes);
}

errors::Result<std::string> dbKeybase::ExportPubKey(std::string_view name) {
  auto bz = readItem(infoKey(name));
  if (bz.err) return bz.err;
  if (!bz.value) return errors::Error::New(format::Sprintf("no key to export with name %s", name));
  auto info = unmarshalInfo(*bz.value);
  if (info.err) return info.err;
  return armorPubKey(info.value);
}

// Collects the changes in one batch, so that they reach the database together; a change without a
// value deletes its key.
errors::Error dbKeybase::writeItems(std::vector<ItemChange> changes) {
  cv_db::BatchPtr batch = db_->NewBatch();
  for (const ItemChange& change : changes) {
    if (change.value) {
      batch->Set(change.key, *change.value);
    } else {
      batch->Delete(change.key);
    }
  }
  // The result is held until the batch is closed, which must happen after a failed write too.
  errors::Error err = batch->WriteSync();
  batch->Close();
  return err;
}

errors::Error dbKeybase::checkDelete(const InfoPtr& info, std::string_view passphrase, bool skipPass) {
  const localInfo* local = detail::AsLocal(info);
  if (local == nullptr || skipPass) return {};
  // Decrypts only to prove that the passphrase fits; the opened key is dropped and just the error
  // is returned. Entries that are not local have no passphrase to check and passed above.
  return mintkey::UnarmorDecryptPrivKey(local->PrivKeyArmor, passphrase).err;
}

}  // namespace zyx::sdk::crypto::keys
