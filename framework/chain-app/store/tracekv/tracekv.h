// Store: a key-value store that passes every operation to its parent and
// writes one JSON line per traced operation to a writer:
//
//   {"operation":"write","key":"YWJj","value":"eHl6","metadata":null}
//
// "operation" is "read" (Get, after the parent answered), "write" (Set) or
// "delete" (Delete), both written before the parent sees the change so that
// a failing trace keeps the change from the parent, "iterKey" / "iterValue"
// (an iterator's Key / Value, after the parent answered). Key and value are
// standard base64 ("" when absent or empty); "metadata" is the trace
// context with its keys in ascending order, or null. Each line is two
// writes: the JSON text, then "\n" (whose failure is ignored). Encoding and
// write failures of the JSON text throw errors::Panic "failed to serialize
// trace operation: %v" / "failed to write trace operation: %v".
//
// No lock: threads that share a trace store or its writer serialise their
// use. It checks neither keys nor values (the parent's rules apply), and it
// cannot be cache-wrapped (errors::Panic "cannot CacheWrap a Store").
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "framework/chain-app/store/types/store.h"

namespace zyx::sdk::store::tracekv {

using types::Bytes;
using types::ByteView;
using types::IteratorPtr;

// The trace context shared by a store and its iterators (nullptr: none).
using ContextPtr = std::shared_ptr<const types::TraceContext>;

class Store final : public types::KVStore {
 public:
  Store(types::KVStorePtr parent, types::TraceWriterPtr writer, std::optional<types::TraceContext> context);

  types::StoreType GetStoreType() const override { return parent_->GetStoreType(); }
  Bytes Get(ByteView key) override;
  bool Has(ByteView key) override { return parent_->Has(key); }
  void Set(ByteView key, ByteView value) override;
  void Delete(ByteView key) override;
  IteratorPtr Iterator(ByteView start, ByteView end) override;
  IteratorPtr ReverseIterator(ByteView start, ByteView end) override;
  types::CacheWrapPtr CacheWrap() override;
  types::CacheWrapPtr CacheWrapWithTrace(types::TraceWriterPtr writer,
                                         std::optional<types::TraceContext> context) override;

 private:
  types::KVStorePtr parent_;
  types::TraceWriterPtr writer_;
  ContextPtr context_;
};

std::shared_ptr<Store> NewStore(types::KVStorePtr parent, types::TraceWriterPtr writer,
                                std::optional<types::TraceContext> context);

// Writes one trace line (see above); throws errors::Panic on failure.
void WriteOperation(types::TraceWriter& writer, std::string_view operation, const types::TraceContext* context,
                    ByteView key, ByteView value);

}  // namespace zyx::sdk::store::tracekv
