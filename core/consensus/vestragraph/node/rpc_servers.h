// The node's servers while it runs: one JSON-RPC server per listen address
// (its own router and websocket manager, one route table and route codec
// for all), the gRPC broadcast server and the metrics server. Private to the
// node package.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/grpc/server/server.h"
#include "core/consensus/vestragraph/node/node.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"
#include "libs/amino/codec.h"
#include "libs/sync/thread_name.h"

namespace zyx::abci::grpc {
class Listener;
}
namespace zyx::vestragraph::rpc::core {
struct Environment;
}
namespace zyx::vestragraph::rpc::grpc {
class BroadcastAPIServer;
}

namespace zyx::vestragraph::node {

// A listener with the task that serves it.
struct ServedListener {
  std::unique_ptr<rpc::lib::server::Listener> listener;
  std::thread task;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);

  void Serve(std::function<errors::Error()> run) {
    task = std::thread([run = std::move(run)] {
      sync::NameThread("zyx-http-accept");
      static_cast<void>(run());
    });
  }
  std::string Addr() const { return listener ? listener->Addr() : std::string(); }
  void Close() {
    closed->store(true);
    if (listener) listener->Close();
  }
  void Join() {
    if (task.joinable()) task.join();
  }
  ~ServedListener() {
    Close();
    Join();
  }
};

struct RPCServer : ServedListener {
  rpc::lib::server::ServeMux mux;
  std::shared_ptr<rpc::lib::server::WebsocketManager> ws;
};

struct Node::MetricsServer : ServedListener {};

// The gRPC broadcast service on its listener.
struct GRPCServer {
  std::unique_ptr<abci::grpc::Listener> listener;
  std::unique_ptr<rpc::grpc::BroadcastAPIServer> api;
  std::thread task;
  std::string Addr() const;
  void Close();
  void Join();
  ~GRPCServer();
};

struct Node::RPCState {
  amino::Codec codec;
  rpc::lib::server::FuncMap routes;
  std::shared_ptr<rpc::core::Environment> env;      // what the route handlers read
  std::vector<std::unique_ptr<RPCServer>> servers;  // JSON-RPC, in address order
  std::unique_ptr<GRPCServer> grpc;
  ~RPCState();
};

// The HTTP settings of one start: 10 s to read; 10 s to write, or the
// commit time-out plus 1 s when that is not shorter; the size limits and the
// connection cap of the [rpc] section.
rpc::lib::server::Config rpcServerConfig(const config::RPCConfig& rpc);

// Cross-origin answers for the configured origins, methods and headers.
rpc::lib::server::Handler WithCORS(rpc::lib::server::Handler next, const config::RPCConfig& rpc);

// Drops every subscription of a websocket client that left; only a failure
// other than "subscription not found" is logged.
void unsubscribeAll(const std::weak_ptr<types::EventBus>& bus, const log::Logger& wsLogger, const std::string& remote);

}  // namespace zyx::vestragraph::node
