// The slashing module's REST routes:
//   GET  /slashing/validators/{validatorPubKey}/signing_info   ?height=
//   GET  /slashing/signing_infos                               ?page= (1) &limit= (0) &height=
//   GET  /slashing/parameters                                  ?height=
//   POST /slashing/validators/{validatorAddr}/unjail           UnjailReq -> the unsigned unjail
// The query routes answer the node's answer unchanged with its height; the
// unjail route only for the sender's own validator (401 otherwise).
#pragma once

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/rest/rest.h"
#include "libs/record/record.h"

namespace zyx::sdk::slashing::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Router = ::zyx::sdk::client::router::Router;

struct UnjailReq {
  sdk::types::rest::BaseReq BaseReq;
  ZYX_RECORD(UnjailReq, "rest.UnjailReq", ZYX_F(BaseReq, "base_req"))
};

// The query routes, then the unjail route.
void RegisterRoutes(const CLIContext& ctx, Router& r);

}  // namespace zyx::sdk::slashing::client::rest
