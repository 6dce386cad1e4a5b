// The REST submission of a parameter-change proposal: POST
// /gov/proposals/param_change, mounted by governance from the handler
// below. It answers the unsigned transaction of the MsgSubmitProposal (or
// its gas estimate); it never signs or broadcasts.
//
//   auto h = rest::ProposalRESTHandler(ctx);   // {"param_change", handler}
//
// The body is a ParamChangeProposalReq (params/client/utils); the
// message's proposer is the body's "proposer", not base_req's "from".
// Errors answer {"error": text}: 400 for a bad body or a message its
// checks refuse, 401/402 from the base_req check.
#pragma once

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/x/gov/client/rest/rest.h"

namespace zyx::sdk::params::client::rest {

inline constexpr char kSubRoute[] = "param_change";

// {SubRoute "param_change", Handler}; the handler keeps its own copy of the
// context and works on it for every request.
gov::client::rest::ProposalRESTHandler ProposalRESTHandler(const ::zyx::sdk::client::context::CLIContext& ctx);

}  // namespace zyx::sdk::params::client::rest
