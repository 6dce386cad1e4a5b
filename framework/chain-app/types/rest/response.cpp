/*
 * Builds the JSON answers of the REST handlers and writes them. QueryAndRespond asks the node and
 * hands the result on with the height it was answered at; WriteWithHeight wraps a result with the
 * context's height and indents it on request. Each body is complete before any of it is written,
 * so an encoding failure can still be answered with status 500.
 */
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/rest/rest.h"
#include "libs/json/json.h"

namespace zyx::sdk::types::rest {

ErrorResponse NewErrorResponse(int64_t code, std::string err) {
  ErrorResponse r;
  r.Code = code;
  r.Error = std::move(err);
  return r;
}

ResponseWithHeight NewResponseWithHeight(int64_t height, std::string result) {
  return ResponseWithHeight{height, std::move(result)};
}

zyx::errors::Result<std::string> ResponseWithHeight::MarshalJSON() const {
  // The result is copied into the output as it stands, so it must be valid JSON by itself or the
  // whole document would break.
  if (auto err = json::Validate(Result)) return zyx::errors::WrapPrefix("invalid JSON result from the node", err);
  std::string out = "{\"height\":";
  json::AppendQuotedInt(out, Height);
  out += ",\"result\":";
  out += Result;
  out += '}';
  return out;
}

// The record's own code stays 0; the status travels only as the HTTP status.
void WriteErrorResponse(ResponseWriter& w, int status, std::string_view err) {
  // The record has a fixed shape; failing to encode it is a broken invariant.
  const std::string body = amino::json::MustMarshalJSON(codec::Cdc(), NewErrorResponse(0, std::string(err)));
  w.SetJSONContentType();
  w.WriteHeader(status);
  (void)w.Write(body);
}

void QueryAndRespond(ResponseWriter& w, const CLIContext& ctx, const std::string& path,
                     const std::vector<uint8_t>& data) {
  auto res = ctx.QueryWithData(path, data);
  if (res.err) return WriteErrorResponse(w, 500, res.err.what());
  // Uses the height from the node's answer, which need not be the one the context asked for.
  PostProcessResponse(w, ctx.WithHeight(res.value.height), res.value.value);
}

void WriteSimulationResponse(ResponseWriter& w, const amino::Codec& cdc, uint64_t gas) {
  auto out = amino::json::MarshalJSON(cdc, GasEstimateResponse{gas});
  if (out.err) return WriteErrorResponse(w, 500, out.err.what());
  w.SetJSONContentType();
  w.WriteHeader(200);
  (void)w.Write(out.value);
}

namespace detail {

errors::Result<const amino::Codec*> CodecOf(const CLIContext& ctx) {
  if (!ctx.Codec) return errors::Error::New("no codec set on the client context");
  // The pointer is borrowed: it is good only while the context or another owner keeps the codec.
  return ctx.Codec.get();
}

void WriteJSON(ResponseWriter& w, std::string_view body) {
  w.SetJSONContentType();
  (void)w.Write(body);
}

void WriteWithHeight(ResponseWriter& w, const CLIContext& ctx, std::string_view result) {
  auto marshalled = NewResponseWithHeight(ctx.Height, std::string(result)).MarshalJSON();
  if (marshalled.err) return WriteErrorResponse(w, 500, marshalled.err.what());
  std::string out = std::move(marshalled.value);
  // Indenting comes after wrapping, so it covers the wrapper and the result alike.
  if (ctx.Indent) {
    auto indented = json::Indent(out, "", "  ");
    if (indented.err) return WriteErrorResponse(w, 500, indented.err.what());
    out = std::move(indented.value);
  }
  WriteJSON(w, out);
}

std::string DecodeFailure(const errors::Error& err) {
  return std::string("failed to decode JSON payload: ") + err.what();
}

// A null err selects the no-codec message; otherwise the prefix is followed by the error's text.
// The result is always false, so a caller can return it directly.
bool AnswerParamsFailure(ResponseWriter& w, const ParamsFailure& failure, const errors::Error* err) {
  if (err == nullptr) {
    WriteErrorResponse(w, failure.status, failure.no_codec);
  } else {
    WriteErrorResponse(w, failure.status, std::string(failure.prefix) + err->what());
  }
  return false;
}

}  // namespace detail

}  // namespace zyx::sdk::types::rest
