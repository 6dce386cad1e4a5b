/*
 * Serves the upgrade module over REST: two GET routes that query the node and two POST routes that
 * answer with a governance proposal transaction. The POST routes share one path: read and check
 * the request, build the content, then wrap and validate the message. A step that fails has its
 * answer written on the spot, so the code after it must return at once and write nothing more.
 * Handlers hold their own copy of the context, because they run after registration has returned.
 */
#include "framework/chain-app/x/upgrade/client/rest/rest.h"

#include <iostream>
#include <memory>
#include <vector>

#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/upgrade/types/proposal.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
#include "libs/time/time.h"

namespace zyx::sdk::upgrade::client::rest {

namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::client::router::HandlerFunc;

std::string QueryPath(const char* name) { return format::Sprintf("custom/%s/%s", types::kQuerierKey, name); }

HandlerFunc CurrentPlanHandler(const CLIContext& ctx) {
  return [ctx](ResponseWriter& w, Request&) {
    if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    auto res = ctx.QueryWithData(QueryPath(types::kQueryCurrent), {});
    if (res.err) return WriteErrorResponse(w, 500, res.err.what());
    // No bytes means no plan is scheduled, answered as not found rather than as a decoding
    // failure.
    if (res.value.value.empty()) return sdk::client::router::NotFound(w);
    types::Plan plan;
    // Read as amino binary, where the plan command reads JSON from the same query path; changing
    // one reader does not change the other.
    if (auto err = ctx.Codec->UnmarshalBinaryBare(res.value.value, &plan)) {
      return WriteErrorResponse(w, 500, err.what());
    }
    sdkrest::PostProcessResponse(w, ctx, plan);
  };
}

HandlerFunc AppliedPlanHandler(const CLIContext& ctx) {
  return [ctx](ResponseWriter& w, Request& r) {
    if (!ctx.Codec) return WriteErrorResponse(w, 400, "no codec set");
    auto params = amino::json::MarshalJSON(*ctx.Codec, types::QueryAppliedParams{r.Var("name")});
    if (params.err) return WriteErrorResponse(w, 400, params.err.what());
    auto res = ctx.QueryWithData(
        QueryPath(types::kQueryApplied), std::vector<uint8_t>(params.value.begin(), params.value.end()));
    if (res.err) return WriteErrorResponse(w, 400, res.err.what());
    const auto& bz = res.value.value;
    if (bz.empty()) return sdk::client::router::NotFound(w);
    // Eight bytes, most significant first: 00 00 00 00 00 00 01 2c becomes 300. Another length is
    // refused, since the loop would still yield a number from it.
    if (bz.size() != 8) return WriteErrorResponse(w, 500, "unknown format for applied-upgrade");
    uint64_t raw = 0;
    for (uint8_t b : bz) raw = raw << 8 | b;
    const auto height = static_cast<int64_t>(raw);
    std::cout << height << '\n' << std::flush;
    sdkrest::PostProcessResponse(w, ctx, height);
  };
}

// Steps shared by both POST routes: the body, its base_req and the from
// address. False when an answer was written.
template <class Req>
bool ReadProposalRequest(const CLIContext& ctx, ResponseWriter& w, Request& r, Req* req, sdk::types::AccAddress* from) {
  // The codec is dereferenced to decode the body, so a missing one must be caught before that.
  if (!ctx.Codec) {
    WriteErrorResponse(w, 500, "no codec set");
    return false;
  }
  // ReadRESTReq and ValidateBasic are given the writer and answer failures themselves, so no
  // second error is written here.
  if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, req)) return false;
  // Sanitising comes first, so that the checks and the From address below work on the sanitised
  // values.
  req->BaseReq = req->BaseReq.Sanitize();
  if (!req->BaseReq.ValidateBasic(w)) return false;
  auto addr = sdk::types::AccAddressFromBech32(req->BaseReq.From);
  if (addr.err) {
    WriteErrorResponse(w, 400, addr.err.what());
    return false;
  }
  *from = addr.value;
  return true;
}

// Last step of both POST routes: the from address becomes the proposer, and a message that fails
// its checks gets a 400 before a transaction is generated.
void SubmitProposal(const CLIContext& ctx, ResponseWriter& w, const sdkrest::BaseReq& base_req,
                    gov::types::ContentPtr content, const sdk::types::Coins& deposit,
                    const sdk::types::AccAddress& from) {
  auto msg = std::make_shared<gov::types::MsgSubmitProposal>(
      gov::types::NewMsgSubmitProposal(std::move(content), deposit, from));
  if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
  auth::client::utils::WriteGenerateStdTxResponse(w, ctx, base_req, {msg});
}

void PostPlan(const CLIContext& ctx, ResponseWriter& w, Request& r) {
  PlanRequest req;
  sdk::types::AccAddress from;
  if (!ReadProposalRequest(ctx, w, r, &req, &from)) return;
  // An empty time stays the zero time. Unlike the command line, this takes whatever form
  // ParseRFC3339 accepts.
  time::Time at = time::ZeroTime();
  if (!req.UpgradeTime.empty()) {
    auto parsed = time::ParseRFC3339(req.UpgradeTime);
    if (parsed.err) return WriteErrorResponse(w, 400, parsed.err.what());
    at = parsed.value;
  }
  auto content = std::make_shared<types::SoftwareUpgradeProposal>();
  content->Title = req.Title;
  content->Description = req.Description;
  content->Plan.Name = req.UpgradeName;
  content->Plan.Time = at;
  content->Plan.Height = req.UpgradeHeight;
  content->Plan.Info = req.UpgradeInfo;
  SubmitProposal(ctx, w, req.BaseReq, std::move(content), req.Deposit, from);
}

void PostCancel(const CLIContext& ctx, ResponseWriter& w, Request& r) {
  CancelRequest req;
  sdk::types::AccAddress from;
  if (!ReadProposalRequest(ctx, w, r, &req, &from)) return;
  auto content = std::make_shared<types::CancelSoftwareUpgradeProposal>();
  content->Title = req.Title;
  content->Description = req.Description;
  SubmitProposal(ctx, w, req.BaseReq, std::move(content), req.Deposit, from);
}

// A function of its own because both RegisterRoutes and ProposalRESTHandler need this handler.
HandlerFunc PostPlanHandler(const CLIContext& ctx) {
  return [ctx](ResponseWriter& w, Request& r) { PostPlan(ctx, w, r); };
}

}  // namespace

void RegisterRoutes(const CLIContext& ctx, Router& r) {
  r.HandleFunc("/upgrade/current", CurrentPlanHandler(ctx)).Methods("GET");
  r.HandleFunc("/upgrade/applied/{name}", AppliedPlanHandler(ctx)).Methods("GET");
  r.HandleFunc("/upgrade/plan", PostPlanHandler(ctx)).Methods("POST");
  r.HandleFunc("/upgrade/cancel", [ctx](ResponseWriter& w, Request& req) { PostCancel(ctx, w, req); }).Methods("POST");
}

// Offers the handler of /upgrade/plan again under the module's name, in the form governance's REST
// client defines, so a change to PostPlan shows in both places.
gov::client::rest::ProposalRESTHandler ProposalRESTHandler(const CLIContext& ctx) {
  return {types::kModuleName, PostPlanHandler(ctx)};
}

}  // namespace zyx::sdk::upgrade::client::rest
