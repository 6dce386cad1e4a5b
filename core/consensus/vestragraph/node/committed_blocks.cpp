/*
 * Joins two stores to read committed blocks back for the indexer: the block store gives the
 * transactions, the state database the responses kept for the same height. One height makes one
 * batch, and if either half cannot be read the whole batch fails.
 */
#include "core/consensus/vestragraph/node/committed_blocks.h"

#include <algorithm>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/store.h"

namespace zyx::vestragraph::node {

CommittedBlocks::CommittedBlocks(std::shared_ptr<consensus::store::BlockStore> blocks, state_db::cv_db::DBPtr stateDB)
    : blocks_(std::move(blocks)), stateDB_(std::move(stateDB)) {}

errors::Result<int64_t> CommittedBlocks::Height() {
  const int64_t applied = state::LoadState(*stateDB_).LastBlockHeight;
  auto stored = blocks_->LastBlockHeight();
  // A store with no last block yet counts as height 0, not as a failure.
  if (common::IsStore(stored.err, common::StoreErrType::NotFound)) return int64_t{0};
  if (stored.err) return stored.err;
  // A block is stored before it runs, so with 5 stored and 4 applied this gives 4.
  return std::min(applied, stored.value);
}

errors::Result<state::txindex::Batch> CommittedBlocks::Results(int64_t height) {
  using R = errors::Result<state::txindex::Batch>;
  auto block = blocks_->GetBlock(height);
  if (block.err) return R(state::txindex::Batch(0), block.err);
  auto responses = state::LoadABCIResponses(*stateDB_, height);
  if (responses.err) return R(state::txindex::Batch(0), responses.err);
  auto results = state::TxResultsOf(*block.value, responses.value);
  state::txindex::Batch batch(static_cast<int64_t>(results.size()), height);
  for (auto& r : results) {
    if (auto err = batch.Add(r)) return R(state::txindex::Batch(0), err);
  }
  return batch;
}

}  // namespace zyx::vestragraph::node
