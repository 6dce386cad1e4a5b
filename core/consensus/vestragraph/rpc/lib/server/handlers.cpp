#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"

#include <algorithm>

#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/log/debug_enabled.h"
#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

using types::HTTPRequest;
using types::RPCResponse;

// Form/query decoding: "+" is a blank, "%XX" a byte; a bad escape leaves
// the pair out, as the usual query parser does.
bool Unescape(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      *out += ' ';
    } else if (in[i] == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = strings::HexDigitValue(in[i + 1]);
      int lo = strings::HexDigitValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      *out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      *out += in[i];
    }
  }
  return true;
}

// The first value of name in an "a=1&b=2" text.
std::string FirstValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find_first_of("&;");
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    if (!Unescape(pair.substr(0, eq), &key)) continue;
    if (key != name) continue;
    if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), &value)) continue;
    return value;
  }
  return "";
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

struct Env {
  const FuncMap* funcs;
  const amino::Codec* cdc;
  log::Logger logger;
  BatchLimits limits;
  // Whether the logger writes debug records, asked once (a logger's levels
  // are fixed when it is made).
  bool debug = false;
};

// The bytes one answer adds to the batch's: its result or error texts and
// the members around them.
size_t AnswerBytes(const RPCResponse& resp) {
  constexpr size_t kFraming = 64;  // "jsonrpc", "id" and the layout
  size_t n = kFraming + resp.Result.size();
  if (resp.Error) n += resp.Error->Message.size() + resp.Error->Data.size();
  return n;
}

// The answer to one call's outcome.
RPCResponse Answered(const Env& env, const std::string& method, const types::OptID& id, size_t args, CallOutcome out) {
  if (env.debug) {
    env.logger.Debug("HTTPJSONRPC", {"method", method, "args", static_cast<int64_t>(args), "returns",
                                     out.err ? out.err.Text() : std::string("ok")});
  }
  if (out.err) return types::RPCInternalError(id, out.err);
  return types::NewRPCSuccessResponseEncoded(id, std::move(out.encoded), out.laid_out);
}

// Answers like the recover wrapper does a handler that fails.
void AnswerFailure(const Env& env, LaterAnswer& later, const std::string& text) {
  env.logger.Error("Panic in RPC HTTP handler", {"err", text});
  later.Header().resize(std::min<size_t>(later.Header().size(), 1));  // the wrapper's stamp alone
  WriteRPCResponseHTTPError(later, 500, types::RPCInternalError(types::JSONRPCIntID(-1), errors::Error::New(text)));
}

// Calls a function that can answer later, when its arguments are all there
// and the writer can wait, with its outcome written through the later
// writer as `answer` makes it, on whichever thread gives the outcome. A
// failure before the outcome comes is answered as the recover wrapper
// answers a handler that fails. False, with nothing done, when it cannot.
// (`answer` goes into the completion as it is: no function of its own.)
template <class Answer>
bool CalledLater(const std::shared_ptr<const Env>& env, const RPCFunc& rf, const types::Context& ctx,
                 std::vector<std::any>& args, ResponseWriter& w, Answer answer) {
  if (!rf.call_later || args.size() < rf.args.size()) return false;
  std::shared_ptr<LaterAnswer> later = w.Later();
  if (!later) return false;
  try {
    rf.call_later(ctx, args, *env->cdc, /*laid_out=*/true, [env, later, answer = std::move(answer)](CallOutcome out) {
      try {
        WriteRPCResponseHTTP(*later, answer(std::move(out)));
      } catch (const std::exception& e) {
        AnswerFailure(*env, *later, e.what());
      }
      later->Finish();
    });
  } catch (const std::exception& e) {
    // Failed before it gave its outcome: `done` is not called.
    AnswerFailure(*env, *later, e.what());
    later->Finish();
  }
  return true;
}

// A call's argument list in room its thread keeps from call to call (a
// call made inside another's function takes room of its own); the values
// are dropped when the call is done.
struct KeptArgs {
  static constexpr size_t kKeep = 16;
  std::vector<std::any> list;
  KeptArgs() { list.swap(Room()); }
  ~KeptArgs() {
    list.clear();
    if (list.capacity() <= kKeep) list.swap(Room());
  }
  KeptArgs(const KeptArgs&) = delete;
  KeptArgs& operator=(const KeptArgs&) = delete;
  static std::vector<std::any>& Room() {
    thread_local std::vector<std::any> room;
    return room;
  }
};

// `alone`: the request is the body itself (no batch), so its answer is
// written alone and its result can come laid out for that. A call alone
// whose function can answer later is answered so when the writer can: the
// handler returns, with nothing to write, while the function waits.
std::optional<RPCResponse> HandleOne(const std::shared_ptr<const Env>& env_ptr, const types::RPCRequest& req,
                                     HTTPRequest& r, ResponseWriter* alone) {
  const Env& env = *env_ptr;
  if (!req.ID) {
    if (env.debug) {
      env.logger.Debug(
          "HTTPJSONRPC received a notification, skipping... (please send a non-empty ID if you want to call a method)",
          {"req", req.String()});
    }
    return std::nullopt;
  }
  if (r.Path.size() > 1) {
    return types::RPCInvalidRequestError(req.ID, format::Errorf("path %s is invalid", r.Path));
  }
  auto it = env.funcs->find(req.Method);
  if (it == env.funcs->end() || it->second.ws) return types::RPCMethodNotFoundError(req.ID);
  const RPCFunc& rf = it->second;
  types::Context ctx;
  ctx.JSONReq = &req;
  ctx.HTTPReq = &r;
  KeptArgs kept;
  std::vector<std::any>& args = kept.list;
  if (!req.Params.empty()) {
    if (auto err = JSONParamsIntoArgs(rf, *env.cdc, req.Params, args)) {
      return types::RPCInvalidParamsError(req.ID, errors::WrapPrefix("error converting json params to arguments", err));
    }
  }
  if (alone != nullptr && rf.call_later &&
      CalledLater(env_ptr, rf, ctx, args, *alone,
                  [env_ptr, method = req.Method, id = req.ID, n = args.size()](CallOutcome out) {
                    return Answered(*env_ptr, method, id, n, std::move(out));
                  })) {
    return std::nullopt;
  }
  return Answered(env, req.Method, req.ID, args.size(), rf.call(ctx, args, *env.cdc, alone != nullptr));
}

void JSONRPCHandler(const std::shared_ptr<const Env>& env_ptr, ResponseWriter& w, HTTPRequest& r) {
  const Env& env = *env_ptr;
  const auto& body = r.ReadBody();
  if (body.err) {
    WriteRPCResponseHTTP(
        w, types::RPCInvalidRequestError(std::nullopt, errors::WrapPrefix("error reading request body", body.err)));
    return;
  }
  if (body.value.empty()) {
    WriteListOfEndpoints(w, r, *env.funcs);
    return;
  }
  // Only an array can be a batch; any other text is parsed once, as one
  // request. A broken array still answers with the single request's error.
  std::vector<types::RPCRequest> requests;
  bool parsed = false;
  const std::string_view text = json::TrimSpace(body.value);
  if (!text.empty() && text.front() == '[') {
    auto batch = types::UnmarshalRequests(body.value);
    if (!batch.err) {
      requests = std::move(batch.value);
      parsed = true;
    }
  }
  if (!parsed) {
    // One request: answered alone, without the batch's lists.
    types::RPCRequest one;
    if (auto err = one.UnmarshalJSON(body.value)) {
      WriteRPCResponseHTTP(w, types::RPCParseError(errors::WrapPrefix("error unmarshalling request", err)));
      return;
    }
    if (auto resp = HandleOne(env_ptr, one, r, /*alone=*/&w)) WriteRPCResponseHTTP(w, std::move(*resp));
    return;
  }
  const int64_t maxCalls = env.limits.MaxCalls;
  if (maxCalls > 0 && requests.size() > static_cast<size_t>(maxCalls)) {
    WriteRPCResponseHTTP(
        w, types::RPCInvalidRequestError(std::nullopt, format::Errorf("batch of %d calls is over the limit of %d calls",
                                                                      requests.size(), maxCalls)));
    return;
  }
  const int64_t maxBytes = env.limits.MaxResponseBytes;
  std::vector<RPCResponse> responses;
  size_t answered = 0;
  for (const auto& req : requests) {
    // A batch's answers count against its byte limit in their compact
    // form, so their results are not laid out.
    auto resp = HandleOne(env_ptr, req, r, /*alone=*/nullptr);
    if (!resp) continue;
    answered += AnswerBytes(*resp);
    if (maxBytes > 0 && answered > static_cast<size_t>(maxBytes)) {
      // The calls after this one are not run: the answer is refused whole.
      WriteRPCResponseHTTP(
          w, types::RPCInvalidRequestError(
                 std::nullopt, format::Errorf("batch answer is over the limit of %d bytes", maxBytes)));
      return;
    }
    responses.push_back(std::move(*resp));
  }
  if (responses.size() == 1) {
    WriteRPCResponseHTTP(w, std::move(responses.front()));  // as the array form writes one answer
  } else if (!responses.empty()) {
    WriteRPCResponseArrayHTTP(w, responses);
  }
}

// The answer to a URI call's outcome.
RPCResponse URIAnswered(const Env& env, const std::string& path, size_t args, CallOutcome out) {
  env.logger.Info("HTTPRestRPC", {"method", path, "args", static_cast<int64_t>(args), "returns",
                                  out.err ? out.err.Text() : std::string("ok")});
  if (out.err) return types::RPCInternalError(types::JSONRPCIntID(-1), out.err);
  return types::NewRPCSuccessResponseEncoded(types::JSONRPCIntID(-1), std::move(out.encoded), out.laid_out);
}

void URIHandler(const std::shared_ptr<const Env>& env_ptr, const RPCFunc& rf, ResponseWriter& w, HTTPRequest& r) {
  const Env& env = *env_ptr;
  if (rf.ws) {
    WriteRPCResponseHTTP(w, types::RPCMethodNotFoundError(types::JSONRPCIntID(-1)));
    return;
  }
  if (env.debug) env.logger.Debug("HTTP HANDLER", {"req", r.Method + " " + r.Target});
  types::Context ctx;
  ctx.HTTPReq = &r;
  std::vector<std::any> args;
  const size_t n = std::min(rf.arg_names.size(), rf.args.size());
  for (size_t i = 0; i < n; ++i) {
    std::string text = GetParam(r, rf.arg_names[i]);
    if (text.empty()) {
      args.push_back(rf.args[i].zero());
      continue;
    }
    auto v = NonJSONStringToArg(*env.cdc, rf.args[i], text);
    if (v.err) {
      WriteRPCResponseHTTP(
          w, types::RPCInvalidParamsError(
                 types::JSONRPCIntID(-1), errors::WrapPrefix("error converting http params to arguments", v.err)));
      return;
    }
    args.push_back(std::move(v.value));
  }
  if (CalledLater(env_ptr, rf, ctx, args, w, [env_ptr, path = r.Path, n = args.size()](CallOutcome out) {
        return URIAnswered(*env_ptr, path, n, std::move(out));
      })) {
    return;
  }
  WriteRPCResponseHTTP(w, URIAnswered(env, r.Path, args.size(), rf.call(ctx, args, *env.cdc, /*laid_out=*/true)));
}

}  // namespace

std::string GetParam(HTTPRequest& r, std::string_view name) {
  std::string v = FirstValue(r.RawQuery, name);
  if (!v.empty()) return v;
  if (r.Method == "POST" || r.Method == "PUT" || r.Method == "PATCH") {
    std::string ct = r.Header("Content-Type");
    if (ct.rfind("application/x-www-form-urlencoded", 0) == 0) {
      const auto& body = r.ReadBody();  // errors in the form are ignored
      if (!body.err) return FirstValue(body.value, name);
    }
  }
  return "";
}

void WriteListOfEndpoints(ResponseWriter& w, const HTTPRequest& r, const FuncMap& funcs) {
  std::vector<std::string> no_args, with_args;
  for (const auto& [name, rf] : funcs) (rf.arg_names.empty() ? no_args : with_args).push_back(name);
  // std::map iterates in byte order already.
  const std::string host = HTMLEscape(r.Host);
  std::string page = "<html><body><br>Available endpoints:<br>";
  for (const auto& name : no_args) {
    std::string link = "//" + host + "/" + HTMLEscape(name);
    page += format::Sprintf("<a href=\"%s\">%s</a></br>", link, link);
  }
  page += "<br>Endpoints that require arguments:<br>";
  for (const auto& name : with_args) {
    std::string link = "//" + host + "/" + HTMLEscape(name) + "?";
    const auto& names = funcs.at(name).arg_names;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) link += "&";
      link += HTMLEscape(names[i]) + "=_";
    }
    page += format::Sprintf("<a href=\"%s\">%s</a></br>", link, link);
  }
  page += "</body></html>";
  w.SetHeader("Content-Type", "text/html");
  w.WriteHeader(200);
  (void)w.Write(page);
}

void RegisterRPCFuncs(ServeMux& mux, const FuncMap& funcs, const amino::Codec& cdc, const log::Logger& logger,
                      const BatchLimits& limits) {
  auto env = std::make_shared<const Env>(Env{&funcs, &cdc, logger, limits, log::DebugEnabled(logger)});
  for (const auto& [name, rf] : funcs) {
    const RPCFunc* f = &rf;
    mux.Handle("/" + name, [env, f](ResponseWriter& w, HTTPRequest& r) { URIHandler(env, *f, w, r); });
  }
  mux.Handle("/", [env](ResponseWriter& w, HTTPRequest& r) {
    if (r.Path != "/") {
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(404);
      (void)w.Write("404 page not found\n");
      return;
    }
    JSONRPCHandler(env, w, r);
  });
}

}  // namespace zyx::vestragraph::rpc::lib::server
