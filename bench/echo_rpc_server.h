// Our JSON-RPC server with the one method "echo" (its integer back) on
// 127.0.0.1 (a free port unless given), for the server benchmarks. `extra`
// adds routes before serving starts; the serving thread is pinned as
// bench/http_load.h pins servers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bench/http_load.h"
#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

namespace zyx::bench {

struct EchoRPCServer {
  vestragraph::rpc::lib::server::FuncMap funcs;
  amino::Codec cdc;
  vestragraph::rpc::lib::server::ServeMux mux;
  std::unique_ptr<vestragraph::rpc::lib::server::Listener> listener;

  explicit EchoRPCServer(const std::function<void(EchoRPCServer&)>& extra = nullptr, int port = 0) {
    namespace server = vestragraph::rpc::lib::server;
    funcs.emplace("echo", server::NewRPCFunc(&Echo, "v"));
    server::RegisterRPCFuncs(mux, funcs, cdc, log::Logger());
    if (extra) extra(*this);
    listener = errors::Must(server::Listen("tcp://127.0.0.1:" + std::to_string(port), server::DefaultConfig()));
    std::thread([this] {
      PinServer();
      (void)server::StartHTTPServer(*listener, mux.AsHandler(), log::Logger(), server::DefaultConfig());
    }).detach();  // serves for the whole run
  }

  static errors::Result<int64_t> Echo(const vestragraph::rpc::lib::types::Context&, int64_t v) { return v; }
};

}  // namespace zyx::bench
