// The service that feeds the transaction index from the node's event bus:
// for each new block header it takes exactly that block's transaction
// events and indexes them as one batch. Both subscriptions are unbuffered,
// so publishing a block's events waits for the indexer and none is lost
// while it runs.
//
// Given the committed blocks, it also indexes what its events did not
// bring: at its start the blocks above the index's last indexed height (a
// stop, or a kill, between a block's commit and its indexing), at its stop
// the committed blocks not indexed yet (a block whose header came in
// without all its transactions, one committed once the bus stopped), and a
// block the events skipped before the one they bring. A block already
// indexed is not indexed twice.
//
//   txindex::IndexerService svc(indexer, eventBus, committed);
//   svc.SetLogger(logger.With({"module", "txindex"}));
//   if (auto err = svc.Start()) ...;      // after the event bus
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "core/consensus/vestragraph/state/txindex/txindex.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/pubsub/subscription.h"
#include "libs/service/service.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::state::txindex {

inline constexpr const char* kSubscriber = "IndexerService";

// The node's committed blocks with their stored results, read again.
class CommittedBlocks {
 public:
  virtual ~CommittedBlocks() = default;
  // The height of the last committed block whose results are stored.
  virtual errors::Result<int64_t> Height() = 0;
  // That block's results, as a batch of its height.
  virtual errors::Result<Batch> Results(int64_t height) = 0;
};

using CommittedBlocksPtr = std::shared_ptr<CommittedBlocks>;

class IndexerService final : public service::BaseService {
 public:
  // Without the committed blocks only the events are indexed.
  IndexerService(TxIndexerPtr idr, std::shared_ptr<types::EventBus> eventBus, CommittedBlocksPtr committed = nullptr);
  ~IndexerService() override;

  errors::Error OnStart() override;
  void OnStop() override;

 private:
  void run(pubsub::SubscriptionPtr headers, pubsub::SubscriptionPtr txs);
  // Indexes the committed blocks above the last indexed height up to
  // `upTo` (all of them when none is given) from their stored results.
  void catchUp(std::optional<int64_t> upTo = std::nullopt);
  void index(const Batch& batch);

  TxIndexerPtr idr_;
  std::shared_ptr<types::EventBus> eventBus_;
  CommittedBlocksPtr committed_;
  // The last indexed height; none where the index does not know it and no
  // committed blocks are given. Read and written by the worker, and by the
  // start and stop while no worker runs.
  std::optional<int64_t> indexed_;
  sync::Signal stop_;
  std::thread worker_;
};

}  // namespace zyx::vestragraph::state::txindex
