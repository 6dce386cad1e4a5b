// Our JSON-RPC server with the one method "echo" (its integer back) on
// 127.0.0.1 (a free port unless given), for the server benchmarks. `extra`
// adds routes before serving starts; the serving thread is pinned as
// bench/support/http_load.h pins servers. It serves for the whole run.
#pragma once

#include <functional>
#include <memory>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"
#include "libs/amino/codec.h"

namespace zyx::bench {

struct EchoRPCServer {
  vestragraph::rpc::lib::server::FuncMap funcs;
  amino::Codec cdc;
  vestragraph::rpc::lib::server::ServeMux mux;
  std::unique_ptr<vestragraph::rpc::lib::server::Listener> listener;

  explicit EchoRPCServer(const std::function<void(EchoRPCServer&)>& extra = nullptr, int port = 0);
};

}  // namespace zyx::bench
