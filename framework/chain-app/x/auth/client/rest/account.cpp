// GET /auth/accounts/{address}: one account with the node's height.
#include <string>

#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/auth/client/rest/rest.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"

namespace zyx::sdk::auth::client::rest {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace context = ::zyx::sdk::client::context;

HandlerFunc QueryAccountRequestHandlerFn(const std::string& /*store_name*/, const CLIContext& registered) {
  return [registered](sdkrest::ResponseWriter& w, sdkrest::Request& r) {
    auto addr = sdk::types::AccAddressFromStr(r.Var("address"));
    if (addr.err) return sdkrest::WriteErrorResponse(w, 500, addr.err.Text());

    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;

    context::ContextNodeQuerier querier(ctx);
    auth::types::AccountRetriever retriever(querier);
    auto got = retriever.GetAccountWithHeight(addr.value);
    if (!got.err) return sdkrest::PostProcessResponse(w, ctx.WithHeight(got.value.second), got.value.first);

    // Only the node's own refusal means the account is absent. A node that
    // cannot be reached, or an answer that does not decode, is a failure:
    // answering it as an empty account would tell the caller a balance of
    // nothing that nobody has seen.
    if (!context::IsNodeAnswerError(got.err)) return sdkrest::WriteErrorResponse(w, 500, got.err.Text());
    auto again = retriever.EnsureExists(addr.value);
    if (context::IsNodeAnswerError(again)) {
      return sdkrest::PostProcessResponse(w, ctx.WithHeight(got.value.second), auth::types::BaseAccount{});
    }
    // Found on the second asking, or the second asking failed otherwise:
    // the first answer was not a plain "absent".
    sdkrest::WriteErrorResponse(w, 500, again ? again.Text() : got.err.Text());
  };
}

void RegisterRoutes(const CLIContext& ctx, Router& r, const std::string& store_name) {
  r.HandleFunc("/auth/accounts/{address}", QueryAccountRequestHandlerFn(store_name, ctx)).Methods("GET");
}

}  // namespace zyx::sdk::auth::client::rest
