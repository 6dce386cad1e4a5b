// The `net` namespace: the chain's network number, read from the node's
// network name once, at construction.
//
//   auto net = PublicNetAPI::NewAPI(ctx);        // asks the node for its status
//   (void)server.RegisterName("net", net.value->Methods());   // "net_version"
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chain/gateway/ethereum/rpc/server.h"
#include "framework/chain-app/client/context/context.h"
#include "libs/errors/errors.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::net {

class PublicNetAPI {
 public:
  // Fails with the node client's error, or with the chain-id parser's when
  // the network name is no chain number ("chain-id '%s' cannot exceed 10
  // chars", "chainId %s must be base-10 integer format").
  static errors::Result<std::shared_ptr<PublicNetAPI>> NewAPI(const sdk::client::context::CLIContext& ctx);
  // The low 64 bits of the chain number's magnitude.
  explicit PublicNetAPI(uint64_t network_version) : networkVersion_(network_version) {}

  // The network number in decimal.
  std::string Version() const;
  // The JSON-RPC method table ("version"); the service must outlive it.
  Service Methods() const;

 private:
  uint64_t networkVersion_;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::net
