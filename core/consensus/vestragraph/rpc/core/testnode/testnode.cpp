/*
 * Builds an in-process node for RPC tests and serves it on loopback. The constructor fills one
 * Environment with in-memory stores, a mempool and a query connection over the same App, an event
 * bus and the fakes; StartServers then exposes that Environment over HTTP, websocket and gRPC.
 * Tests share these parts with the Environment through the node's public members, so what they
 * change there is what the routes work on. Up to three threads run, one publishing a transaction
 * event and one per listener, and StopServers joins them before the destructor stops the bus.
 */
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"

#include <stdlib.h>

#include <filesystem>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/abci/grpc/server/server.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/rpc/core/grpc_api.h"
#include "core/consensus/vestragraph/rpc/grpc/server/server.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/sync/select.h"

namespace zyx::vestragraph::rpc::core::testnode {

namespace cv_db = ::zyx::state_db::cv_db;

App::App() : kv_(abci::example::kvstore::NewApplication()) {}
abci::types::ResponseInfo App::Info(abci::types::RequestInfo req) { return kv_->Info(std::move(req)); }
abci::types::ResponseQuery App::Query(abci::types::RequestQuery req) { return kv_->Query(std::move(req)); }
abci::types::ResponseCheckTx App::CheckTx(abci::types::RequestCheckTx req) {
  // An absent Tx counts as an empty transaction and goes on to the key-value application.
  const std::string tx = req.Tx ? std::string(req.Tx->begin(), req.Tx->end()) : "";
  // Searching backwards from position 0 can match only at the start: "bad=1" is refused, "a=bad"
  // is passed on.
  if (tx.rfind("bad", 0) == 0) {
    abci::types::ResponseCheckTx res;
    res.Code = 7;
    res.Log = "refused";
    return res;
  }
  return kv_->CheckTx(std::move(req));
}

// The copy is made while mu is held; a test that changes st while servers run must take mu too.
state::State FakeConsensus::GetState() {
  std::lock_guard<std::mutex> lk(mu);
  return st;
}
errors::Result<std::string> FakeConsensus::GetStateJSON() { return std::string(R"({"height":"3"})"); }
// Height and validators are read under one lock so that the pair belongs together. The height is
// the fake's own field, not one taken from st; a null validator set gives an empty list.
std::pair<int64_t, std::vector<cv::ValidatorPtr>> FakeConsensus::GetValidators() {
  std::lock_guard<std::mutex> lk(mu);
  return {height, st.Validators ? st.Validators->Validators : std::vector<cv::ValidatorPtr>{}};
}
// An address that is not in the set, or a null set, gives power 0 with the current height rather
// than an error.
std::pair<int64_t, int64_t> FakeConsensus::VotingPowerOf(const cv::HexBytes& address) {
  std::lock_guard<std::mutex> lk(mu);
  if (st.Validators) {
    for (const auto& v : st.Validators->Validators) {
      if (v && v->Address == address) return {height, v->VotingPower};
    }
  }
  return {height, 0};
}
int64_t FakeConsensus::LastBlockHeight() {
  std::lock_guard<std::mutex> lk(mu);
  return height;
}

// Only the number of addresses is recorded, so two addresses give "persistent 2"; the empty error
// means success.
errors::Error FakePeers::AddPersistentPeers(const std::vector<std::string>& addrs) {
  calls.push_back("persistent " + std::to_string(addrs.size()));
  return {};
}
errors::Error FakePeers::DialPeersAsync(const std::vector<std::string>& addrs) {
  calls.push_back("dial " + std::to_string(addrs.size()));
  return {};
}

// The app hash keeps only the low byte of the height: 3 gives {3}, but 257 gives {1}, the same as
// height 1.
cv::BlockPtr Blk(int64_t height, cv::Txs txs) {
  return cv::NewBlock({}, "test-chain", height, height + 10, {}, time::FromUnix(1600000000 + height), {}, {}, {}, {},
                      {}, cv::HexBytes(std::vector<uint8_t>{static_cast<uint8_t>(height)}), std::move(txs), {});
}

TestNode::TestNode(bool validator) {
  // mkdtemp overwrites the XXXXXX in place, so the template must be a writable string and holds
  // the real path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zyx-rpc-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw errors::Panic("mkdtemp failed");
  dir_ = tmpl;

  crypto::encoding::amino::RegisterCodec();
  cdc = std::make_shared<amino::Codec>();
  types::RegisterAmino(*cdc);

  env = std::make_shared<Environment>();
  env->StateDB = cv_db::NewMemDB();
  blocks = std::make_shared<store::BlockStore>(cv_db::NewMemDB());
  env->BlockStore = blocks;

  state::State st = errors::Must(state::MakeGenesisState(Genesis()));
  state::SaveState(*env->StateDB, st);
  // Set without taking mu, as no server thread exists before StartServers. The state database
  // keeps its own saved state, so later changes to consensus->st do not reach it.
  consensus->st = st;
  env->ConsensusState = consensus;

  // Both local clients get the same mutex and the same App, so transaction checks and queries take
  // turns in the application.
  auto mtx = std::make_shared<std::mutex>();
  auto mpCfg = std::make_shared<config::MempoolConfig>();
  mpCfg->CacheSize = 100000;
  mempool = mempool::NewCListMempool(mpCfg, proxy::NewAppConnMempool(abci::client::NewLocalClient(mtx, app)), 0);
  env->Mempool = mempool;
  env->ProxyAppQuery = proxy::NewAppConnQuery(abci::client::NewLocalClient(mtx, app));

  env->P2PPeers = peers;
  env->P2PTransport = transport;
  env->PubKey = cv::testing::KeyFromSeed(validator ? 1 : 9)->PubKey();
  env->GenDoc = std::make_shared<cv::GenesisDoc>(Genesis());
  // Nothing here feeds the index from the bus: a test that looks up a transaction must add it to
  // txIndex itself.
  txIndex = state::txindex::kv::NewTxIndex(cv_db::NewMemDB(), {state::txindex::kv::IndexAllEvents()});
  env->TxIndexer = txIndex;
  env->ConsensusReactor = reactor;
  bus = std::shared_ptr<cv::EventBus>(cv::NewEventBusWithBufferCapacity(0).release());
  errors::Must(bus->Start());
  env->EventBus = bus;
  env->Config.TimeoutBroadcastTxCommit = 2 * time::kSecond;
  env->ProfileDir = dir_ + "/profiles";
}

TestNode::~TestNode() {
  StopServers();
  if (bus->IsRunning()) static_cast<void>(bus->Stop());  // a test may have stopped it already
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);  // best effort: a temporary directory
}

// Called once for the state and again for GenDoc; the fixed chain ID, time and key seeds keep the
// two documents in agreement.
cv::GenesisDoc TestNode::Genesis() {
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

void TestNode::StoreBlocks(int64_t n) {
  for (int64_t h = 1; h <= n; ++h) blocks->SetBlock(Blk(h));
}

// Any transaction in the mempool triggers the event, not just tx. The thread copies tx and height
// because the caller's may be gone by then. Call it again only after StopServers has joined the
// thread, since assigning over a joinable std::thread ends the program.
void TestNode::IncludeWhenChecked(const cv::Tx& tx, int64_t height) {
  includer_ = std::thread([this, tx, height] {
    sync::Select sel;
    sel.Wait(mempool->TxsWaitChan());
    // Bounds the wait so that the join in StopServers returns even if no transaction comes;
    // nothing is published then.
    sel.Timeout(std::chrono::seconds(10));
    if (sel.Run() == sync::Select::kTimedOut) return;
    cv::EventDataTx ev;
    ev.TxResult.Height = height;
    ev.TxResult.Tx = tx;
    ev.TxResult.Result.Data = std::vector<uint8_t>{1, 2};
    ev.TxResult.Result.Log = "delivered";
    errors::Must(bus->PublishEventTx(ev));
  });
}

void TestNode::StartServers(bool unsafe) {
  routes = Routes(env);
  if (unsafe) AddUnsafeRoutes(routes, env);
  lib::server::RegisterRPCFuncs(mux, routes, *cdc, log::NewNopLogger());
  wm = lib::server::NewWebsocketManager(routes, *cdc, {lib::server::OnDisconnect([b = bus](const std::string& remote) {
                                          // A connection without subscriptions has none to drop.
                                          static_cast<void>(b->UnsubscribeAll(sync::Context::Background(), remote));
                                        })});
  mux.Handle("/websocket", wm->AsHandler());
  // Port 0 lets the system pick a free port. Listening starts before the thread does, so Addr() is
  // valid as soon as StartServers returns.
  listener = errors::Must(lib::server::Listen("tcp://127.0.0.1:0", lib::server::DefaultConfig()));
  http_ = std::thread([this] {
    // Ends when the listener closes.
    static_cast<void>(
        lib::server::StartHTTPServer(*listener, mux.AsHandler(), log::NewNopLogger(), lib::server::DefaultConfig()));
  });
  // Kept in a member because the gRPC thread uses it by reference until it is joined.
  api = NewBroadcastAPI(env);
  grpcListener = errors::Must(abci::grpc::Listen("tcp://127.0.0.1:0"));
  grpc_ = std::thread([this] {
    static_cast<void>(grpc::StartGRPCServer(*grpcListener, *api));  // ends when the listener closes
  });
}

std::string TestNode::Addr() const { return "tcp://" + listener->Addr(); }
std::string TestNode::GRPCAddr() const { return grpcListener->Addr(); }

// Each listener is closed before its thread is joined, since the serving call ends only on that
// close and the join would otherwise hang. Joining the includer first can take up to its
// ten-second timeout.
void TestNode::StopServers() {
  if (includer_.joinable()) includer_.join();
  if (listener) listener->Close();
  if (http_.joinable()) http_.join();
  if (grpcListener) grpcListener->Close();
  if (grpc_.joinable()) grpc_.join();
}

}  // namespace zyx::vestragraph::rpc::core::testnode
