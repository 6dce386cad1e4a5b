#include <optional>
#include <utility>

#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "chain/gateway/ethereum/rpc/namespaces/debug/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"
#include "chain/gateway/ethereum/rpc/types/addr_locker.h"
#include "chain/rpc/rest_server.h"

namespace zyx::chain::rpc {
namespace {

namespace gw = ::zyx::chain::gateway::ethereum::rpc;

// The services `--rpc-api` may add beyond eth and debug. The web3, personal
// and net namespaces are not part of this build yet: their names add
// nothing, as an unknown name does.
std::optional<APIDescriptor> OptionalAPI(const std::string& /*name*/,
                                         const std::shared_ptr<gw::namespaces::eth::PublicEthAPI>& /*eth*/,
                                         const CLIContext& /*ctx*/) {
  return std::nullopt;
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
  apis.push_back({"eth", "1.0", filter_api->Methods(), filter_api});
  auto debug = gw::namespaces::debug::NewAPI(ctx, backend);
  apis.push_back({"debug", "1.0", debug->Methods(), debug});
  for (const std::string& name : selected) {
    if (auto api = OptionalAPI(name, eth.value, ctx)) apis.push_back(std::move(*api));
  }
  return apis;
}

}  // namespace zyx::chain::rpc
