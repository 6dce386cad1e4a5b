// The REST server of `rest-server`: one router, one client context built at
// start (every route handler copies it), the routes the caller registers,
// the API documentation under "/swagger-ui/" (mounted last), an optional
// permissive CORS filter, and a signal trap that closes the listener and
// ends the process with 130 on SIGINT, 143 on SIGTERM.
//
//   auto cmd = lcd::ServeCommand(cdc, [](lcd::RestServer& rs) -> errors::Error {
//     rpc::RegisterRPCRoutes(rs.CliCtx, rs.Mux);
//     return {};
//   });
//   root->AddCommand(cmd);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::sdk::client::lcd {

// Where the API documentation is served.
inline constexpr char kSwaggerPrefix[] = "/swagger-ui/";

class RestServer {
 public:
  // A server over `ctx` logging with `logger`; NewRestServer builds the
  // usual one from the registry.
  RestServer(context::CLIContext ctx, log::Logger logger);
  RestServer(const RestServer&) = delete;
  RestServer& operator=(const RestServer&) = delete;

  router::Router Mux;
  context::CLIContext CliCtx;

  // Mounts the embedded API documentation (the zip tree's namespace
  // "default") under "/swagger-ui/"; an archive that cannot be opened is
  // fatal (errors::Panic). Call after the application's routes.
  void MountSwaggerUI();

  // Installs the signal trap, listens on `listen_addr` ("tcp://host:port" or
  // "unix:///path"), logs "Starting application REST service (chain-id:
  // %q)..." and serves until the listener fails or is closed; returns that
  // error (a bad address or a failed listen at once). `max_open` 0 means no
  // connection cap, a timeout of 0 seconds no timeout.
  errors::Error Start(const std::string& listen_addr, unsigned max_open, unsigned read_timeout_secs,
                      unsigned write_timeout_secs, bool cors);

  // Closes the listener (the trap's cleanup); Start then returns.
  void Close();
  // The listening address once Start listens ("127.0.0.1:1317"), else "".
  std::string ListenAddr() const;
  // ListenAddr as a function, for parts built before the server listens
  // (a port of 0 is known only then); it stays safe to call after the
  // server is gone.
  std::function<std::string()> ListenAddrSource() const;

  const log::Logger& Logger() const { return log_; }

 private:
  // Shared with the signal trap's cleanup, which may outlive the server.
  struct ListenerSlot {
    std::mutex mu;
    std::unique_ptr<vestragraph::rpc::lib::server::Listener> listener;
    // Set by the signal trap before it closes the listener: serving then
    // ends because the process is ending with the signal's exit code.
    bool trapped = false;
  };

  log::Logger log_;
  std::shared_ptr<ListenerSlot> slot_ = std::make_shared<ListenerSlot>();
};

// A server with a new router, the client context from the registry
// (NewCLIContext) with `cdc` as its codec, and the default line logger over
// standard output (serialised writes) with module=rest-server.
std::unique_ptr<RestServer> NewRestServer(context::CodecPtr cdc);

// Registers the application's routes on the server's router. An error ends
// the command before it listens.
using RegisterRoutesFn = std::function<errors::Error(RestServer&)>;

// "rest-server" with the query and REST flag sets. Its action: NewRestServer,
// `register_routes` (its error is the command's), MountSwaggerUI, then Start with laddr, max-open,
// read-timeout, write-timeout and unsafe-cors from the registry.
cli::CommandPtr ServeCommand(context::CodecPtr cdc, RegisterRoutesFn register_routes);

}  // namespace zyx::sdk::client::lcd
