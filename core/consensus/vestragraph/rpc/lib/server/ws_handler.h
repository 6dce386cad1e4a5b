// JSON-RPC over websocket connections with the same function table as the
// HTTP routes; websocket-only functions are callable here. A function gets
// the connection in its context (`ctx.WSConn`) and may keep it to push
// further responses from threads of its own:
//
//   WebsocketManager wm(routes, cdc, {OnDisconnect([](const std::string& remote) { ... }), ReadLimit(1 << 20)});
//   wm.SetLogger(logger);
//   mux.Handle("/websocket", wm.AsHandler());
//
// Each connection runs its write loop on the HTTP handler's thread and its
// read loop on a thread of its own; responses reach the socket through one
// queue of 1000, so frames are never written concurrently. The server pings
// every 27 s, drops a peer silent (not even a pong) for 30 s and allows 10 s
// per write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"
#include "libs/amino/amino.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::rpc::lib::server {

// What options set on a new connection before it starts.
struct WSConnSettings {
  std::function<void(const std::string& remote_addr)> on_disconnect;
  int64_t read_limit = 0;  // 0: no limit
};
using WSConnOption = std::function<void(WSConnSettings&)>;

// Called once when the connection stops, with the peer's address.
WSConnOption OnDisconnect(std::function<void(const std::string& remote_addr)> cb);
// Largest message accepted; a longer one ends the connection.
WSConnOption ReadLimit(int64_t bytes);

// The connection's fixed timings (no option changes them; tests shorten
// them through WebsocketManager::SetTimingsForTesting).
struct WSTimings {
  std::chrono::nanoseconds write_wait = std::chrono::seconds(10);
  std::chrono::nanoseconds read_wait = std::chrono::seconds(30);
  std::chrono::nanoseconds ping_period = std::chrono::seconds(27);
};

class WebsocketManager {
 public:
  // The table and codec must outlive the manager and its connections.
  WebsocketManager(const FuncMap& funcs, const amino::Codec& cdc, std::vector<WSConnOption> options = {});

  void SetLogger(log::Logger logger) { logger_ = std::move(logger); }
  // Test seam: the timings of connections made afterwards.
  void SetTimingsForTesting(WSTimings t) { timings_ = t; }

  // Serves one websocket from upgrade to close; returns only then. An
  // upgrade whose Origin names another host than Host is refused with 403.
  void WebsocketHandler(ResponseWriter& w, types::HTTPRequest& r) const;
  // The manager must outlive the handler.
  Handler AsHandler() const;

 private:
  const FuncMap* funcs_;
  const amino::Codec* cdc_;
  log::Logger logger_;
  std::vector<WSConnOption> options_;
  WSTimings timings_;
};

std::shared_ptr<WebsocketManager> NewWebsocketManager(const FuncMap& funcs, const amino::Codec& cdc,
                                                      std::vector<WSConnOption> options = {});

}  // namespace zyx::vestragraph::rpc::lib::server
