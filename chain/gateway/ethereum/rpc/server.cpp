/*
 * Answers JSON-RPC 2.0 requests from a table of registered methods. A body comes from the HTTP
 * handler or straight from a caller into State::Handle, which validates it and passes each message
 * to HandleOne; that finds the method, and Call checks the arguments, runs it and turns the
 * outcome into answer text. Ids and arguments travel as views into the body, so the body must stay
 * alive and unchanged until Handle returns. The server and its HTTP handlers share one set of
 * tables, guarded by a reader-writer lock.
 */
#include "chain/gateway/ethereum/rpc/server.h"

#include <mutex>
#include <shared_mutex>

#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/members.h"
#include "libs/strings/ascii.h"

namespace zyx::chain::gateway::ethereum::rpc {

namespace lserver = vestragraph::rpc::lib::server;

errors::Result<Notifier*> CallContext::GetNotifier() const {
  if (notifier_ == nullptr) return ErrNotificationsUnsupported();
  return notifier_;
}

// Wraps the ErrInvalidParams marker, which Call looks for to answer -32602 instead of -32000.
errors::Error InvalidArgument(size_t index, const errors::Error& err) {
  return errors::Wrap(ErrInvalidParams(), format::Sprintf("invalid argument %d: %v", index, err.Text()));
}

// An explicit null reads like a missing argument, so a caller can skip an optional one and still
// give a later one.
bool Args::Has(size_t i) const { return i < raw_.size() && !json::IsNull(raw_[i]); }

bool IsJSONContentType(std::string_view content_type) {
  // Without a ';' find gives npos, and substr then keeps the whole value.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  return strings::EqualFoldAscii(media, "application/json");
}

namespace {

constexpr int64_t kParseError = -32700;
constexpr int64_t kInvalidRequest = -32600;
constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInvalidParams = -32602;
constexpr int64_t kInternalError = -32603;
constexpr int64_t kServerError = -32000;

// The id is pasted in as raw JSON, and an empty one becomes null; the message is plain text and
// gets quoted and escaped here.
std::string ErrorAnswer(std::string_view id, int64_t code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id.empty() ? std::string_view("null") : id;
  out += R"(,"error":{"code":)";
  json::AppendInt(out, code);
  out += R"(,"message":)";
  json::AppendQuoted(out, message);
  out += "}}";
  return out;
}

// Both id and result are pasted in unescaped, so each must already be valid JSON; unlike
// ErrorAnswer, an empty id is not replaced, and callers pass "null" themselves.
std::string ResultAnswer(std::string_view id, std::string_view result) {
  constexpr std::string_view kHead = R"({"jsonrpc":"2.0","id":)";
  constexpr std::string_view kResult = R"(,"result":)";
  std::string out;
  // Room for the answer whole and the line end the HTTP handler adds.
  out.reserve(kHead.size() + id.size() + kResult.size() + result.size() + 2);
  out += kHead;
  out += id;
  out += kResult;
  out += result;
  out += "}";
  return out;
}

// The request's first Content-Type ("" without one), read in place.
std::string_view ContentTypeOf(const vestragraph::rpc::lib::types::HTTPRequest& r) {
  for (const auto& [name, value] : r.Headers) {
    if (strings::EqualFoldAscii(name, "Content-Type")) return value;
  }
  return {};
}

}  // namespace

struct Server::State {
  log::Logger logger;
  BatchLimits limits;
  // Shared while a request is handled, exclusive while a service is registered. It stays held
  // while methods run, so a method must not register services on its own server.
  mutable std::shared_mutex mu;
  std::map<std::string, Method, std::less<>> methods;  // by "<ns>_<name>"
  std::map<std::string, std::string> modules;

  // The answer to one message (raw JSON text), or nothing for a notification.
  std::optional<std::string> HandleOne(std::string_view msg, CallContext& ctx) const;
  std::optional<std::string> Handle(std::string_view body, CallContext& ctx) const;
  std::string Call(const Method& m, std::string_view full_name, std::string_view id, std::string_view params,
                   CallContext& ctx) const;
};

// Checks the shape of the params, then their count, and only then runs the method, so a method can
// rely on having between `required` and `max` arguments.
std::string Server::State::Call(const Method& m, std::string_view full_name, std::string_view id,
                                std::string_view params, CallContext& ctx) const {
  std::vector<std::string_view> raw;
  // Missing params and a literal null both mean no arguments.
  if (!params.empty() && !json::IsNull(params)) {
    if (json::KindOf(params) != json::Kind::kArray) return ErrorAnswer(id, kInvalidParams, "non-array args");
    auto elems = json::ArrayElements(params);
    if (elems.err) return ErrorAnswer(id, kInvalidParams, elems.err.Text());
    raw = std::move(elems.value);
  }
  if (raw.size() > m.max) {
    return ErrorAnswer(id, kInvalidParams, format::Sprintf("too many arguments, want at most %d", m.max));
  }
  if (raw.size() < m.required) {
    // Arguments are positional from 0, so the count given is also the index of the first missing
    // one: none given where one is required names argument 0.
    return ErrorAnswer(id, kInvalidParams, format::Sprintf("missing value for required argument %d", raw.size()));
  }
  const Args args(std::move(raw));
  errors::Result<std::string> r;
  try {
    r = m.call(ctx, args);
  } catch (const errors::Panic& p) {
    logger.Error("RPC method " + std::string(full_name) + " crashed: " + p.Message(),
                 {"stack", errors::Error::NewWithStack("method handler crashed").Verbose()});
    return ErrorAnswer(id, kInternalError, "method handler crashed");
  } catch (const std::exception& e) {
    // Anything else a handler throws (an error value, an allocation failure)
    // fails this call only, as a broken invariant does.
    logger.Error("RPC method " + std::string(full_name) + " crashed: " + e.what(),
                 {"stack", errors::Error::NewWithStack("method handler crashed").Verbose()});
    return ErrorAnswer(id, kInternalError, "method handler crashed");
  }
  if (r.err) {
    // Is looks for the marker under the error, so a method that returns a Decode failure unchanged
    // gets the invalid params code.
    const int64_t code = r.err.Is(ErrInvalidParams()) ? kInvalidParams : kServerError;
    return ErrorAnswer(id, code, r.err.Text());
  }
  return ResultAnswer(id, r.value);
}

std::optional<std::string> Server::State::HandleOne(std::string_view msg, CallContext& ctx) const {
  // Each thread splits its messages into the same list (the views taken
  // below point into the message, not into the list).
  thread_local std::vector<json::Member> members;
  const json::KeptMembers kept(members);
  if (json::ObjectMembersInto(msg, "object", members)) return ErrorAnswer("", kInvalidRequest, "invalid request");
  std::string_view id;
  std::string_view version;
  std::string_view method_raw;
  std::string_view params;
  // Kept apart from the id's text because "id":null is still a request to be answered, while a
  // message with no id is a notification.
  bool has_id = false;
  for (const auto& mem : members) {  // a key given twice keeps its last value
    if (mem.key == "id") {
      id = mem.raw;
      has_id = true;
    } else if (mem.key == "jsonrpc") {
      version = mem.raw;
    } else if (mem.key == "method") {
      method_raw = mem.raw;
    } else if (mem.key == "params") {
      params = mem.raw;
    }
  }
  std::string method;
  // A method that is not a string, such as 7, leaves the name empty and is refused below as an
  // invalid request.
  if (json::KindOf(method_raw) == json::Kind::kString) {
    auto s = json::ParseString(method_raw);
    if (!s.err) method = std::move(s.value);
  }
  // The version is compared as raw text, quotes included, so the number 2.0 does not pass for the
  // string "2.0".
  if (version != R"("2.0")" || method.empty()) {
    if (!has_id) return std::nullopt;  // nothing to answer to
    return ErrorAnswer(id, kInvalidRequest, "invalid request");
  }

  std::string answer;
  // Handled before the table lookup, so a service method registered under this same name would not
  // be reached.
  if (method == "rpc_modules") {
    json::Writer w;
    w.BeginObject();
    for (const auto& [ns, version_text] : modules) {
      w.Key(ns);
      w.String(version_text);
    }
    w.EndObject();
    answer = ResultAnswer(has_id ? id : "null", w.Take());
  } else {
    auto it = methods.find(method);
    if (it == methods.end()) {
      // The id may be empty here; the answer then carries null, but it is dropped below as a
      // notification's.
      answer =
          ErrorAnswer(id, kMethodNotFound, format::Sprintf("the method %s does not exist/is not available", method));
    } else {
      answer = Call(it->second, method, has_id ? id : "null", params, ctx);
    }
  }
  if (!has_id) return std::nullopt;  // a notification runs but is not answered
  return answer;
}

std::optional<std::string> Server::State::Handle(std::string_view body, CallContext& ctx) const {
  // Validating the whole body first means one syntax error anywhere refuses a batch before any of
  // its calls runs.
  if (auto err = json::Validate(body); err) return ErrorAnswer("", kParseError, "parse error");
  // Held across the whole batch, so all its calls see the same tables.
  std::shared_lock lock(mu);
  if (json::KindOf(body) != json::Kind::kArray) return HandleOne(json::TrimSpace(body), ctx);
  auto elems = json::ArrayElements(body);
  if (elems.err) return ErrorAnswer("", kParseError, "parse error");
  if (elems.value.empty()) return ErrorAnswer("", kInvalidRequest, "empty batch");
  // Each call may cost a node query: the count is checked before any runs.
  if (limits.MaxCalls > 0 && elems.value.size() > limits.MaxCalls) {
    return ErrorAnswer(
        "", kInvalidRequest,
        format::Sprintf("batch of %d calls is over the limit of %d calls", elems.value.size(), limits.MaxCalls));
  }
  std::string out = "[";
  // Tells whether an answer was written yet: it places the commas and picks out a batch made only
  // of notifications.
  bool any = false;
  for (std::string_view msg : elems.value) {
    auto a = HandleOne(msg, ctx);
    if (!a) continue;
    if (any) out += ',';
    out += *a;
    any = true;
    // The extra 1 is the closing bracket still to come: with a limit of 2000, 1999 bytes so far
    // pass and 2000 do not. A single call outside a batch never gets here and has no cap.
    if (limits.MaxResponseBytes > 0 && out.size() + 1 > limits.MaxResponseBytes) {
      // The calls after this one are not run: the answer is refused whole.
      return ErrorAnswer(
          "", kInvalidRequest, format::Sprintf("batch answer is over the limit of %d bytes", limits.MaxResponseBytes));
    }
  }
  // A batch of notifications gets no answer at all, not an empty array.
  if (!any) return std::nullopt;
  out += ']';
  return out;
}

Server::Server(log::Logger logger, BatchLimits limits) : state_(std::make_shared<State>()) {
  state_->logger = std::move(logger);
  state_->limits = limits;
  state_->modules["rpc"] = "1.0";
}

Server::~Server() = default;

errors::Error Server::RegisterName(const std::string& ns, const Service& service) {
  // Refused before anything is written, so the namespace does not show up in the module list.
  if (service.empty()) {
    return format::Errorf("service %s doesn't have any suitable methods/subscriptions to expose", ns);
  }
  std::unique_lock lock(state_->mu);
  for (const Method& m : service) state_->methods[ns + "_" + m.name] = m;
  state_->modules[ns] = "1.0";
  return {};
}

std::map<std::string, std::string> Server::Modules() const {
  std::shared_lock lock(state_->mu);
  return state_->modules;
}

std::optional<std::string> Server::Handle(std::string_view body, CallContext& ctx) const {
  return state_->Handle(body, ctx);
}

lserver::Handler Server::HTTPHandler() const {
  // Captures the shared state and not the server itself, so the handler keeps working after the
  // Server object is destroyed.
  return [state = state_](lserver::ResponseWriter& w, vestragraph::rpc::lib::types::HTTPRequest& r) {
    // Answered ahead of the content type check, since such a request need not carry a JSON type.
    if (r.Method == "OPTIONS") {
      w.WriteHeader(200);
      return;
    }
    if (r.Method != "POST") {
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(405);
      (void)w.Write("method not allowed\n");  // the peer may be gone; nothing else to tell it
      return;
    }
    // A browser may POST text/plain to a loopback port without asking first;
    // only JSON bodies reach the methods, which may sign with unlocked keys.
    if (!IsJSONContentType(ContentTypeOf(r))) {
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(415);
      (void)w.Write("invalid content type, only application/json is supported\n");  // as above
      return;
    }
    const auto& body = r.ReadBody();
    if (body.err) {
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(413);
      (void)w.Write(body.err.Text() + "\n");  // as above
      return;
    }
    // Built without a notifier, so a method that asks for one over HTTP gets
    // ErrNotificationsUnsupported.
    CallContext ctx;
    ctx.Ctx = r.Ctx;
    auto answer = state->Handle(body.value, ctx);
    w.SetJSONContentType();
    // JSON-RPC errors also go out with status 200; the error is in the body. When there were only
    // notifications the body stays empty.
    w.WriteHeader(200);
    if (answer) {
      answer->push_back('\n');
      (void)w.WriteOwned(std::move(*answer));  // as above
    }
  };
}

}  // namespace zyx::chain::gateway::ethereum::rpc
