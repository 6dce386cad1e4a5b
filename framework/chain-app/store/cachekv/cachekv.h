// Store: a write-back cache over a parent key-value store.
//
// Reads fall through to the parent once and are remembered (misses too)
// until Write; Set and Delete stay in the cache until Write applies them to
// the parent in ascending key order (one call per changed key, for its last
// change) and empties the cache. Iterators merge the parent's iterator with
// the pending changes; a change made after an iterator was made is not seen
// by it, and an iterator keeps the pairs it shows alive across later Set and
// Write calls.
//
// One lock per store: Get, Set, Delete, Write and the making of an iterator
// hold it for their whole run, and Get on a miss, Write and the making of an
// iterator call the parent while holding it, so a chain of cache stores
// locks from the outermost inwards. An iterator takes no lock and is used by
// one thread at a time. An absent key or value throws errors::Panic "key is
// nil" / "value is nil"; the parent's failures pass through unchanged.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "framework/chain-app/store/types/store.h"
#include "libs/kv/kv.h"

namespace zyx::sdk::store::cachekv {

using types::Bytes;
using types::ByteView;
using types::IteratorPtr;

class Store final : public types::CacheKVStore, public std::enable_shared_from_this<Store> {
 public:
  explicit Store(types::KVStorePtr parent);

  types::StoreType GetStoreType() const override { return parent_->GetStoreType(); }
  Bytes Get(ByteView key) override;
  bool Has(ByteView key) override { return Get(key).IsPresent(); }
  void Set(ByteView key, ByteView value) override;
  void Delete(ByteView key) override;
  IteratorPtr Iterator(ByteView start, ByteView end) override { return MakeIterator(start, end, true); }
  IteratorPtr ReverseIterator(ByteView start, ByteView end) override { return MakeIterator(start, end, false); }
  void Write() override;
  // A new cache store over this one (the store must be held by a shared_ptr).
  types::CacheWrapPtr CacheWrap() override;
  // A new cache store over a trace store over this one.
  types::CacheWrapPtr CacheWrapWithTrace(types::TraceWriterPtr writer,
                                         std::optional<types::TraceContext> context) override;

 private:
  struct CValue {
    Bytes value;  // absent for a delete or a remembered miss
    bool deleted = false;
    bool dirty = false;
  };
  using PairPtr = std::shared_ptr<const kv::Pair>;

  void SetCacheValue(ByteView key, Bytes value, bool deleted, bool dirty);
  IteratorPtr MakeIterator(ByteView start, ByteView end, bool ascending);
  void GatherDirtyItems(ByteView start, ByteView end);

  std::mutex mtx_;
  std::unordered_map<std::string, CValue> cache_;
  // Keys made dirty since an iterator over a range holding them last
  // gathered them.
  std::unordered_set<std::string> unsorted_;
  // The gathered dirty entries, by key, each with the value it had when
  // gathered (absent for a delete). Iterators share the pairs.
  std::map<std::string, PairPtr> sorted_;
  types::KVStorePtr parent_;
};

std::shared_ptr<Store> NewStore(types::KVStorePtr parent);

}  // namespace zyx::sdk::store::cachekv
