/*
 * Serves net_version from a number that NewAPI parses out of the node's status, so answering a
 * call needs no node.
 */
#include "chain/gateway/ethereum/rpc/namespaces/net/api.h"

#include "chain/types/chain_id.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::net {

errors::Result<std::shared_ptr<PublicNetAPI>> PublicNetAPI::NewAPI(const sdk::client::context::CLIContext& ctx) {
  auto node = ctx.GetNode();
  if (node.err) return node.err;
  auto status = node.value->Status();
  if (status.err) return status.err;
  auto chain_id = ::zyx::chain::types::ParseChainID(status.value.NodeInfo.Network);
  if (chain_id.err) return chain_id.err;
  // The sign is dropped here: a network named "-7" gives 7.
  return std::make_shared<PublicNetAPI>(chain_id.value.ToUint64());
}

std::string PublicNetAPI::Version() const { return std::to_string(networkVersion_); }

Service PublicNetAPI::Methods() const {
  // The handler holds a plain pointer, so a copy of the table does not keep the object alive.
  const PublicNetAPI* api = this;
  return {{"version", 0, 0,
           [api](CallContext&, const Args&) -> errors::Result<std::string> { return json::Quote(api->Version()); }}};
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::net
