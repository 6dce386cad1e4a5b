// For tests: a multistore in memory. Each store key names one key-value
// store, made empty on first use; a transient store is just another name
// (Clear empties one, as the end of a block does). CacheMultiStore gives a
// cache layer whose Write flushes every cached store into this one;
// SaveVersion keeps a copy of every store's content that
// CacheMultiStoreWithVersion later shows, as a committed version would be.
//
//   auto ms = memstore::New();
//   auto ctx = sdk::types::Context{}.WithMultiStore(ms);
//   auto key = memstore::Key("acc");
//
// One thread at a time, like the stores underneath.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/chain-app/store/types/store.h"

namespace zyx::sdk::testutil::memstore {

namespace st = store::types;

// A store key that is just its name.
st::StoreKeyPtr Key(std::string name);

class MultiStore final : public st::CacheMultiStore, public std::enable_shared_from_this<MultiStore> {
 public:
  // A root store (parent null) or a cache layer over `parent`.
  explicit MultiStore(std::shared_ptr<MultiStore> parent = nullptr);

  // The store of the key's name, made on first use.
  st::KVStorePtr GetKVStore(const st::StoreKeyPtr& key) override;
  st::StorePtr GetStore(const st::StoreKeyPtr& key) override { return GetKVStore(key); }
  // A fresh empty store under the name (pending cache writes above it are
  // not dropped).
  void Clear(const std::string& name);

  st::CacheMultiStorePtr CacheMultiStore() override;
  st::CacheWrapPtr CacheWrap() override { return CacheMultiStore(); }
  st::CacheWrapPtr CacheWrapWithTrace(st::TraceWriterPtr, std::optional<st::TraceContext>) override {
    return CacheMultiStore();
  }
  // A cache layer: flushes every store it cached into its parent. The root:
  // nothing.
  void Write() override;

  // Keeps a copy of every store of this (root) store as the next version,
  // numbered from 1, and returns its number.
  int64_t SaveVersion();
  // Root only: from now on every store this root makes remembers the keys
  // set or deleted in it (by any cache layer's Write too), until
  // TakeChanges hands them over, by store name in key order, and starts
  // again. Clear forgets what the cleared store remembered. Stores made
  // before the call remember nothing.
  void RecordChanges() { record_ = true; }
  std::map<std::string, std::set<std::vector<uint8_t>>> TakeChanges();

  // A cache layer over a copy of the kept version; "version %d was not
  // kept" otherwise.
  errors::Result<st::CacheMultiStorePtr> CacheMultiStoreWithVersion(int64_t version) override;

  st::StoreType GetStoreType() const override { return 0; }
  st::MultiStorePtr SetTracer(st::TraceWriterPtr) override { return shared_from_this(); }
  st::MultiStorePtr SetTracingContext(st::TraceContext) override { return shared_from_this(); }
  bool TracingEnabled() const override { return false; }

 private:
  using Stores = std::map<std::string, st::KVStorePtr>;
  static std::shared_ptr<MultiStore> RootOf(Stores stores);

  // A new empty root store, remembering its changes when asked to.
  st::KVStorePtr NewRootStore(const std::string& name);

  std::shared_ptr<MultiStore> parent_;
  Stores stores_;
  std::map<int64_t, Stores> versions_;
  bool record_ = false;
  std::map<std::string, std::shared_ptr<std::set<std::vector<uint8_t>>>> changes_;
};

std::shared_ptr<MultiStore> New();

}  // namespace zyx::sdk::testutil::memstore
