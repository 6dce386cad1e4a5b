/*
 * Builds and runs the REST server behind the `rest-server` command. The command's action creates a
 * server, lets the caller add routes, mounts the documentation and then blocks in Start. The
 * listener sits in a slot guarded by a mutex and shared by Start, Close, the signal trap and the
 * address functions. Whoever closes it makes serving end, and the `trapped` flag tells Start
 * whether a signal was the cause.
 */
#include "framework/chain-app/client/lcd/rest_server.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/lcd/file_server.h"
#include "framework/chain-app/client/lcd/swagger.h"
#include "framework/chain-app/client/lcd/zipfs.h"
#include "framework/chain-app/server/trap.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"

namespace zyx::sdk::client::lcd {
namespace {

namespace server = vestragraph::rpc::lib::server;

}  // namespace

RestServer::RestServer(context::CLIContext ctx, log::Logger logger) : CliCtx(std::move(ctx)), log_(std::move(logger)) {}

void RestServer::MountSwaggerUI() {
  // The archive must be registered before OpenZipFS looks its namespace up; repeating the
  // registration does no harm.
  RegisterSwaggerUI();
  auto fs = OpenZipFS(kSwaggerNamespace);
  if (fs.err) throw errors::Panic(fs.err);
  Mux.PathPrefix(kSwaggerPrefix).Handler(router::StripPrefix(kSwaggerPrefix, FileServer(fs.value)));
}

errors::Error RestServer::Start(const std::string& listen_addr, unsigned max_open, unsigned read_timeout_secs,
                                unsigned write_timeout_secs, bool cors) {
  // The trap holds the slot itself and not the server, so it stays valid after the server is
  // destroyed. `trapped` is set before the close, under the same lock, so Start sees it once
  // serving ends.
  sdk::server::TrapSignal([slot = slot_] {
    std::lock_guard lock(slot->mu);
    slot->trapped = true;
    if (slot->listener) slot->listener->Close();
  });

  // The server's default limits: bodies above one million bytes fail when a
  // handler reads them, headers above 1 MiB are refused.
  server::Config cfg = server::DefaultConfig();
  cfg.MaxOpenConnections = static_cast<int>(max_open);
  cfg.ReadTimeout = std::chrono::seconds(read_timeout_secs);
  cfg.WriteTimeout = std::chrono::seconds(write_timeout_secs);

  auto ln = server::Listen(listen_addr, cfg);
  if (ln.err) return ln.err;
  // The slot keeps ownership and this pointer is used without the lock. Holding the lock while
  // serving would block Close, ListenAddr and the trap. The pointer stays good because nothing
  // resets the slot's listener while Start serves.
  server::Listener* listener = nullptr;
  {
    std::lock_guard lock(slot_->mu);
    slot_->listener = std::move(ln.value);
    listener = slot_->listener.get();
  }

  log_.Info(format::Sprintf(
                "Starting application REST service (chain-id: %q)...", cli::Config().GetString(flags::kFlagChainID)),
            {});

  server::Handler handler = Mux.AsHandler();
  // The filter wraps the whole router, so it sees a preflight request before any route is matched.
  if (cors) handler = router::CORS(std::move(handler));
  errors::Error ended = server::StartHTTPServer(*listener, std::move(handler), log_, cfg);
  bool trapped = false;
  {
    std::lock_guard lock(slot_->mu);
    trapped = slot_->trapped;
  }
  // The closed listener is the signal trap's doing, and the trap ends the
  // process with 130 or 143: returning here would race it with an error
  // and exit code 1.
  while (trapped) ::pause();
  return ended;
}

// Leaves `trapped` false, so Start returns the serving error instead of pausing for the process to
// end.
void RestServer::Close() {
  std::lock_guard lock(slot_->mu);
  if (slot_->listener) slot_->listener->Close();
}

std::string RestServer::ListenAddr() const { return ListenAddrSource()(); }

std::function<std::string()> RestServer::ListenAddrSource() const {
  // Capturing the slot by value is what lets the function outlive the server.
  return [slot = slot_] {
    std::lock_guard lock(slot->mu);
    return slot->listener ? slot->listener->Addr() : std::string();
  };
}

std::unique_ptr<RestServer> NewRestServer(context::CodecPtr cdc) {
  auto ctx = context::NewCLIContext().WithCodec(std::move(cdc));
  auto logger = log::NewCVLogger(log::NewSyncWriter(log::Stdout())).With({"module", "rest-server"});
  return std::make_unique<RestServer>(std::move(ctx), std::move(logger));
}

cli::CommandPtr ServeCommand(context::CodecPtr cdc, RegisterRoutesFn register_routes) {
  auto cmd = cli::NewCommand({
      .use = "rest-server",
      .short_help = "Start LCD (light-client daemon), a local REST server",
      .run = [cdc, register_routes](cli::Command& /*cmd*/, const cli::Args& /*args*/) -> errors::Error {
        // Each run of the command builds its own server. The application's routes go in before the
        // documentation mount, so a route below "/swagger-ui/" is matched ahead of the prefix.
        auto rs = NewRestServer(cdc);
        if (register_routes) {
          if (errors::Error err = register_routes(*rs)) return err;
        }
        rs->MountSwaggerUI();
        auto& cfg = cli::Config();
        std::string laddr = cfg.GetString(flags::kFlagListenAddr);
        auto max_open = static_cast<unsigned>(cfg.GetUint64(flags::kFlagMaxOpenConnections));
        auto read_timeout = static_cast<unsigned>(cfg.GetUint64(flags::kFlagRPCReadTimeout));
        auto write_timeout = static_cast<unsigned>(cfg.GetUint64(flags::kFlagRPCWriteTimeout));
        bool cors = cfg.GetBool(flags::kFlagUnsafeCORS);
        return rs->Start(laddr, max_open, read_timeout, write_timeout, cors);
      },
  });
  return flags::RegisterRestServerFlags(cmd);
}

}  // namespace zyx::sdk::client::lcd
