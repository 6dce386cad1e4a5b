/*
 * Turns JSON-RPC requests, responses, errors and ids into JSON text and back, and builds the
 * records a client or server sends. A decoder splits an object into members, matches their names
 * without regard to ASCII case and fills a local record, which replaces the target only once the
 * whole text has been read. An encoder appends members in a fixed order and compacts the raw
 * params or result on the way. Ids go through one reader for requests and responses alike, so null
 * and absent ids mean the same in both. State outlasting a call is small: member lists kept per
 * thread for splitting requests, and the body an HTTPRequest holds after its first read.
 */
#include "core/consensus/vestragraph/rpc/lib/types/types.h"

#include <cmath>

#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/members.h"

namespace zyx::vestragraph::rpc::lib::types {

namespace {

bool KeyIs(std::string_view key, std::string_view want) {
  // Member names match field names regardless of ASCII case, as the plain
  // JSON decoder of the wire peers does.
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = want[i];
    if (a == b) continue;  // most keys come as they are named
    // Only A to Z are folded, so "ID" and "Id" both match "id", while a byte beyond ASCII must be
    // equal as it stands.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A literal of plain ASCII bytes without escapes: its text between the
// quotes, as json::ParseString reads it.
bool PlainText(std::string_view raw, std::string_view* inner) {
  // The length check comes first because a lone quote is both front and back, and would otherwise
  // pass as an empty text.
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return false;
  const std::string_view in = raw.substr(1, raw.size() - 2);
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    // A byte refused here is not yet a fault: false only sends the caller to the full string
    // parser, which handles escapes and non-ASCII text.
    if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') return false;
  }
  *inner = in;
  return true;
}

errors::Error ReadText(std::string_view raw, std::string_view field, std::string* out) {
  if (std::string_view inner; PlainText(raw, &inner)) {
    out->assign(inner);
    return {};
  }
  // A null leaves *out as it was rather than clearing it, so a null after an earlier member of the
  // same name keeps the earlier text.
  if (json::IsNull(raw)) return {};
  auto r = json::ParseString(raw);
  // The field's name goes into the message only when there is one to give.
  if (r.err) r = json::ParseString(raw, format::Sprintf("Go struct field %s of type string", field));
  if (r.err) return r.err;
  *out = std::move(r.value);
  return {};
}

errors::Error AppendRaw(std::string& out, std::string_view raw) {
  // Compacting into a value of its own means nothing is added to out when the raw text is
  // malformed.
  auto c = json::Compact(raw, true);
  if (c.err) return errors::WrapPrefix("json: error calling MarshalJSON for type json.RawMessage", c.err);
  out += c.value;
  return {};
}

// Members may come in any order and unknown names are skipped. An absent or null member keeps the
// default, code 0 or an empty text, and of repeated members the last one that is not null counts.
errors::Result<RPCError> ReadError(std::string_view raw) {
  RPCError e;
  auto members = json::ObjectMembers(raw, "Go struct field RPCResponse.error of type rpctypes.RPCError");
  if (members.err) return members.err;
  for (const auto& m : members.value) {
    if (KeyIs(m.key, "code")) {
      if (json::IsNull(m.raw)) continue;
      auto c = json::ParseInt(m.raw, 64, "Go struct field RPCError.error.code of type int");
      if (c.err) return c.err;
      e.Code = c.value;
    } else if (KeyIs(m.key, "message")) {
      if (auto err = ReadText(m.raw, "RPCError.error.message", &e.Message)) return err;
    } else if (KeyIs(m.key, "data")) {
      if (auto err = ReadText(m.raw, "RPCError.error.data", &e.Data)) return err;
    }
  }
  return e;
}

}  // namespace

// ---------------------------------------------------------------- ids

const std::string& JSONRPCID::StringValue() const {
  // StringValue returns a reference, so an integer id needs an empty string that outlives the
  // call. It is allocated once and not freed, which keeps the reference good even during program
  // exit.
  static const std::string* const kEmpty = new std::string();
  return IsInt() ? *kEmpty : std::get<std::string>(v_);
}

// For display only: the integer 7 and the text "7" both give 7 here. AppendJSON keeps them apart,
// writing the first bare and the second in quotes.
std::string JSONRPCID::String() const { return IsInt() ? std::to_string(IntValue()) : StringValue(); }

std::string JSONRPCID::TypeName() const { return IsInt() ? "rpctypes.JSONRPCIntID" : "rpctypes.JSONRPCStringID"; }

void JSONRPCID::AppendJSON(std::string& out) const {
  if (IsInt()) {
    json::AppendInt(out, IntValue());
  } else {
    json::AppendQuoted(out, StringValue());
  }
}

// An empty text is still an id; only null gives an empty OptID. Request and response decoding pass
// "null" for a missing member to reach that same case.
errors::Result<OptID> IDFromJSON(std::string_view raw) {
  raw = json::TrimSpace(raw);
  switch (json::KindOf(raw)) {
    case json::Kind::kNull: return OptID{};
    case json::Kind::kString: {
      auto s = json::ParseString(raw);
      if (s.err) return s.err;
      return OptID{JSONRPCStringID(std::move(s.value))};
    }
    case json::Kind::kNumber: {
      // A plain integer of up to 15 digits is exact as a double: its value
      // is the one the float reading below would give.
      if (raw.size() <= 16) {
        // Sixteen bytes leave room for a sign and 15 digits. "-42" gives the digits "42", v
        // becomes 42 and the id -42. "1.5", "1e3" and "007" are not plain and go on to the float
        // reading.
        const bool negative = raw.front() == '-';
        const std::string_view digits = raw.substr(negative ? 1 : 0);
        bool plain = !digits.empty() && digits.size() <= 15 && (digits.front() != '0' || digits.size() == 1);
        int64_t v = 0;
        for (size_t i = 0; plain && i < digits.size(); ++i) {
          plain = digits[i] >= '0' && digits[i] <= '9';
          // Fifteen digits cannot overflow int64_t. After a byte that is no digit v is
          // meaningless, but plain is then false and v is dropped.
          v = v * 10 + (digits[i] - '0');
        }
        if (plain) return OptID{JSONRPCIntID(negative ? -v : v)};
      }
      auto f = json::ParseFloat(raw, 64, "float64");
      if (f.err) return f.err;
      // Truncation goes toward zero, so 2.7 gives 2, -2.7 gives -2 and 1e3 gives 1000.
      const double t = std::trunc(f.value);
      // Beyond the 64-bit range a conversion has no meaningful value.
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) {
        return format::Errorf("json-rpc ID (%v) is out of range", std::string(raw));
      }
      // The range check must precede this cast, which is undefined for a value that does not fit.
      // The lower bound is inclusive because -2^63 fits; the upper is strict because 2^63 does
      // not. The check is written negated so that a NaN would be refused too.
      return OptID{JSONRPCIntID(static_cast<int64_t>(t))};
    }
    case json::Kind::kBool: return format::Errorf("json-rpc ID (%v) is of unknown type (%v)", std::string(raw), "bool");
    case json::Kind::kArray:
      return format::Errorf("json-rpc ID (%v) is of unknown type (%v)", std::string(raw), "[]interface {}");
    case json::Kind::kObject:
      return format::Errorf("json-rpc ID (%v) is of unknown type (%v)", std::string(raw), "map[string]interface {}");
    default: return errors::Error::New("invalid character in json-rpc ID");
  }
}

// ---------------------------------------------------------------- request

errors::Result<std::string> RPCRequest::MarshalJSON() const {
  std::string out = "{\"jsonrpc\":";
  json::AppendQuoted(out, JSONRPC);
  // A missing id is left out instead of being written as null; either form reads back as no id.
  if (ID) {
    out += ",\"id\":";
    ID->AppendJSON(out);
  }
  out += ",\"method\":";
  json::AppendQuoted(out, Method);
  out += ",\"params\":";
  if (Params.empty()) {
    out += "null";
  } else if (auto err = AppendRaw(out, Params)) {
    return err;
  }
  out += '}';
  return out;
}

namespace {

// A request from its members (keys held or viewed alike).
template <class M>
errors::Error RequestFromMembers(const std::vector<M>& members, RPCRequest* out) {
  // The members are gathered in a local request, so a fault in a later one leaves *out untouched.
  RPCRequest r;
  std::string_view id_raw = "null";
  for (const auto& m : members) {
    if (KeyIs(m.key, "jsonrpc")) {
      if (auto err = ReadText(m.raw, "RPCRequest.jsonrpc", &r.JSONRPC)) return err;
    } else if (KeyIs(m.key, "id")) {
      // Only the raw text is noted here and converted after the loop, so the last id given
      // decides: {"id":true,"id":7} reads as 7 without a complaint about the first.
      id_raw = m.raw;
    } else if (KeyIs(m.key, "method")) {
      if (auto err = ReadText(m.raw, "RPCRequest.method", &r.Method)) return err;
    } else if (KeyIs(m.key, "params")) {
      // Params are copied as raw JSON and not interpreted, so an explicit null is held as the text
      // null, while an absent member leaves Params empty. MarshalJSON writes null for both.
      r.Params = std::string(m.raw);
    }
  }
  auto id = IDFromJSON(id_raw);
  if (id.err) return id.err;
  r.ID = std::move(id.value);
  *out = std::move(r);
  return {};
}

}  // namespace

errors::Error RPCRequest::UnmarshalJSON(std::string_view text) {
  // False is no error here. The one pass assigns to its target only at its end, so the full
  // reading starts from an unchanged request.
  if (ReadCommonRequest(text, *this)) return {};
  return UnmarshalRequestInFull(text, *this);
}

errors::Error UnmarshalRequestInFull(std::string_view text, RPCRequest& out) {
  // Each thread splits its requests into the same lists (nothing below
  // splits another request). Most requests have plain keys, viewed where
  // they stand; any other text takes the split that unescapes them.
  thread_local std::vector<json::MemberView> views;
  if (json::PlainMembersInto(text, views)) {
    errors::Error err = RequestFromMembers(views, &out);
    // Swapping with an empty vector gives the memory back, which clear() would not. It has to
    // follow RequestFromMembers, which reads the members out of this list.
    if (views.capacity() > 16) std::vector<json::MemberView>().swap(views);  // one large request is not held
    return err;
  }
  thread_local std::vector<json::Member> members;
  const json::KeptMembers kept(members);
  // The plain split reports only true or false, so a text that is no object at all also arrives
  // here to get its error message.
  if (auto err = json::ObjectMembersInto(text, "Go value of type rpctypes.RPCRequest", members)) return err;
  return RequestFromMembers(members, &out);
}

// An absent id leaves its place empty. Id 1, method status and params {} give "RPCRequest{1
// status/7B7D}".
std::string RPCRequest::String() const {
  return format::Sprintf("RPCRequest{%s %s/%X}", ID ? ID->String() : std::string(), Method, Params);
}

// ---------------------------------------------------------------- response

std::string RPCError::Error() const {
  if (!Data.empty()) return format::Sprintf("RPC error %v - %s: %s", Code, Message, Data);
  return format::Sprintf("RPC error %v - %s", Code, Message);
}

void RPCError::AppendJSON(std::string& out) const {
  out += "{\"code\":";
  json::AppendInt(out, Code);
  out += ",\"message\":";
  json::AppendQuoted(out, Message);
  if (!Data.empty()) {
    out += ",\"data\":";
    json::AppendQuoted(out, Data);
  }
  out += '}';
}

errors::Result<std::string> RPCResponse::MarshalJSON() const {
  std::string out = "{\"jsonrpc\":";
  json::AppendQuoted(out, JSONRPC);
  if (ID) {
    out += ",\"id\":";
    ID->AppendJSON(out);
  }
  // Result and error are tested separately, so a response with neither is just its version and id,
  // such as {"jsonrpc":"2.0","id":1}. AppendRaw compacts the result, so a laid-out one comes out
  // in the compact form here.
  if (!Result.empty()) {
    out += ",\"result\":";
    if (auto err = AppendRaw(out, Result)) return err;
  }
  if (Error) {
    out += ",\"error\":";
    Error->AppendJSON(out);
  }
  out += '}';
  return out;
}

errors::Error RPCResponse::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text, "Go value of type rpctypes.RPCResponse");
  if (members.err) return members.err;
  // Starting from a fresh response also resets ResultLaidOut to false, whatever this object held
  // before.
  RPCResponse r;
  std::string_view id_raw = "null";
  for (const auto& m : members.value) {
    if (KeyIs(m.key, "jsonrpc")) {
      if (auto err = ReadText(m.raw, "RPCResponse.jsonrpc", &r.JSONRPC)) return err;
    } else if (KeyIs(m.key, "id")) {
      id_raw = m.raw;
    } else if (KeyIs(m.key, "result")) {
      // A null result is kept as the text null, which is not empty, so MarshalJSON writes it out
      // again.
      r.Result = std::string(m.raw);
    } else if (KeyIs(m.key, "error")) {
      if (json::IsNull(m.raw)) {
        // Unlike a null text member, a null error clears an error read earlier from the same
        // object.
        r.Error.reset();
        continue;
      }
      auto e = ReadError(m.raw);
      if (e.err) return e.err;
      r.Error = std::move(e.value);
    }
  }
  auto id = IDFromJSON(id_raw);
  if (id.err) return id.err;
  r.ID = std::move(id.value);
  *this = std::move(r);
  return {};
}

std::string RPCResponse::String() const {
  std::string body;
  if (Error) {
    // An error takes the place of the result, even where both are set.
    body = Error->Error();
  } else {
    // The bytes of the compact result, whichever layout it is held in.
    std::string compact;
    if (ResultLaidOut) {
      auto c = json::Compact(Result, true);
      // If the held text does not compact, its bytes are shown as they are, so logging a response
      // does not fail.
      compact = c.err ? Result : std::move(c.value);
    }
    const std::string& bytes = ResultLaidOut ? compact : Result;
    body = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) body += ' ';
      // The cast keeps bytes from 0x80 up positive where char is signed. A result of {} is shown
      // as [123 125].
      body += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    body += "]";
  }
  return format::Sprintf("RPCResponse{%s %v}", ID ? ID->String() : std::string(), body);
}

errors::Result<std::string> MarshalResponses(const std::vector<RPCResponse>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    auto r = list[i].MarshalJSON();
    // One response that cannot be written fails the whole array; an empty list gives [].
    if (r.err) return r.err;
    out += r.value;
  }
  out += ']';
  return out;
}

template <class T>
static errors::Result<std::vector<T>> UnmarshalList(std::string_view text, std::string_view what) {
  auto elems = json::ArrayElements(text, what);
  if (elems.err) return elems.err;
  std::vector<T> out;
  out.reserve(elems.value.size());
  for (auto raw : elems.value) {
    // Each element is read into a new object, so no field carries over from the one before. The
    // first that does not read ends the call with its error, and the elements already read are
    // dropped.
    T v;
    if (auto err = v.UnmarshalJSON(raw)) return err;
    out.push_back(std::move(v));
  }
  return out;
}

errors::Result<std::vector<RPCRequest>> UnmarshalRequests(std::string_view text) {
  return UnmarshalList<RPCRequest>(text, "Go value of type []rpctypes.RPCRequest");
}

errors::Result<std::vector<RPCResponse>> UnmarshalResponses(std::string_view text) {
  return UnmarshalList<RPCResponse>(text, "Go value of type []rpctypes.RPCResponse");
}

// ---------------------------------------------------------------- constructors

RPCRequest NewRPCRequest(OptID id, std::string method, std::string params) {
  // The params text is taken unchecked; malformed JSON in it shows only when MarshalJSON compacts
  // it.
  return RPCRequest{"2.0", std::move(id), std::move(method), std::move(params)};
}

Param Param::Raw(std::string text) {
  Param p;
  // The closure owns the text and ignores the codec. The text is neither checked nor compacted
  // here; MapToRequest and ArrayToRequest do that to whatever Encode returns.
  p.encode_ = [text = std::move(text)](const amino::Codec&) -> errors::Result<std::string> { return text; };
  return p;
}

errors::Result<RPCRequest> MapToRequest(const amino::Codec& cdc, OptID id, std::string method,
                                        const NamedParams& params) {
  // With no parameters the result is {} and not an empty text, so the request carries an empty
  // object instead of null.
  std::string obj = "{";
  bool first = true;
  for (const auto& [name, p] : params) {
    auto enc = p.Encode(cdc);
    if (enc.err) return enc.err;
    // Compacting also checks the value, so a malformed Param::Raw fails here, before a request
    // exists.
    auto c = json::Compact(enc.value, true);
    if (c.err) return c.err;
    if (!first) obj += ',';
    first = false;
    json::AppendQuoted(obj, name);
    obj += ':';
    obj += c.value;
  }
  obj += '}';
  return NewRPCRequest(std::move(id), std::move(method), std::move(obj));
}

errors::Result<RPCRequest> ArrayToRequest(const amino::Codec& cdc, OptID id, std::string method,
                                          const std::vector<Param>& params) {
  // As in MapToRequest, each value is encoded and then compacted, and no parameters give []
  // instead of null.
  std::string arr = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    auto enc = params[i].Encode(cdc);
    if (enc.err) return enc.err;
    auto c = json::Compact(enc.value, true);
    if (c.err) return c.err;
    if (i > 0) arr += ',';
    arr += c.value;
  }
  arr += ']';
  return NewRPCRequest(std::move(id), std::move(method), std::move(arr));
}

RPCResponse NewRPCErrorResponse(OptID id, int64_t code, std::string message, std::string data) {
  // The empty result makes MarshalJSON leave that member out, so the answer carries only the
  // error.
  return RPCResponse{"2.0", std::move(id), "", RPCError{code, std::move(message), std::move(data)}};
}

RPCResponse NewRPCSuccessResponse(OptID id) { return RPCResponse{"2.0", std::move(id), "", std::nullopt}; }

RPCResponse NewRPCSuccessResponseEncoded(OptID id, errors::Result<std::string> encoded, bool laid_out) {
  // The id is moved in just one of the two outcomes, so whichever response is built still gets it.
  if (encoded.err)
    return RPCInternalError(std::move(id), errors::WrapPrefix("Error marshalling response", encoded.err));
  return RPCResponse{"2.0", std::move(id), std::move(encoded.value), std::nullopt, laid_out};
}

RPCResponse RPCParseError(const errors::Error& err) {
  // A text that did not parse yields no id to answer with, so none is set and MarshalJSON omits
  // the member. The codes here and below are those of JSON-RPC 2.0, and the error's own text
  // travels as data.
  return NewRPCErrorResponse(std::nullopt, -32700, "Parse error. Invalid JSON", err.Text());
}
RPCResponse RPCInvalidRequestError(OptID id, const errors::Error& err) {
  return NewRPCErrorResponse(std::move(id), -32600, "Invalid Request", err.Text());
}
RPCResponse RPCMethodNotFoundError(OptID id) {
  // With no data given, RPCError::AppendJSON leaves that member out.
  return NewRPCErrorResponse(std::move(id), -32601, "Method not found", "");
}
RPCResponse RPCInvalidParamsError(OptID id, const errors::Error& err) {
  return NewRPCErrorResponse(std::move(id), -32602, "Invalid params", err.Text());
}
RPCResponse RPCInternalError(OptID id, const errors::Error& err) {
  return NewRPCErrorResponse(std::move(id), -32603, "Internal error", err.Text());
}
RPCResponse RPCServerError(OptID id, const errors::Error& err) {
  // JSON-RPC 2.0 leaves -32000 to -32099 to the server's own errors.
  return NewRPCErrorResponse(std::move(id), -32000, "Server error", err.Text());
}

// ---------------------------------------------------------------- context

std::string HTTPRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (KeyIs(k, name)) return v;
  }
  // A missing header and one with an empty value look the same to the caller.
  return "";
}

const errors::Result<std::string>& HTTPRequest::ReadBody() {
  if (!body_) {
    if (BodySource) {
      // The outcome is stored even when it is a failure, so a failed read is not tried again until
      // ForgetBody or TakeBody clears it. Either of these also ends the life of the reference
      // returned below.
      body_ = BodySource(MaxBodyBytes);
    } else {
      // Without a source the body counts as empty, not as an error.
      body_ = errors::Result<std::string>(std::string());
    }
  }
  return *body_;
}

std::string Context::RemoteAddr() const {
  // An HTTP request is asked before a websocket connection, here and in Ctx, so the two answers
  // come from the same origin when both are set.
  if (HTTPReq != nullptr) return HTTPReq->RemoteAddr;
  if (WSConn) return WSConn->GetRemoteAddr();
  return "";
}

sync::Context Context::Ctx() const {
  if (HTTPReq != nullptr) return HTTPReq->Ctx;
  if (WSConn) return WSConn->Context();
  // With neither transport set the call gets the background context, so a route function always
  // has one to use.
  return sync::Context::Background();
}

}  // namespace zyx::vestragraph::rpc::lib::types
