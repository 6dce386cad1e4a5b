#include <algorithm>

#include "core/consensus/vestragraph/node/rpc_servers.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/pubsub/pubsub.h"
#include "libs/strings/ascii.h"
#include "libs/sync/context.h"

namespace zyx::vestragraph::node {

namespace server = rpc::lib::server;

namespace {

bool containsFold(const std::vector<std::string>& list, std::string_view v) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return strings::EqualFoldAscii(s, v); });
}

// The header names of a request list ("content-type, x-a"), trimmed.
std::vector<std::string> headerList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t at = list.find(',', start);
    if (at == std::string_view::npos) at = list.size();
    std::string_view piece = list.substr(start, at - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    start = at + 1;
  }
  return out;
}

}  // namespace

server::Handler WithCORS(server::Handler next, const config::RPCConfig& rpc) {
  struct Allowed {
    std::vector<std::string> origins, methods, headers;
    bool anyOrigin;
  };
  auto a = std::make_shared<Allowed>(Allowed{rpc.CORSAllowedOrigins, rpc.CORSAllowedMethods, rpc.CORSAllowedHeaders,
                                             std::find(rpc.CORSAllowedOrigins.begin(), rpc.CORSAllowedOrigins.end(),
                                                       "*") != rpc.CORSAllowedOrigins.end()});
  // The simple headers a browser may always send.
  for (const char* h : {"Origin", "Accept", "Content-Type"}) {
    if (!containsFold(a->headers, h)) a->headers.push_back(h);
  }
  return [a, next = std::move(next)](server::ResponseWriter& w, rpc::lib::types::HTTPRequest& r) {
    const std::string origin = r.Header("Origin");
    const bool originOK = !origin.empty() && (a->anyOrigin || containsFold(a->origins, origin));
    w.Header().emplace_back("Vary", "Origin");
    const std::string reqMethod = r.Header("Access-Control-Request-Method");
    if (r.Method == "OPTIONS" && !reqMethod.empty()) {
      const auto reqHeaders = headerList(r.Header("Access-Control-Request-Headers"));
      const bool ok = originOK && containsFold(a->methods, reqMethod) &&
                      std::all_of(reqHeaders.begin(), reqHeaders.end(),
                                  [&](const std::string& h) { return containsFold(a->headers, h); });
      if (ok) {
        w.SetHeader("Access-Control-Allow-Origin", a->anyOrigin ? "*" : origin);
        w.SetHeader("Access-Control-Allow-Methods", strings::ToUpperAscii(reqMethod));
        std::string joined;
        for (const auto& h : reqHeaders) joined += (joined.empty() ? "" : ", ") + h;
        if (!joined.empty()) w.SetHeader("Access-Control-Allow-Headers", joined);
      }
      w.WriteHeader(204);
      return;
    }
    if (originOK && containsFold(a->methods, r.Method)) {
      w.SetHeader("Access-Control-Allow-Origin", a->anyOrigin ? "*" : origin);
    }
    next(w, r);
  };
}

void unsubscribeAll(const std::weak_ptr<types::EventBus>& bus, const log::Logger& wsLogger, const std::string& remote) {
  auto b = bus.lock();
  if (!b) return;
  auto err = b->UnsubscribeAll(sync::Context::Background(), remote);
  if (err && !err.Is(pubsub::ErrSubscriptionNotFound())) {
    wsLogger.Error("Failed to unsubscribe addr from events", {"addr", remote, "err", err});
  }
}

// The route environment and table come with the node's RPC routes; until
// they are part of the build the servers answer with an empty table.
void Node::configureRPC() {}

errors::Error Node::startGRPC(const std::string& addr, int maxOpenConnections) {
  static_cast<void>(maxOpenConnections);
  return errors::Error::New("grpc_laddr " + addr + " is set, but this node has no gRPC broadcast service");
}

}  // namespace zyx::vestragraph::node
