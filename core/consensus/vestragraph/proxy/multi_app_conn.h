// The proxy's service: opens the three connections to the application, in
// the order query, mempool, consensus, each over a new client of the
// creator, and hands them to the engine's components.
//
//   auto conns = proxy::NewAppConns(proxy::DefaultClientCreator(addr, transport, dbDir));
//   conns->SetLogger(logger.With({"module", "proxy"}));
//   if (auto err = conns->Start()) ...;   // "Error starting ABCI client (query connection): ..."
//   conns->Query()->InfoSync(proxy::RequestInfo());
//
// A failed start is not rolled back: the connections opened before the
// failure stay stored and their clients keep running. Stop marks the
// service stopped and stops none of the clients, which keep running (remote
// ones with their connections open) until the process ends.
#pragma once

#include <memory>
#include <mutex>

#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/proxy/client.h"
#include "libs/service/service.h"

namespace zyx::vestragraph::proxy {

class AppConns : public service::BaseService {
 public:
  using service::BaseService::BaseService;
  // The connection of that kind, null until its start step has succeeded.
  virtual AppConnConsensusPtr Consensus() const = 0;
  virtual AppConnMempoolPtr Mempool() const = 0;
  virtual AppConnQueryPtr Query() const = 0;
};
using AppConnsPtr = std::shared_ptr<AppConns>;

class multiAppConn final : public AppConns {
 public:
  explicit multiAppConn(ClientCreatorPtr clientCreator);

  AppConnConsensusPtr Consensus() const override;
  AppConnMempoolPtr Mempool() const override;
  AppConnQueryPtr Query() const override;

  // For each kind: a new client ("Error creating ABCI client (<kind>
  // connection): <cause>"), its logger with "module" = "abci-client" and
  // "connection" = the kind, its start ("Error starting ABCI client (<kind>
  // connection): <cause>"), then the stored connection.
  errors::Error OnStart() override;

 private:
  mutable std::mutex mtx_;  // guards the three connections
  AppConnMempoolPtr mempoolConn;
  AppConnConsensusPtr consensusConn;
  AppConnQueryPtr queryConn;
  ClientCreatorPtr clientCreator;
};

// A stopped service named "multiAppConn" over the creator, with the
// discarding logger until SetLogger.
AppConnsPtr NewAppConns(ClientCreatorPtr clientCreator);
AppConnsPtr NewMultiAppConn(ClientCreatorPtr clientCreator);

// The Info request of the engine's handshake and of the abci_info route:
// the engine's release ("0.0.3"), its block and p2p protocol numbers. Made
// once, on first use (after the version information is registered).
const abci::types::RequestInfo& RequestInfo();

}  // namespace zyx::vestragraph::proxy
