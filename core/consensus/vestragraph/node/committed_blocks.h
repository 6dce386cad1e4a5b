// The node's committed blocks as the transaction indexer reads them again:
// a block's transactions from the block store, their results from the
// responses the state database stored for its height. The last committed
// block is the state's last one, once the block store holds it too.
//
//   auto committed = std::make_shared<node::CommittedBlocks>(blockStore, stateDB);
//   txindex::IndexerService svc(indexer, eventBus, committed);
#pragma once

#include <memory>

#include "core/consensus/vestragraph/consensus/store/block_store.h"
#include "core/consensus/vestragraph/state/txindex/indexer_service.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::node {

class CommittedBlocks final : public state::txindex::CommittedBlocks {
 public:
  CommittedBlocks(std::shared_ptr<consensus::store::BlockStore> blocks, state_db::cv_db::DBPtr stateDB);

  errors::Result<int64_t> Height() override;
  errors::Result<state::txindex::Batch> Results(int64_t height) override;

 private:
  std::shared_ptr<consensus::store::BlockStore> blocks_;
  state_db::cv_db::DBPtr stateDB_;
};

}  // namespace zyx::vestragraph::node
