// Routines several handler files share, and the parts of the environment
// they reach.
#pragma once

#include <cstdint>
#include <string>

#include "core/consensus/vestragraph/consensus/chart/chart.h"
#include "core/consensus/vestragraph/mempool/mempool.h"
#include "core/consensus/vestragraph/p2p/peer_set.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/rpc/core/env.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/state/txindex/txindex.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::rpc::core::detail {

// The block store's newest height; an empty store is height 0.
errors::Result<int64_t> StoreHeight(const Environment& env);
// The subscription limits, counted over every subscription of the event bus:
// "max_subscription_clients %d reached", "max_subscriptions_per_client %d reached".
errors::Error SubscriptionLimits(const Environment& env, const std::string& subscriber);

}  // namespace zyx::vestragraph::rpc::core::detail
