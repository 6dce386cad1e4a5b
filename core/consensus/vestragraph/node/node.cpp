/*
 * Assembles a node step by step, giving each part the ones made before it. The event bus and the
 * indexer run before the handshake, so events of blocks replayed there have a listener. The state
 * is loaded again after the handshake, and the mempool, consensus and the peer-to-peer layer are
 * built from that second state. The node comes back not yet started, though its application
 * connections, event bus and indexer service are already running.
 */
#include "core/consensus/vestragraph/node/node.h"

#include <algorithm>

#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/mempool/reactor.h"
#include "core/consensus/vestragraph/node/committed_blocks.h"
#include "core/consensus/vestragraph/node/consensus_wiring.h"
#include "core/consensus/vestragraph/node/p2p_wiring.h"
#include "core/consensus/vestragraph/node/profiling.h"
#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "core/consensus/vestragraph/p2p/pex/reactor.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/p2p/transport.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/state/txindex/indexer_service.h"
#include "core/consensus/vestragraph/state/txindex/kv/kv.h"
#include "core/consensus/vestragraph/state/txindex/null/null.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/registry.h"

namespace zyx::vestragraph::node {

namespace {

// Tells whether this node is the whole validator set, in which case there is no other validator to
// catch up from and NewNode turns fast sync off. With two validators it is false even if one of
// them is this node. A missing key or an empty address counts as no match.
bool onlyValidatorIsUs(const state::State& st, const types::PrivValidator& pv) {
  if (!st.Validators || st.Validators->Size() > 1) return false;
  auto [addr, val] = st.Validators->GetByIndex(0);
  static_cast<void>(val);
  auto pub = pv.GetPubKey();
  if (!pub || addr.empty()) return false;
  const auto mine = pub->Address();
  // Given both ends of both ranges, std::equal also compares the lengths, so addresses of
  // different length are unequal and neither is read past its end.
  return std::equal(addr.begin(), addr.end(), mine.begin(), mine.end());
}

void logNodeStartupInfo(const state::State& st, const crypto::PubKey& pubKey, const log::Logger& logger,
                        const log::Logger& consensusLogger) {
  logger.Info("Version info", {"software", SoftwareVersion(), "block", version::BlockProtocol.Uint64(), "p2p",
                               version::P2PProtocol.Uint64()});
  // A difference in block protocol is only logged; it does not stop the node from starting.
  if (version::BlockProtocol.Uint64() != st.Version.Consensus.Block.Uint64()) {
    logger.Info("Software and state have different block protocols",
                {"software", version::BlockProtocol.Uint64(), "state", st.Version.Consensus.Block.Uint64()});
  }
  const auto addr = pubKey.Address();
  // A state without a validator set counts as one this node is not in.
  const bool isVal = st.Validators && st.Validators->HasAddress(addr);
  consensusLogger.Info(isVal ? "This node is a validator" : "This node is not a validator",
                       {"addr", types::HexBytes(std::vector<uint8_t>(addr.begin(), addr.end())).String(), "pubKey",
                        types::HexBytes(pubKey.Bytes()).String()});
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
  // The node keeps its own copy of the configuration. A DBContext only refers to the caller's, so
  // a provider that needs it after its call has to copy it.
  n->config_ = config;
  n->nodeKey_ = nodeKey;
  n->privValidator_ = privValidator;

  // 1. Databases.
  auto bsDB = dbProvider(DBContext{"blockstore", config});
  if (bsDB.err) return bsDB.err;
  // dbs_ keeps a handle on each database opened here. Those of the block store and the index have
  // no other member of their own in the node; the state database also has stateDB_.
  n->dbs_.push_back(bsDB.value);
  n->blockStore_ = std::make_shared<store::BlockStore>(bsDB.value);
  auto stDB = dbProvider(DBContext{"state", config});
  if (stDB.err) return stDB.err;
  n->dbs_.push_back(stDB.value);
  n->stateDB_ = stDB.value;

  // 2. State and genesis document.
  auto loaded = LoadStateFromDBOrGenesisDocProvider(n->stateDB_, genesisDocProvider);
  if (loaded.err) return loaded.err;
  // The document goes into the node, but the state loaded with it serves only the handshake. Later
  // steps use st, read again in step 9.
  n->genesisDoc_ = loaded.value.genesis;

  // 3. Application connections.
  n->proxyApp_ = proxy::NewAppConns(clientCreator);
  n->proxyApp_->SetLogger(logger.With({"module", "proxy"}));
  // The connections have to be up before step 8, where the handshake replays blocks through them.
  if (auto err = n->proxyApp_->Start()) {
    return errors::Error::New(format::Sprintf("error starting proxy app connections: %v", err));
  }

  // 4. Public key.
  crypto::PubKeyPtr pubKey = privValidator ? privValidator->GetPubKey() : nullptr;
  // Catches a null validator as well as one that gives no key. Steps 10 and 11 dereference both
  // without a further check, so this has to stay ahead of them.
  if (!pubKey) return errors::Error::New("could not retrieve public key from private validator");

  // 5. Event bus.
  n->eventBus_ = types::NewEventBusWithBufferCapacity(0);
  n->eventBus_->SetLogger(logger.With({"module", "events"}));
  // The bus has to run before the indexer service starts on it and before the handshake publishes
  // to it.
  if (auto err = n->eventBus_->Start()) return err;

  // 6. Indexer.
  if (config.TxIndex->Indexer == "kv") {
    auto idxDB = dbProvider(DBContext{"tx_index", config});
    if (idxDB.err) return idxDB.err;
    n->dbs_.push_back(idxDB.value);
    std::vector<state::txindex::kv::Option> opts;
    // A list of keys wins over the index-all setting. For example "k1, k2," gives k1 and k2: the
    // space is trimmed and the empty last piece dropped. With neither set, the index is made
    // without options.
    if (!config.TxIndex->IndexKeys.empty()) {
      opts.push_back(state::txindex::kv::IndexEvents(splitAndTrimEmpty(config.TxIndex->IndexKeys, ",", " ")));
    } else if (config.TxIndex->IndexAllKeys) {
      opts.push_back(state::txindex::kv::IndexAllEvents());
    }
    n->txIndexer_ = state::txindex::kv::NewTxIndex(idxDB.value, opts);
  } else {
    // Whatever the setting says other than "kv" ends here, a misspelt name included. The null
    // index keeps txIndexer_ set, so the service below and makeNodeInfo can use it without a
    // check.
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
  if (auto err = handshake(n->stateDB_, loaded.value.state, n->blockStore_, n->genesisDoc_, n->eventBus_, *n->proxyApp_,
                           consensusLogger)) {
    return err;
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
  // The gossip reactor, the block executor and consensus are all given this one mempool, so they
  // work on the same pending transactions.
  n->mempoolReactor_ = std::make_shared<mempool::Reactor>(config.Mempool, n->mempool_);
  n->mempoolReactor_->SetLogger(logger.With({"module", "mempool"}));
  // Switched on only when consensus is configured to wait for transactions, and before the mempool
  // is handed to the core.
  if (config.Consensus->WaitForTxs()) n->mempool_->EnableTxsAvailable();

  // 14. Block executor.
  auto blockExec = std::make_shared<state::BlockExecutor>(
      n->stateDB_, logger.With({"module", "state"}), n->proxyApp_->Consensus(), n->mempool_,
      std::vector<state::BlockExecutorOption>{
          state::BlockExecutorWithMetrics(metrics.state), state::BlockExecutorPublishingInBackground()});

  // 15.-16. Fast-sync reactor, consensus store, core and gossip reactor.
  auto parts = makeConsensus(config, st, blockExec, n->blockStore_, n->mempool_, n->eventBus_, privValidator, fastSync,
                             metrics, logger, consensusLogger);
  // makeConsensus returns its three parts together or an error, so the members below are set all
  // at once or not at all.
  if (parts.err) return parts.err;
  n->bcReactor_ = parts.value.fastSync;
  n->consensusCore_ = parts.value.core;
  n->consensusReactor_ = parts.value.reactor;

  // 17.-24. The peer-to-peer layer.
  auto info = makeNodeInfo(config, nodeKey, *n->txIndexer_, n->genesisDoc_, st);
  if (info.err) return info.err;
  // Set before the transport and the switch are made, since both take it.
  n->nodeInfo_ = info.value;
  // The peer filters come back beside the transport because the switch needs them too, in the call
  // after next.
  auto [transport, peerFilters] = createTransport(config, n->nodeInfo_, nodeKey, n->proxyApp_);
  n->transport_ = transport;
  const log::Logger p2pLogger = logger.With({"module", "p2p"});
  n->sw_ = createSwitch(config, n->transport_, metrics.p2p, peerFilters, n->mempoolReactor_, n->bcReactor_,
                        n->consensusReactor_, n->nodeInfo_, nodeKey, p2pLogger);
  // An empty setting gives an empty list, so a node without persistent peers passes through here.
  // The prefix on the error names the configuration field at fault.
  if (auto err = n->sw_->AddPersistentPeers(splitAndTrimEmpty(config.P2P->PersistentPeers, ",", " "))) {
    return errors::WrapPrefix("could not add peers from persistent_peers field", err);
  }
  if (auto err = n->sw_->AddUnconditionalPeerIDs(splitAndTrimEmpty(config.P2P->UnconditionalPeerIDs, ",", " "))) {
    return errors::WrapPrefix("could not add peer ids from unconditional_peer_ids field", err);
  }
  // The address book is set on the switch and also kept in the node, where the peer exchange
  // reactor takes it from. It has to exist before that reactor.
  auto book = createAddrBookAndSetOnSwitch(config, *n->sw_, p2pLogger, nodeKey);
  if (book.err) return errors::WrapPrefix("could not create addrbook", book.err);
  n->addrBook_ = book.value;
  // With peer exchange off, pexReactor_ stays null and PEXReactor() returns null, so callers have
  // to check it.
  if (config.P2P->PexReactor) n->pexReactor_ = createPEXReactorAndAddToSwitch(n->addrBook_, config, *n->sw_, logger);

  // 25. Profiling pages.
  if (!config.ProfListenAddress.empty()) StartProfilingServer(config.ProfListenAddress, logger, "Profile server");

  // 26. The node itself.
  n->logger_ = logger.With({"module", "node"});
  // The logger is set twice: logger_ is the node's own member, while SetLogger hands it to the
  // base service.
  n->SetLogger(n->logger_);

  // 27. Options.
  for (const auto& opt : options) opt(*n);
  // Nothing is set after the options, so what they put in the node stands. They run in the order
  // given, and of two that set the same member the later one wins.
  return n;
}

}  // namespace zyx::vestragraph::node
