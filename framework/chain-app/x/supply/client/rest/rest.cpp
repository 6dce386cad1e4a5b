/*
 * Serves the two supply routes by turning each request into query parameters and handing them to
 * QueryWithParams, which writes the answer. RegisterRoutes binds both to GET, and each handler
 * keeps its own copy of the context, so it doesn't depend on the caller's object after
 * registration.
 */
#include "framework/chain-app/x/supply/client/rest/rest.h"

#include <string>
#include <vector>

#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/supply/types/supply.h"
#include "libs/format/format.h"

namespace zyx::sdk::supply::client::rest {

namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::client::context::CLIContext;
using ::zyx::sdk::client::router::HandlerFunc;

std::string QueryPath(const char* query) { return format::Sprintf("custom/%s/%s", types::kQuerierRoute, query); }

HandlerFunc TotalSupplyHandlerFn(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    // The 0 is the limit for a request that names none. An explicit limit=0 is refused with a 400,
    // and the return keeps such a request from reaching the node.
    auto args = sdkrest::ParseHTTPArgsWithLimit(r, 0);
    if (args.err) return WriteErrorResponse(w, 400, args.err.what());
    sdkrest::QueryWithParams(w, r, registered, QueryPath(types::kQueryTotalSupply),
                             types::QueryTotalSupplyParams{args.value.page, args.value.limit});
  };
}

HandlerFunc SupplyOfHandlerFn(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    // The denomination is taken from the {denom} path segment and passed on unchecked; the node
    // decides whether it exists.
    sdkrest::QueryWithParams(
        w, r, registered, QueryPath(types::kQuerySupplyOf), types::QuerySupplyOfParams{r.Var("denom")});
  };
}

}  // namespace

void RegisterRoutes(const CLIContext& ctx, ::zyx::sdk::client::router::Router& r) {
  r.HandleFunc("/supply/total", TotalSupplyHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/supply/total/{denom}", SupplyOfHandlerFn(ctx)).Methods("GET");
}

}  // namespace zyx::sdk::supply::client::rest
