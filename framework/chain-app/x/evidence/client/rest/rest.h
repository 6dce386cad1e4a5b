// The evidence module's REST query routes: GET /evidence/params,
// /evidence/{evidence-hash} and /evidence. The literal "params" path is
// registered first, so it never reaches the hash route.
#pragma once

#include <functional>
#include <string>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"

namespace zyx::sdk::evidence::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Router = ::zyx::sdk::client::router::Router;

// What an evidence handler offers for REST.
struct EvidenceRESTHandler {
  std::string SubRoute;
  ::zyx::sdk::client::router::HandlerFunc Handler;
};

void RegisterQueryRoutes(const CLIContext& ctx, Router& r);

}  // namespace zyx::sdk::evidence::client::rest
