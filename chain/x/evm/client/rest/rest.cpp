/*
 * Serves the EVM module over REST. The POST handlers decode a request record, clean and check its
 * base part, parse the addresses and values, look up the sender's sequence, then build and
 * validate a message that is written back as a transaction to sign. The GET handlers turn a path
 * segment into a node query and pass the answer on. Each handler owns a copy of the registered
 * context, and a helper given the response writer answers its own failures, so the handler then
 * just returns.
 */
#include "chain/x/evm/client/rest/rest.h"

#include "chain/x/evm/client/cli/cli.h"
#include "chain/x/evm/types/msgs.h"
#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "libs/format/format.h"

namespace zyx::chain::evm::client::rest {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace etypes = ::zyx::chain::evm::types;
using sdk::client::context::CLIContext;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;

namespace {

// Fixed for each MsgVelmor prepared here; a gas value in the request's base part does not change
// it.
constexpr uint64_t kGasLimit = 10000000;

// The body of both /send and /create. An empty "to" means creation, and empty "data" means no
// payload; "from" and "value" must parse. The member called Amount travels as "value" in JSON.
struct SendReq {
  sdkrest::BaseReq BaseReq;
  std::string From;
  std::string To;
  std::string Amount;
  std::string Data;
  ZYX_RECORD(SendReq, "rest.sendReq", ZYX_F(BaseReq, "base_req"), ZYX_F(From, "from"), ZYX_F(To, "to"),
             ZYX_F(Amount, "value"), ZYX_F(Data, "data"))
};

// The body of /setname; "from" becomes the message's owner.
struct SetNameReq {
  sdkrest::BaseReq BaseReq;
  std::string From;
  std::string Name;
  ZYX_RECORD(SetNameReq, "rest.setNameReq", ZYX_F(BaseReq, "base_req"), ZYX_F(From, "from"), ZYX_F(Name, "name"))
};

// The current sequence of the account on the node; answers 400 itself.
std::optional<uint64_t> Sequence(ResponseWriter& w, const CLIContext& ctx, const sdk::types::AccAddress& addr) {
  sdk::client::context::ContextNodeQuerier q(ctx);
  auto seq = sdk::auth::types::AccountRetriever(q).GetAccountNumberSequence(addr);
  if (seq.err) {
    WriteErrorResponse(w, 400, seq.err.what());
    return std::nullopt;
  }
  return seq.value.second;
}

sdk::client::router::HandlerFunc SendHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    // Checked first because the codec is dereferenced on the way to reading the body.
    if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    SendReq req;
    // The response writer is passed along for the failure answer; writing again here would answer
    // twice.
    if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, &req)) return;
    // The sanitized copy is the one that is validated and later used for the response, so the
    // order matters.
    req.BaseReq = req.BaseReq.Sanitize();
    if (!req.BaseReq.ValidateBasic(w)) return;
    auto from = sdk::types::AccAddressFromStr(req.From);
    if (from.err) return WriteErrorResponse(w, 400, from.err.what());
    // Remains absent for an empty "to", which turns the message into a contract creation. The
    // route is not consulted: /create with a recipient gives the same message as /send.
    std::optional<sdk::types::AccAddress> to;
    if (!req.To.empty()) {
      auto t = sdk::types::AccAddressFromStr(req.To);
      if (t.err) return WriteErrorResponse(w, 400, t.err.what());
      to = std::move(t.value);
    }
    // Gives an empty optional, not an error value, when the text is no valid integer, hence the
    // fixed answer text.
    auto value = sdk::types::NewIntFromString(req.Amount);
    if (!value) return WriteErrorResponse(w, 400, "invalid value");
    ethereum::Bytes data;
    if (!req.Data.empty()) {
      auto d = cli::DecodeData(req.Data);
      if (d.err) return WriteErrorResponse(w, 400, d.err.what());
      data = std::move(d.value);
    }
    // Looked up after the other fields have parsed, so a malformed request costs no account query.
    // The value is the sequence at this moment; if the account sends something else before the
    // prepared transaction is used, the nonce in it is out of date.
    auto seq = Sequence(w, ctx, from.value);
    if (!seq) return;
    auto msg = std::make_shared<etypes::MsgVelmor>();
    msg->AccountNonce = *seq;
    msg->Price = sdk::types::NewIntFromUint64(cli::kGasPrice);
    msg->GasLimit = kGasLimit;
    msg->Recipient = std::move(to);
    msg->Amount = std::move(*value);
    msg->Payload = std::move(data);
    msg->From = std::move(from.value);
    // Catches what the single-field parsing cannot judge, before a client is handed something to
    // sign.
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    sdk::auth::client::utils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

// Follows the same steps as SendHandler, with the name passed through as received and judged by
// the message's ValidateBasic.
sdk::client::router::HandlerFunc SetNameHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    SetNameReq req;
    if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, &req)) return;
    req.BaseReq = req.BaseReq.Sanitize();
    if (!req.BaseReq.ValidateBasic(w)) return;
    auto from = sdk::types::AccAddressFromStr(req.From);
    if (from.err) return WriteErrorResponse(w, 400, from.err.what());
    auto seq = Sequence(w, ctx, from.value);
    if (!seq) return;
    auto msg = std::make_shared<etypes::MsgSetAccName>();
    msg->AccountNonce = *seq;
    msg->Name = req.Name;
    msg->Owner = std::move(from.value);
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    sdk::auth::client::utils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

// GET /<store>/<word>/{mainaddr}: the segment goes to the node unchanged.
sdk::client::router::HandlerFunc AccountQueryHandler(const CLIContext& registered, const std::string& store_name,
                                                     const char* word) {
  // The store name is copied into the handler, but the word stays a pointer and must outlive the
  // router; the callers pass string literals.
  return [ctx = registered, store_name, word](ResponseWriter& w, Request& r) {
    const auto& vars = r.Vars();
    const auto it = vars.find("mainaddr");
    // A missing variable becomes an empty segment, so the query still goes out and the node
    // decides.
    const std::string main = it == vars.end() ? std::string() : it->second;
    auto res = ctx.QueryWithData(format::Sprintf("custom/%s/%s/%s", store_name, word, main), {});
    // Any query failure is reported as 404, unlike the 400 used for bad input in the POST
    // handlers.
    if (res.err) return WriteErrorResponse(w, 404, res.err.what());
    sdkrest::PostProcessResponse(w, ctx, res.value.value);
  };
}

}  // namespace

void RegisterRoutes(const CLIContext& ctx, sdk::client::router::Router& r, const std::string& store_name) {
  // One handler serves both /send and /create, because the request body alone decides between a
  // call and a creation.
  const auto send = SendHandler(ctx);
  r.HandleFunc(format::Sprintf("/%s/send", store_name), send).Methods("POST");
  r.HandleFunc(format::Sprintf("/%s/create", store_name), send).Methods("POST");
  r.HandleFunc(format::Sprintf("/%s/setname", store_name), SetNameHandler(ctx)).Methods("POST");
  // With store "evm" this registers /evm/subaddr/{mainaddr}. The name in braces must stay the one
  // AccountQueryHandler looks up, or the account would arrive empty.
  r.HandleFunc(
       format::Sprintf("/%s/subaddr/{%s}", store_name, "mainaddr"), AccountQueryHandler(ctx, store_name, "subaddr"))
      .Methods("GET");
  r.HandleFunc(format::Sprintf("/%s/name/{%s}", store_name, "mainaddr"), AccountQueryHandler(ctx, store_name, "name"))
      .Methods("GET");
}

}  // namespace zyx::chain::evm::client::rest
