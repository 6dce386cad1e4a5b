// What the operator of a node whose stored chain is not the network's does:
// the one text that fast sync's link check and the consensus's fork check
// give.
#pragma once

namespace zyx::vestragraph::types {

inline constexpr const char* kRejoinAdvice =
    "stop the node, remove everything in its data directory except priv_validator_state.json and "
    "priv_validator_event_state.json (keep config/ as it is), and start it again: it rejoins the network by fast "
    "sync";

}  // namespace zyx::vestragraph::types
