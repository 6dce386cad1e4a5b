/*
 * Serves the bank's two REST routes. The transfer route builds an unsigned transaction from the
 * path address and the JSON body; the balance route encodes the address, asks the node through a
 * custom query and passes on its answer. Each check writes its own error response and returns, so
 * a request gets one answer.
 */
#include "framework/chain-app/x/bank/client/rest/rest.h"

#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::bank::client::rest {

namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::client::router::HandlerFunc;

HandlerFunc SendRequestHandlerFn(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    // The recipient is checked before the body is read.
    auto to = sdk::types::AccAddressFromBech32(r.Var("address"));
    if (to.err) return WriteErrorResponse(w, 400, to.err.what());
    if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    SendReq req;
    if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, &req)) return;
    req.BaseReq = req.BaseReq.Sanitize();
    // ValidateBasic answers on w itself, for example with 401 when the chain id is missing, so
    // nothing more may be written here.
    if (!req.BaseReq.ValidateBasic(w)) return;
    // Needed despite the check above: 40 hexadecimal digits pass as a sender there but are not
    // bech32, and get a 400 here.
    auto from = sdk::types::AccAddressFromBech32(req.BaseReq.From);
    if (from.err) return WriteErrorResponse(w, 400, from.err.what());
    auto msg = std::make_shared<types::MsgSend>(types::NewMsgSend(from.value, to.value, req.Amount));
    auth::client::utils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

HandlerFunc QueryBalancesRequestHandlerFn(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    // Set first so that error answers carry the JSON type too.
    w.SetJSONContentType();
    // A malformed path address is answered as a server error.
    auto addr = sdk::types::AccAddressFromBech32(r.Var("address"));
    if (addr.err) return WriteErrorResponse(w, 500, addr.err.what());
    // Yields a context for this request with the ?height= value applied; the registered one stays
    // unchanged for later requests.
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    if (!ctx.Codec) return WriteErrorResponse(w, 400, "no codec set");
    auto data = amino::json::MarshalJSON(*ctx.Codec, types::QueryBalanceParams{addr.value});
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    auto res = ctx.QueryWithData(format::Sprintf("custom/%s/%s", types::kQuerierRoute, types::kQueryBalance),
                                 std::vector<uint8_t>(data.value.begin(), data.value.end()));
    if (res.err) return WriteErrorResponse(w, 500, res.err.what());
    // An account without coins comes back empty: answered as no coins.
    std::vector<uint8_t> coins = std::move(res.value.value);
    // Empty bytes are not valid JSON, so [] stands in for them.
    if (coins.empty()) coins = {'[', ']'};
    // The answer reports the height the node replied with, not the one asked for.
    sdkrest::PostProcessResponse(w, ctx.WithHeight(res.value.height), coins);
  };
}

}  // namespace

// Each handler copies the context, so the caller's need not outlive this call.
void RegisterRoutes(const CLIContext& ctx, Router& r) {
  r.HandleFunc("/bank/accounts/{address}/transfers", SendRequestHandlerFn(ctx)).Methods("POST");
  r.HandleFunc("/bank/balances/{address}", QueryBalancesRequestHandlerFn(ctx)).Methods("GET");
}

}  // namespace zyx::sdk::bank::client::rest
