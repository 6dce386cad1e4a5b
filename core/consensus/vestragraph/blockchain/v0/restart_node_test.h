// The fast-sync reactor of the v0 tests (a validator that joins late or
// restarts over its own stores in the in-memory cluster): short status,
// hand-over and retry periods, so a round takes seconds.
#pragma once

#include <chrono>

#include "core/consensus/vestragraph/blockchain/v0/reactor.h"
#include "core/consensus/vestragraph/p2p/peer.h"

namespace zyx::vestragraph::blockchain::testing_support {
struct FastSyncParts;
}  // namespace zyx::vestragraph::blockchain::testing_support

namespace zyx::vestragraph::blockchain::v0::testing_support {

inline ReactorTiming ShortTiming() {
  using namespace std::chrono_literals;
  ReactorTiming t;
  t.statusUpdate = 100ms;
  t.switchToConsensus = 20ms;
  t.fastForwardWait = 10ms;
  t.signatureRetry = 20ms;
  return t;
}

// The v0 reactor of a hand-over cluster node, with the short periods.
p2p::ReactorPtr MakeRestartV0(const blockchain::testing_support::FastSyncParts& p);

}  // namespace zyx::vestragraph::blockchain::v0::testing_support
