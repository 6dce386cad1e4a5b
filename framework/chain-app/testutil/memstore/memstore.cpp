/*
 * Keeps named key-value stores in maps and forms cache layers by linking one MultiStore to a
 * parent. A first lookup in a layer recurses towards the root, making the store at each level that
 * lacks it. Write flushes one level only, so nested layers must be written innermost first to
 * reach the root. Saved versions are full copies, detached from the live stores. With recording
 * on, new root stores are wrapped so that direct writes and flushed cache writes add their keys to
 * a set shared with the MultiStore.
 */
#include "framework/chain-app/testutil/memstore/memstore.h"

#include <utility>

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
  // Two empty bounds make the iterator cover the whole key range.
  auto it = from.Iterator(st::ByteView(), st::ByteView());
  for (; it->Valid(); it->Next()) to->Set(it->Key(), it->Value());
  it->Close();
  return to;
}

// A root store that remembers the keys set or deleted in it.
class RecordingStore final : public st::KVStore, public std::enable_shared_from_this<RecordingStore> {
 public:
  RecordingStore(st::KVStorePtr inner, std::shared_ptr<std::set<std::vector<uint8_t>>> changed)
      : inner_(std::move(inner)), changed_(std::move(changed)) {}

  st::StoreType GetStoreType() const override { return inner_->GetStoreType(); }
  st::Bytes Get(st::ByteView key) override { return inner_->Get(key); }
  bool Has(st::ByteView key) override { return inner_->Has(key); }
  void Set(st::ByteView key, st::ByteView value) override {
    // The key is noted whether or not the value differs from the old one; the set merges repeats
    // and keeps the keys in byte order.
    changed_->emplace(key.data(), key.data() + key.size());
    inner_->Set(key, value);
  }
  void Delete(st::ByteView key) override {
    changed_->emplace(key.data(), key.data() + key.size());
    inner_->Delete(key);
  }
  st::IteratorPtr Iterator(st::ByteView start, st::ByteView end) override { return inner_->Iterator(start, end); }
  st::IteratorPtr ReverseIterator(st::ByteView start, st::ByteView end) override {
    return inner_->ReverseIterator(start, end);
  }
  // The cache wraps this object, not inner_, so that its flush passes through Set and Delete above
  // and is recorded. shared_from_this requires the store to be owned by a shared_ptr, as
  // NewRootStore makes it.
  st::CacheWrapPtr CacheWrap() override { return store::cachekv::NewStore(shared_from_this()); }
  st::CacheWrapPtr CacheWrapWithTrace(st::TraceWriterPtr, std::optional<st::TraceContext>) override {
    return CacheWrap();
  }

 private:
  st::KVStorePtr inner_;
  std::shared_ptr<std::set<std::vector<uint8_t>>> changed_;
};

}  // namespace

st::KVStorePtr MultiStore::NewRootStore(const std::string& name) {
  if (!record_) return EmptyStore();
  auto& changed = changes_[name];
  // A new set, not a cleared one: a store replaced by Clear may still be held somewhere, and its
  // later writes then go to the old set, which TakeChanges no longer reads.
  changed = std::make_shared<std::set<std::vector<uint8_t>>>();
  return std::make_shared<RecordingStore>(EmptyStore(), changed);
}

std::map<std::string, std::set<std::vector<uint8_t>>> MultiStore::TakeChanges() {
  std::map<std::string, std::set<std::vector<uint8_t>>> out;
  for (auto& [name, changed] : changes_) {
    // Empties the shared set in place, so the store holding the same pointer goes on recording
    // into it. Names without changes are left out of the result.
    if (!changed->empty()) out.emplace(name, std::exchange(*changed, {}));
  }
  return out;
}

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
  // In a second-level layer, the first use of "acc" also makes "acc" in the first layer and in the
  // root. The result is kept, so later calls see the same pending writes.
  st::KVStorePtr s = parent_ ? store::cachekv::NewStore(parent_->GetKVStore(key)) : NewRootStore(name);
  stores_.emplace(name, s);
  return s;
}

void MultiStore::Clear(const std::string& name) {
  if (parent_) {
    parent_->Clear(name);
    // Drops this layer's cached store with its unwritten changes; the next GetKVStore wraps the
    // fresh one below. Layers above this one keep the stores they already wrapped.
    stores_.erase(name);
  } else {
    stores_[name] = NewRootStore(name);
  }
}

st::CacheMultiStorePtr MultiStore::CacheMultiStore() { return std::make_shared<MultiStore>(shared_from_this()); }

void MultiStore::Write() {
  if (!parent_) return;
  // In a layer with a parent, GetKVStore puts only cachekv stores into the map, which is what the
  // cast relies on.
  for (auto& [name, s] : stores_) st::AsCacheKVStore(std::dynamic_pointer_cast<st::CacheWrapped>(s))->Write();
}

int64_t MultiStore::SaveVersion() {
  Stores copy;
  for (auto& [name, s] : stores_) copy[name] = CopyOf(*s);
  // One past the highest kept number: none gives 1, and {1, 2} gives 3.
  const int64_t v = versions_.empty() ? 1 : versions_.rbegin()->first + 1;
  versions_[v] = std::move(copy);
  return v;
}

errors::Result<st::CacheMultiStorePtr> MultiStore::CacheMultiStoreWithVersion(int64_t version) {
  auto it = versions_.find(version);
  if (it == versions_.end()) return {nullptr, format::Errorf("version %d was not kept", version)};
  Stores copy;
  // Copied a second time so that Write on the returned layer changes a private root and the kept
  // version can be opened again unchanged. The layer's parent pointer keeps that root alive.
  for (auto& [name, s] : it->second) copy[name] = CopyOf(*s);
  return {RootOf(std::move(copy))->CacheMultiStore(), {}};
}

}  // namespace zyx::sdk::testutil::memstore
