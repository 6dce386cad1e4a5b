// DBStore: a key-value store straight over a database, the bottom of a chain
// of cache stores. A failure of the database is a broken invariant at this
// level and throws errors::Panic carrying the database's error. Iterators
// keep the database open while they live. CacheWrap gives a cache store
// over it.
#pragma once

#include <memory>
#include <optional>

#include "framework/chain-app/store/types/store.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::sdk::store::cachekv {

class DBStore final : public types::KVStore, public std::enable_shared_from_this<DBStore> {
 public:
  explicit DBStore(state_db::cv_db::DBPtr db, types::StoreType type = 0);

  types::StoreType GetStoreType() const override { return type_; }
  types::Bytes Get(types::ByteView key) override;
  bool Has(types::ByteView key) override;
  void Set(types::ByteView key, types::ByteView value) override;
  void Delete(types::ByteView key) override;
  types::IteratorPtr Iterator(types::ByteView start, types::ByteView end) override;
  types::IteratorPtr ReverseIterator(types::ByteView start, types::ByteView end) override;
  types::CacheWrapPtr CacheWrap() override;
  types::CacheWrapPtr CacheWrapWithTrace(types::TraceWriterPtr writer,
                                         std::optional<types::TraceContext> context) override;

  const state_db::cv_db::DBPtr& DB() const noexcept { return db_; }

 private:
  state_db::cv_db::DBPtr db_;
  types::StoreType type_;
};

std::shared_ptr<DBStore> NewDBStore(state_db::cv_db::DBPtr db, types::StoreType type = 0);

}  // namespace zyx::sdk::store::cachekv
