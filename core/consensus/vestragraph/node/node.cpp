#include "core/consensus/vestragraph/node/node.h"

#include <algorithm>

#include "core/consensus/vestragraph/blockchain/v0/reactor.h"
#include "core/consensus/vestragraph/blockchain/v1/reactor.h"
#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/replay/replay.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/consensus/store/level_db.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/mempool/reactor.h"
#include "core/consensus/vestragraph/node/committed_blocks.h"
#include "core/consensus/vestragraph/node/p2p_wiring.h"
#include "core/consensus/vestragraph/node/profiling.h"
#include "core/consensus/vestragraph/node/rpc_servers.h"
#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "core/consensus/vestragraph/p2p/pex/reactor.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/p2p/transport.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/state/txindex/indexer_service.h"
#include "core/consensus/vestragraph/state/txindex/kv/kv.h"
#include "core/consensus/vestragraph/state/txindex/null/null.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/state-db/cv-db/registry.h"
#include "core/consensus/vestragraph/consensus/reactor.h"

namespace zyx::vestragraph::node {

namespace {

// The consensus gossip reactor as fast sync sees it.
class consensusForFastSync final : public blockchain::v0::consensusReactor {
 public:
  explicit consensusForFastSync(std::shared_ptr<consensus::Reactor> r) : r_(std::move(r)) {}
  errors::Error FastForward(const types::BlockPtr& block, const std::shared_ptr<types::Frame>& frame,
                            bool caughtUp) override {
    return r_->FastForward(block, frame, caughtUp);
  }
  int64_t GetAnchorBlock() override { return r_->GetAnchorBlock(); }
  void SwitchToConsensus(const state::State& st, uint64_t blocksSynced) override {
    r_->SwitchToConsensus(st, blocksSynced);
  }

 private:
  std::shared_ptr<consensus::Reactor> r_;
};

errors::Result<types::GenesisDoc> loadGenesisDoc(cv_db::DB& db) {
  auto got = db.Get(cv_db::ByteView(std::string_view(kGenesisDocKey)));
  if (got.err) throw errors::Panic(got.err);
  if (got.value.IsAbsent() || got.value.empty()) return errors::Error::New("genesis doc not found");
  const std::string text(got.value.str());
  auto doc = types::GenesisDocFromJSON(text);
  if (doc.err) {
    throw errors::Panic(format::Sprintf(
        "Failed to load genesis doc due to unmarshaling error: %v (bytes: %X)", doc.err, got.value.vec()));
  }
  return doc.value;
}

// The write's error is the caller's: a genesis document that never reached
// the disk must not look stored.
errors::Error saveGenesisDoc(cv_db::DB& db, const types::GenesisDoc& doc) {
  auto text = amino::json::MarshalJSON(types::Cdc(), doc);
  if (text.err)
    throw errors::Panic(format::Sprintf("Failed to save genesis doc due to marshaling error: %v", text.err));
  return db.SetSync(cv_db::ByteView(std::string_view(kGenesisDocKey)), cv_db::ByteView(std::string_view(text.value)));
}

bool onlyValidatorIsUs(const state::State& st, const types::PrivValidator& pv) {
  if (!st.Validators || st.Validators->Size() > 1) return false;
  auto [addr, val] = st.Validators->GetByIndex(0);
  static_cast<void>(val);
  auto pub = pv.GetPubKey();
  if (!pub || addr.empty()) return false;
  const auto mine = pub->Address();
  return std::equal(addr.begin(), addr.end(), mine.begin(), mine.end());
}

void logNodeStartupInfo(const state::State& st, const crypto::PubKey& pubKey, const log::Logger& logger,
                        const log::Logger& consensusLogger) {
  logger.Info("Version info", {"software", SoftwareVersion(), "block", version::BlockProtocol.Uint64(), "p2p",
                               version::P2PProtocol.Uint64()});
  if (version::BlockProtocol.Uint64() != st.Version.Consensus.Block.Uint64()) {
    logger.Info("Software and state have different block protocols",
                {"software", version::BlockProtocol.Uint64(), "state", st.Version.Consensus.Block.Uint64()});
  }
  const auto addr = pubKey.Address();
  const bool isVal = st.Validators && st.Validators->HasAddress(addr);
  consensusLogger.Info(isVal ? "This node is a validator" : "This node is not a validator",
                       {"addr", types::HexBytes(std::vector<uint8_t>(addr.begin(), addr.end())).String(), "pubKey",
                        types::HexBytes(pubKey.Bytes()).String()});
}

}  // namespace

std::vector<std::string> splitAndTrimEmpty(const std::string& s, const std::string& sep, const std::string& cutset) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t at = sep.empty() ? std::string::npos : s.find(sep, start);
    std::string piece = s.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const size_t b = piece.find_first_not_of(cutset);
    if (b != std::string::npos) {
      const size_t e = piece.find_last_not_of(cutset);
      out.push_back(piece.substr(b, e - b + 1));
    }
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return out;
}

std::string SoftwareVersion() { return version::CVCoreSemVer(); }

errors::Result<cv_db::DBPtr> DefaultDBProvider(const DBContext& ctx) {
  // The consensus writes the block store's database at every insertion.
  if (ctx.ID == "blockstore" && ctx.Config.DBBackend == cv_db::kLvlDBBackend) {
    return consensus::store::OpenConsensusLevelDB(ctx.ID, ctx.Config.DBDir());
  }
  return cv_db::NewDB(ctx.ID, ctx.Config.DBBackend, ctx.Config.DBDir());
}

GenesisDocProvider DefaultGenesisDocProviderFunc(const config::Config& cfg) {
  const std::string path = cfg.GenesisFile();
  return [path]() { return types::GenesisDocFromFile(path); };
}

MetricsProvider DefaultMetricsProvider(const config::InstrumentationConfig& cfg) {
  return [cfg](const std::string& chainID) {
    NodeMetrics m{nullptr, p2p::NopMetrics(), mempool::NopMetrics(), state::NopMetrics()};
    if (cfg.Prometheus) {
      const std::vector<std::string> labels{"chain_id", chainID};
      m.p2p = p2p::PrometheusMetrics(cfg.Namespace, labels);
      m.mempool = mempool::PrometheusMetrics(cfg.Namespace, labels);
      m.state = state::PrometheusMetrics(cfg.Namespace, labels);
    }
    return m;
  };
}

Option WithClock(std::function<time::Time()> now, std::function<void(std::chrono::nanoseconds)> sleep) {
  return [now = std::move(now), sleep = std::move(sleep)](Node& n) {
    n.now_ = now;
    n.sleep_ = sleep;
  };
}

errors::Result<StateAndGenesis> LoadStateFromDBOrGenesisDocProvider(const cv_db::DBPtr& stateDB,
                                                                    const GenesisDocProvider& provider) {
  auto doc = loadGenesisDoc(*stateDB);
  if (doc.err) {
    doc = provider();
    if (doc.err) return doc.err;
    if (auto err = saveGenesisDoc(*stateDB, doc.value)) return err;
  }
  auto st = state::LoadStateFromDBOrGenesisDoc(*stateDB, doc.value);
  if (st.err) return st.err;
  return StateAndGenesis{std::move(st.value), std::move(doc.value)};
}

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

namespace {

// A validator whose event state file is missing takes its watermark from the
// last of its own events this node's consensus store holds; with none there,
// the node does not start (signing again could sign an index twice).
errors::Error adoptEventWatermark(const types::PrivValidatorPtr& pv, consensus::store::Store& store,
                                  const log::Logger& logger) {
  auto file = std::dynamic_pointer_cast<privval::FilePV>(pv);
  if (!file || !file->EventStateMissing()) return {};
  const std::string path = file->LastEventSignState.filePath;
  const std::string addr = types::HexBytes(file->GetPubKey()->Address()).String();
  auto own = store.ParticipantEvents(addr, -1);
  if (own.err || own.value.empty()) return privval::MissingEventStateError(path);
  auto last = store.GetEvent(own.value.back());
  if (last.err) return privval::MissingEventStateError(path);
  if (auto err = file->AdoptEventWatermark(*last.value->Event)) return err;
  logger.Info("Event state file written from the consensus store's last own event",
              {"path", path, "index", last.value->Event->Index});
  return {};
}

}  // namespace

errors::Result<NodePtr> NewNode(const config::Config& config, types::PrivValidatorPtr privValidator,
                                p2p::NodeKey nodeKey, log::Logger logger, DBProvider dbProvider,
                                GenesisDocProvider genesisDocProvider, proxy::ClientCreatorPtr clientCreator,
                                MetricsProvider metricsProvider, const std::vector<Option>& options) {
  // The state, block and index stores write their records in batches, which
  // this backend does not have.
  if (config.DBBackend == cv_db::kFSDBBackend) {
    return errors::Error::New(format::Sprintf(
        "db_backend %s cannot hold a node: its stores write batches, which %s does not offer", config.DBBackend,
        config.DBBackend));
  }
  auto n = std::make_shared<Node>();
  n->config_ = config;
  n->nodeKey_ = nodeKey;
  n->privValidator_ = privValidator;

  // 1. Databases.
  auto bsDB = dbProvider(DBContext{"blockstore", config});
  if (bsDB.err) return bsDB.err;
  n->dbs_.push_back(bsDB.value);
  n->blockStore_ = std::make_shared<store::BlockStore>(bsDB.value);
  auto stDB = dbProvider(DBContext{"state", config});
  if (stDB.err) return stDB.err;
  n->dbs_.push_back(stDB.value);
  n->stateDB_ = stDB.value;

  // 2. State and genesis document.
  auto loaded = LoadStateFromDBOrGenesisDocProvider(n->stateDB_, genesisDocProvider);
  if (loaded.err) return loaded.err;
  n->genesisDoc_ = loaded.value.genesis;

  // 3. Application connections.
  n->proxyApp_ = proxy::NewAppConns(clientCreator);
  n->proxyApp_->SetLogger(logger.With({"module", "proxy"}));
  if (auto err = n->proxyApp_->Start()) {
    return errors::Error::New(format::Sprintf("error starting proxy app connections: %v", err));
  }

  // 4. Public key.
  crypto::PubKeyPtr pubKey = privValidator ? privValidator->GetPubKey() : nullptr;
  if (!pubKey) return errors::Error::New("could not retrieve public key from private validator");

  // 5. Event bus.
  n->eventBus_ = types::NewEventBusWithBufferCapacity(0);
  n->eventBus_->SetLogger(logger.With({"module", "events"}));
  if (auto err = n->eventBus_->Start()) return err;

  // 6. Indexer.
  if (config.TxIndex->Indexer == "kv") {
    auto idxDB = dbProvider(DBContext{"tx_index", config});
    if (idxDB.err) return idxDB.err;
    n->dbs_.push_back(idxDB.value);
    std::vector<state::txindex::kv::Option> opts;
    if (!config.TxIndex->IndexKeys.empty()) {
      opts.push_back(state::txindex::kv::IndexEvents(splitAndTrimEmpty(config.TxIndex->IndexKeys, ",", " ")));
    } else if (config.TxIndex->IndexAllKeys) {
      opts.push_back(state::txindex::kv::IndexAllEvents());
    }
    n->txIndexer_ = state::txindex::kv::NewTxIndex(idxDB.value, opts);
  } else {
    n->txIndexer_ = std::make_shared<state::txindex::null::TxIndex>();
  }
  // It indexes again from the stored results what its events missed (a
  // stop or a kill between a block's commit and its indexing).
  n->indexerService_ = std::make_shared<state::txindex::IndexerService>(
      n->txIndexer_, n->eventBus_, std::make_shared<CommittedBlocks>(n->blockStore_, n->stateDB_));
  n->indexerService_->SetLogger(logger.With({"module", "txindex"}));
  if (auto err = n->indexerService_->Start()) return err;

  // 7. The consensus logger.
  const log::Logger consensusLogger = logger.With({"module", "consensus"});

  // 8. Handshake.
  {
    consensus::replay::Handshaker h(n->stateDB_, loaded.value.state, n->blockStore_, n->genesisDoc_);
    h.SetLogger(consensusLogger);
    h.SetEventBus(n->eventBus_);
    if (auto err = h.Handshake(*n->proxyApp_)) {
      return errors::Error::New(format::Sprintf("error during handshake: %v", err));
    }
  }

  // 9. The state after the handshake.
  const state::State st = state::LoadState(*n->stateDB_);

  // 10. Start-up log.
  logNodeStartupInfo(st, *pubKey, logger, consensusLogger);

  // 11. Fast sync while others validate.
  const bool fastSync = config.FastSyncMode && !onlyValidatorIsUs(st, *privValidator);

  // 12. Metrics.
  const NodeMetrics metrics = metricsProvider(n->genesisDoc_.ChainID);

  // 13. Mempool and its reactor.
  n->mempool_ = mempool::NewCListMempool(
      config.Mempool, n->proxyApp_->Mempool(), st.LastBlockHeight,
      {mempool::WithMetrics(metrics.mempool),
       mempool::WithPreCheck(mempool::PreCheckAminoMaxBytes(st.ConsensusParams.Event.MaxBytes)),
       mempool::WithPostCheck(mempool::PostCheckMaxGas(st.ConsensusParams.Event.MaxGas))});
  n->mempoolReactor_ = std::make_shared<mempool::Reactor>(config.Mempool, n->mempool_);
  n->mempoolReactor_->SetLogger(logger.With({"module", "mempool"}));
  if (config.Consensus->WaitForTxs()) n->mempool_->EnableTxsAvailable();

  // 14. Block executor.
  auto blockExec = std::make_shared<state::BlockExecutor>(
      n->stateDB_, logger.With({"module", "state"}), n->proxyApp_->Consensus(), n->mempool_,
      std::vector<state::BlockExecutorOption>{
          state::BlockExecutorWithMetrics(metrics.state), state::BlockExecutorPublishingInBackground()});

  // 15. Fast-sync reactor. The consensus reactor is made in the next step;
  // fast sync reaches it through this holder, filled there.
  auto consensusHolder = std::make_shared<std::shared_ptr<blockchain::v0::consensusReactor>>();
  const std::string& fsVersion = config.FastSync->Version;
  if (fsVersion == "v0") {
    n->bcReactor_ = std::make_shared<blockchain::v0::BlockchainReactor>(
        st.Copy(), blockExec, n->blockStore_, fastSync, privValidator);
  } else if (fsVersion == "v1") {
    blockchain::v1::ReactorOptions o;
    o.consensus = [consensusHolder] { return *consensusHolder; };
    n->bcReactor_ =
        std::make_shared<blockchain::v1::BlockchainReactor>(st.Copy(), blockExec, n->blockStore_, fastSync, o);
  } else {
    return errors::WrapPrefix("could not create blockchain reactor",
                              errors::Error::New(format::Sprintf("unknown fastsync version %s", fsVersion)));
  }
  n->bcReactor_->SetLogger(logger.With({"module", "blockchain"}));

  // 16. Consensus store, core and gossip reactor.
  auto inmem = consensus::store::NewInmemStore(consensusLogger, 10000);
  if (inmem.err) return inmem.err;
  auto ds = std::make_shared<consensus::store::DataStore>(inmem.value, n->blockStore_, false);
  if (auto err = adoptEventWatermark(privValidator, *ds, logger)) return err;
  n->consensusCore_ = std::make_shared<consensus::Core>(
      *config.Consensus, st.Copy(), consensus::WrapBlockExecutor(blockExec), ds,
      consensus::MempoolNotifier(n->mempool_));
  n->consensusCore_->SetLogger(consensusLogger);
  n->consensusCore_->SetPrivValidator(privValidator);
  n->consensusReactor_ =
      consensus::NewReactor(n->consensusCore_, fastSync, {consensus::ReactorMetrics(metrics.consensus)});
  n->consensusReactor_->SetLogger(consensusLogger);
  n->consensusReactor_->SetEventBus(n->eventBus_);
  *consensusHolder = std::make_shared<consensusForFastSync>(n->consensusReactor_);
  if (auto v0 = std::dynamic_pointer_cast<blockchain::v0::BlockchainReactor>(n->bcReactor_)) {
    v0->SetConsensusReactor(*consensusHolder);
  }

  // 17.-24. The peer-to-peer layer.
  auto info = makeNodeInfo(config, nodeKey, *n->txIndexer_, n->genesisDoc_, st);
  if (info.err) return info.err;
  n->nodeInfo_ = info.value;
  auto [transport, peerFilters] = createTransport(config, n->nodeInfo_, nodeKey, n->proxyApp_);
  n->transport_ = transport;
  const log::Logger p2pLogger = logger.With({"module", "p2p"});
  n->sw_ = createSwitch(config, n->transport_, metrics.p2p, peerFilters, n->mempoolReactor_, n->bcReactor_,
                        n->consensusReactor_, n->nodeInfo_, nodeKey, p2pLogger);
  if (auto err = n->sw_->AddPersistentPeers(splitAndTrimEmpty(config.P2P->PersistentPeers, ",", " "))) {
    return errors::WrapPrefix("could not add peers from persistent_peers field", err);
  }
  if (auto err = n->sw_->AddUnconditionalPeerIDs(splitAndTrimEmpty(config.P2P->UnconditionalPeerIDs, ",", " "))) {
    return errors::WrapPrefix("could not add peer ids from unconditional_peer_ids field", err);
  }
  auto book = createAddrBookAndSetOnSwitch(config, *n->sw_, p2pLogger, nodeKey);
  if (book.err) return errors::WrapPrefix("could not create addrbook", book.err);
  n->addrBook_ = book.value;
  if (config.P2P->PexReactor) n->pexReactor_ = createPEXReactorAndAddToSwitch(n->addrBook_, config, *n->sw_, logger);

  // 25. Profiling pages.
  if (!config.ProfListenAddress.empty()) StartProfilingServer(config.ProfListenAddress, logger, "Profile server");

  // 26. The node itself.
  n->logger_ = logger.With({"module", "node"});
  n->SetLogger(n->logger_);

  // 27. Options.
  for (const auto& opt : options) opt(*n);
  return n;
}

errors::Result<NodePtr> DefaultNewNode(const config::Config& config, log::Logger logger) {
  auto nodeKey = p2p::LoadOrGenNodeKey(config.NodeKeyFile());
  if (nodeKey.err) return nodeKey.err;
  const std::string oldFile = config.OldPrivValidatorFile();
  const std::string keyFile = config.PrivValidatorKeyFile();
  const std::string stateFile = config.PrivValidatorStateFile();
  if (os::FileExists(oldFile)) {
    auto old = privval::LoadOldFilePV(oldFile);
    if (old.err)
      return errors::Error::New(format::Sprintf("error reading OldPrivValidator from %v: %v", oldFile, old.err));
    logger.Info("Upgrading PrivValidator file", {"old", oldFile, "newKey", keyFile, "newState", stateFile});
    static_cast<void>(old.value.Upgrade(keyFile, stateFile));  // loaded again just below, locked
  }
  auto pv = privval::LoadOrGenFilePV(keyFile, stateFile);
  return NewNode(config, pv, nodeKey.value, logger, DefaultDBProvider, DefaultGenesisDocProviderFunc(config),
                 proxy::DefaultClientCreator(config.ProxyApp, config.ABCI, config.DBDir()),
                 DefaultMetricsProvider(*config.Instrumentation));
}

}  // namespace zyx::vestragraph::node
