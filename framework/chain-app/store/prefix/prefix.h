// Store: shows a parent store as if it held only the keys that begin with a
// fixed prefix. Every key given is put behind the prefix (a fresh copy);
// iteration strips the prefix again, sharing the parent key's bytes.
//
// An absent key throws errors::Panic "nil key on Store" ("key is nil" in
// Set, which also refuses an absent value with "value is nil"). With an
// absent end, iteration runs to the end of the prefix's keys (to the
// parent's last key when the prefix is empty or all 0xFF).
//
// A small value: copies behave alike and share the parent. No lock: as safe
// as the parent.
#pragma once

#include <memory>
#include <optional>

#include "framework/chain-app/store/types/store.h"

namespace zyx::sdk::store::prefix {

using types::Bytes;
using types::ByteView;
using types::IteratorPtr;

class Store final : public types::KVStore {
 public:
  Store(types::KVStorePtr parent, Bytes prefix);

  types::StoreType GetStoreType() const override { return parent_->GetStoreType(); }
  Bytes Get(ByteView key) override;
  bool Has(ByteView key) override;
  void Set(ByteView key, ByteView value) override;
  void Delete(ByteView key) override;
  IteratorPtr Iterator(ByteView start, ByteView end) override;
  IteratorPtr ReverseIterator(ByteView start, ByteView end) override;
  // A cache store over (a copy of) this store: it holds keys without the
  // prefix and writes through it.
  types::CacheWrapPtr CacheWrap() override;
  // A cache store over a trace store over (a copy of) this store.
  types::CacheWrapPtr CacheWrapWithTrace(types::TraceWriterPtr writer,
                                         std::optional<types::TraceContext> context) override;

  const Bytes& Prefix() const noexcept { return prefix_; }

 private:
  Bytes Key(ByteView key) const;
  IteratorPtr MakeIterator(ByteView start, ByteView end, bool reverse);

  types::KVStorePtr parent_;
  Bytes prefix_;
};

std::shared_ptr<Store> NewStore(types::KVStorePtr parent, Bytes prefix);

}  // namespace zyx::sdk::store::prefix
