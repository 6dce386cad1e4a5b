// The key under which the consensus gossip reactor keeps its record on each
// peer (other reactors read it there).
#pragma once

namespace zyx::vestragraph::p2p {

inline constexpr const char* PeerStateKey = "ConsensusReactor.peerState";

}  // namespace zyx::vestragraph::p2p
