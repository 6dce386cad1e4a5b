// The node's websocket JSON-RPC client as the REST server opens it.
#pragma once

#include <memory>
#include <string_view>

#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "libs/log/logger.h"

namespace zyx::chain::utils {

// A started client (256 reconnect attempts, 120 s read and write waits,
// 50 s pings), or null when it cannot be made. A node that cannot be
// reached yet is logged and redialled with the client's back-off.
std::shared_ptr<vestragraph::rpc::lib::client::WSClient> ConnectCvWS(
    std::string_view address, std::string_view endpoint, const log::Logger& logger);

}  // namespace zyx::chain::utils
