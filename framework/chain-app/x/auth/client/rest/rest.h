// The auth module's REST routes: one account by address, and the
// transaction routes (lookup by hash, search by events, broadcast of a
// signed transaction, conversion between the JSON and the wire form).
//
//   rest::RegisterRoutes(ctx, router, "acc");   // GET /auth/accounts/{address}
//   rest::RegisterTxRoutes(ctx, router);        // GET/POST /txs...
//
// Every handler keeps the context it was made with and works on a copy per
// request, so a height or broadcast mode never reaches another request.
// Errors answer {"error": text}.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/record/record.h"

namespace zyx::sdk::auth::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Router = ::zyx::sdk::client::router::Router;
using HandlerFunc = ::zyx::sdk::client::router::HandlerFunc;

// Body of POST /txs: the transaction as a plain object (no type envelope)
// and the broadcast mode ("sync", "async" or "block").
struct BroadcastReq {
  auth::types::StdTx Tx;
  std::string Mode;
  ZYX_RECORD(BroadcastReq, "rest.BroadcastReq", ZYX_F(Tx, "tx"), ZYX_F(Mode, "mode"))
};

// Answer of POST /txs/encode: the wire form in standard base64.
struct EncodeResp {
  std::string Tx;
  ZYX_RECORD(EncodeResp, "rest.EncodeResp", ZYX_F(Tx, "tx"))
};

// Body of POST /txs/decode: the wire form in standard base64.
struct DecodeReq {
  std::string Tx;
  ZYX_RECORD(DecodeReq, "rest.DecodeReq", ZYX_F(Tx, "tx"))
};

// Answer of POST /txs/decode: the transaction's fields as a plain object.
struct DecodeResp {
  std::vector<auth::types::MsgPtr> Msgs;
  auth::types::StdFee Fee;
  std::optional<std::vector<auth::types::StdSignature>> Signatures;
  std::string Memo;
  ZYX_RECORD(DecodeResp, "rest.DecodeResp", ZYX_F(Msgs, "msg"), ZYX_F(Fee, "fee"), ZYX_F(Signatures, "signatures"),
             ZYX_F(Memo, "memo"))
};

// GET /auth/accounts/{address}. `store_name` is not used.
void RegisterRoutes(const CLIContext& ctx, Router& r, const std::string& store_name);

// In this order: GET /txs/{hash}, GET /txs, POST /txs, POST /txs/encode,
// POST /txs/decode.
void RegisterTxRoutes(const CLIContext& ctx, Router& r);

// The account (with the node's height). The address is bech32 or
// hexadecimal (500 when neither). An account the node says it does not
// have (a non-zero answer code) answers 200 with an empty BaseAccount; a
// node that cannot be reached or an answer that does not decode answers 500.
HandlerFunc QueryAccountRequestHandlerFn(const std::string& store_name, const CLIContext& ctx);
// The TxResponse of the hash, bare; 404 when nothing is found or the
// lookup error names the hash as given, 500 for other lookup errors.
HandlerFunc QueryTxRequestHandlerFn(const CLIContext& ctx);
// The SearchTxsResult of the event conditions (every parameter but page
// and limit, through rest::EventCondition), bare; height=0 answers the
// genesis transactions; no parameter at all answers null.
HandlerFunc QueryTxsRequestHandlerFn(const CLIContext& ctx);
// Broadcasts the BroadcastReq's transaction in its mode; the TxResponse.
HandlerFunc BroadcastTxRequest(const CLIContext& ctx);
// A registered StdTx ({"type":"halden-sdk/StdTx","value":...}) to its
// base64 wire form.
HandlerFunc EncodeTxRequestHandlerFn(const CLIContext& ctx);
// A base64 wire form to the transaction's plain object, with the height.
HandlerFunc DecodeTxRequestHandlerFn(const CLIContext& ctx);

}  // namespace zyx::sdk::auth::client::rest
