// The EVM module's REST routes: POST /<store>/send and /<store>/create
// prepare a MsgVelmor, POST /<store>/setname a MsgSetAccName (both answer
// the unsigned transaction), GET /<store>/subaddr/{mainaddr} and
// /<store>/name/{mainaddr} read from the node.
#pragma once

#include <string>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"

namespace zyx::chain::evm::client::rest {

void RegisterRoutes(const sdk::client::context::CLIContext& ctx, sdk::client::router::Router& r,
                    const std::string& store_name);

}  // namespace zyx::chain::evm::client::rest
