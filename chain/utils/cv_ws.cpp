/*
 * Opens a websocket client that keeps redialling its node, and logs its reconnects and failures.
 * Failure to create the client gives null, but failure to start it still returns the client, so
 * callers must check for null and cannot take a result as connected.
 */
#include "chain/utils/cv_ws.h"

#include <chrono>
#include <string>

namespace zyx::chain::utils {

namespace rpcclient = vestragraph::rpc::lib::client;

std::shared_ptr<rpcclient::WSClient> ConnectCvWS(std::string_view address, std::string_view endpoint,
                                                 const log::Logger& logger) {
  // An owned copy, because the reconnect callback outlives this call and the views may not.
  const std::string where = std::string(address) + std::string(endpoint);
  auto client = rpcclient::NewWSClient(
      address, endpoint,
      {rpcclient::MaxReconnectAttempts(256), rpcclient::ReadWait(std::chrono::seconds(120)),
       rpcclient::WriteWait(std::chrono::seconds(120)), rpcclient::PingPeriod(std::chrono::seconds(50)),
       rpcclient::OnReconnect([logger, where] {
         logger.Debug("JSON RPC reconnects to Tessaron Node WS", {"address", where});
       })});
  if (client.err) {
    logger.Error("Tessaron Node WS client could not be created", {"address", where, "error", client.err});
    return nullptr;
  }
  // A node that is down now is retried as after any later breakdown.
  if (auto err = client.value->OnStartRetrying()) {
    logger.Error("Tessaron Node WS client could not start", {"address", where, "error", err});
  }
  return client.value;
}

}  // namespace zyx::chain::utils
