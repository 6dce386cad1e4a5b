// Client creators: how the proxy makes the ABCI clients of its three
// connections, for an application in this process (local) or behind a
// socket or gRPC server (remote).
//
//   auto creator = proxy::DefaultClientCreator(cfg.ProxyApp, cfg.ABCI, cfg.DBDir());
//   auto made = creator->NewABCIClient();   // a new client, not started
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/abci/client/client.h"
#include "core/abci/types/application.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::proxy {

class ClientCreator {
 public:
  virtual ~ClientCreator() = default;
  // A new client on every call, not started.
  virtual errors::Result<abci::client::ClientPtr> NewABCIClient() = 0;
};
using ClientCreatorPtr = std::shared_ptr<ClientCreator>;

// Over one application: every client it makes takes the creator's one lock,
// so the application sees one call at a time across all of them. Never
// fails.
ClientCreatorPtr NewLocalClientCreator(std::shared_ptr<abci::types::Application> app);

// Clients of the transport ("socket" or "grpc") for the address, which is
// passed on untouched. An unknown transport fails when a client is made:
// "Failed to connect to proxy: unknown abci transport <transport>". Nothing
// is dialled before the client starts.
ClientCreatorPtr NewRemoteClientCreator(std::string addr, std::string transport, bool mustConnect);

// By the whole address, exactly: "noop" (the base application), "counter",
// "counter_serial", "kvstore" (in memory) and "persistent_kvstore" (the
// database "kvstore" in dbDir) make a local creator over a new application,
// the transport being ignored; anything else a remote creator with
// must-connect off, so a client keeps dialling a server not yet up.
ClientCreatorPtr DefaultClientCreator(const std::string& addr, const std::string& transport, const std::string& dbDir);

}  // namespace zyx::vestragraph::proxy
