// The store interfaces: key-value stores, cache layers and their writes,
// committing stores and multistores, and the types they exchange.
//
// Keys and values are cv_db byte strings: absent differs from empty. An
// empty key or value is valid; the stores that check refuse an absent one
// with errors::Panic "key is nil" / "value is nil". Iteration uses the
// database iterator (cv_db::Iterator) over [start, end), absent bounds open.
//
// Stores are shared through std::shared_ptr: a cache layer or wrapper keeps
// the store under it alive. The interfaces promise no locking; a store is
// used by one thread at a time unless its own header says otherwise.
//
// `CacheWrap` results: C++ cannot name a method after its class, so the
// interface of a cache layer (CacheWrap, CacheWrapWithTrace, Write) is
// `CacheWrapped`; a cache over a key-value store is a `CacheKVStore`
// (AsCacheKVStore turns a CacheWrap result into one).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/chain-app/store/types/commit_id.h"
#include "framework/chain-app/store/types/pruning.h"
#include "framework/chain-app/store/types/upgrades.h"
#include "libs/errors/errors.h"
#include "libs/log/writer.h"
#include "libs/state-db/cv-db/bytes.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::sdk::store::types {

using Bytes = state_db::cv_db::Bytes;
using ByteView = state_db::cv_db::ByteView;
using Iterator = state_db::cv_db::Iterator;
using IteratorPtr = state_db::cv_db::IteratorPtr;

// The kind of a store. The wrappers answer their parent's kind; this code
// base defines no values of its own.
using StoreType = int32_t;

// One metadata value of a trace line: JSON null, a boolean, an integer, a
// number or a text. A number JSON cannot hold (NaN, infinities) makes the
// trace line fail to encode.
using TraceValue = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string>;
// Written as the metadata object of every trace line (keys in ascending
// order). A store without one writes null.
using TraceContext = std::map<std::string, TraceValue>;

// The byte sink a trace layer writes to; it may fail.
using TraceWriter = log::Writer;
using TraceWriterPtr = log::WriterPtr;

class CacheWrapped;
using CacheWrapPtr = std::shared_ptr<CacheWrapped>;

// What can be wrapped in a write-back cache.
class CacheWrapper {
 public:
  virtual ~CacheWrapper() = default;
  // A write-back cache whose Write applies the collected writes here.
  virtual CacheWrapPtr CacheWrap() = 0;
  // The same cache over a trace layer writing one line per operation to
  // `writer`, with `context` as every line's metadata.
  virtual CacheWrapPtr CacheWrapWithTrace(TraceWriterPtr writer, std::optional<TraceContext> context) = 0;
};

// A cache layer (the interface named CacheWrap): its Write applies what it
// collected to what it wraps.
class CacheWrapped : public virtual CacheWrapper {
 public:
  virtual void Write() = 0;
};

class Store : public virtual CacheWrapper {
 public:
  virtual StoreType GetStoreType() const = 0;
};
using StorePtr = std::shared_ptr<Store>;

class KVStore : public Store {
 public:
  // The stored value, or absent for a key not stored.
  virtual Bytes Get(ByteView key) = 0;
  virtual bool Has(ByteView key) = 0;
  // Stores `value` under `key`, replacing any value.
  virtual void Set(ByteView key, ByteView value) = 0;
  virtual void Delete(ByteView key) = 0;
  // Ascending over [start, end).
  virtual IteratorPtr Iterator(ByteView start, ByteView end) = 0;
  // Descending over [start, end).
  virtual IteratorPtr ReverseIterator(ByteView start, ByteView end) = 0;
};
using KVStorePtr = std::shared_ptr<KVStore>;

// A write-back cache over a key-value store.
class CacheKVStore : public KVStore, public CacheWrapped {};
using CacheKVStorePtr = std::shared_ptr<CacheKVStore>;

// The result of CacheWrap of a key-value store as the cache store it is
// (nullptr when it is not one).
inline CacheKVStorePtr AsCacheKVStore(const CacheWrapPtr& w) { return std::dynamic_pointer_cast<CacheKVStore>(w); }

class CommitStore : public Store {
 public:
  virtual CommitID Commit() = 0;
  virtual CommitID LastCommitID() const = 0;
  virtual void SetPruning(PruningOptions options) = 0;
};
using CommitStorePtr = std::shared_ptr<CommitStore>;

class CommitKVStore : public KVStore {
 public:
  virtual CommitID Commit() = 0;
  virtual CommitID LastCommitID() const = 0;
  virtual void SetPruning(PruningOptions options) = 0;
};
using CommitKVStorePtr = std::shared_ptr<CommitKVStore>;

// Names a store inside a multistore.
class StoreKey {
 public:
  virtual ~StoreKey() = default;
  virtual std::string Name() const = 0;
  virtual std::string String() const = 0;
};
using StoreKeyPtr = std::shared_ptr<const StoreKey>;

class CacheMultiStore;
using CacheMultiStorePtr = std::shared_ptr<CacheMultiStore>;
class MultiStore;
using MultiStorePtr = std::shared_ptr<MultiStore>;

class MultiStore : public Store {
 public:
  // A cache over all stores whose Write applies the collected writes to the
  // stores underneath.
  virtual CacheMultiStorePtr CacheMultiStore() = 0;
  virtual errors::Result<CacheMultiStorePtr> CacheMultiStoreWithVersion(int64_t version) = 0;
  virtual KVStorePtr GetKVStore(const StoreKeyPtr& key) = 0;
  virtual StorePtr GetStore(const StoreKeyPtr& key) = 0;
  virtual MultiStorePtr SetTracer(TraceWriterPtr writer) = 0;
  virtual MultiStorePtr SetTracingContext(TraceContext context) = 0;
  virtual bool TracingEnabled() const = 0;
};

class CacheMultiStore : public MultiStore, public CacheWrapped {};

class MultiStorePersistentCache {
 public:
  virtual ~MultiStorePersistentCache() = default;
  virtual CommitKVStorePtr GetStoreCache(const StoreKeyPtr& key, CommitKVStorePtr store) = 0;
  virtual void Reset() = 0;
  virtual CommitKVStorePtr Unwrap(const StoreKeyPtr& key) = 0;
};
using MultiStorePersistentCachePtr = std::shared_ptr<MultiStorePersistentCache>;

class CommitMultiStore : public MultiStore {
 public:
  virtual CommitID Commit() = 0;
  virtual CommitKVStorePtr GetCommitKVStore(const StoreKeyPtr& key) = 0;
  virtual CommitStorePtr GetCommitStore(const StoreKeyPtr& key) = 0;
  virtual CommitID LastCommitID() const = 0;
  virtual errors::Error LoadLatestVersion() = 0;
  virtual errors::Error LoadLatestVersionAndUpgrade(const StoreUpgrades* upgrades) = 0;
  virtual errors::Error LoadVersion(int64_t version) = 0;
  virtual errors::Error LoadVersionAndUpgrade(int64_t version, const StoreUpgrades* upgrades) = 0;
  virtual void MountStoreWithDB(const StoreKeyPtr& key, StoreType type, state_db::cv_db::DBPtr db) = 0;
  virtual void SetInterBlockCache(MultiStorePersistentCachePtr cache) = 0;
  virtual void SetPruning(PruningOptions options) = 0;
};
using CommitMultiStorePtr = std::shared_ptr<CommitMultiStore>;

}  // namespace zyx::sdk::store::types
