/*
 * The constructor registers the routes, obtains the listener and only then starts the detached
 * thread that serves on it. That thread keeps reading mux and listener through this object, so the
 * object must stay alive and in place for as long as the thread serves.
 */
#include "bench/support/echo_rpc_server.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "bench/support/http_load.h"
#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::bench {

namespace {

errors::Result<int64_t> Echo(const vestragraph::rpc::lib::types::Context&, int64_t v) { return v; }

}  // namespace

EchoRPCServer::EchoRPCServer(const std::function<void(EchoRPCServer&)>& extra, int port) {
  namespace server = vestragraph::rpc::lib::server;
  funcs.emplace("echo", server::NewRPCFunc(&Echo, "v"));
  server::RegisterRPCFuncs(mux, funcs, cdc, log::Logger());
  // Runs after "echo" is registered and before the thread exists, so it can change mux without
  // racing the server.
  if (extra) extra(*this);
  listener = errors::Must(server::Listen("tcp://127.0.0.1:" + std::to_string(port), server::DefaultConfig()));
  std::thread([this] {
    PinServer();
    (void)server::StartHTTPServer(*listener, mux.AsHandler(), log::Logger(), server::DefaultConfig());
  }).detach();  // serves for the whole run
}

}  // namespace zyx::bench
