/*
 * Matches request paths against registered templates and runs the handler of the first route that
 * fits. Compile turns a template into an RE2 pattern at registration, and Serve walks the routes
 * in order, using Match to fill the path variables. The routes live in a State shared between the
 * Router and the handlers from AsHandler. No lock guards that State, so registration has to be
 * finished before requests run on other threads.
 */
#include "framework/chain-app/client/router/router.h"

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "libs/encoding/url.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::sdk::client::router {

// The compiled template: an anchored RE2 pattern with one named group per
// variable.
struct Route::Matcher {
  std::unique_ptr<re2::RE2> re;
  std::vector<std::string> names;  // variable of group i+1
};

struct Router::State {
  // Held by pointer so that a Route& given out for chaining stays valid when the vector grows.
  std::vector<std::unique_ptr<Route>> routes;
  HandlerFunc not_found;
};

namespace {

[[noreturn]] void BadTemplate(std::string_view why, std::string_view tpl) {
  throw errors::Panic(errors::Error::New(format::Sprintf("mux: %s in %q", why, std::string(tpl))));
}

// Builds the pattern from left to right: literal text is quoted, a variable becomes a group.
// "/blocks/{height}" gives "^\/blocks\/(?P<v0>[^/]+)$". Groups are named by position, since a
// variable's name need not be a valid RE2 group name.
std::unique_ptr<Route::Matcher> Compile(std::string_view tpl, bool prefix) {
  auto m = std::make_unique<Route::Matcher>();
  std::string pattern = "^";
  size_t pos = 0;
  while (pos < tpl.size()) {
    const size_t open = tpl.find_first_of("{}", pos);
    if (open == std::string_view::npos) {
      pattern += re2::RE2::QuoteMeta(tpl.substr(pos));
      break;
    }
    if (tpl[open] == '}') BadTemplate("unbalanced braces", tpl);
    pattern += re2::RE2::QuoteMeta(tpl.substr(pos, open - pos));
    // The variable ends at the brace that balances this one.
    size_t close = open + 1;
    // Counts nested braces so that a repeat count stays in the pattern: in "{id:[0-9]{3}}" depth
    // goes 1, 2, 1, 0 and the last brace ends the variable.
    for (int depth = 1; close < tpl.size(); ++close) {
      if (tpl[close] == '{') ++depth;
      if (tpl[close] == '}' && --depth == 0) break;
    }
    if (close >= tpl.size()) BadTemplate("unbalanced braces", tpl);
    const std::string_view inner = tpl.substr(open + 1, close - open - 1);
    const size_t colon = inner.find(':');
    const std::string name(inner.substr(0, colon));
    const std::string var_pattern = colon == std::string_view::npos ? "[^/]+" : std::string(inner.substr(colon + 1));
    if (name.empty() || var_pattern.empty()) BadTemplate("missing name or pattern", tpl);
    if (std::find(m->names.begin(), m->names.end(), name) != m->names.end()) {
      BadTemplate(format::Sprintf("duplicated route variable %q", name), tpl);
    }
    pattern += "(?P<v" + std::to_string(m->names.size()) + ">" + var_pattern + ")";
    m->names.push_back(name);
    pos = close + 1;
  }
  // Without "$" a prefix route matches whatever follows the prefix.
  if (!prefix) pattern += "$";
  m->re = std::make_unique<re2::RE2>(pattern, re2::RE2::Quiet);
  if (!m->re->ok()) BadTemplate(format::Sprintf("bad pattern (%s)", m->re->error()), tpl);
  // A variable's own group would shift the later ones against names, and Match pairs group i with
  // names[i].
  if (m->re->NumberOfCapturingGroups() != static_cast<int>(m->names.size())) {
    BadTemplate("capturing groups in a variable pattern (use (?:...))", tpl);
  }
  return m;
}

// Fills `vars` and returns true when the path matches.
bool Match(const Route::Matcher& m, const std::string& path, std::map<std::string, std::string, std::less<>>& vars) {
  const size_t n = m.names.size();
  std::vector<re2::StringPiece> groups(n);
  std::vector<re2::RE2::Arg> args(n);
  std::vector<const re2::RE2::Arg*> arg_ptrs(n);
  for (size_t i = 0; i < n; ++i) {
    args[i] = &groups[i];
    arg_ptrs[i] = &args[i];
  }
  // Partial, because the anchors in the pattern decide how much has to match; on failure vars is
  // left as it was.
  if (!re2::RE2::PartialMatchN(path, *m.re, arg_ptrs.data(), static_cast<int>(n))) return false;
  vars.clear();
  // The pieces point into path, so the values are copied out of it.
  for (size_t i = 0; i < n; ++i) vars[m.names[i]] = std::string(groups[i].data(), groups[i].size());
  return true;
}

// For HEAD: the handler's headers and status go out, its body does not.
class HeadWriter : public ResponseWriter {
 public:
  explicit HeadWriter(ResponseWriter& w) : w_(w) {}
  std::vector<std::pair<std::string, std::string>>& Header() override { return w_.Header(); }
  void SetJSONContentType() override { w_.SetJSONContentType(); }
  void WriteHeader(int status) override { w_.WriteHeader(status); }
  errors::Error Write(std::string_view) override {
    // A body write without a status means 200, so the status still goes out while the text is
    // dropped.
    w_.WriteHeader(200);
    return {};
  }
  std::optional<Hijacked> Hijack() override { return w_.Hijack(); }

 private:
  ResponseWriter& w_;
};

}  // namespace

Route::Route(std::string tpl, bool prefix) : template_(std::move(tpl)), prefix_(prefix) {
  matcher_ = Compile(template_, prefix_);
}
// Defined here because Matcher is an incomplete type in the header.
Route::~Route() = default;

void Route::AddMethod(std::string_view m) { methods_.push_back(strings::ToUpperAscii(m)); }

Route& Route::Handler(HandlerFunc h) {
  handler_ = std::move(h);
  return *this;
}

Router::Router() : state_(std::make_shared<State>()) {}
Router::~Router() = default;

Route& Router::HandleFunc(std::string_view path_template, HandlerFunc h) {
  // Built before it joins the list, so a bad template throws and leaves the routes unchanged. The
  // constructor is private, which rules out make_unique.
  auto route = std::unique_ptr<Route>(new Route(std::string(path_template), false));
  route->Handler(std::move(h));
  state_->routes.push_back(std::move(route));
  return *state_->routes.back();
}

Route& Router::PathPrefix(std::string_view prefix) {
  // Serve skips this route until Handler gives it a handler.
  state_->routes.push_back(std::unique_ptr<Route>(new Route(std::string(prefix), true)));
  return *state_->routes.back();
}

void Router::SetNotFoundHandler(HandlerFunc h) { state_->not_found = std::move(h); }

void Router::ServeHTTP(ResponseWriter& w, HTTPRequest& r) const { Serve(*state_, w, r); }

server::Handler Router::AsHandler() const {
  return [state = state_](ResponseWriter& w, HTTPRequest& r) { Serve(*state, w, r); };
}

void Router::Serve(const State& state, ResponseWriter& w, HTTPRequest& r) {
  Request req(r);
  // Runs before the route search, so templates are matched against clean paths alone.
  const std::string clean = CleanPath(req.Path());
  if (clean != req.Path()) {
    std::string location = encoding::EscapeURLPath(clean);
    if (!r.RawQuery.empty()) location += "?" + r.RawQuery;
    w.SetHeader("Location", std::move(location));
    w.WriteHeader(301);
    return;
  }
  // A set sorts and merges the methods of the routes whose path matched, so GET and POST routes on
  // one path give "GET, POST".
  std::set<std::string> allowed;
  std::map<std::string, std::string, std::less<>> vars;
  for (const auto& route : state.routes) {
    if (!route->handler_ || !Match(*route->matcher_, req.Path(), vars)) continue;
    const auto& ms = route->methods_;
    if (!ms.empty() && std::find(ms.begin(), ms.end(), req.Method()) == ms.end()) {
      allowed.insert(ms.begin(), ms.end());
      // A later route may still take the method, so 405 is decided after the loop.
      continue;
    }
    req.SetVars(std::move(vars));
    if (req.Method() == "HEAD") {
      HeadWriter head(w);
      route->handler_(head, req);
    } else {
      route->handler_(w, req);
    }
    return;
  }
  if (!allowed.empty()) {
    std::string allow;
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    w.SetHeader("Allow", std::move(allow));
    Error(w, "405 method not allowed", 405);
    return;
  }
  if (state.not_found) {
    state.not_found(w, req);
    return;
  }
  NotFound(w);
}

HandlerFunc StripPrefix(std::string prefix, HandlerFunc h) {
  return [prefix = std::move(prefix), h = std::move(h)](ResponseWriter& w, Request& r) {
    if (r.Path().compare(0, prefix.size(), prefix) != 0) {
      NotFound(w);
      return;
    }
    // A copy, because SetPath overwrites the string that Path() refers to; it is put back once h
    // returns.
    const std::string full = r.Path();
    r.SetPath(full.substr(prefix.size()));
    h(w, r);
    r.SetPath(full);
  };
}

void Error(ResponseWriter& w, std::string_view text, int status) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

void NotFound(ResponseWriter& w) { Error(w, "404 page not found", 404); }

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  const bool trailing = p.back() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view seg = p.substr(pos, slash - pos);
    if (seg == "..") {
      // At the root ".." has nothing to drop: "/a/../../b" becomes "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const auto& seg : parts) {
    out += '/';
    out += seg;
  }
  // Nothing left, as for "/..", is still the root.
  if (out.empty()) return "/";
  if (trailing) out += '/';
  return out;
}

}  // namespace zyx::sdk::client::router
