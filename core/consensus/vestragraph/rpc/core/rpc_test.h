// The package's test node: an environment filled with real parts (a block
// store and a state database in memory, a mempool over the in-process
// key-value application, an event bus, a key-value transaction index) and
// small views of the consensus core, the switch and the transport, plus the
// servers that put the route table on loopback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/abci/grpc/server.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/rpc/core/env.h"
#include "core/consensus/vestragraph/rpc/core/grpc_api.h"
#include "core/consensus/vestragraph/rpc/core/routes.h"
#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/state/txindex/kv/kv.h"
#include "core/consensus/vestragraph/state/txindex/null/null.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::rpc::core::testing_support {

namespace cv = ::zyx::vestragraph::types;
namespace cv_db = ::zyx::state_db::cv_db;

inline cv::Tx T(const std::string& s) { return cv::Tx(std::vector<uint8_t>(s.begin(), s.end())); }

// The key-value application, refusing in CheckTx what starts with "bad".
class App final : public abci::types::BaseApplication {
 public:
  abci::types::ResponseInfo Info(abci::types::RequestInfo req) override { return kv_->Info(std::move(req)); }
  abci::types::ResponseQuery Query(abci::types::RequestQuery req) override { return kv_->Query(std::move(req)); }
  abci::types::ResponseCheckTx CheckTx(abci::types::RequestCheckTx req) override {
    // An absent transaction reads as empty text, which lacks the prefix and so goes on to the
    // key-value application.
    const std::string tx = req.Tx ? std::string(req.Tx->begin(), req.Tx->end()) : "";
    // Searching back from position 0 can match only at the start: "bad" and "badger" are refused,
    // "a bad" is not.
    if (tx.rfind("bad", 0) == 0) {
      abci::types::ResponseCheckTx res;
      res.Code = 7;
      res.Log = "refused";
      return res;
    }
    return kv_->CheckTx(std::move(req));
  }

 private:
  std::shared_ptr<abci::example::kvstore::Application> kv_ = abci::example::kvstore::NewApplication();
};

// Stands in for the consensus core with values a test sets by hand. The mutex guards st and
// height, which server threads may read while a test changes them; hold it for such a change. The
// two fields are independent: storing blocks moves neither, and the state JSON is a fixed text.
class FakeConsensus final : public Consensus {
 public:
  state::State GetState() override {
    std::lock_guard<std::mutex> lk(mu);
    return st;
  }
  errors::Result<std::string> GetStateJSON() override { return std::string(R"({"height":"3"})"); }
  std::pair<int64_t, std::vector<cv::ValidatorPtr>> GetValidators() override {
    std::lock_guard<std::mutex> lk(mu);
    // The height and the validators are read under one lock, so they belong together. A state
    // without a validator set gives an empty list.
    return {height, st.Validators ? st.Validators->Validators : std::vector<cv::ValidatorPtr>{}};
  }
  int64_t LastBlockHeight() override {
    std::lock_guard<std::mutex> lk(mu);
    return height;
  }

  std::mutex mu;
  state::State st;
  int64_t height = 0;
};

class FakeReactor final : public FastSyncFlag {
 public:
  bool FastSync() const override { return syncing.load(); }
  // Atomic, so a test can flip it while a server thread reads it.
  std::atomic<bool> syncing{false};
};

// Dials nobody: each call leaves a line with the number of addresses, so two peers to dial give
// "dial 2". The list has no lock of its own, and its order is the order of the calls.
class FakePeers final : public Peers {
 public:
  errors::Error AddPersistentPeers(const std::vector<std::string>& addrs) override {
    calls.push_back("persistent " + std::to_string(addrs.size()));
    return {};
  }
  errors::Error DialPeersAsync(const std::vector<std::string>& addrs) override {
    calls.push_back("dial " + std::to_string(addrs.size()));
    return {};
  }
  const p2p::IPeerSet& PeerSet() const override { return set; }
  std::vector<std::string> calls;
  p2p::PeerSet set;
};

class FakeTransport final : public Transport {
 public:
  bool IsListening() const override { return true; }
  // A fixed text, unrelated to the ports StartServers binds.
  std::vector<std::string> Listeners() const override { return {"Listener(@127.0.0.1:26656)"}; }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return info; }
  std::shared_ptr<p2p::DefaultNodeInfo> info = std::make_shared<p2p::DefaultNodeInfo>();
};

// The block at a height: app hash {height}, at 1600000000 + height seconds.
inline cv::BlockPtr Blk(int64_t height, cv::Txs txs = {}) {
  // Height 3 gives the time 1600000003 and the app hash {3}. The hash is a single byte, so it
  // wraps from height 256 on: 258 gives {2}.
  return cv::NewBlock({}, "test-chain", height, height + 10, {}, time::FromUnix(1600000000 + height), {}, {}, {}, {},
                      {}, cv::HexBytes(std::vector<uint8_t>{static_cast<uint8_t>(height)}), std::move(txs), {});
}

// Validators are the keys of seeds 1..4 (power 10 each); the node's own key
// is seed 1 unless `validator` is false (seed 9).
class TestNode {
 public:
  explicit TestNode(bool validator = true) {
    crypto::encoding::amino::RegisterCodec();
    cdc = std::make_shared<amino::Codec>();
    ctypes::RegisterAmino(*cdc);

    // The handlers read this one environment, so the fields below point at the same objects the
    // node's members hold; a test changes a member and the routes see it.
    env = std::make_shared<Environment>();
    env->StateDB = cv_db::NewMemDB();
    blocks = std::make_shared<store::BlockStore>(cv_db::NewMemDB());
    env->BlockStore = blocks;

    state::State st = errors::Must(state::MakeGenesisState(Genesis()));
    state::SaveState(*env->StateDB, st);
    // The genesis state goes both to the state database and to the consensus view, so routes
    // reading either start from the same validators.
    consensus->st = st;
    env->ConsensusState = consensus;

    // One mutex goes to both local clients, since the mempool's and the query connection drive the
    // same application object.
    auto mtx = std::make_shared<std::mutex>();
    auto mpCfg = std::make_shared<config::MempoolConfig>();
    mpCfg->CacheSize = 1000;
    mempool = mempool::NewCListMempool(
        mpCfg, proxy::NewAppConnMempool(abci::client::NewLocalClient(mtx, app)), 0);
    env->Mempool = mempool;
    env->ProxyAppQuery = proxy::NewAppConnQuery(abci::client::NewLocalClient(mtx, app));

    env->P2PPeers = peers;
    env->P2PTransport = transport;
    env->PubKey = cv::testing::KeyFromSeed(validator ? 1 : 9)->PubKey();
    env->GenDoc = std::make_shared<cv::GenesisDoc>(Genesis());
    env->TxIndexer = txIndex;
    env->ConsensusReactor = reactor;
    // Ownership moves from the returned pointer to a shared one, because the environment and the
    // websocket disconnect callback hold the bus as well.
    bus = std::shared_ptr<cv::EventBus>(cv::NewEventBusWithBufferCapacity(0).release());
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a bus
    // that fails to start is reported but construction goes on.
    EXPECT_FALSE(bus->Start());
    env->EventBus = bus;
    // Keeps a commit whose block never comes from waiting long; a test may set another value
    // through env.
    env->Config.TimeoutBroadcastTxCommit = 2 * time::kSecond;
    env->ProfileDir = dir.path() + "/profiles";
  }

  // The threads end before the bus stops, since the includer publishes on it and the servers'
  // handlers use it.
  ~TestNode() {
    StopServers();
    if (bus->IsRunning()) static_cast<void>(bus->Stop());  // a test may have stopped it already
  }

  // Builds an equal document on every call, so the state and the GenDoc made from separate calls
  // agree. Four validators of power 10 make a total of 40.
  static cv::GenesisDoc Genesis() {
    cv::GenesisDoc doc;
    doc.ChainID = "test-chain";
    doc.GenesisTime = time::FromCivil(2020, 1, 1);
    for (uint8_t s = 1; s <= 4; ++s) {
      cv::GenesisValidator v;
      v.PubKey = cv::testing::KeyFromSeed(s)->PubKey();
      v.Power = 10;
      v.Name = "v" + std::to_string(s);
      doc.Validators.push_back(v);
    }
    return doc;
  }

  // Covers heights 1 to n inclusive: 3 stores three blocks, and 0 stores none.
  void StoreBlocks(int64_t n) {
    for (int64_t h = 1; h <= n; ++h) blocks->SetBlock(Blk(h));
  }

  // Publishes the transaction's Tx event at `height` once the mempool holds
  // a transaction, as a block including it would.
  void IncludeWhenChecked(const cv::Tx& tx, int64_t height) {
    // The thread outlives this call, so it copies the transaction and the height. Only one may be
    // pending per node: assigning over a thread not yet joined ends the process.
    includer_ = std::thread([this, tx, height] {
      sync::Select sel;
      // The wait is for the mempool to hold something, not for this transaction. If another is
      // already there, the event goes out at once, perhaps before the caller has subscribed.
      sel.Wait(mempool->TxsWaitChan());
      sel.Timeout(std::chrono::seconds(10));
      // After ten seconds without a transaction nothing is published. The limit also bounds how
      // long StopServers can wait for this thread.
      if (sel.Run() == sync::Select::kTimedOut) return;
      cv::EventDataTx ev;
      ev.TxResult.Height = height;
      ev.TxResult.Tx = tx;
      ev.TxResult.Result.Data = std::vector<uint8_t>{1, 2};
      ev.TxResult.Result.Log = "delivered";
      EXPECT_FALSE(bus->PublishEventTx(ev));
    });
  }

  // The route table (with the unsafe routes when asked) on 127.0.0.1 over
  // HTTP and websocket, and the broadcast service over gRPC. A closing
  // websocket drops its subscriptions, as the node does.
  void StartServers(bool unsafe = false) {
    routes = Routes(env);
    // The unsafe routes go in before the table is handed to the HTTP mux and the websocket manager
    // below.
    if (unsafe) AddUnsafeRoutes(routes, env);
    lib::server::RegisterRPCFuncs(mux, routes, *cdc, log::NewNopLogger());
    // The callback captures the bus itself rather than the node, so it keeps the bus alive for as
    // long as it exists.
    wm = lib::server::NewWebsocketManager(routes, *cdc, {lib::server::OnDisconnect([bus = bus](const std::string& remote) {
                                            static_cast<void>(bus->UnsubscribeAll(sync::Context::Background(), remote));  // none is fine
                                          })});
    mux.Handle("/websocket", wm->AsHandler());
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // Listening comes before the serving thread starts, so Addr() is ready when StartServers
    // returns.
    listener = errors::Must(lib::server::Listen("tcp://127.0.0.1:0", lib::server::DefaultConfig()));
    http_ = std::thread([this] {
      static_cast<void>(lib::server::StartHTTPServer(*listener, mux.AsHandler(), log::NewNopLogger(),
                                                     lib::server::DefaultConfig()));  // ends with the listener
    });
    // Kept in a member because the gRPC thread uses it by reference until it is joined.
    api = NewBroadcastAPI(env);
    grpcListener = errors::Must(abci::grpc::Listen("tcp://127.0.0.1:0"));
    grpc_ = std::thread([this] {
      static_cast<void>(grpc::StartGRPCServer(*grpcListener, *api));  // ends with the listener
    });
  }

  // Both addresses need StartServers first, as the listeners are null until then. The HTTP one
  // gets a scheme for the clients, the gRPC one is passed as it is.
  std::string Addr() const { return "tcp://" + listener->Addr(); }
  std::string GRPCAddr() const { return grpcListener->Addr(); }

  // Each listener is closed before its thread is joined, because the serving call returns only
  // when its listener ends; joining first would hang. The checks let this run on a node whose
  // servers were never started.
  void StopServers() {
    if (includer_.joinable()) includer_.join();
    if (listener) listener->Close();
    if (http_.joinable()) http_.join();
    if (grpcListener) grpcListener->Close();
    if (grpc_.joinable()) grpc_.join();
  }

  // Declared first and so destroyed last, after everything that might use a path in it.
  testsupport::TempDir dir;
  std::shared_ptr<amino::Codec> cdc;
  std::shared_ptr<Environment> env;
  std::shared_ptr<store::BlockStore> blocks;
  // These initializers run before the constructor's body, which stores the objects in env and
  // hands app to the clients.
  std::shared_ptr<FakeConsensus> consensus = std::make_shared<FakeConsensus>();
  std::shared_ptr<FakeReactor> reactor = std::make_shared<FakeReactor>();
  std::shared_ptr<FakePeers> peers = std::make_shared<FakePeers>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<App> app = std::make_shared<App>();
  std::shared_ptr<mempool::CListMempool> mempool;
  // Starts empty, and nothing in this class adds to it: the events IncludeWhenChecked publishes
  // reach the bus only.
  std::shared_ptr<state::txindex::kv::TxIndex> txIndex = state::txindex::kv::NewTxIndex(cv_db::NewMemDB(), {state::txindex::kv::IndexAllEvents()});
  std::shared_ptr<cv::EventBus> bus;

  FuncMap routes;
  lib::server::ServeMux mux;
  std::shared_ptr<lib::server::WebsocketManager> wm;
  std::unique_ptr<lib::server::Listener> listener;
  std::unique_ptr<grpc::BroadcastAPIServer> api;
  std::unique_ptr<abci::grpc::Listener> grpcListener;

 private:
  // StopServers must have joined these before they are destroyed, since destroying a joinable
  // std::thread terminates the process.
  std::thread includer_;
  std::thread http_;
  std::thread grpc_;
};

}  // namespace zyx::vestragraph::rpc::core::testing_support
