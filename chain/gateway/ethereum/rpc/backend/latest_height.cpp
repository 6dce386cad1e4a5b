/*
 * Keeps the announced height in one atomic, with kUnknown standing for no height, so feeding,
 * forgetting and reading need no lock.
 */
#include "chain/gateway/ethereum/rpc/backend/latest_height.h"

#include <utility>

namespace zyx::chain::gateway::ethereum::rpc::backend {

LatestHeightCache::LatestHeightCache(std::function<bool()> feed_up) : feed_up_(std::move(feed_up)) {}

std::optional<int64_t> LatestHeightCache::Get() const {
  const int64_t h = height_.load(std::memory_order_acquire);
  // The height is tested first, so feed_up_ is not asked while nothing is known.
  if (h == kUnknown || !feed_up_()) return std::nullopt;
  return h;
}

void LatestHeightCache::Feed(int64_t height) { height_.store(height, std::memory_order_release); }

void LatestHeightCache::Forget() { height_.store(kUnknown, std::memory_order_release); }

}  // namespace zyx::chain::gateway::ethereum::rpc::backend
