/*
 * Serves evidence queries over REST by passing each request on to the node's custom evidence
 * queries. A handler checks its input first and answers 400 itself when that fails; otherwise a
 * shared helper sends the query and writes the reply. Each handler keeps its own copy of the
 * context it was registered with.
 */
#include "framework/chain-app/x/evidence/client/rest/rest.h"

#include <vector>

#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/evidence/types/evidence.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::evidence::client::rest {

namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::client::router::HandlerFunc;

std::string QueryPath(const char* name) { return format::Sprintf("custom/%s/%s", types::kQuerierRoute, name); }

// A request record that cannot be written as codec JSON is answered 400.
constexpr sdkrest::ParamsFailure kParamsFailure{
    400, "failed to marshal query params: no codec set", "failed to marshal query params: "};

HandlerFunc QueryEvidenceHandler(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    const std::string hash = r.Var("evidence-hash");
    // Trimming only decides whether the hash is blank. The untrimmed text is sent on, so
    // "%20AB%20" in the path is queried as " AB ". Unlike the command line, this handler does no
    // hex check.
    if (strings::TrimSpace(hash).empty()) {
      return WriteErrorResponse(w, 400, "evidence hash required but not specified");
    }
    sdkrest::QueryWithParams(
        w, r, registered, QueryPath(types::kQueryEvidence), types::QueryEvidenceParams{hash}, kParamsFailure);
  };
}

HandlerFunc QueryAllEvidenceHandler(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    // The 0 is the limit used when the request names none, and it is passed on to the node as it
    // is. An explicit limit=0 is refused with 400.
    auto args = sdkrest::ParseHTTPArgsWithLimit(r, 0);
    if (args.err) return WriteErrorResponse(w, 400, args.err.what());
    sdkrest::QueryWithParams(w, r, registered, QueryPath(types::kQueryAllEvidence),
                             types::QueryAllEvidenceParams{args.value.page, args.value.limit}, kParamsFailure);
  };
}

HandlerFunc QueryParamsHandler(const CLIContext& registered) {
  return [registered](ResponseWriter& w, Request& r) {
    // The query uses the context returned here, which carries the height asked for in the request,
    // and not the registered one.
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    sdkrest::QueryAndRespond(w, ctx, QueryPath(types::kQueryParameters), {});
  };
}

}  // namespace

void RegisterQueryRoutes(const CLIContext& ctx, Router& r) {
  // Before the hash route, which would otherwise take "params" as a hash.
  r.HandleFunc("/evidence/params", QueryParamsHandler(ctx)).Methods("GET");
  r.HandleFunc(format::Sprintf("/evidence/{%s}", "evidence-hash"), QueryEvidenceHandler(ctx)).Methods("GET");
  r.HandleFunc("/evidence", QueryAllEvidenceHandler(ctx)).Methods("GET");
}

}  // namespace zyx::sdk::evidence::client::rest
