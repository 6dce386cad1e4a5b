/*
 * Serves the slashing module over HTTP: three GET routes that query the node and one POST route
 * that prepares an unjail transaction. Each handler keeps a copy of the context it was registered
 * with, checks its input, and either writes an error and stops or passes the request on to a
 * shared helper that writes the response. RegisterRoutes ties the handlers to their paths.
 */
#include "framework/chain-app/x/slashing/client/rest/rest.h"

#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "framework/chain-app/x/slashing/types/msgs.h"
#include "libs/format/format.h"

namespace zyx::sdk::slashing::client::rest {

namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::client::router::HandlerFunc;

// Paths have the form custom/<querier route>/<query name>, so the name must be one the slashing
// querier answers to.
std::string QueryPath(const char* name) { return format::Sprintf("custom/%s/%s", types::kQuerierRoute, name); }

// The path carries a public key, while the querier is asked by consensus address, so the key is
// converted first; a key that does not parse is answered with 400.
HandlerFunc SigningInfoHandlerFn(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    auto pk = sdk::types::GetPubKeyFromBech32(sdk::types::kBech32PubKeyTypeConsPub, r.Var("validatorPubKey"));
    if (pk.err) return WriteErrorResponse(w, 400, pk.err.what());
    const types::QuerySigningInfoParams params{sdk::types::ConsAddress(pk.value->Address().Bytes())};
    sdkrest::QueryWithParams(w, r, registered, QueryPath(types::kQuerySigningInfo), params);
  };
}

HandlerFunc SigningInfoHandlerListFn(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    auto args = sdkrest::ParseHTTPArgsWithLimit(r, 0);
    if (args.err) return WriteErrorResponse(w, 400, args.err.what());
    // A failed list query is reported with status 500, set explicitly here, whereas the single
    // signing-info query keeps the helper's default.
    sdkrest::QueryWithParams(w, r, registered, QueryPath(types::kQuerySigningInfos),
                             types::QuerySigningInfosParams{args.value.page, args.value.limit}, {.status = 500});
  };
}

HandlerFunc QueryParamsHandlerFn(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    // The returned context replaces the registered one for this request, so the query must use
    // ctx. When ok is false, the helper has already been given the writer for its reply, and
    // nothing more is written.
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    sdkrest::QueryAndRespond(w, ctx, QueryPath(types::kQueryParameters), {});
  };
}

HandlerFunc UnjailRequestHandlerFn(const CLIContext& ctx) {
  return [ctx](ResponseWriter& w, Request& r) {
    const std::string bech32_validator = r.Var("validatorAddr");
    // Must come before the body is read, as the codec pointer is dereferenced there.
    if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    UnjailReq req;
    if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, &req)) return;
    // The cleaned copy is stored back so that validation, the sender check and the generated
    // transaction all see the same values.
    req.BaseReq = req.BaseReq.Sanitize();
    if (!req.BaseReq.ValidateBasic(w)) return;
    // A malformed path address is answered as a server error.
    auto val = sdk::types::ValAddressFromBech32(bech32_validator);
    if (val.err) return WriteErrorResponse(w, 500, val.err.what());
    auto from = sdk::types::AccAddressFromBech32(req.BaseReq.From);
    if (from.err) return WriteErrorResponse(w, 400, from.err.what());
    // Compares raw bytes because account and validator addresses are written with different bech32
    // prefixes; their texts would differ even for one owner.
    if (from.value.Bytes() != val.value.Bytes()) return WriteErrorResponse(w, 401, "must use own validator address");
    auto msg = std::make_shared<types::MsgUnjail>(types::NewMsgUnjail(val.value));
    // Checked here so that a bad message is refused with 400 before a transaction is generated.
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    auth::client::utils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

}  // namespace

// The names in braces must match those the handlers pass to Var: validatorPubKey for signing info,
// validatorAddr for unjail.
void RegisterRoutes(const CLIContext& ctx, Router& r) {
  r.HandleFunc("/slashing/validators/{validatorPubKey}/signing_info", SigningInfoHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/slashing/signing_infos", SigningInfoHandlerListFn(ctx)).Methods("GET");
  r.HandleFunc("/slashing/parameters", QueryParamsHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/slashing/validators/{validatorAddr}/unjail", UnjailRequestHandlerFn(ctx)).Methods("POST");
}

}  // namespace zyx::sdk::slashing::client::rest
