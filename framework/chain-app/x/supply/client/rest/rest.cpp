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

// Height (400), the request record as codec JSON (400), the query (500),
// the answer with its height.
template <class Params>
void QueryAndAnswer(ResponseWriter& w, Request& r, const CLIContext& registered, const char* query,
                    const Params& params) {
  auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
  if (!ok) return;
  std::vector<uint8_t> data;
  if (!sdkrest::MarshalQueryParams(w, ctx, params, &data)) return;
  sdkrest::QueryAndRespond(w, ctx, format::Sprintf("custom/%s/%s", types::kQuerierRoute, query), data);
}

HandlerFunc TotalSupplyHandlerFn(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    auto args = sdkrest::ParseHTTPArgsWithLimit(r, 0);
    if (args.err) return WriteErrorResponse(w, 400, args.err.what());
    QueryAndAnswer(
        w, r, registered, types::kQueryTotalSupply, types::QueryTotalSupplyParams{args.value.page, args.value.limit});
  };
}

HandlerFunc SupplyOfHandlerFn(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    QueryAndAnswer(w, r, registered, types::kQuerySupplyOf, types::QuerySupplyOfParams{r.Var("denom")});
  };
}

}  // namespace

void RegisterRoutes(const CLIContext& ctx, ::zyx::sdk::client::router::Router& r) {
  r.HandleFunc("/supply/total", TotalSupplyHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/supply/total/{denom}", SupplyOfHandlerFn(ctx)).Methods("GET");
}

}  // namespace zyx::sdk::supply::client::rest
