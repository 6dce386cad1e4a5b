// The node: the engine's top-level service, owning every long-lived part of
// a running node. NewNode assembles it in a fixed order (databases, chain
// state, application connections, event bus, indexer, handshake, fast-sync
// decision, mempool, block executor, fast-sync reactor, consensus store, core
// and gossip reactor, then the peer-to-peer layer); Start opens the
// listeners and starts the switch, Stop closes them again in order.
//
//   auto made = node::DefaultNewNode(cfg, logger);
//   if (made.err) ...;
//   if (auto err = made.value->Start()) ...;
//   ...
//   static_cast<void>(made.value->Stop());
//
// Stop leaves the application connections and the databases open (a
// process that stops its node ends soon after); CloseForTesting closes them
// for tests that run several nodes in one process.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "core/consensus/vestragraph/p2p/metrics.h"
#include "core/consensus/vestragraph/mempool/metrics.h"
#include "core/consensus/vestragraph/proxy/client.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/service/service.h"
#include "libs/state-db/cv-db/db.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::state::txindex {
class TxIndexer;
class IndexerService;
}  // namespace zyx::vestragraph::state::txindex
namespace zyx::vestragraph::store {
class BlockStore;
}
namespace zyx::vestragraph::types {
class EventBus;
}
namespace zyx::vestragraph::consensus {
class Core;
class Reactor;
struct Metrics;
}  // namespace zyx::vestragraph::consensus
namespace zyx::vestragraph::mempool {
class CListMempool;
class Reactor;
}  // namespace zyx::vestragraph::mempool
namespace zyx::vestragraph::p2p {
class Switch;
class MultiplexTransport;
class BaseReactor;
class NodeInfo;
struct DefaultNodeInfo;
}  // namespace zyx::vestragraph::p2p
namespace zyx::vestragraph::p2p::pex {
class AddrBook;
class Reactor;
}  // namespace zyx::vestragraph::p2p::pex
namespace zyx::vestragraph::proxy {
class AppConns;
}
namespace zyx::vestragraph::rpc::lib::server {
class Listener;
}

namespace zyx::vestragraph::node {

namespace cv_db = state_db::cv_db;

// The 10-byte key under which the state database keeps the genesis document.
inline constexpr char kGenesisDocKey[] = "genesisDoc";

struct DBContext {
  std::string ID;
  const config::Config& Config;
};

using DBProvider = std::function<errors::Result<cv_db::DBPtr>(const DBContext&)>;
// Opens the database ID with db_backend in db_dir (NewDB ends the process on
// an unknown backend or an open failure). The block store's LevelDB database
// opens with the consensus store's settings, and an open failure is
// returned.
errors::Result<cv_db::DBPtr> DefaultDBProvider(const DBContext& ctx);

using GenesisDocProvider = std::function<errors::Result<types::GenesisDoc>()>;
// Reads genesis_file under the home directory.
GenesisDocProvider DefaultGenesisDocProviderFunc(const config::Config& cfg);

// The four metric records: consensus (always absent), p2p, mempool, state.
struct NodeMetrics {
  std::shared_ptr<consensus::Metrics> consensus;
  p2p::Metrics p2p;
  mempool::Metrics mempool;
  state::Metrics state;
};
using MetricsProvider = std::function<NodeMetrics(const std::string& chainID)>;
// Prometheus records under the configured namespace with "chain_id" when
// [instrumentation] prometheus is on, discarding ones otherwise.
MetricsProvider DefaultMetricsProvider(const config::InstrumentationConfig& cfg);

class Node;
using Option = std::function<void(Node&)>;
// Where Start reads the time and how it waits for the genesis time (tests).
Option WithClock(std::function<time::Time()> now, std::function<void(std::chrono::nanoseconds)> sleep);

// An empty text gives nothing; otherwise the pieces between separators with
// every character of cutset trimmed from both ends, empty pieces dropped.
std::vector<std::string> splitAndTrimEmpty(const std::string& s, const std::string& sep, const std::string& cutset);

// The stored genesis document (it wins over the provider), else the
// provider's, stored; then the state from the database or that document.
struct StateAndGenesis {
  state::State state;
  types::GenesisDoc genesis;
};
errors::Result<StateAndGenesis> LoadStateFromDBOrGenesisDocProvider(const cv_db::DBPtr& stateDB,
                                                                    const GenesisDocProvider& provider);

// "Unreleased" or the engine's current release "%v.%v.%v".
std::string SoftwareVersion();

class Node final : public service::BaseService {
 public:
  Node();
  ~Node() override;

  errors::Error OnStart() override;
  void OnStop() override;

  std::shared_ptr<proxy::AppConns> ProxyApp() const { return proxyApp_; }
  std::shared_ptr<const p2p::DefaultNodeInfo> NodeInfo() const { return nodeInfo_; }
  std::shared_ptr<p2p::Switch> Switch() const { return sw_; }
  const config::Config& Config() const { return config_; }
  std::shared_ptr<types::EventBus> EventBus() const { return eventBus_; }
  std::shared_ptr<mempool::CListMempool> Mempool() const { return mempool_; }
  const types::GenesisDoc& GenesisDoc() const { return genesisDoc_; }
  bool IsListening() const { return isListening_.load(); }
  // "Listener(@<external_address>)".
  std::vector<std::string> Listeners() const;

  std::shared_ptr<store::BlockStore> BlockStore() const { return blockStore_; }
  cv_db::DBPtr StateDB() const { return stateDB_; }
  std::shared_ptr<consensus::Core> ConsensusCore() const { return consensusCore_; }
  std::shared_ptr<consensus::Reactor> ConsensusReactor() const { return consensusReactor_; }
  std::shared_ptr<p2p::BaseReactor> BlockchainReactor() const { return bcReactor_; }
  std::shared_ptr<p2p::MultiplexTransport> Transport() const { return transport_; }
  std::shared_ptr<state::txindex::TxIndexer> TxIndexer() const { return txIndexer_; }
  std::shared_ptr<p2p::pex::Reactor> PEXReactor() const { return pexReactor_; }
  // The RPC and gRPC listeners of this start, JSON-RPC ones in address order.
  std::vector<std::string> RPCListenAddrs() const;
  // The bound address of the metrics server ("" without one).
  std::string PrometheusAddr() const;
  // What OnStop did, in order (tests read the stop order).
  std::vector<std::string> StopSteps() const;
  // Stops the application connections and closes the databases (Stop
  // leaves them open); for tests with several nodes in one process.
  void CloseForTesting();

 private:
  friend errors::Result<std::shared_ptr<Node>> NewNode(
      const config::Config&, types::PrivValidatorPtr, p2p::NodeKey, log::Logger, DBProvider, GenesisDocProvider,
      proxy::ClientCreatorPtr, MetricsProvider, const std::vector<Option>&);
  friend Option WithClock(std::function<time::Time()>, std::function<void(std::chrono::nanoseconds)>);
  struct RPCState;
  struct MetricsServer;

  errors::Error startRPC();
  void configureRPC();
  errors::Error startGRPC(const std::string& addr, int maxOpenConnections);
  errors::Error startPrometheusServer(const std::string& addr);
  void step(std::string what);

  log::Logger logger_;
  config::Config config_;
  types::GenesisDoc genesisDoc_;
  types::PrivValidatorPtr privValidator_;
  cv_db::DBPtr stateDB_;
  std::shared_ptr<store::BlockStore> blockStore_;
  std::shared_ptr<consensus::Core> consensusCore_;
  std::shared_ptr<p2p::MultiplexTransport> transport_;
  std::shared_ptr<p2p::Switch> sw_;
  std::shared_ptr<p2p::pex::AddrBook> addrBook_;
  std::shared_ptr<const p2p::DefaultNodeInfo> nodeInfo_;
  p2p::NodeKey nodeKey_;
  std::atomic<bool> isListening_{false};
  std::shared_ptr<mempool::CListMempool> mempool_;
  std::shared_ptr<p2p::BaseReactor> bcReactor_;
  std::shared_ptr<mempool::Reactor> mempoolReactor_;
  std::shared_ptr<consensus::Reactor> consensusReactor_;
  std::shared_ptr<p2p::pex::Reactor> pexReactor_;
  std::unique_ptr<RPCState> rpc_;
  std::shared_ptr<state::txindex::TxIndexer> txIndexer_;
  std::shared_ptr<state::txindex::IndexerService> indexerService_;
  std::shared_ptr<types::EventBus> eventBus_;
  std::unique_ptr<MetricsServer> prometheusSrv_;
  std::shared_ptr<proxy::AppConns> proxyApp_;
  std::vector<cv_db::DBPtr> dbs_;

  std::function<time::Time()> now_;
  std::function<void(std::chrono::nanoseconds)> sleep_;
  mutable std::mutex stepsMu_;
  std::vector<std::string> stopSteps_;
};
using NodePtr = std::shared_ptr<Node>;

// The node over the given parts, assembled in order; the first failing step
// is the error, and whatever earlier steps started keeps running.
errors::Result<NodePtr> NewNode(const config::Config& config, types::PrivValidatorPtr privValidator,
                                p2p::NodeKey nodeKey, log::Logger logger, DBProvider dbProvider,
                                GenesisDocProvider genesisDocProvider, proxy::ClientCreatorPtr clientCreator,
                                MetricsProvider metricsProvider, const std::vector<Option>& options = {});

// The node of a configuration: its node key and file private validator
// (an old single file upgraded first), the default providers, the client
// creator of proxy_app and abci.
errors::Result<NodePtr> DefaultNewNode(const config::Config& config, log::Logger logger);

}  // namespace zyx::vestragraph::node
