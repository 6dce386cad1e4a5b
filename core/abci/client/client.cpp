/*
 * Picks the remote client for a transport name and passes the address and mustConnect on
 * unchanged; a name that matches neither transport comes back as an error with no client.
 */
#include "core/abci/client/client.h"

#include "core/abci/client/grpc_client.h"
#include "core/abci/client/socket_client.h"
#include "libs/format/format.h"

namespace zyx::abci::client {

errors::Error ErrUnknownTransport(const std::string& transport) {
  return format::Errorf("unknown abci transport %s", transport);
}

errors::Result<ClientPtr> NewClient(const std::string& addr, const std::string& transport, bool mustConnect) {
  if (transport == "socket") return NewSocketClient(addr, mustConnect);
  if (transport == "grpc") return NewGRPCClient(addr, mustConnect);
  return ErrUnknownTransport(transport);
}

}  // namespace zyx::abci::client
