// The REST server's HTTP router: a small layer over the project's HTTP
// server (rpc/lib/server) that matches paths with variables, methods and
// path prefixes, hands handlers their path variables, query string and form,
// and answers what matches nothing the way HTTP clients expect.
//
//   Router r;
//   r.HandleFunc("/blocks/{height}", [](ResponseWriter& w, Request& req) {
//     std::string h = req.Var("height");          // path variable by name
//     std::string page = req.FormValue("page");   // body form first, then URL query
//   }).Methods("GET");
//   r.PathPrefix("/swagger-ui/").Handler(StripPrefix("/swagger-ui/", files));
//
//   auto ln = server::Listen("tcp://127.0.0.1:0", server::DefaultConfig());
//   std::thread t([&] { server::StartHTTPServer(*ln.value, r.AsHandler(), logger, cfg); });
//
// The router names the server's writer and handler types only; a source
// that writes an answer or starts a server includes
// rpc/lib/server/http_server.h.
//
// Routes are tried in the order they were registered; the first whose path
// and method match serves the request. A path that matches only with other
// methods answers 405 with an "Allow" header; a path that matches nothing
// answers 404 "404 page not found". A path that is not in its clean form
// ("//", "/./", "/../") is redirected (301) to the clean one.
//
// Templates: "/a/{name}" matches one non-empty segment ([^/]+) as `name`;
// "{name:pattern}" uses the RE2 pattern instead. Bad templates are set-up
// faults (errors::Panic at registration). Register every route before serving;
// serving itself only reads and may run on many threads at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_handler.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::client::router {

namespace server = vestragraph::rpc::lib::server;
using ResponseWriter = server::ResponseWriter;
using HTTPRequest = vestragraph::rpc::lib::types::HTTPRequest;

// Query and form parameters: every value of a key in the order given.
using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// The first value of the key, or "" when the key is absent.
std::string FirstValue(const Values& values, std::string_view key);

// Decodes a query component: "+" is a blank, "%XX" a byte. A malformed escape
// fails with `invalid URL escape "%zz"` (the escape as far as it goes).
errors::Result<std::string> QueryUnescape(std::string_view s);
// Encodes a query component (blank as "+").
std::string QueryEscape(std::string_view s);
// Parses "a=1&b=2". The value holds every pair that parsed; err is the first
// failure (a bad escape, or a ";" separator, which is refused).
errors::Result<Values> ParseQuery(std::string_view query);

// A request as a handler sees it: the server's request plus the path
// variables of the matched route and the parsed query and form.
class Request {
 public:
  explicit Request(HTTPRequest& http);

  HTTPRequest& Http() const { return *http_; }
  const std::string& Method() const { return http_->Method; }
  // The decoded path (after StripPrefix: what is left of it).
  const std::string& Path() const { return path_; }
  void SetPath(std::string path) { path_ = std::move(path); }
  const std::string& RawQuery() const { return http_->RawQuery; }
  std::string Header(std::string_view name) const { return http_->Header(name); }
  // The whole body (read once; limited by the server's body cap).
  errors::Result<std::string> ReadBody() { return http_->ReadBody(); }

  // Path variables of the matched route, by name.
  const std::map<std::string, std::string, std::less<>>& Vars() const { return vars_; }
  // One path variable, or "" when the route has none of that name.
  std::string Var(std::string_view name) const;
  void SetVars(std::map<std::string, std::string, std::less<>> vars) { vars_ = std::move(vars); }

  // The URL query, parsed on first use (every pair that parses).
  const Values& Query() const;

  // Parses the form once: the parameters of a form-encoded or multipart body
  // of a POST, PUT or PATCH request, then those of the URL query. Returns
  // the first parse error; whatever could be parsed is kept either way.
  errors::Error ParseForm();
  bool FormParsed() const { return form_parsed_; }
  // The parsed form (body parameters first); empty until ParseForm.
  const Values& Form() const { return form_; }
  // The body parameters alone; empty until ParseForm.
  const Values& PostForm() const { return post_form_; }
  // The first value of the key in the form, parsing the form first if need
  // be (parse errors are ignored); "" when absent.
  std::string FormValue(std::string_view key);

 private:
  HTTPRequest* http_;
  std::string path_;
  std::map<std::string, std::string, std::less<>> vars_;
  mutable std::optional<Values> query_;
  bool form_parsed_ = false;
  errors::Error form_err_;
  Values form_;
  Values post_form_;
};

using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;

class Router;

// One registered route; the methods narrow it (none: every method).
class Route {
 public:
  struct Matcher;
  ~Route();
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;

  template <class... M>
  Route& Methods(M&&... methods) {
    (AddMethod(std::string_view(methods)), ...);
    return *this;
  }
  Route& Handler(HandlerFunc h);

  const std::string& Template() const { return template_; }
  const std::vector<std::string>& MethodList() const { return methods_; }

 private:
  friend class Router;
  Route(std::string tpl, bool prefix);
  void AddMethod(std::string_view m);

  std::string template_;
  bool prefix_;
  std::unique_ptr<Matcher> matcher_;
  std::vector<std::string> methods_;
  HandlerFunc handler_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A route for the path template served by `h`; chain `.Methods(...)`.
  Route& HandleFunc(std::string_view path_template, HandlerFunc h);
  // A route for every path that starts with the prefix; chain `.Handler(h)`.
  Route& PathPrefix(std::string_view prefix);
  // Replaces the answer for paths that match no route.
  void SetNotFoundHandler(HandlerFunc h);

  void ServeHTTP(ResponseWriter& w, HTTPRequest& r) const;
  // A server handler that keeps the router's routes alive.
  server::Handler AsHandler() const;

  struct State;

 private:
  static void Serve(const State& state, ResponseWriter& w, HTTPRequest& r);
  std::shared_ptr<State> state_;
};

// Serves `h` with the prefix removed from the request path; a path without
// the prefix answers 404.
HandlerFunc StripPrefix(std::string prefix, HandlerFunc h);

// The permissive CORS filter of `--unsafe-cors`: every origin ("*"), the
// methods GET, POST and HEAD, the request headers Origin, Accept,
// Content-Type and X-Requested-With, no credentials, no max-age. A preflight
// (OPTIONS with Access-Control-Request-Method) is answered 204 here and never
// reaches `next`.
server::Handler CORS(server::Handler next);

// The plain-text error answer: Content-Type "text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", the status and the text with a line feed.
void Error(ResponseWriter& w, std::string_view text, int status);
// 404 "404 page not found".
void NotFound(ResponseWriter& w);

// The path in its clean form: one leading slash, no "." or ".." segments,
// no doubled slashes, a final slash kept.
std::string CleanPath(std::string_view path);

}  // namespace zyx::sdk::client::router
