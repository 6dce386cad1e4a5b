// The POST routes: each reads its request body, builds one gov message,
// checks it and answers the unsigned transaction (or its gas estimate).
// The proposer, depositor or voter of the body goes into the message as
// given; it is not compared with base_req's sender, since nothing is
// signed here.
#include <memory>
#include <string>
#include <utility>

#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/gov/client/rest/rest.h"
#include "framework/chain-app/x/gov/client/rest/vars.h"
#include "framework/chain-app/x/gov/client/utils/utils.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/gov/types/status.h"
#include "libs/format/format.h"

namespace zyx::sdk::gov::client::rest {
namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace gtypes = ::zyx::sdk::gov::types;
namespace gutils = ::zyx::sdk::gov::client::utils;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;

// The message a body makes, or the error its building met (answered 400).
template <class Msg>
using Built = errors::Result<std::shared_ptr<Msg>>;

// The steps every route shares: the path's id when `with_id` (400 before
// the body is read), the body, base_req sanitised and checked, the message
// built and checked (400), the unsigned document answered.
template <class Req, class Make>
HandlerFunc TxHandler(const CLIContext& registered, bool with_id, Make make) {
  return [ctx = registered, with_id, make](ResponseWriter& w, Request& r) {
    if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    uint64_t id = 0;
    if (with_id) {
      const std::string text = r.Var(kProposalIDVar);
      if (text.empty()) return WriteErrorResponse(w, 400, "proposalId required but not specified");
      auto [n, ok] = sdkrest::ParseUint64OrReturnBadRequest(w, text);
      if (!ok) return;
      id = n;
    }
    Req req;
    if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, &req)) return;
    req.BaseReq = req.BaseReq.Sanitize();
    if (!req.BaseReq.ValidateBasic(w)) return;

    auto msg = make(req, id);
    if (msg.err) return WriteErrorResponse(w, 400, msg.err.what());
    if (auto err = msg.value->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    auth::client::utils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg.value});
  };
}

Built<gtypes::MsgSubmitProposal> MakeSubmitProposal(const PostProposalReq& req, uint64_t) {
  // Only a text proposal is submitted here; other kinds have their own
  // sub-routes, and without content the message's check refuses it.
  gtypes::ContentPtr content;
  if (gutils::NormalizeProposalType(req.ProposalType) == gtypes::kProposalTypeText) {
    content = gtypes::NewTextProposal(req.Title, req.Description);
  }
  return std::make_shared<gtypes::MsgSubmitProposal>(
      gtypes::NewMsgSubmitProposal(std::move(content), req.InitialDeposit, req.Proposer));
}

Built<gtypes::MsgDeposit> MakeDeposit(const DepositReq& req, uint64_t id) {
  auto msg = std::make_shared<gtypes::MsgDeposit>();
  msg->ProposalID = id;
  msg->Depositor = req.Depositor;
  msg->Amount = req.Amount;
  return msg;
}

Built<gtypes::MsgVote> MakeVote(const VoteReq& req, uint64_t id) {
  auto option = gtypes::VoteOptionFromString(gutils::NormalizeVoteOption(req.Option));
  if (option.err) return option.err;
  auto msg = std::make_shared<gtypes::MsgVote>();
  msg->ProposalID = id;
  msg->Voter = req.Voter;
  msg->Option = option.value;
  return msg;
}

}  // namespace

void RegisterTxRoutes(const CLIContext& ctx, Router& r, const std::vector<ProposalRESTHandler>& handlers) {
  // The other modules' proposal kinds come first, so that their sub-routes
  // are matched ahead of the routes with a proposal id.
  for (const auto& h : handlers) {
    if (!h.Handler) continue;  // nothing to serve the route with
    r.HandleFunc(format::Sprintf("/gov/proposals/%s", h.SubRoute), h.Handler).Methods("POST");
  }
  r.HandleFunc("/gov/proposals", TxHandler<PostProposalReq>(ctx, false, MakeSubmitProposal)).Methods("POST");
  r.HandleFunc(
       format::Sprintf("/gov/proposals/{%s}/deposits", kProposalIDVar), TxHandler<DepositReq>(ctx, true, MakeDeposit))
      .Methods("POST");
  r.HandleFunc(format::Sprintf("/gov/proposals/{%s}/votes", kProposalIDVar), TxHandler<VoteReq>(ctx, true, MakeVote))
      .Methods("POST");
}

}  // namespace zyx::sdk::gov::client::rest
