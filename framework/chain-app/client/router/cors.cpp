/*
 * Wraps a handler so that browsers may call it from other origins. A preflight is answered here
 * with 204 and never reaches the wrapped handler; other requests get their CORS headers first and
 * are then passed on. A refusal only leaves out the Access-Control-Allow headers: it changes no
 * status and stops no request, since the browser does the enforcing.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/client/router/router.h"
#include "libs/strings/ascii.h"

namespace zyx::sdk::client::router {

namespace {

const std::vector<std::string>& AllowedMethods() {
  static const std::vector<std::string> kMethods = {"GET", "POST", "HEAD"};
  return kMethods;
}

const std::vector<std::string>& AllowedHeaders() {
  // Spelled exactly as ParseHeaderList writes names, because HeadersAllowed compares
  // case-sensitively.
  static const std::vector<std::string> kHeaders = {"Origin", "Accept", "Content-Type", "X-Requested-With"};
  return kHeaders;
}

// The requested header names in canonical form ("content-type" ->
// "Content-Type"), split at commas and blanks; other bytes are dropped.
std::vector<std::string> ParseHeaderList(std::string_view list) {
  std::vector<std::string> out;
  std::string h;
  bool upper = true;
  for (size_t i = 0; i < list.size(); ++i) {
    const char b = list[i];
    if (b >= 'a' && b <= 'z') {
      h += upper ? static_cast<char>(b - 'a' + 'A') : b;
    } else if (b >= 'A' && b <= 'Z') {
      h += upper ? b : static_cast<char>(b - 'A' + 'a');
    } else if (b == '-' || b == '_' || b == '.' || (b >= '0' && b <= '9')) {
      h += b;
    }
    // The byte was already added above, so the last one can close its name here. In "accept,
    // origin" the comma stores "Accept", the blank finds h empty and adds nothing, and the final
    // "n" stores "Origin".
    if (b == ' ' || b == ',' || i + 1 == list.size()) {
      if (!h.empty()) out.push_back(std::move(h));
      // A moved-from string has no specified content, so it is cleared before reuse.
      h.clear();
      upper = true;
    } else {
      // Only a dash capitalises the next letter: "x-requested-with" becomes "X-Requested-With",
      // but "x_y" becomes "X_y".
      upper = b == '-';
    }
  }
  return out;
}

bool MethodAllowed(const std::string& method) {
  const std::string m = strings::ToUpperAscii(method);
  if (m == "OPTIONS") return true;  // a preflight's own method
  const auto& ms = AllowedMethods();
  return std::find(ms.begin(), ms.end(), m) != ms.end();
}

bool HeadersAllowed(const std::vector<std::string>& requested) {
  const auto& hs = AllowedHeaders();
  // True for an empty list, so a preflight that names no headers passes.
  return std::all_of(requested.begin(), requested.end(),
                     [&hs](const std::string& h) { return std::find(hs.begin(), hs.end(), h) != hs.end(); });
}

void AddHeader(ResponseWriter& w, std::string name, std::string value) {
  w.Header().emplace_back(std::move(name), std::move(value));
}

void Preflight(ResponseWriter& w, const HTTPRequest& r) {
  // The Vary lines come before the checks so that caches tell refusals apart by these headers as
  // well.
  AddHeader(w, "Vary", "Origin");
  AddHeader(w, "Vary", "Access-Control-Request-Method");
  AddHeader(w, "Vary", "Access-Control-Request-Headers");
  if (r.Header("Origin").empty()) return;
  const std::string method = r.Header("Access-Control-Request-Method");
  if (!MethodAllowed(method)) return;
  const auto headers = ParseHeaderList(r.Header("Access-Control-Request-Headers"));
  if (!HeadersAllowed(headers)) return;
  w.SetHeader("Access-Control-Allow-Origin", "*");
  // Names just the method asked for, not the whole list.
  w.SetHeader("Access-Control-Allow-Methods", strings::ToUpperAscii(method));
  if (!headers.empty()) {
    std::string joined;
    for (const auto& h : headers) joined += (joined.empty() ? "" : ", ") + h;
    w.SetHeader("Access-Control-Allow-Headers", std::move(joined));
  }
}

void ActualRequest(ResponseWriter& w, const HTTPRequest& r) {
  // An OPTIONS request that isn't a preflight goes on to the wrapped handler without CORS headers.
  if (r.Method == "OPTIONS") return;
  AddHeader(w, "Vary", "Origin");
  if (r.Header("Origin").empty()) return;
  if (!MethodAllowed(r.Method)) return;
  w.SetHeader("Access-Control-Allow-Origin", "*");
}

}  // namespace

server::Handler CORS(server::Handler next) {
  return [next = std::move(next)](ResponseWriter& w, HTTPRequest& r) {
    // Only the Access-Control-Request-Method header marks an OPTIONS request as a preflight.
    if (r.Method == "OPTIONS" && !r.Header("Access-Control-Request-Method").empty()) {
      Preflight(w, r);
      w.WriteHeader(204);
      return;
    }
    // Must precede next, which may send the headers along with its answer.
    ActualRequest(w, r);
    next(w, r);
  };
}

}  // namespace zyx::sdk::client::router
