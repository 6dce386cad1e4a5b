// The POST routes: each reads its request body, builds the one staking
// message, checks that the sender is the delegator and answers the unsigned
// transaction (or its gas estimate). The path's {delegatorAddr} is not read:
// the body names the delegator.
#include <memory>
#include <string>
#include <utility>

#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/staking/client/rest/rest.h"
#include "framework/chain-app/x/staking/types/msgs.h"

namespace zyx::sdk::staking::client::rest {
namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace stypes = ::zyx::sdk::staking::types;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::client::router::HandlerFunc;

// The steps after the body is read: sanitise and check base_req, check the
// message, check the sender against the delegator, answer the document.
template <class Req, class MakeMsg>
HandlerFunc TxHandler(const CLIContext& registered, MakeMsg make_msg) {
  return [ctx = registered, make_msg](ResponseWriter& w, Request& r) {
    if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    Req req;
    if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, &req)) return;
    req.BaseReq = req.BaseReq.Sanitize();
    if (!req.BaseReq.ValidateBasic(w)) return;

    using Msg = decltype(make_msg(req));
    auto msg = std::make_shared<Msg>(make_msg(req));
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());

    auto from = sdk::types::AccAddressFromBech32(req.BaseReq.From);
    if (from.err) return WriteErrorResponse(w, 400, from.err.what());
    if (!(from.value == req.DelegatorAddress)) {
      return WriteErrorResponse(w, 401, "must use own delegator address");
    }
    auth::client::utils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

}  // namespace

void RegisterTxRoutes(const CLIContext& ctx, Router& r) {
  r.HandleFunc("/staking/delegators/{delegatorAddr}/delegations",
               TxHandler<DelegateRequest>(
                   ctx,
                   [](const DelegateRequest& req) {
                     return stypes::NewMsgDelegate(req.DelegatorAddress, req.ValidatorAddress, req.Amount);
                   }))
      .Methods("POST");
  r.HandleFunc("/staking/delegators/{delegatorAddr}/unbonding_delegations",
               TxHandler<UndelegateRequest>(
                   ctx,
                   [](const UndelegateRequest& req) {
                     return stypes::NewMsgUndelegate(req.DelegatorAddress, req.ValidatorAddress, req.Amount);
                   }))
      .Methods("POST");
  r.HandleFunc("/staking/delegators/{delegatorAddr}/redelegations",
               TxHandler<RedelegateRequest>(
                   ctx,
                   [](const RedelegateRequest& req) {
                     return stypes::NewMsgBeginRedelegate(
                         req.DelegatorAddress, req.ValidatorSrcAddress, req.ValidatorDstAddress, req.Amount);
                   }))
      .Methods("POST");
}

}  // namespace zyx::sdk::staking::client::rest
