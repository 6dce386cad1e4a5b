// The Ethereum websocket endpoint of `rest-server` (--wsaddr): it answers
// `eth_subscribe` ("newHeads", "logs") and `eth_unsubscribe` itself, pushes
// "eth_subscription" notifications for new block headers and matching logs,
// and forwards every other message by HTTP POST to the gateway's own
// JSON-RPC endpoint (the setting "laddr", or where the assembly says it
// listens), writing the answer back.
//
//   auto ws = websockets::NewWebsocketsServer(ctx, cli::Config().GetString("wsaddr"), node_ws_client);
//   ws->Start();        // listens, then serves on a thread of its own
//
// The events come from an event system of this server's own over the
// given node websocket client. Wire: every message one JSON value and a
// line feed; answers {"jsonrpc","result","id"} echo the request's "id" as
// sent; error answers are {"jsonrpc","error":{"code":-32600,"message"},
// "id":null}; forwarded answers are the endpoint's JSON with object
// members sorted and number texts kept. Limits: 10 s for the upgrade
// request, 10 s per write, messages up to 1 MiB (a longer one closes the
// connection with 1009). An upgrade with an Origin of another host is
// refused (403).
//
// A connection's messages are handled one at a time on its HTTP thread,
// forwarding included; each subscription has a notifier thread. When a
// connection ends, its subscriptions end with it (their node-event
// subscriptions too); any connection may end any subscription by its id.
// Lock order: the subscription table's lock before a connection's writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "framework/chain-app/client/context/context.h"

namespace zyx::chain::gateway::ethereum::rpc::websockets {

class WebsocketsServer {
 public:
  virtual ~WebsocketsServer() = default;
  // Listens on the websocket address and serves on a thread of its own;
  // returns at once. A listen failure is logged ("failed to start HTTP
  // server for WS") and leaves the server without a listener.
  virtual void Start() = 0;
  // The address it listens on ("127.0.0.1:8546"); empty before Start or
  // when listening failed.
  virtual std::string Addr() const = 0;
  // Closes the listener and every connection, ends every subscription and
  // waits for the serving and notifier threads.
  virtual void Stop() = 0;

  // Live subscriptions (over all connections) and notifier threads.
  struct Counts {
    size_t subscriptions = 0;
    size_t notifiers = 0;
  };
  virtual Counts Live() const = 0;
  // Waits until no subscription and no notifier is left; false at the
  // time limit.
  virtual bool WaitIdle(std::chrono::nanoseconds limit) const = 0;
};

// The JSON-RPC endpoint is read from the setting "laddr" now; nothing is
// opened before Start.
std::shared_ptr<WebsocketsServer> NewWebsocketsServer(sdk::client::context::CLIContext ctx, std::string ws_addr,
                                                      std::shared_ptr<vestragraph::rpc::lib::client::WSClient> client);
// The same with the endpoint's address asked at each forward, for an
// endpoint whose address is known only once it listens (a port of 0).
std::shared_ptr<WebsocketsServer> NewWebsocketsServer(sdk::client::context::CLIContext ctx, std::string ws_addr,
                                                      std::shared_ptr<vestragraph::rpc::lib::client::WSClient> client,
                                                      std::function<std::string()> rpc_addr);

// Drops a leading "tcp://" (on a text longer than 5), else a leading
// "http://" (on a text longer than 6).
std::string TrimedAddr(std::string_view addr);

}  // namespace zyx::chain::gateway::ethereum::rpc::websockets
