// The bank's REST routes:
//   POST /bank/accounts/{address}/transfers   SendReq -> the unsigned transfer (or its gas estimate)
//   GET  /bank/balances/{address}             the address's coins at ?height=
// No route signs or broadcasts. Every handler keeps the context it was
// registered with and works on a copy per request.
#pragma once

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/rest/rest.h"
#include "libs/record/record.h"

namespace zyx::sdk::bank::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Router = ::zyx::sdk::client::router::Router;

// The body of the transfer route.
struct SendReq {
  sdk::types::rest::BaseReq BaseReq;
  sdk::types::Coins Amount;
  ZYX_RECORD(SendReq, "rest.SendReq", ZYX_F(BaseReq, "base_req"), ZYX_F(Amount, "amount"))
};

// The transfer route, then the balance route.
void RegisterRoutes(const CLIContext& ctx, Router& r);

}  // namespace zyx::sdk::bank::client::rest
