/*
 * Builds a v0 reactor with the short test periods from the parts of one cluster node. Parts
 * without a network leave the reactor unattached, and their consensus reactor is then not handed
 * over either.
 */
#include "core/consensus/vestragraph/blockchain/v0/restart_node_test.h"

#include <memory>

#include "core/consensus/vestragraph/blockchain/handovercluster/handover_cluster.h"
#include "core/consensus/vestragraph/consensus/reactor.h"

namespace zyx::vestragraph::blockchain::v0::testing_support {

p2p::ReactorPtr MakeRestartV0(const blockchain::testing_support::FastSyncParts& p) {
  auto r = std::make_shared<BlockchainReactor>(p.st, p.exec, p.blocks, p.fastSync, p.pv, ShortTiming());
  if (p.net) {
    r->SetNetwork(p.net);
    r->SetConsensusReactor(p.consensus);
  }
  return r;
}

}  // namespace zyx::vestragraph::blockchain::v0::testing_support
