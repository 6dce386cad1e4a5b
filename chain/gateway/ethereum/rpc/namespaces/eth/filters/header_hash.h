// The Ethereum hash of a gateway header: Keccak-256 of its RLP encoding
// (the fifteen fields in the Ethereum order).
#pragma once

#include "chain/gateway/ethereum/rpc/types/header.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

::zyx::ethereum::Hash EthHeaderHash(const types::EthHeader& h);

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
