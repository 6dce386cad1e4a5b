#include <thread>

#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/node/node.h"
#include "core/consensus/vestragraph/node/rpc_servers.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/p2p/transport.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/state/txindex/indexer_service.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "libs/format/format.h"
#include "libs/metrics/metrics.h"

namespace zyx::vestragraph::node {

namespace server = rpc::lib::server;

Node::~Node() = default;

Node::Node() : service::BaseService(log::NewNopLogger(), "Node", this) {
  now_ = [] { return time::Now(); };
  sleep_ = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
}

std::vector<std::string> Node::Listeners() const {
  return {format::Sprintf("Listener(@%v)", config_.P2P->ExternalAddress)};
}

void Node::step(std::string what) {
  std::lock_guard<std::mutex> lk(stepsMu_);
  stopSteps_.push_back(std::move(what));
}

std::vector<std::string> Node::StopSteps() const {
  std::lock_guard<std::mutex> lk(stepsMu_);
  return stopSteps_;
}

void Node::CloseForTesting() {
  if (proxyApp_) static_cast<void>(proxyApp_->Stop());   // it may have stopped already
  for (auto& db : dbs_) static_cast<void>(db->Close());  // nothing to do about a failing close in a teardown
  dbs_.clear();
}

server::Config rpcServerConfig(const config::RPCConfig& rpc) {
  server::Config c = server::DefaultConfig();
  c.ReadTimeout = std::chrono::seconds(10);
  c.WriteTimeout = std::chrono::seconds(10);
  // A commit broadcast waits up to its time-out: its answer must still go out.
  const auto commit = std::chrono::nanoseconds(rpc.TimeoutBroadcastTxCommit.Nanoseconds());
  if (c.WriteTimeout <= commit) c.WriteTimeout = commit + std::chrono::seconds(1);
  c.MaxBodyBytes = rpc.MaxBodyBytes;
  c.MaxHeaderBytes = static_cast<int>(rpc.MaxHeaderBytes);
  c.MaxOpenConnections = static_cast<int>(rpc.MaxOpenConnections);
  return c;
}

errors::Error Node::OnStart() {
  // 1. Wait for the genesis time.
  const time::Time now = now_();
  if (genesisDoc_.GenesisTime > now) {
    logger_.Info("Genesis time is in the future. Sleeping until then...", {"genTime", genesisDoc_.GenesisTime});
    sleep_(std::chrono::nanoseconds(genesisDoc_.GenesisTime.Sub(now).Nanoseconds()));
  }
  // 2. Private peers.
  addrBook_->AddPrivateIDs(splitAndTrimEmpty(config_.P2P->PrivatePeerIDs, ",", " "));
  // 3. RPC.
  if (!config_.RPC->ListenAddress.empty()) {
    if (auto err = startRPC()) return err;
  }
  // 4. Metrics.
  if (config_.Instrumentation->Prometheus && !config_.Instrumentation->PrometheusListenAddr.empty()) {
    if (auto err = startPrometheusServer(config_.Instrumentation->PrometheusListenAddr)) return err;
  }
  // 5.-7. Listen for peers.
  auto addr = p2p::NewNetAddressString(p2p::IDAddressString(nodeKey_.ID(), config_.P2P->ListenAddress));
  if (addr.err) return addr.err;
  if (auto err = transport_->Listen(addr.value)) return err;
  isListening_ = true;
  // 8. The mempool's write-ahead log.
  if (config_.Mempool->WalEnabled()) mempool_->InitWAL();
  // 9. The switch and its reactors.
  if (auto err = sw_->Start()) return err;
  // 10. Persistent peers.
  if (auto err = sw_->DialPeersAsync(splitAndTrimEmpty(config_.P2P->PersistentPeers, ",", " "))) {
    return errors::WrapPrefix("could not dial peers from persistent_peers field", err);
  }
  return {};
}

void Node::OnStop() {
  // 1. Stop the event bus, the indexer and the switch; nothing to do about
  // one that was not running.
  static_cast<void>(eventBus_->Stop());
  step("event bus");
  static_cast<void>(indexerService_->Stop());
  step("indexer");
  static_cast<void>(sw_->Stop());
  step("switch");
  // 2. The write-ahead log.
  if (config_.Mempool->WalEnabled()) mempool_->CloseWAL();
  // 3. The transport.
  if (auto err = transport_->Close()) logger_.Error("Error closing transport", {"err", err});
  step("transport");
  // 4.
  isListening_ = false;
  // 5. RPC listeners, in order; their servers end with them.
  if (rpc_) {
    for (auto& s : rpc_->servers) {
      logger_.Info("Closing rpc listener", {"listener", s->Addr()});
      s->Close();
      step("rpc listener " + s->Addr());
    }
    if (rpc_->grpc) {
      logger_.Info("Closing rpc listener", {"listener", rpc_->grpc->Addr()});
      rpc_->grpc->Close();
      step("rpc listener " + rpc_->grpc->Addr());
    }
    for (auto& s : rpc_->servers) s->Join();
    if (rpc_->grpc) rpc_->grpc->Join();
  }
  // 6. A private validator that is a service (a FilePV is not).
  if (auto svc = std::dynamic_pointer_cast<service::Service>(privValidator_)) static_cast<void>(svc->Stop());
  // 7. The metrics server last, its open requests finished.
  if (prometheusSrv_) {
    prometheusSrv_->Close();
    prometheusSrv_->Join();
    step("metrics");
  }
}

std::vector<std::string> Node::RPCListenAddrs() const {
  std::vector<std::string> out;
  if (!rpc_) return out;
  for (const auto& s : rpc_->servers) out.push_back(s->Addr());
  if (rpc_->grpc) out.push_back(rpc_->grpc->Addr());
  return out;
}

std::string Node::PrometheusAddr() const { return prometheusSrv_ ? prometheusSrv_->Addr() : std::string(); }

errors::Error Node::startRPC() {
  const auto addrs = splitAndTrimEmpty(config_.RPC->ListenAddress, ",", " ");
  rpc_ = std::make_unique<RPCState>();
  rpc::core::types::RegisterAmino(rpc_->codec);
  rpc_->codec.Seal();
  configureRPC();
  const server::Config cfg = rpcServerConfig(*config_.RPC);
  for (const auto& addr : addrs) {
    const log::Logger rpcLogger = logger_.With({"module", "rpc-server"});
    const log::Logger wsLogger = rpcLogger.With({"protocol", "websocket"});
    auto s = std::make_unique<RPCServer>();
    std::weak_ptr<types::EventBus> bus = eventBus_;
    s->ws = server::NewWebsocketManager(
        rpc_->routes, rpc_->codec,
        {server::OnDisconnect([bus, wsLogger](const std::string& remote) { unsubscribeAll(bus, wsLogger, remote); }),
         server::ReadLimit(cfg.MaxBodyBytes)});
    s->ws->SetLogger(wsLogger);
    s->mux.Handle("/websocket", s->ws->AsHandler());
    server::RegisterRPCFuncs(
        s->mux, rpc_->routes, rpc_->codec, rpcLogger, {config_.RPC->MaxBatchCalls, config_.RPC->MaxBatchResponseBytes});
    auto ln = server::Listen(addr, cfg);
    if (ln.err) return ln.err;
    s->listener = std::move(ln.value);
    server::Handler root = s->mux.AsHandler();
    if (config_.RPC->IsCorsEnabled()) root = WithCORS(root, *config_.RPC);
    if (config_.RPC->IsTLSEnabled()) {
      s->Serve([l = s->listener.get(), root, cert = config_.RPC->CertFile(), key = config_.RPC->KeyFile(), rpcLogger,
                cfg] { return server::StartHTTPAndTLSServer(*l, root, cert, key, rpcLogger, cfg); });
    } else {
      s->Serve([l = s->listener.get(), root, rpcLogger, cfg] {
        return server::StartHTTPServer(*l, root, rpcLogger, cfg);
      });
    }
    rpc_->servers.push_back(std::move(s));
  }
  if (!config_.RPC->GRPCListenAddress.empty()) {
    if (auto err = startGRPC(config_.RPC->GRPCListenAddress, static_cast<int>(config_.RPC->GRPCMaxOpenConnections))) {
      return err;
    }
  }
  return {};
}

errors::Error Node::startPrometheusServer(const std::string& addr) {
  server::Config cfg = server::DefaultConfig();
  // At most max_open_connections requests at once: each connection is
  // served on its own thread, so the connection cap is the request cap.
  cfg.MaxOpenConnections = static_cast<int>(config_.Instrumentation->MaxOpenConnections);
  auto ln = server::Listen(addr.find("://") == std::string::npos ? "tcp://" + addr : addr, cfg);
  if (ln.err) {
    // Metrics are an aid, not the node's job: a port already taken (a
    // second node on the machine) is logged and the node runs without them.
    logger_.Error("Prometheus HTTP server ListenAndServe", {"err", ln.err});
    return {};
  }
  auto s = std::make_unique<MetricsServer>();
  s->listener = std::move(ln.value);
  server::Handler h = [](server::ResponseWriter& w, rpc::lib::types::HTTPRequest&) {
    w.SetHeader("Content-Type", metrics::kContentType);
    w.WriteHeader(200);
    static_cast<void>(w.Write(metrics::DefaultRegistry().Exposition()));  // a client that left gets nothing
  };
  const log::Logger logger = logger_;
  s->Serve([l = s->listener.get(), h, logger, cfg, closed = s->closed] {
    auto err = server::StartHTTPServer(*l, h, logger, cfg);
    if (err && !closed->load()) logger.Error("Prometheus HTTP server ListenAndServe", {"err", err});
    return errors::Error();
  });
  prometheusSrv_ = std::move(s);
  return {};
}

}  // namespace zyx::vestragraph::node
