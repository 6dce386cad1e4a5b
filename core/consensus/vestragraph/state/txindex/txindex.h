// The transaction index: every executed transaction's result, found by its
// hash and searched with the event query language. The node's RPC routes
// read it; the IndexerService (indexer_service.h) feeds it one batch per
// block. Implementations: the key-value indexer (kv/kv.h) and the null
// indexer (null/null.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/consensus/vestragraph/types/event_data.h"
#include "libs/errors/errors.h"
#include "libs/pubsub/query/query.h"
#include "libs/sync/context.h"

namespace zyx::vestragraph::state::txindex {

using TxResultPtr = std::shared_ptr<types::TxResult>;

// "transaction hash cannot be empty".
ZYX_SENTINEL(ErrorEmptyHash, "transaction hash cannot be empty")

// The results of one block, one slot per transaction. A batch made with the
// block's height records it as indexed; one without (height -1) records
// nothing beyond its results.
class Batch {
 public:
  explicit Batch(int64_t numTxs, int64_t height = -1)
      : Ops(numTxs > 0 ? static_cast<size_t>(numTxs) : 0), Height(height) {}

  // Puts the result into the slot of its Index; an Index outside the block
  // is an error and changes nothing.
  errors::Error Add(const types::TxResult& result);
  size_t Size() const { return Ops.size(); }

  // Slots not filled stay empty.
  std::vector<TxResultPtr> Ops;
  int64_t Height;
};

class TxIndexer {
 public:
  virtual ~TxIndexer() = default;
  // Indexes every result of the batch together, and with them the batch's
  // height as the last indexed one when it is above it.
  virtual errors::Error AddBatch(const Batch& batch) = 0;
  // The height of the last block indexed: 0 for an index that holds
  // nothing yet, none where it is not known (an index that keeps nothing,
  // or one written before heights were recorded).
  virtual errors::Result<std::optional<int64_t>> IndexedHeight() = 0;
  // The stored result of a transaction hash; none and no error when absent.
  virtual errors::Result<TxResultPtr> Get(std::span<const uint8_t> hash) = 0;
  virtual errors::Error Index(const types::TxResult& result) = 0;
  // The results matching every condition of the query.
  virtual errors::Result<std::vector<TxResultPtr>> Search(const sync::Context& ctx,
                                                          const pubsub::query::Query& query) = 0;
};

using TxIndexerPtr = std::shared_ptr<TxIndexer>;

}  // namespace zyx::vestragraph::state::txindex
