// The supply module's REST routes:
//   GET /supply/total           ?page= (default 1) &limit= (default 0) &height=
//   GET /supply/total/{denom}   ?height=
// Each answers the node's answer unchanged with the answer's height.
#pragma once

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"

namespace zyx::sdk::supply::client::rest {

void RegisterRoutes(const ::zyx::sdk::client::context::CLIContext& ctx, ::zyx::sdk::client::router::Router& r);

}  // namespace zyx::sdk::supply::client::rest
