#include "framework/chain-app/crypto/keys/db_keybase.h"

#include "framework/chain-app/crypto/keys/internal.h"
#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::crypto::keys {

namespace cv_db = ::zyx::state_db::cv_db;

namespace {

using detail::AsLocal;

bool Names(const cv_db::Bytes& value, std::string_view key) { return value.IsPresent() && value.str() == key; }

}  // namespace

KeybasePtr NewInMemory(const std::vector<KeybaseOption>& options) { return newDBKeybase(cv_db::NewMemDB(), options); }

std::shared_ptr<dbKeybase> newDBKeybase(cv_db::DBPtr db, const std::vector<KeybaseOption>& options) {
  return std::make_shared<dbKeybase>(newBaseKeybase(options), std::move(db));
}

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
  if (bs.value.IsAbsent()) return std::optional<std::vector<uint8_t>>();
  return std::optional<std::vector<uint8_t>>(bs.value.vec());
}

errors::Result<std::vector<std::string>> dbKeybase::itemKeys() {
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
  if (local.PrivKeyArmor.empty()) return errors::Error::New("private key not available");
  auto priv = mintkey::UnarmorDecryptPrivKey(local.PrivKeyArmor, passphrase);
  if (priv.err) return priv.err;
  return PrivKeyPtr(priv.key);
}

errors::Result<bool> dbKeybase::entryTaken(std::string_view name) {
  auto bz = readItem(infoKey(name));
  if (bz.err) return bz.err;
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

// ---- maintenance ----

errors::Error dbKeybase::Delete(std::string_view name, std::string_view passphrase, bool skipPass) {
  auto info = Get(name);
  if (info.err) return info.err;
  if (const localInfo* local = AsLocal(info.value); local != nullptr && !skipPass) {
    auto priv = mintkey::UnarmorDecryptPrivKey(local->PrivKeyArmor, passphrase);
    if (priv.err) return priv.err;
  }
  const std::string key = infoKey(name);
  const std::string address = addrKey(info.value->GetAddress());
  // The address item may belong to another name holding the same key.
  auto indexed = db_->Get(address);
  if (indexed.err) return indexed.err;
  cv_db::BatchPtr batch = db_->NewBatch();
  if (Names(indexed.value, key)) Unindex(*batch, info.value->GetAddress(), key);
  batch->Delete(key);
  errors::Error err = batch->WriteSync();
  batch->Close();
  return err;
}

// ---- writers ----

void dbKeybase::Unindex(cv_db::Batch& batch, const types::AccAddress& address, const std::string& leaving) {
  const std::string item = addrKey(address);
  // Another name holding the same key keeps it findable by address; when
  // the items cannot be listed the item goes.
  auto holder = entryHolding(address, leaving);
  if (!holder.err && holder.value) {
    batch.Set(item, *holder.value);
  } else {
    batch.Delete(item);
  }
}

errors::Error dbKeybase::writeInfo(std::string_view name, const InfoPtr& info) {
  const std::string key = infoKey(name);
  const std::string address = addrKey(info->GetAddress());
  cv_db::BatchPtr batch = db_->NewBatch();

  // A rewrite under a new key must not leave the old key's address leading
  // here; the old item goes only when it still names this entry.
  auto old = db_->Get(key);
  if (old.err) return old.err;
  if (!old.value.empty()) {
    auto oldInfo = unmarshalInfo(old.value.vec());
    if (!oldInfo.err) {
      const std::string oldAddress = addrKey(oldInfo.value->GetAddress());
      if (oldAddress != address) {
        auto indexed = db_->Get(oldAddress);
        if (indexed.err) return indexed.err;
        if (Names(indexed.value, key)) Unindex(*batch, oldInfo.value->GetAddress(), key);
      }
    }
  }
  batch->Set(key, marshalInfo(info));
  batch->Set(address, key);
  errors::Error err = batch->WriteSync();
  batch->Close();
  return err;
}

}  // namespace zyx::sdk::crypto::keys
