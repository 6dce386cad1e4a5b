// The server side of the websocket opening handshake, as the websocket
// library answers it: the checks of the upgrade request, the refusals
// (status text as the body) and the 101 answer on the taken-over
// connection. Origin rule: no Origin header, or an Origin whose host (with
// any port) is the request's Host, compared without regard to case.
//
//   auto conn = UpgradeWebsocket(w, r, deadline);   // Result<unique_ptr<websocket::Conn>>
//   if (conn.err) { logger.Debug("websocket upgrade failed", {"error", conn.err}); return; }
#pragma once

#include <memory>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::lib::server {

// A refused request has been answered (400, 403, 405 or 500) when this
// returns the reason; a failed write of the 101 answer is returned too.
errors::Result<std::unique_ptr<websocket::Conn>> UpgradeWebsocket(ResponseWriter& w, types::HTTPRequest& r,
                                                                  websocket::Clock::time_point write_deadline);

}  // namespace zyx::vestragraph::rpc::lib::server
