// The governance module's REST routes: nine GET routes under "/gov/" that
// read parameters, proposals, proposers, deposits, tallies and votes from the
// node (falling back on the transaction history for proposals past their
// deposit or voting period), and POST routes that answer the unsigned
// transaction (or its gas estimate) of a text proposal, a deposit, a vote,
// or a proposal kind another module plugs in. No route signs or broadcasts.
//
//   rest::RegisterRoutes(ctx, router, {param_change_handler, ...});
//
// Every handler keeps the context it was registered with and works on a
// copy per request, so one request's height never reaches another. Errors
// answer {"error": text}: 400 for bad path variables, parameters and bodies,
// 401/402 from the base_req check, 404 for a missing proposal or a failed
// parameter query, 500 for failed node and history queries.
#pragma once

#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/rest/rest.h"
#include "libs/record/record.h"

namespace zyx::sdk::gov::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Router = ::zyx::sdk::client::router::Router;
using HandlerFunc = ::zyx::sdk::client::router::HandlerFunc;

// What a module contributes so that its proposal kind can be submitted over
// REST: POST /gov/proposals/<SubRoute> served by Handler.
struct ProposalRESTHandler {
  std::string SubRoute;
  HandlerFunc Handler;
};

// Body of POST /gov/proposals.
struct PostProposalReq {
  sdk::types::rest::BaseReq BaseReq;
  std::string Title;
  std::string Description;
  std::string ProposalType;
  sdk::types::AccAddress Proposer;
  sdk::types::Coins InitialDeposit;
  ZYX_RECORD(PostProposalReq, "rest.PostProposalReq", ZYX_F(BaseReq, "base_req"), ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(ProposalType, "proposal_type"), ZYX_F(Proposer, "proposer"),
             ZYX_F(InitialDeposit, "initial_deposit"))
};

// Body of POST /gov/proposals/{proposal-id}/deposits.
struct DepositReq {
  sdk::types::rest::BaseReq BaseReq;
  sdk::types::AccAddress Depositor;
  sdk::types::Coins Amount;
  ZYX_RECORD(DepositReq, "rest.DepositReq", ZYX_F(BaseReq, "base_req"), ZYX_F(Depositor, "depositor"),
             ZYX_F(Amount, "amount"))
};

// Body of POST /gov/proposals/{proposal-id}/votes.
struct VoteReq {
  sdk::types::rest::BaseReq BaseReq;
  sdk::types::AccAddress Voter;
  std::string Option;
  ZYX_RECORD(VoteReq, "rest.VoteReq", ZYX_F(BaseReq, "base_req"), ZYX_F(Voter, "voter"), ZYX_F(Option, "option"))
};

// The query routes, then the transaction routes with the proposal
// sub-routes (in list order) ahead of POST /gov/proposals.
void RegisterRoutes(const CLIContext& ctx, Router& r, const std::vector<ProposalRESTHandler>& handlers = {});

// The nine GET routes, in their matching order.
void RegisterQueryRoutes(const CLIContext& ctx, Router& r);

// POST /gov/proposals/<sub-route> for each handler, then POST
// /gov/proposals, .../{proposal-id}/deposits and .../{proposal-id}/votes.
void RegisterTxRoutes(const CLIContext& ctx, Router& r, const std::vector<ProposalRESTHandler>& handlers);

}  // namespace zyx::sdk::gov::client::rest
