// Feeds a LatestHeightCache from the node's new-block-header events, so that
// the backend answers the latest height without asking the node while the
// events come in.
//
//   LatestHeightFeed feed(logger, events);      // subscribes on its own thread
//   backend->UseLatestHeight(feed.Cache());
//
// The subscription goes through the event system, which subscribes again
// after every redial of its client. The cache forgets the height at each
// redial (before the new connection carries any request) and learns it
// again from the first event after it, and it knows nothing while the link
// is down: then, and before the first event, the backend asks the node.
// A subscription that cannot be made (the node not reachable yet) is asked
// again after the next redial.
//
// The events are read by a thread of the feed's own, always waiting on its
// channel, so that a busy handler pool never makes it miss a block.
#pragma once

#include <memory>
#include <thread>

#include "chain/gateway/ethereum/rpc/backend/latest_height.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/event_system.h"
#include "libs/log/logger.h"
#include "libs/sync/sync.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

class LatestHeightFeed {
 public:
  LatestHeightFeed(log::Logger logger, std::shared_ptr<EventSystem> events);
  // Stops following; the cache, which may outlive the feed, knows nothing
  // from then on.
  ~LatestHeightFeed();
  LatestHeightFeed(const LatestHeightFeed&) = delete;
  LatestHeightFeed& operator=(const LatestHeightFeed&) = delete;

  std::shared_ptr<const backend::LatestHeightCache> Cache() const { return cache_; }

 private:
  void Run();
  // Reads the subscription's events into the cache until it ends or the
  // feed stops.
  void Follow(const Subscription& sub);

  log::Logger logger_;
  std::shared_ptr<EventSystem> events_;
  std::shared_ptr<backend::LatestHeightCache> cache_;
  sync::Queue<bool> redialled_{1};  // filled by the client's reconnect thread, never waits
  sync::Signal quit_;
  std::thread thread_;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
