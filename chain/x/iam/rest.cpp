/*
 * Serves the module's REST routes: two turn a JSON body into an unsigned transaction and one
 * passes on a node query's answer. The transaction routes share TxHandler, which parses and checks
 * the request, lets a route-specific function build the message, validates it and writes the
 * generated transaction. That function receives the sequence as a callable, so the node is asked
 * only once the function wants the number. Nothing is signed or broadcast here, and a failure at
 * any step ends the handler.
 */
#include "chain/x/iam/module.h"
#include "chain/x/iam/types/msgs.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "libs/format/format.h"

namespace zyx::chain::iam {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace itypes = ::zyx::chain::iam::types;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;

namespace {

struct SetPermReq {
  sdkrest::BaseReq BaseReq;
  std::string From;
  std::string SubAddr;
  std::string Perms;
  ZYX_RECORD(SetPermReq, "rest.setPermReq", ZYX_F(BaseReq, "base_req"), ZYX_F(From, "from"), ZYX_F(SubAddr, "sub_addr"),
             ZYX_F(Perms, "perms"))
};

struct DelSubAccReq {
  sdkrest::BaseReq BaseReq;
  std::string From;
  std::string SubAddr;
  ZYX_RECORD(DelSubAccReq, "rest.delSubAccReq", ZYX_F(BaseReq, "base_req"), ZYX_F(From, "from"),
             ZYX_F(SubAddr, "sub_addr"))
};

// Reads the body, checks base_req, reads the two addresses; `make_msg`
// (given the request, the addresses and the main account's sequence)
// builds the message or answers itself and returns null.
template <class Req, class MakeMsg>
sdk::client::router::HandlerFunc TxHandler(const CLIContext& registered, MakeMsg make_msg) {
  // The context is copied into the handler, which outlives the RegisterRoutes call that supplied
  // the reference.
  return [ctx = registered, make_msg](ResponseWriter& w, Request& r) {
    if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    Req req;
    // A false result means the error reply is already written, here and from BaseReq.ValidateBasic
    // below, so the handler just returns.
    if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, &req)) return;
    req.BaseReq = req.BaseReq.Sanitize();
    if (!req.BaseReq.ValidateBasic(w)) return;
    // The message's main address is the body's own "from".
    auto main = sdk::types::AccAddressFromStr(req.From);
    if (main.err) return WriteErrorResponse(w, 400, main.err.what());
    auto sub = sdk::types::AccAddressFromStr(req.SubAddr);
    if (sub.err) return WriteErrorResponse(w, 400, sub.err.what());
    // The lambda captures locals by reference: make_msg may call it but must not keep it beyond
    // its own return.
    auto msg = make_msg(w, req, main.value, sub.value, [&]() -> errors::Result<uint64_t> {
      sdk::client::context::ContextNodeQuerier q(ctx);
      auto seq = sdk::auth::types::AccountRetriever(q).GetAccountNumberSequence(main.value);
      if (seq.err) return seq.err;
      // The pair is the account number and then the sequence; the message needs just the second.
      return seq.value.second;
    });
    if (!msg) return;
    // Catches what parsing lets through, such as a "from" equal to "sub_addr", before a
    // transaction is generated.
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    sdk::auth::client::utils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

}  // namespace

void RegisterRoutes(const CLIContext& ctx, sdk::client::router::Router& r, const std::string& store_name) {
  using Addr = sdk::types::AccAddress;
  r.HandleFunc(
       format::Sprintf("/%s/setperm", store_name),
       TxHandler<SetPermReq>(
           ctx,
           [](ResponseWriter& w, const SetPermReq& req, const Addr& main, const Addr& sub,
              const auto& sequence) -> std::shared_ptr<itypes::MsgSetPerm> {
             // Permissions are parsed before the sequence is fetched, so a bad list gets its 400
             // without a query for the account.
             auto perms = ParsePerms(req.Perms);
             // The comma expression writes the reply and then yields the null that tells TxHandler
             // to stop.
             if (perms.err) return WriteErrorResponse(w, 400, perms.err.what()), nullptr;
             auto seq = sequence();
             if (seq.err) return WriteErrorResponse(w, 400, seq.err.what()), nullptr;
             return std::make_shared<itypes::MsgSetPerm>(itypes::NewMsgSetPerm(seq.value, perms.value, main, sub));
           }))
      .Methods("POST");
  // With store_name "iam" the pattern becomes "/iam/subacc/{subaddr}"; the name in braces is the
  // variable looked up below.
  r.HandleFunc(format::Sprintf("/%s/subacc/{%s}", store_name, "subaddr"), [ctx, store_name](
                                                                              ResponseWriter& w, Request& req) {
     const auto& vars = req.Vars();
     const auto it = vars.find("subaddr");
     const std::string sub = it == vars.end() ? std::string() : it->second;
     auto res = ctx.QueryWithData(format::Sprintf("custom/%s/subacc/%s", store_name, sub), {});
     // Every query error becomes a 404, whatever its cause.
     if (res.err) return WriteErrorResponse(w, 404, res.err.what());
     // The handler's own height, not the answer's.
     sdkrest::PostProcessResponse(w, ctx, res.value.value);
   }).Methods("GET");
  r.HandleFunc(format::Sprintf("/%s/delacc", store_name),
               TxHandler<DelSubAccReq>(
                   ctx,
                   [](ResponseWriter& w, const DelSubAccReq&, const Addr& main, const Addr& sub,
                      const auto& sequence) -> std::shared_ptr<itypes::MsgDelSubAcc> {
                     // The message needs nothing from the body beyond the two addresses, so
                     // fetching the sequence is the one step here that can fail.
                     auto seq = sequence();
                     if (seq.err) return WriteErrorResponse(w, 400, seq.err.what()), nullptr;
                     return std::make_shared<itypes::MsgDelSubAcc>(itypes::NewMsgDelSubAcc(seq.value, main, sub));
                   }))
      .Methods("DELETE");
}

}  // namespace zyx::chain::iam
