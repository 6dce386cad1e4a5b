/*
 * Runs a thread that subscribes to new heads through the event system and writes each header's
 * height into a shared cache. Run repeats subscribe, follow, unsubscribe; Follow returns when the
 * channel ends or the feed quits, and the cache is then emptied. The client's reconnect listener
 * empties the cache too, and wakes Run when a failed subscription has left it waiting.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/latest_height_feed.h"

#include <optional>
#include <utility>

#include "core/consensus/vestragraph/types/event_data.h"
#include "libs/sync/thread_name.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace cv = ::zyx::vestragraph::types;

LatestHeightFeed::LatestHeightFeed(log::Logger logger, std::shared_ptr<EventSystem> events)
    : logger_(std::move(logger)), events_(std::move(events)) {
  // Held weakly, so a cache that outlives the feed does not keep the client alive; an expired
  // client counts as an inactive link.
  const std::weak_ptr<vestragraph::rpc::lib::client::WSClient> client = events_->Client();
  cache_ = std::make_shared<backend::LatestHeightCache>([client] {
    auto c = client.lock();
    return c != nullptr && c->IsActive();
  });
  // The client keeps its listeners for good: this one holds nothing of the
  // feed that could dangle.
  events_->Client()->AddReconnectListener(
      [cache = std::weak_ptr<backend::LatestHeightCache>(cache_), redialled = redialled_] {
        if (auto c = cache.lock()) c->Forget();
        static_cast<void>(redialled.TrySend(true));
      });
  // Started last, because Run uses the cache and the event system set up above.
  thread_ = std::thread([this] { Run(); });
}

LatestHeightFeed::~LatestHeightFeed() {
  quit_.Close();
  thread_.join();
  // Only after the join: a Feed from the running thread could otherwise put a height back after
  // this.
  cache_->Forget();
}

void LatestHeightFeed::Run() {
  sync::NameThread("zyx-filt-height");
  while (!quit_.IsClosed()) {
    auto sub = events_->SubscribeNewHeads();
    if (sub.err) {
      logger_.Error(
          "failed to follow the node's new blocks; the latest height is asked of the node", {"error", sub.err.Text()});
      // There is no channel to read without a subscription, so only a redial or the quit signal
      // wakes the loop. A redial queued earlier, while Follow was running, ends the first wait at
      // once and costs one extra try.
      std::optional<bool> got;
      sync::Select sel;
      sel.Receive(redialled_, got);
      sel.Wait(quit_);
      sel.Run();
      continue;
    }
    Follow(*sub.value);
    cache_->Forget();
    sub.value->Unsubscribe(*events_);
  }
}

void LatestHeightFeed::Follow(const Subscription& sub) {
  for (;;) {
    std::optional<pubsub::Event> ev;
    sync::Select sel;
    const int got = sel.Receive(sub.Event(), ev);
    sel.Wait(quit_);
    if (sel.Run() != got || !sel.Ok() || !ev) return;
    const auto* data = dynamic_cast<const cv::EventDataNewBlockHeader*>(ev->Data.get());
    // Events of another type, or without a header, are skipped and do not end the subscription.
    if (data != nullptr && data->Header) cache_->Feed(data->Header->Height);
  }
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
