// Store: passes every operation straight to its parent, so that no gas is
// charged for store access. Set refuses an absent value (errors::Panic
// "value is nil"); keys are not checked here. It cannot be cache-wrapped
// (errors::Panic "cannot CacheWrap a GasKVStore"). No lock.
#pragma once

#include <memory>
#include <optional>

#include "framework/chain-app/store/types/store.h"

namespace zyx::sdk::store::nogaskv {

using types::Bytes;
using types::ByteView;
using types::IteratorPtr;

class Store final : public types::KVStore {
 public:
  explicit Store(types::KVStorePtr parent);

  types::StoreType GetStoreType() const override { return parent_->GetStoreType(); }
  Bytes Get(ByteView key) override { return parent_->Get(key); }
  bool Has(ByteView key) override { return parent_->Has(key); }
  void Set(ByteView key, ByteView value) override;
  void Delete(ByteView key) override { parent_->Delete(key); }
  IteratorPtr Iterator(ByteView start, ByteView end) override;
  IteratorPtr ReverseIterator(ByteView start, ByteView end) override;
  types::CacheWrapPtr CacheWrap() override;
  types::CacheWrapPtr CacheWrapWithTrace(types::TraceWriterPtr writer,
                                         std::optional<types::TraceContext> context) override;

 private:
  types::KVStorePtr parent_;
};

std::shared_ptr<Store> NewStore(types::KVStorePtr parent);

}  // namespace zyx::sdk::store::nogaskv
