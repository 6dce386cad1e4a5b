#include "framework/chain-app/testutil/memstore/memstore.h"

#include "framework/chain-app/store/cachekv/cachekv.h"
#include "framework/chain-app/store/cachekv/db_store.h"
#include "framework/chain-app/store/types/named_key_test.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::testutil::memstore {

namespace {

st::KVStorePtr EmptyStore() { return store::cachekv::NewDBStore(state_db::cv_db::NewMemDB()); }

// A new store holding what `from` holds now.
st::KVStorePtr CopyOf(st::KVStore& from) {
  auto to = EmptyStore();
  auto it = from.Iterator(st::ByteView(), st::ByteView());
  for (; it->Valid(); it->Next()) to->Set(it->Key(), it->Value());
  it->Close();
  return to;
}

}  // namespace

st::StoreKeyPtr Key(std::string name) { return std::make_shared<st::testing::NamedKey>(std::move(name)); }

MultiStore::MultiStore(std::shared_ptr<MultiStore> parent) : parent_(std::move(parent)) {}

std::shared_ptr<MultiStore> New() { return std::make_shared<MultiStore>(); }

std::shared_ptr<MultiStore> MultiStore::RootOf(Stores stores) {
  auto root = New();
  root->stores_ = std::move(stores);
  return root;
}

st::KVStorePtr MultiStore::GetKVStore(const st::StoreKeyPtr& key) {
  auto name = key->Name();
  auto it = stores_.find(name);
  if (it != stores_.end()) return it->second;
  st::KVStorePtr s = parent_ ? store::cachekv::NewStore(parent_->GetKVStore(key)) : EmptyStore();
  stores_.emplace(name, s);
  return s;
}

void MultiStore::Clear(const std::string& name) {
  if (parent_) {
    parent_->Clear(name);
    stores_.erase(name);
  } else {
    stores_[name] = EmptyStore();
  }
}

st::CacheMultiStorePtr MultiStore::CacheMultiStore() { return std::make_shared<MultiStore>(shared_from_this()); }

void MultiStore::Write() {
  if (!parent_) return;
  for (auto& [name, s] : stores_) st::AsCacheKVStore(std::dynamic_pointer_cast<st::CacheWrapped>(s))->Write();
}

int64_t MultiStore::SaveVersion() {
  Stores copy;
  for (auto& [name, s] : stores_) copy[name] = CopyOf(*s);
  const int64_t v = versions_.empty() ? 1 : versions_.rbegin()->first + 1;
  versions_[v] = std::move(copy);
  return v;
}

errors::Result<st::CacheMultiStorePtr> MultiStore::CacheMultiStoreWithVersion(int64_t version) {
  auto it = versions_.find(version);
  if (it == versions_.end()) return {nullptr, format::Errorf("version %d was not kept", version)};
  Stores copy;
  for (auto& [name, s] : it->second) copy[name] = CopyOf(*s);
  return {RootOf(std::move(copy))->CacheMultiStore(), {}};
}

}  // namespace zyx::sdk::testutil::memstore
