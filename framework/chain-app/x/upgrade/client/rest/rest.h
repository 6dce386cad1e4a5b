// The upgrade module's REST routes: GET /upgrade/current and
// /upgrade/applied/{name} (both at the serving context's height, no
// "height" parameter), and POST /upgrade/plan and /upgrade/cancel, which
// answer the unsigned transaction of a MsgSubmitProposal. Empty node
// answers are the router's plain "404 page not found".
//
// custom/upgrade/current is read here as the amino binary bare form of a
// Plan (the `plan` command reads it as JSON).
#pragma once

#include <string>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/gov/client/rest/rest.h"
#include "libs/record/record.h"

namespace zyx::sdk::upgrade::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Router = ::zyx::sdk::client::router::Router;

// Body of POST /upgrade/plan; "upgrade_time" is RFC 3339 (Z or an offset).
struct PlanRequest {
  sdk::types::rest::BaseReq BaseReq;
  std::string Title;
  std::string Description;
  sdk::types::Coins Deposit;
  std::string UpgradeName;
  int64_t UpgradeHeight = 0;
  std::string UpgradeTime;
  std::string UpgradeInfo;
  ZYX_RECORD(PlanRequest, "rest.PlanRequest", ZYX_F(BaseReq, "base_req"), ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(Deposit, "deposit"), ZYX_F(UpgradeName, "upgrade_name"),
             ZYX_F(UpgradeHeight, "upgrade_height"), ZYX_F(UpgradeTime, "upgrade_time"),
             ZYX_F(UpgradeInfo, "upgrade_info"))
};

// Body of POST /upgrade/cancel.
struct CancelRequest {
  sdk::types::rest::BaseReq BaseReq;
  std::string Title;
  std::string Description;
  sdk::types::Coins Deposit;
  ZYX_RECORD(CancelRequest, "rest.CancelRequest", ZYX_F(BaseReq, "base_req"), ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(Deposit, "deposit"))
};

void RegisterRoutes(const CLIContext& ctx, Router& r);

// {"upgrade", the POST /upgrade/plan handler}, for governance's proposal
// routes.
gov::client::rest::ProposalRESTHandler ProposalRESTHandler(const CLIContext& ctx);

}  // namespace zyx::sdk::upgrade::client::rest
