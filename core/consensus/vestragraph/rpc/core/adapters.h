// The environment's views over the node's own parts: the consensus core,
// the switch and the consensus gossip reactor. The chart callbacks are bound
// by the node itself:
//
//   env->Graph = [core] { return core->GetInfos(); };
#pragma once

#include <memory>

#include "core/consensus/vestragraph/rpc/core/env.h"

namespace zyx::vestragraph::consensus {
class Core;
class Reactor;
}  // namespace zyx::vestragraph::consensus
namespace zyx::vestragraph::p2p {
class Switch;
}

namespace zyx::vestragraph::rpc::core {

std::shared_ptr<Consensus> ConsensusOf(std::shared_ptr<consensus::Core> core);
std::shared_ptr<Peers> PeersOf(std::shared_ptr<p2p::Switch> sw);
std::shared_ptr<FastSyncFlag> FastSyncOf(std::shared_ptr<consensus::Reactor> reactor);

}  // namespace zyx::vestragraph::rpc::core
