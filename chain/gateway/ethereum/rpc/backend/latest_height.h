// The node's last height as its new-block events announce it, so that the
// calls needing only the latest height (eth_blockNumber, the "latest" and
// "pending" tags) do not fetch block headers from the node each time.
//
//   auto cache = std::make_shared<LatestHeightCache>([client] { return client->IsActive(); });
//   cache->Feed(12);                   // a new-block event of height 12
//   cache->Get();                      // 12, while the feed's link is up
//   cache->Forget();                   // after a redial: unknown until the next event
//
// There is no time-to-live: a live feed is as fresh as the node's own
// events. Whenever the feed cannot vouch for the height (its link is down or
// redialling, or no event came since it was last (re)connected), Get knows
// nothing and callers ask the node as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace zyx::chain::gateway::ethereum::rpc::backend {

class LatestHeightCache {
 public:
  // `feed_up` tells whether the feed's link is up at the moment of asking;
  // it is called on every Get, from any thread.
  explicit LatestHeightCache(std::function<bool()> feed_up);

  // The last fed height while the feed is up; nothing otherwise.
  std::optional<int64_t> Get() const;
  // The height of the newest block event.
  void Feed(int64_t height);
  // The feed lost its events (a redial, an ended subscription).
  void Forget();

 private:
  static constexpr int64_t kUnknown = std::numeric_limits<int64_t>::min();
  const std::function<bool()> feed_up_;
  std::atomic<int64_t> height_{kUnknown};
};

}  // namespace zyx::chain::gateway::ethereum::rpc::backend
