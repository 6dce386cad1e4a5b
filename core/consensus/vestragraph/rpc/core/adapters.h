// The environment's views over the node's own parts: the consensus core
// and the switch.
#pragma once

#include <memory>

#include "core/consensus/vestragraph/rpc/core/env.h"

namespace zyx::vestragraph::consensus {
class Core;
}
namespace zyx::vestragraph::p2p {
class Switch;
}

namespace zyx::vestragraph::rpc::core {

std::shared_ptr<Consensus> ConsensusOf(std::shared_ptr<consensus::Core> core);
std::shared_ptr<Peers> PeersOf(std::shared_ptr<p2p::Switch> sw);

}  // namespace zyx::vestragraph::rpc::core
