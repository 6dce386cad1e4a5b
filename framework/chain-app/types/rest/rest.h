// What every REST handler reads its request and writes its answer through:
// the common transaction request part `BaseReq`, the error body
// {"error": text} (with "code" when not 0), the {"height","result"}
// envelope, and the readers of heights, numbers, search tags and pages.
//
//   void Handler(ResponseWriter& w, Request& r, const CLIContext& server_ctx) {
//     auto [ctx, ok] = rest::ParseQueryHeightOrReturnBadRequest(w, server_ctx, r);
//     if (!ok) return;                              // the 400 answer is written
//     auto res = ctx.QueryWithData("custom/gov/params", {});
//     if (res.err) return rest::WriteErrorResponse(w, 500, res.err.what());
//     rest::PostProcessResponse(w, ctx.WithHeight(res.value.height), res.value.value);
//   }
//
// A helper that reports failure has already written its error answer; the
// handler only returns. Bodies are amino JSON (64-bit integers quoted).
//
// Search tags: every route that turns request parameters into conditions
// of the node's event query builds each condition with `EventCondition`,
// which refuses a key or value that would change the query's meaning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec_coin.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::types::rest {

using ResponseWriter = client::router::ResponseWriter;
using Request = client::router::Request;
using CLIContext = client::context::CLIContext;

// The common part of every transaction request body ("base_req").
struct BaseReq {
  std::string From;
  std::string Memo;
  std::string ChainID;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  Coins Fees;
  DecCoins GasPrices;
  std::string Gas;
  std::string GasAdjustment;
  bool Simulate = false;

  // A copy with blanks trimmed from both ends of the five text fields.
  BaseReq Sanitize() const;
  // Whether the request may proceed; a refusal has answered 400, 401 or 402.
  bool ValidateBasic(ResponseWriter& w) const;

  ZYX_RECORD(BaseReq, "rest.BaseReq", ZYX_F(From, "from"), ZYX_F(Memo, "memo"), ZYX_F(ChainID, "chain_id"),
             ZYX_F(AccountNumber, "account_number"), ZYX_F(Sequence, "sequence"), ZYX_F(Fees, "fees"),
             ZYX_F(GasPrices, "gas_prices"), ZYX_F(Gas, "gas"), ZYX_F(GasAdjustment, "gas_adjustment"),
             ZYX_F(Simulate, "simulate"))
};

BaseReq NewBaseReq(std::string_view from, std::string_view memo, std::string_view chain_id, std::string_view gas,
                   std::string_view gas_adjustment, uint64_t account_number, uint64_t sequence, Coins fees,
                   DecCoins gas_prices, bool simulate);

// The error body; Code is left out when 0 (these helpers always leave it 0).
struct ErrorResponse {
  int64_t Code = 0;
  std::string Error;
  ZYX_RECORD(ErrorResponse, "rest.ErrorResponse", ZYX_F(Code, "code", record::kOmitEmpty), ZYX_F(Error, "error"))
};
ErrorResponse NewErrorResponse(int64_t code, std::string err);

struct GasEstimateResponse {
  uint64_t GasEstimate = 0;
  ZYX_RECORD(GasEstimateResponse, "rest.GasEstimateResponse", ZYX_F(GasEstimate, "gas_estimate"))
};

// {"height": quoted decimal, "result": the raw JSON, byte for byte}. The
// result comes from the node: it must be exactly one JSON value, or an
// empty result would make the envelope invalid and a result such as
// `1,"height":"9"` would smuggle keys into it.
struct ResponseWithHeight {
  int64_t Height = 0;
  std::string Result;  // raw JSON
  zyx::errors::Result<std::string> MarshalJSON() const;
};
ResponseWithHeight NewResponseWithHeight(int64_t height, std::string result);

// Content-Type "application/json", the status, then {"error": text}.
void WriteErrorResponse(ResponseWriter& w, int status, std::string_view err);
// {"gas_estimate": gas} with status 200, or 500 with the encoder's error.
void WriteSimulationResponse(ResponseWriter& w, const amino::Codec& cdc, uint64_t gas);

// Reads the whole body and decodes it as codec JSON into *target: 400 with
// the read error, or "failed to decode JSON payload: %s".
template <class T>
bool ReadRESTReq(ResponseWriter& w, Request& r, const amino::Codec& cdc, T* target);

// Number readers (base 10). On failure they answer 400 and return false.
std::pair<uint64_t, bool> ParseUint64OrReturnBadRequest(ResponseWriter& w, std::string_view s);
// An empty text gives the default.
std::pair<double, bool> ParseFloat64OrReturnBadRequest(ResponseWriter& w, std::string_view s, double default_value);
// The form value "height": absent or empty gives the context with height 0;
// 0 keeps the context's height; a positive one becomes it; a negative one or
// one that does not read answers 400 (the context comes back unchanged).
std::pair<CLIContext, bool> ParseQueryHeightOrReturnBadRequest(ResponseWriter& w, const CLIContext& ctx, Request& r);

// Base-10 readers with the system's number-reader texts (`strconv.ParseInt:
// parsing "x": invalid syntax`, "... value out of range"); `func_name`
// names the reader in the text ("ParseInt", "Atoi").
zyx::errors::Result<int64_t> ParseDecimalInt(std::string_view s, std::string_view func_name = "ParseInt");
zyx::errors::Result<uint64_t> ParseDecimalUint(std::string_view s);

// One condition of the node's event query: "key=value" for "tx.height"
// (which must be a decimal integer), "key='value'" for any other key. A key
// that is empty or holds a blank, tab, line break, quote, parenthesis, "<",
// "=", ">" or backslash, and a value that holds a quote, are refused:
// written into the query unescaped they would change the search.
zyx::errors::Result<std::string> EventCondition(std::string_view key, std::string_view value);

struct HTTPArgs {
  std::vector<std::string> tags;  // event conditions, in no fixed order
  int page = 1;
  int limit = 0;
};
// Tags from every already-parsed form key but "page" and "limit" (its first
// value, query-unescaped once more, through EventCondition), page (default
// 1, at least 1) and limit (default `default_limit`, at least 1 when given).
// Writes nothing: the caller answers the error (400). On an error the value
// holds the tags gathered so far.
zyx::errors::Result<HTTPArgs> ParseHTTPArgsWithLimit(Request& r, int default_limit);
// Page and limit alone, for routes that use no tags; the same texts, and a
// bad escape in another parameter still fails as above.
zyx::errors::Result<HTTPArgs> ParsePagination(Request& r, int default_limit);

// Asks the node (ctx.QueryWithData) and writes its answer with the node's
// height (PostProcessResponse); 500 with the query's error.
void QueryAndRespond(ResponseWriter& w, const CLIContext& ctx, const std::string& path,
                     const std::vector<uint8_t>& data = {});

// Writes a result without the envelope: raw bytes unchanged; anything else
// as codec JSON (indented by two blanks with ctx.Indent); 500 with the
// encoder's error.
template <class T>
void PostProcessResponseBare(ResponseWriter& w, const CLIContext& ctx, const T& body);
// Writes {"height": ctx.Height, "result": ...}: raw bytes are the result
// byte for byte (the whole answer re-indented with ctx.Indent), anything
// else its codec JSON. A negative ctx.Height answers 500 "negative height in
// response".
template <class T>
void PostProcessResponse(ResponseWriter& w, const CLIContext& ctx, const T& response);

// How MarshalQueryParams answers a failure: with `status`, and `no_codec`
// when the context has no codec, else the encoder's error after `prefix`.
struct ParamsFailure {
  int status = 400;
  std::string_view no_codec = "no codec set";
  std::string_view prefix = "";
};
// A query's parameters as codec JSON with the context's codec, into *out;
// false once a failure is answered.
template <class T>
bool MarshalQueryParams(ResponseWriter& w, const CLIContext& ctx, const T& params, std::vector<uint8_t>* out,
                        const ParamsFailure& failure = {});
// A module's query with parameters: the height (400), the parameters as
// codec JSON (as `failure` says), the query (500), the answer with its
// height.
template <class T>
void QueryWithParams(ResponseWriter& w, Request& r, const CLIContext& registered, const std::string& path,
                     const T& params, const ParamsFailure& failure = {});

// ---------------------------------------------------------------- details

namespace detail {

// std::string, std::string_view and byte vectors are raw JSON.
template <class T>
inline constexpr bool kIsRaw =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> || std::is_same_v<T, std::vector<uint8_t>> ||
    std::is_same_v<T, const char*>;

template <class T>
std::string_view RawView(const T& v) {
  if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
  } else {
    return std::string_view(v);
  }
}

// The codec of the context, or an error when none is set.
zyx::errors::Result<const amino::Codec*> CodecOf(const CLIContext& ctx);

template <class T>
zyx::errors::Result<std::string> EncodeJSON(const CLIContext& ctx, const T& v) {
  auto cdc = CodecOf(ctx);
  if (cdc.err) return cdc.err;
  if (ctx.Indent) return amino::json::MarshalJSONIndent(*cdc.value, v, "", "  ");
  return amino::json::MarshalJSON(*cdc.value, v);
}

void WriteJSON(ResponseWriter& w, std::string_view body);
void WriteWithHeight(ResponseWriter& w, const CLIContext& ctx, std::string_view result);
std::string DecodeFailure(const zyx::errors::Error& err);
// Answers the failure (`err` null: no codec) and returns false.
bool AnswerParamsFailure(ResponseWriter& w, const ParamsFailure& failure, const zyx::errors::Error* err);

}  // namespace detail

template <class T>
bool MarshalQueryParams(ResponseWriter& w, const CLIContext& ctx, const T& params, std::vector<uint8_t>* out,
                        const ParamsFailure& failure) {
  if (!ctx.Codec) return detail::AnswerParamsFailure(w, failure, nullptr);
  auto data = amino::json::MarshalJSON(*ctx.Codec, params);
  if (data.err) return detail::AnswerParamsFailure(w, failure, &data.err);
  out->assign(data.value.begin(), data.value.end());
  return true;
}

template <class T>
void QueryWithParams(ResponseWriter& w, Request& r, const CLIContext& registered, const std::string& path,
                     const T& params, const ParamsFailure& failure) {
  auto [ctx, ok] = ParseQueryHeightOrReturnBadRequest(w, registered, r);
  if (!ok) return;
  std::vector<uint8_t> data;
  if (!MarshalQueryParams(w, ctx, params, &data, failure)) return;
  QueryAndRespond(w, ctx, path, data);
}

template <class T>
bool ReadRESTReq(ResponseWriter& w, Request& r, const amino::Codec& cdc, T* target) {
  auto body = r.ReadBody();
  if (body.err) {
    WriteErrorResponse(w, 400, body.err.what());
    return false;
  }
  if (auto err = amino::json::UnmarshalJSON(cdc, body.value, target)) {
    WriteErrorResponse(w, 400, detail::DecodeFailure(err));
    return false;
  }
  return true;
}

template <class T>
void PostProcessResponseBare(ResponseWriter& w, const CLIContext& ctx, const T& body) {
  if constexpr (detail::kIsRaw<T>) {
    detail::WriteJSON(w, detail::RawView(body));
  } else {
    auto out = detail::EncodeJSON(ctx, body);
    if (out.err) return WriteErrorResponse(w, 500, out.err.what());
    detail::WriteJSON(w, out.value);
  }
}

template <class T>
void PostProcessResponse(ResponseWriter& w, const CLIContext& ctx, const T& response) {
  if (ctx.Height < 0) return WriteErrorResponse(w, 500, "negative height in response");
  if constexpr (detail::kIsRaw<T>) {
    detail::WriteWithHeight(w, ctx, detail::RawView(response));
  } else {
    auto out = detail::EncodeJSON(ctx, response);
    if (out.err) return WriteErrorResponse(w, 500, out.err.what());
    detail::WriteWithHeight(w, ctx, out.value);
  }
}

}  // namespace zyx::sdk::types::rest
