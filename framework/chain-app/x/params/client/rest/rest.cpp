/*
 * Answers a posted parameter-change proposal with an unsigned transaction. The body is decoded,
 * its base request tidied and checked, and the resulting message validated before the response is
 * generated; each failing step writes its own error and ends the request.
 */
#include "framework/chain-app/x/params/client/rest/rest.h"

#include <memory>

#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/params/client/utils/utils.h"
#include "framework/chain-app/x/params/types/proposal.h"

namespace zyx::sdk::params::client::rest {

namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::client::context::CLIContext;

void PostProposal(const CLIContext& ctx, sdkrest::ResponseWriter& w, sdkrest::Request& r) {
  if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
  utils::ParamChangeProposalReq req;
  // On failure the reader has been given the response to answer on, so the handler returns without
  // writing a second one.
  if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, &req)) return;
  // Tidied before the check, so a chain id padded with spaces is judged by its trimmed text.
  req.BaseReq = req.BaseReq.Sanitize();
  if (!req.BaseReq.ValidateBasic(w)) return;

  auto content = params::types::NewParameterChangeProposal(req.Title, req.Description, req.Changes.ToParamChanges());
  auto msg = std::make_shared<gov::types::MsgSubmitProposal>(
      gov::types::NewMsgSubmitProposal(std::move(content), req.Deposit, req.Proposer));
  if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());

  auth::client::utils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
}

}  // namespace

gov::client::rest::ProposalRESTHandler ProposalRESTHandler(const CLIContext& ctx) {
  return {kSubRoute, [ctx](sdkrest::ResponseWriter& w, sdkrest::Request& r) { PostProposal(ctx, w, r); }};
}

}  // namespace zyx::sdk::params::client::rest
