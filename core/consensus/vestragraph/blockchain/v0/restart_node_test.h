// The fast-sync reactor of the v0 tests (a validator that joins late or
// restarts over its own stores in the in-memory cluster): short status,
// hand-over and retry periods, so a round takes seconds.
#pragma once

#include <chrono>
#include <memory>

#include "core/consensus/vestragraph/blockchain/handover_cluster_test.h"
#include "core/consensus/vestragraph/blockchain/v0/reactor.h"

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

inline p2p::ReactorPtr MakeRestartV0(const blockchain::testing_support::FastSyncParts& p) {
  auto r = std::make_shared<BlockchainReactor>(p.st, p.exec, p.blocks, p.fastSync, p.pv, ShortTiming());
  if (p.net) {
    r->SetNetwork(p.net);
    r->SetConsensusReactor(p.consensus);
  }
  return r;
}

}  // namespace zyx::vestragraph::blockchain::v0::testing_support
