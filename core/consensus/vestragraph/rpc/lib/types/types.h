// The JSON-RPC 2.0 wire vocabulary of the node's RPC interface: request
// identifiers, requests, responses, error objects, their constructors, and
// the call context a server hands to every route function.
//
// The envelope is written and read with the plain JSON layer (libs/json);
// params and results travel inside it as raw JSON, encoded with the amino
// codec's JSON form:
//
//   auto req = MapToRequest(cdc, JSONRPCIntID(0), "block", {{"height", Param::Of(int64_t{5})}});
//   auto text = req.value.MarshalJSON();   // {"jsonrpc":"2.0","id":0,"method":"block","params":{"height":"5"}}
//   RPCResponse resp;
//   errors::Error err = resp.UnmarshalJSON(body);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"
#include "libs/sync/context.h"

namespace zyx::vestragraph::rpc::lib::types {

// ---------------------------------------------------------------- ids

// A request identifier: an integer or a text. An absent identifier is an
// empty std::optional<JSONRPCID>.
class JSONRPCID {
 public:
  static JSONRPCID Int(int64_t v) { return JSONRPCID(v); }
  static JSONRPCID Str(std::string v) { return JSONRPCID(std::move(v)); }

  bool IsInt() const { return std::holds_alternative<int64_t>(v_); }
  bool IsString() const { return !IsInt(); }
  int64_t IntValue() const { return IsInt() ? std::get<int64_t>(v_) : 0; }
  const std::string& StringValue() const;
  // Decimal digits, or the text itself.
  std::string String() const;
  // "rpctypes.JSONRPCIntID" / "rpctypes.JSONRPCStringID" (the %T texts).
  std::string TypeName() const;
  void AppendJSON(std::string& out) const;

  friend bool operator==(const JSONRPCID&, const JSONRPCID&) = default;

 private:
  explicit JSONRPCID(int64_t v) : v_(v) {}
  explicit JSONRPCID(std::string v) : v_(std::move(v)) {}
  std::variant<int64_t, std::string> v_;
};
using OptID = std::optional<JSONRPCID>;
inline JSONRPCID JSONRPCIntID(int64_t v) { return JSONRPCID::Int(v); }
inline JSONRPCID JSONRPCStringID(std::string v) { return JSONRPCID::Str(std::move(v)); }

// The id of a decoded "id" member (raw JSON text): null gives no id; a string
// a text id; a number an integer id truncated toward zero; anything else
// "json-rpc ID (%v) is of unknown type (%v)".
errors::Result<OptID> IDFromJSON(std::string_view raw);

// ---------------------------------------------------------------- records

struct RPCRequest {
  std::string JSONRPC;
  OptID ID;
  std::string Method;
  std::string Params;  // raw JSON; empty is written as null

  errors::Result<std::string> MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view text);
  // "RPCRequest{<id> <method>/<params as upper-case hex>}", for log lines.
  std::string String() const;
};

struct RPCError {
  int64_t Code = 0;
  std::string Message;
  std::string Data;  // left out when empty

  // "RPC error <code> - <message>: <data>", or without ": <data>" when empty.
  std::string Error() const;
  errors::Error AsError() const { return errors::Error::New(Error()); }
  void AppendJSON(std::string& out) const;
};

// The layout of a single HTTP answer's result: one level in, two blanks an
// indent, strings with the compact form's escapes (json::AppendIndent with
// escape_html). A call asked for it writes its result so, and the HTTP
// writer then takes the text as it stands.
inline constexpr std::string_view kAnswerResultPrefix = "  ";
inline constexpr std::string_view kAnswerIndent = "  ";

struct RPCResponse {
  std::string JSONRPC;
  OptID ID;
  std::string Result;  // raw JSON; left out when empty
  std::optional<RPCError> Error;
  // Result is laid out as the member of a single HTTP answer (the server's
  // writer copies it unchanged); every other form compacts it.
  bool ResultLaidOut = false;

  errors::Result<std::string> MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view text);
  // "RPCResponse{<id> <error text or result bytes as [b b ...]>}".
  std::string String() const;
};

// A JSON array of responses (each in its own form).
errors::Result<std::string> MarshalResponses(const std::vector<RPCResponse>& list);
// Reads a JSON array of requests / responses; an error when the text is not
// an array or an element does not read.
errors::Result<std::vector<RPCRequest>> UnmarshalRequests(std::string_view text);
errors::Result<std::vector<RPCResponse>> UnmarshalResponses(std::string_view text);

// A request of the common shape read in one pass, as RPCRequest::UnmarshalJSON
// does first: an object of the members "jsonrpc", "id", "method" and
// "params", each named so and at most once, "jsonrpc" and "method" texts of
// plain ASCII without escapes (or null), the id null, such a text or an
// integer of up to 15 digits, and "params" a plain text, a whole number, a
// literal word, or an object or array of those. False, with `out` as it
// was, for any other text; where it reads a text, the full reading below
// gives the same request.
bool ReadCommonRequest(std::string_view text, RPCRequest& out);
// The reading of any request text (UnmarshalJSON's after the one pass): the
// request, or the fault named, with `out` as it was.
errors::Error UnmarshalRequestInFull(std::string_view text, RPCRequest& out);

// ---------------------------------------------------------------- constructors

RPCRequest NewRPCRequest(OptID id, std::string method, std::string params);

// One parameter value, encoded later with the caller's codec.
class Param {
 public:
  template <class T>
  static Param Of(T v) {
    Param p;
    p.encode_ = [v = std::move(v)](const amino::Codec& cdc) { return amino::json::MarshalJSON(cdc, v); };
    return p;
  }
  // A ready JSON value (written compacted).
  static Param Raw(std::string json);
  errors::Result<std::string> Encode(const amino::Codec& cdc) const { return encode_(cdc); }

 private:
  std::function<errors::Result<std::string>(const amino::Codec&)> encode_;
};
// Named parameters; std::map keeps them in ascending byte order of the names.
using NamedParams = std::map<std::string, Param>;

// "params" as a JSON object (keys sorted) / array (in order). Encoding
// failures are returned unchanged.
errors::Result<RPCRequest> MapToRequest(const amino::Codec& cdc, OptID id, std::string method,
                                        const NamedParams& params);
errors::Result<RPCRequest> ArrayToRequest(const amino::Codec& cdc, OptID id, std::string method,
                                          const std::vector<Param>& params);

RPCResponse NewRPCErrorResponse(OptID id, int64_t code, std::string message, std::string data);
// A response with neither result nor error.
RPCResponse NewRPCSuccessResponse(OptID id);
// A result encoded already: an encoding failure becomes an internal error
// "Error marshalling response: <failure>".
// `laid_out`: the encoded result is in a single HTTP answer's layout.
RPCResponse NewRPCSuccessResponseEncoded(OptID id, errors::Result<std::string> encoded, bool laid_out = false);
template <class T>
RPCResponse NewRPCSuccessResponse(const amino::Codec& cdc, OptID id, const T& result) {
  return NewRPCSuccessResponseEncoded(std::move(id), amino::json::MarshalJSON(cdc, result));
}

RPCResponse RPCParseError(const errors::Error& err);  // no id
RPCResponse RPCInvalidRequestError(OptID id, const errors::Error& err);
RPCResponse RPCMethodNotFoundError(OptID id);
RPCResponse RPCInvalidParamsError(OptID id, const errors::Error& err);
RPCResponse RPCInternalError(OptID id, const errors::Error& err);
RPCResponse RPCServerError(OptID id, const errors::Error& err);

// ---------------------------------------------------------------- context

// The server's view of one incoming HTTP request, filled by the HTTP server and
// valid for the duration of the call (BodySource reads from the connection).
// The server fills one object again for each request of a connection
// (FillRequestExceptHeaders sets every field but the headers, which each
// reading of a request fills): a field added here is set there too.
struct HTTPRequest {
  std::string Method;    // "GET", "POST", ...
  std::string Target;    // the request target as sent
  std::string Path;      // decoded path of the target
  std::string RawQuery;  // after "?", undecoded
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string RemoteAddr;  // "ip:port", or the socket path's peer text
  std::string Host;        // the Host header
  sync::Context Ctx = sync::Context::Background();
  // Most bytes ReadBody reads; -1 sets no limit.
  int64_t MaxBodyBytes = -1;
  // Reads the body (at most `limit` bytes, -1 none); set by the server.
  std::function<errors::Result<std::string>(int64_t limit)> BodySource;

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  // The whole body, read once; a later call returns the same outcome (kept
  // here for as long as the request lives).
  const errors::Result<std::string>& ReadBody();
  // Forgets the body read, for a request object the server fills again for
  // the connection's next request.
  void ForgetBody() { body_.reset(); }
  // ForgetBody that gives up the body's text (empty when none was read),
  // for its room to serve a later request.
  std::string TakeBody() {
    std::string text;
    if (body_) text = std::move(body_->value);
    body_.reset();
    return text;
  }

 private:
  std::optional<errors::Result<std::string>> body_;
};

// One websocket connection as the route functions see it.
class WSRPCConnection {
 public:
  virtual ~WSRPCConnection() = default;
  virtual const amino::Codec& Codec() const = 0;
  virtual sync::Context Context() const = 0;
  virtual std::string GetRemoteAddr() const = 0;
  virtual bool TryWriteRPCResponse(const RPCResponse& resp) = 0;
  virtual void WriteRPCResponse(const RPCResponse& resp) = 0;
};

// The first argument of every route function.
struct Context {
  const RPCRequest* JSONReq = nullptr;      // JSON-RPC calls only
  std::shared_ptr<WSRPCConnection> WSConn;  // websocket calls only
  HTTPRequest* HTTPReq = nullptr;           // HTTP calls only

  std::string RemoteAddr() const;
  sync::Context Ctx() const;
};

}  // namespace zyx::vestragraph::rpc::lib::types
