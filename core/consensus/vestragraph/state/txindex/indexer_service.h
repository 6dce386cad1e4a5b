// The service that feeds the transaction index from the node's event bus:
// for each new block header it takes exactly that block's transaction
// events and indexes them as one batch. Both subscriptions are unbuffered,
// so publishing a block's events waits for the indexer and none is lost.
//
//   txindex::IndexerService svc(indexer, eventBus);
//   svc.SetLogger(logger.With({"module", "txindex"}));
//   if (auto err = svc.Start()) ...;      // after the event bus
#pragma once

#include <memory>
#include <thread>

#include "core/consensus/vestragraph/state/txindex/txindex.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/pubsub/subscription.h"
#include "libs/service/service.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::state::txindex {

inline constexpr const char* kSubscriber = "IndexerService";

class IndexerService final : public service::BaseService {
 public:
  IndexerService(TxIndexerPtr idr, std::shared_ptr<types::EventBus> eventBus);
  ~IndexerService() override;

  errors::Error OnStart() override;
  void OnStop() override;

 private:
  void run(pubsub::SubscriptionPtr headers, pubsub::SubscriptionPtr txs);

  TxIndexerPtr idr_;
  std::shared_ptr<types::EventBus> eventBus_;
  sync::Signal stop_;
  std::thread worker_;
};

}  // namespace zyx::vestragraph::state::txindex
