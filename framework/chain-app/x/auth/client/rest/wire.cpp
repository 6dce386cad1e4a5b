// POST /txs, /txs/encode and /txs/decode: a signed transaction broadcast,
// and converted between its JSON and its wire form.
#include <string>
#include <vector>

#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/auth/client/rest/rest.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/base64.h"

namespace zyx::sdk::auth::client::rest {

namespace sdkrest = ::zyx::sdk::types::rest;
using auth::types::StdTx;

namespace {

// Reads the whole body and decodes it as the codec's JSON into *out; on
// failure answers 400 with the read error or the codec's message.
template <class T>
bool ReadBody(sdkrest::ResponseWriter& w, sdkrest::Request& r, const CLIContext& ctx, T* out) {
  auto body = r.ReadBody();
  if (body.err) {
    sdkrest::WriteErrorResponse(w, 400, body.err.Text());
    return false;
  }
  // Checked before the codec is dereferenced below. A missing codec is the server's own setup, so
  // it answers 500, while a bad body answers 400. The handlers use registered.Codec without a
  // check of their own and rely on this one.
  if (!ctx.Codec) {
    sdkrest::WriteErrorResponse(w, 500, "no codec set in the client context");
    return false;
  }
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, body.value, out)) {
    sdkrest::WriteErrorResponse(w, 400, err.Text());
    return false;
  }
  return true;
}

}  // namespace

// The context is captured by value, so the handler keeps its own copy after the registering call
// has returned.
HandlerFunc BroadcastTxRequest(const CLIContext& registered) {
  return [registered](sdkrest::ResponseWriter& w, sdkrest::Request& r) {
    BroadcastReq req;
    if (!ReadBody(w, r, registered, &req)) return;
    // The transaction was already decoded from the caller's JSON, so a failure to encode it again
    // is answered with 500 and not 400.
    auto bz = registered.Codec->MarshalBinaryLengthPrefixed(req.Tx);
    if (bz.err) return sdkrest::WriteErrorResponse(w, 500, bz.err.Text());

    // The broadcast mode comes from the request, so it goes into a context local to this call. The
    // captured one is const here and stays the same for later requests.
    const CLIContext ctx = registered.WithBroadcastMode(req.Mode);
    auto res = ctx.BroadcastTx(bz.value);
    if (res.err) return sdkrest::WriteErrorResponse(w, 500, res.err.Text());
    sdkrest::PostProcessResponseBare(w, ctx, res.value);
  };
}

// Here the body is the StdTx itself, not a request object with the transaction in a field. The
// base64 text covers the length-prefixed binary form, which is what the decode handler expects
// back.
HandlerFunc EncodeTxRequestHandlerFn(const CLIContext& registered) {
  return [registered](sdkrest::ResponseWriter& w, sdkrest::Request& r) {
    StdTx tx;
    if (!ReadBody(w, r, registered, &tx)) return;
    auto bz = registered.Codec->MarshalBinaryLengthPrefixed(tx);
    if (bz.err) return sdkrest::WriteErrorResponse(w, 500, bz.err.Text());
    sdkrest::PostProcessResponseBare(w, registered, EncodeResp{encoding::Base64::Std().Encode(bz.value)});
  };
}

// Undoes the encode handler's steps in reverse: base64 first, then the length-prefixed binary.
// Both inputs come from the caller, so a failure of either is a 400.
HandlerFunc DecodeTxRequestHandlerFn(const CLIContext& registered) {
  return [registered](sdkrest::ResponseWriter& w, sdkrest::Request& r) {
    DecodeReq req;
    if (!ReadBody(w, r, registered, &req)) return;
    auto bz = encoding::Base64::Std().Decode(req.Tx);
    if (bz.err) return sdkrest::WriteErrorResponse(w, 400, bz.err.Text());
    StdTx tx;
    if (auto err = registered.Codec->UnmarshalBinaryLengthPrefixed(bz.value, &tx)) {
      return sdkrest::WriteErrorResponse(w, 400, err.Text());
    }
    DecodeResp resp{tx.Msgs, tx.Fee, tx.Signatures, tx.Memo};
    sdkrest::PostProcessResponse(w, registered, resp);
  };
}

}  // namespace zyx::sdk::auth::client::rest
