// The `web3` namespace: the server's version text and Keccak-256.
//
//   PublicWeb3API web3;
//   (void)server.RegisterName("web3", web3.Methods());   // "web3_clientVersion", "web3_sha3"
#pragma once

#include <span>
#include <string>

#include "chain/gateway/ethereum/rpc/server.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::web3 {

class PublicWeb3API {
 public:
  // "zyx/0.0.1+<commit>/linux/<toolchain>", from the build's release values.
  std::string ClientVersion() const;
  // Keccak-256 (Ethereum's, not SHA3-256).
  ::zyx::ethereum::Hash Sha3(std::span<const uint8_t> input) const;
  // The JSON-RPC method table; the service keeps no state.
  Service Methods() const;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::web3
