// Routines several handler files share.
#pragma once

#include <cstdint>
#include <string>

#include "core/consensus/vestragraph/rpc/core/env.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::core::detail {

// The block store's newest height; an empty store is height 0.
errors::Result<int64_t> StoreHeight(const Environment& env);
// The subscription limits, counted over every subscription of the event bus:
// "max_subscription_clients %d reached", "max_subscriptions_per_client %d reached".
errors::Error SubscriptionLimits(const Environment& env, const std::string& subscriber);

}  // namespace zyx::vestragraph::rpc::core::detail
