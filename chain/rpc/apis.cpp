#include <optional>
#include <utility>

#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "chain/gateway/ethereum/rpc/namespaces/debug/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"
#include "chain/gateway/ethereum/rpc/namespaces/net/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/personal/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/web3/api.h"
#include "chain/gateway/ethereum/rpc/types/addr_locker.h"
#include "chain/rpc/rest_server.h"

namespace zyx::chain::rpc {
namespace {

namespace gw = ::zyx::chain::gateway::ethereum::rpc;

// The service `--rpc-api` adds for `name` beyond eth and debug; every other
// name, "eth" and "debug" included, adds nothing. personal shares the eth
// service's key map, backend and locks; net asks the node for its network.
errors::Result<std::optional<APIDescriptor>> OptionalAPI(
    const std::string& name, const std::shared_ptr<gw::namespaces::eth::PublicEthAPI>& eth, const CLIContext& ctx) {
  if (name == "web3") {
    auto web3 = std::make_shared<gw::namespaces::web3::PublicWeb3API>();
    return std::optional<APIDescriptor>(APIDescriptor{"web3", "1.0", web3->Methods(), web3});
  }
  if (name == "personal") {
    auto personal = gw::namespaces::personal::PersonalEthAPI::NewAPI(eth);
    return std::optional<APIDescriptor>(APIDescriptor{"personal", "1.0", personal->Methods(), personal});
  }
  if (name == "net") {
    auto net = gw::namespaces::net::PublicNetAPI::NewAPI(ctx);
    if (net.err) return net.err;
    return std::optional<APIDescriptor>(APIDescriptor{"net", "1.0", net.value->Methods(), net.value});
  }
  return std::optional<APIDescriptor>();
}

}  // namespace

errors::Result<std::vector<APIDescriptor>> GetAPIs(const CLIContext& ctx, const std::vector<std::string>& selected,
                                                   KeyMap keys, const log::Logger& logger, WSClientPtr ws_client) {
  auto locker = std::make_shared<gw::types::AddrLocker>();
  auto backend = std::make_shared<gw::backend::LumbrecBackend>(ctx);
  auto eth = gw::namespaces::eth::PublicEthAPI::NewAPI(ctx, backend, locker, std::move(keys));
  if (eth.err) return eth.err;
  std::vector<APIDescriptor> apis;
  apis.push_back({"eth", "1.0", eth.value->Methods(), eth.value});
  namespace filters = gw::namespaces::eth::filters;
  auto filter_api = filters::PublicFilterAPI::NewPublicAPI(logger, std::move(ws_client), filters::FromLumbrec(backend));
  // eth_blockNumber and the "latest" tags read the height the node's
  // new-block events announce, and ask the node while those are not coming.
  backend->UseLatestHeight(filter_api->FollowLatestHeight());
  apis.push_back({"eth", "1.0", filter_api->Methods(), filter_api});
  auto debug = gw::namespaces::debug::NewAPI(ctx, backend);
  apis.push_back({"debug", "1.0", debug->Methods(), debug});
  for (const std::string& name : selected) {
    auto api = OptionalAPI(name, eth.value, ctx);
    if (api.err) return api.err;
    if (api.value) apis.push_back(std::move(*api.value));
  }
  return apis;
}

}  // namespace zyx::chain::rpc
