#include <strings.h>

#include <charconv>
#include <cstring>
#include <ctime>

#include "core/consensus/vestragraph/rpc/lib/server/answer_room.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/stack_text.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

// One answer object laid out as json::Indent(res.MarshalJSON(), "", "  ")
// lays it out, in one pass: the envelope's members are written compact and
// escaped already, so only the result (and the small error object) go
// through the indenter, which validates the result and escapes it as the
// compact form would. `prefix`: the indentation of the object's own level.
// An error when the result is no JSON value (nothing useful appended).
void AppendMember(std::string& out, std::string_view inner, std::string_view key, bool first) {
  out += first ? "{\n" : ",\n";
  out += inner;
  out += key;
  out += ": ";
}

// The members before the result: the version and the id.
void AppendLeadingMembers(std::string& out, const types::RPCResponse& res, std::string_view inner) {
  if (res.JSONRPC == "2.0" && inner == types::kAnswerResultPrefix) {
    // Every answer's first member at the answer's own level, in one piece.
    out += "{\n  \"jsonrpc\": \"2.0\"";
  } else {
    AppendMember(out, inner, "\"jsonrpc\"", true);
    json::AppendQuoted(out, res.JSONRPC);
  }
  if (res.ID) {
    AppendMember(out, inner, "\"id\"", false);
    res.ID->AppendJSON(out);
  }
}

errors::Error AppendIndentedResponse(std::string& out, const types::RPCResponse& res, const std::string& prefix) {
  const std::string inner = prefix + "  ";
  AppendLeadingMembers(out, res, inner);
  if (!res.Result.empty()) {
    AppendMember(out, inner, "\"result\"", false);
    if (res.ResultLaidOut && inner == types::kAnswerResultPrefix) {
      out += res.Result;  // written in this layout by the call
    } else if (auto err = json::AppendIndent(out, res.Result, inner, types::kAnswerIndent, /*escape_html=*/true)) {
      return err;
    }
  }
  if (res.Error) {
    AppendMember(out, inner, "\"error\"", false);
    std::string compact;
    res.Error->AppendJSON(compact);
    if (auto err = json::AppendIndent(out, compact, inner, "  ")) return err;
  }
  out += '\n';
  out += prefix;
  out += '}';
  return {};
}

// The answer of a result laid out by its call, made around the result's
// own text (in the room its call reserved): the bytes AppendIndentedResponse
// writes, without copying the result. False for any other answer.
bool AnswerAroundResult(types::RPCResponse& res, std::string& out) {
  if (!res.ResultLaidOut || res.Result.empty() || res.Error) return false;
  constexpr std::string_view kInner = types::kAnswerResultPrefix;
  if (res.JSONRPC == "2.0" && res.ID && res.ID->IsInt()) {
    // The usual answer's members before the result in one piece, made on
    // the stack: the bytes the lines below write for them.
    constexpr std::string_view kBefore = "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": ";
    constexpr std::string_view kAfter = ",\n  \"result\": ";
    char lead[kBefore.size() + 20 + kAfter.size()];  // 20: the longest 64-bit integer, "-9223372036854775808"
    std::memcpy(lead, kBefore.data(), kBefore.size());
    char* p = std::to_chars(lead + kBefore.size(), lead + kBefore.size() + 20, res.ID->IntValue()).ptr;
    std::memcpy(p, kAfter.data(), kAfter.size());
    p += kAfter.size();
    res.Result.insert(0, lead, static_cast<size_t>(p - lead));
  } else {
    thread_local std::string lead;  // the serving thread's, kept between answers
    lead.clear();
    AppendLeadingMembers(lead, res, kInner);
    AppendMember(lead, kInner, "\"result\"", false);
    res.Result.insert(0, lead);
  }
  res.Result += "\n}";
  out = std::move(res.Result);
  return true;
}

// The answer text; a result that is no JSON value fails as its compact
// form names the failure.
errors::Result<std::string> IndentedAnswer(const types::RPCResponse& res) {
  std::string out;
  out.reserve(res.Result.size() + 128);  // a laid-out result and the envelope around it
  if (!AppendIndentedResponse(out, res, "")) return out;
  auto compact = res.MarshalJSON();
  if (compact.err) return compact.err;
  return json::Indent(compact.value, "", "  ");
}

errors::Result<std::string> IndentedAnswers(const std::vector<types::RPCResponse>& list) {
  if (list.empty()) return std::string("[]");
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    if (AppendIndentedResponse(out, list[i], "  ")) {
      auto compact = types::MarshalResponses(list);
      if (compact.err) return compact.err;
      return json::Indent(compact.value, "", "  ");
    }
  }
  out += "\n]";
  return out;
}

void WriteJSON(ResponseWriter& w, int status, errors::Result<std::string> indented) {
  if (indented.err) throw errors::Panic(indented.err);
  w.SetJSONContentType();
  w.WriteHeader(status);
  if (auto err = w.WriteOwned(std::move(indented.value))) throw errors::Panic(err);
}

// Collects the inner handler's answer so that a failure raised half-way
// can still be answered cleanly.
class ResponseWriterWrapper : public ResponseWriter {
 public:
  explicit ResponseWriterWrapper(ResponseWriter* inner = nullptr) : inner_(inner) {}
  int Status = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hijacked = false;
  JSONContentType json_type;

  std::optional<Hijacked> Hijack() override {
    if (inner_ == nullptr || hijacked || later) return std::nullopt;
    auto h = inner_->Hijack();
    hijacked = h.has_value();
    return h;
  }
  // The answer so far (the stamp) goes with the later writer, which
  // collects the rest as this one does.
  LaterAnswerPtr Later() override;
  bool later = false;  // handed over: nothing is flushed from here

  std::vector<std::pair<std::string, std::string>>& Header() override {
    json_type.PutInto(headers);
    return headers;
  }
  void SetJSONContentType() override { json_type.Set(headers); }
  void WriteHeader(int status) override {
    if (Status == -1) Status = status;
  }
  errors::Error Write(std::string_view b) override {
    if (Status == -1) Status = 200;
    body.append(b);
    return {};
  }
  errors::Error WriteOwned(std::string b) override {
    if (!body.empty()) return Write(b);
    if (Status == -1) Status = 200;
    body = std::move(b);
    return {};
  }
  // Hands the answer on (the headers and the body moved: the wrapper ends
  // with it).
  void Flush(ResponseWriter& w) {
    if (hijacked || later) return;  // the connection speaks another protocol now, or answers later
    w.Header() = std::move(headers);
    if (json_type.set) w.SetJSONContentType();
    w.WriteHeader(Status == -1 ? 200 : Status);
    if (!body.empty()) {
      if (auto err = w.WriteOwned(std::move(body))) throw errors::Panic(err);
    }
  }

 private:
  ResponseWriter* inner_;
};

LaterAnswerPtr ResponseWriterWrapper::Later() {
  if (inner_ == nullptr || hijacked || later) return nullptr;
  LaterAnswerPtr inner = inner_->Later();
  if (!inner) return nullptr;
  later = true;
  // The answer so far (the stamp) moves into the later writer, which
  // collects the rest itself, as this one would have: a status set
  // already, the list, the JSON mark and the body written so far.
  if (Status != -1) inner->WriteHeader(Status);
  inner->Header() = std::move(headers);
  if (json_type.set) inner->SetJSONContentType();
  if (!body.empty()) static_cast<void>(inner->WriteOwned(std::move(body)));  // a writer that collects takes it
  return inner;
}

// The X-Server-Time value of an answer made now (seconds since the epoch),
// formatted once a second on each serving thread.
const std::string& ServerTimeText() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    text = std::to_string(static_cast<int64_t>(now));
    formatted_at = now;
  }
  return text;
}

// The call stack, turned into text only when a log line is written
// (symbolising is slow, and a no-op logger never needs it).
using detail::StackText;

}  // namespace

Config DefaultConfig() { return Config{}; }

void JSONContentType::Set(std::vector<std::pair<std::string, std::string>>& headers) {
  if (set) return;
  for (auto& [k, v] : headers) {
    if (strings::EqualFoldAscii(k, kName)) {
      v = kValue;
      return;
    }
  }
  set = true;
}

void JSONContentType::PutInto(std::vector<std::pair<std::string, std::string>>& headers) {
  if (!set) return;
  headers.emplace_back(kName, kValue);
  set = false;
}

void ResponseWriter::SetHeader(std::string_view name, std::string value) {
  auto& h = Header();
  for (auto& [k, v] : h) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) {
      v = std::move(value);
      return;
    }
  }
  h.emplace_back(std::string(name), std::move(value));
}

void WriteRPCResponseHTTP(ResponseWriter& w, const types::RPCResponse& res) { WriteJSON(w, 200, IndentedAnswer(res)); }

void WriteRPCResponseHTTP(ResponseWriter& w, types::RPCResponse&& res) {
  std::string around;
  if (AnswerAroundResult(res, around)) {
    WriteJSON(w, 200, std::move(around));
    return;
  }
  WriteJSON(w, 200, IndentedAnswer(res));
}

void WriteRPCResponseHTTPError(ResponseWriter& w, int status, const types::RPCResponse& res) {
  WriteJSON(w, status, IndentedAnswer(res));
}

void WriteRPCResponseArrayHTTP(ResponseWriter& w, const std::vector<types::RPCResponse>& res) {
  if (res.size() == 1) {
    WriteRPCResponseHTTP(w, res[0]);
    return;
  }
  WriteJSON(w, 200, IndentedAnswers(res));
}

Handler RecoverAndLogHandler(Handler h, log::Logger logger) {
  return [h = std::move(h), logger = std::move(logger)](ResponseWriter& w, types::HTTPRequest& r) {
    ResponseWriterWrapper rww(&w);
    rww.headers = detail::TakeHeaderList(4);  // the stamp, the content type and a few more without growing
    const std::string stamp = ServerTimeText();
    rww.headers.emplace_back("X-Server-Time", stamp);  // the list is empty: nothing to replace
    // The answer to a failure starts again from the stamp alone (the first
    // header, or the one set above where the handler emptied the list). An
    // answer the handler has handed on to be given later cannot be made
    // again here: the handler dropped its writer, which ends the connection.
    auto restart = [&] {
      if (rww.later) return false;
      std::pair<std::string, std::string> first =
          rww.headers.empty() ? std::pair<std::string, std::string>("X-Server-Time", stamp) : rww.headers.front();
      rww = ResponseWriterWrapper();
      rww.headers = {std::move(first)};
      return true;
    };
    auto fail = [&](const std::string& text) {
      logger.Error(
          "Panic in RPC HTTP handler", {"err", text, "stack", StackText{errors::Error::NewWithStack("stack")}});
      if (!restart()) return;
      WriteRPCResponseHTTPError(rww, 500, types::RPCInternalError(types::JSONRPCIntID(-1), errors::Error::New(text)));
    };
    try {
      h(rww, r);
    } catch (const ResponsePanic& p) {
      if (restart()) WriteRPCResponseHTTP(rww, p.response);
    } catch (const errors::Panic& p) {
      fail(p.what());
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown failure");
    }
    if (rww.Status == -1) rww.Status = 200;
    rww.Flush(w);
  };
}

Handler MaxBytesHandler(Handler h, int64_t n) {
  return [h = std::move(h), n](ResponseWriter& w, types::HTTPRequest& r) {
    r.MaxBodyBytes = n;
    h(w, r);
  };
}

void ServeMux::Handle(const std::string& path, Handler h) { routes_[path] = std::move(h); }

void ServeMux::Serve(ResponseWriter& w, types::HTTPRequest& r) const {
  auto it = routes_.find(r.Path);
  if (it == routes_.end()) it = routes_.find("/");
  if (it == routes_.end()) {
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(404);
    (void)w.Write("404 page not found\n");
    return;
  }
  it->second(w, r);
}

Handler ServeMux::AsHandler() const {
  return [this](ResponseWriter& w, types::HTTPRequest& r) { Serve(w, r); };
}

}  // namespace zyx::vestragraph::rpc::lib::server
