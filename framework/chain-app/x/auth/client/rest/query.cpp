// GET /txs/{hash} and GET /txs: committed transactions by hash and by
// event conditions.
#include <string>

#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/auth/client/rest/rest.h"
#include "framework/chain-app/x/auth/client/utils/query.h"
#include "framework/chain-app/x/genutil/client/rest/rest.h"
#include "libs/format/format.h"

namespace zyx::sdk::auth::client::rest {

namespace sdkrest = ::zyx::sdk::types::rest;
using ::zyx::sdk::client::router::FirstValue;

namespace {
// The page size of a search that names none.
constexpr int kDefaultSearchLimit = 30;
}  // namespace

HandlerFunc QueryTxRequestHandlerFn(const CLIContext& registered) {
  return [registered](sdkrest::ResponseWriter& w, sdkrest::Request& r) {
    const std::string hash = r.Var("hash");
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;

    // A failed lookup is told apart by its text alone: an error that contains the hash exactly as
    // typed is a 404. With "tx (0A0B) not found", asking for 0A0B gives 404 but 0a0b gives 500.
    auto res = utils::QueryTx(ctx, hash);
    if (res.err) {
      const std::string& text = res.err.Text();
      return sdkrest::WriteErrorResponse(w, text.find(hash) != std::string::npos ? 404 : 500, text);
    }
    // The node may answer without an error and still carry no transaction, which must not go out
    // as a 200.
    if (res.value.Empty()) {
      return sdkrest::WriteErrorResponse(w, 404, format::Sprintf("no transaction found with hash %s", hash));
    }
    sdkrest::PostProcessResponseBare(w, ctx, res.value);
  };
}

HandlerFunc QueryTxsRequestHandlerFn(const CLIContext& registered) {
  return [registered](sdkrest::ResponseWriter& w, sdkrest::Request& r) {
    // The form has to be parsed before the height, the emptiness check and the search arguments
    // read it.
    if (auto err = r.ParseForm()) {
      return sdkrest::WriteErrorResponse(w, 400, format::Sprintf("failed to parse query parameters: %s", err.Text()));
    }

    // Height 0 asks for the chain's beginning: the genesis transactions,
    // whatever else the request names.
    if (const std::string height = FirstValue(r.Form(), "height"); !height.empty()) {
      // The number is compared, not the text, so "00" counts as zero too. Text that does not parse
      // falls through to the height check below, which answers 400.
      auto h = sdkrest::ParseDecimalInt(height);
      if (!h.err && h.value == 0) return genutil::client::rest::QueryGenesisTxs(registered, w);
    }

    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;

    // Only a request without parameters ends here. "page=1&limit=10" goes on and fails in the
    // search with 500, as it names no event.
    if (r.Form().empty()) return sdkrest::PostProcessResponseBare(w, ctx, std::string("null"));

    auto args = sdkrest::ParseHTTPArgsWithLimit(r, kDefaultSearchLimit);
    if (args.err) return sdkrest::WriteErrorResponse(w, 400, args.err.Text());

    auto res = utils::QueryTxsByEvents(ctx, args.value.tags, args.value.page, args.value.limit);
    if (res.err) return sdkrest::WriteErrorResponse(w, 500, res.err.Text());
    sdkrest::PostProcessResponseBare(w, ctx, res.value);
  };
}

// The pattern /txs/{hash} also fits /txs/encode and /txs/decode, but it is bound to GET, which
// leaves the POST requests to their own routes.
void RegisterTxRoutes(const CLIContext& ctx, Router& r) {
  r.HandleFunc("/txs/{hash}", QueryTxRequestHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/txs", QueryTxsRequestHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/txs", BroadcastTxRequest(ctx)).Methods("POST");
  r.HandleFunc("/txs/encode", EncodeTxRequestHandlerFn(ctx)).Methods("POST");
  r.HandleFunc("/txs/decode", DecodeTxRequestHandlerFn(ctx)).Methods("POST");
}

}  // namespace zyx::sdk::auth::client::rest
