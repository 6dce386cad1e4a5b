// A node for the route tests and benchmarks: an environment filled with
// real parts (a block store and a state database in memory, a mempool over
// the in-process key-value application, an event bus, a key-value
// transaction index) and small views of the consensus core, the switch and
// the transport, plus the servers that put the route table on loopback.
// Failures while setting it up are fatal (errors::Panic).
//
//   testnode::TestNode node;
//   node.StoreBlocks(50);
//   node.StartServers();                  // HTTP, websocket and gRPC on 127.0.0.1
//   auto c = client::NewHTTP(node.Addr(), "/websocket");
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/consensus/chart/chart.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/p2p/peer_set.h"
#include "core/consensus/vestragraph/rpc/core/env.h"
#include "core/consensus/vestragraph/rpc/core/routes.h"
#include "core/abci/grpc/server/server.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/state/txindex/kv/kv.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/abci/types/application.h"

namespace zyx::abci::example::kvstore {
class Application;
}
namespace zyx::abci::grpc {
class Listener;
}

namespace zyx::vestragraph::rpc::core::testnode {

namespace cv = ::zyx::vestragraph::types;

inline cv::Tx T(const std::string& s) { return cv::Tx(std::vector<uint8_t>(s.begin(), s.end())); }

// The key-value application, refusing in CheckTx (code 7, log "refused")
// what starts with "bad".
class App final : public abci::types::BaseApplication {
 public:
  App();
  abci::types::ResponseInfo Info(abci::types::RequestInfo req) override;
  abci::types::ResponseQuery Query(abci::types::RequestQuery req) override;
  abci::types::ResponseCheckTx CheckTx(abci::types::RequestCheckTx req) override;

 private:
  std::shared_ptr<abci::example::kvstore::Application> kv_;
};

class FakeConsensus final : public Consensus {
 public:
  state::State GetState() override;
  // {"height":"3"}
  errors::Result<std::string> GetStateJSON() override;
  std::pair<int64_t, std::vector<cv::ValidatorPtr>> GetValidators() override;
  std::pair<int64_t, int64_t> VotingPowerOf(const cv::HexBytes& address) override;
  int64_t LastBlockHeight() override;

  std::mutex mu;
  state::State st;
  int64_t height = 0;
};

class FakeReactor final : public FastSyncFlag {
 public:
  bool FastSync() const override { return syncing.load(); }
  std::atomic<bool> syncing{false};
};

// Records "persistent <n>" and "dial <n>" per call.
class FakePeers final : public Peers {
 public:
  errors::Error AddPersistentPeers(const std::vector<std::string>& addrs) override;
  errors::Error DialPeersAsync(const std::vector<std::string>& addrs) override;
  const p2p::IPeerSet& PeerSet() const override { return set; }
  std::vector<std::string> calls;
  p2p::PeerSet set;
};

class FakeTransport final : public Transport {
 public:
  bool IsListening() const override { return true; }
  std::vector<std::string> Listeners() const override { return {"Listener(@127.0.0.1:26656)"}; }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return info; }
  std::shared_ptr<p2p::DefaultNodeInfo> info = std::make_shared<p2p::DefaultNodeInfo>();
};

// The block at a height: round received height + 10, app hash {height}, at
// 1600000000 + height seconds.
cv::BlockPtr Blk(int64_t height, cv::Txs txs = {});

// Validators are the keys of seeds 1..4 (power 10 each); the node's own key
// is seed 1, or seed 9 when it is no validator. The state is at height 0.
class TestNode {
 public:
  explicit TestNode(bool validator = true);
  ~TestNode();
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  static cv::GenesisDoc Genesis();
  // Blocks 1..n.
  void StoreBlocks(int64_t n);
  // Publishes the transaction's Tx event at `height` once the mempool holds
  // a transaction, as a block including it would.
  void IncludeWhenChecked(const cv::Tx& tx, int64_t height);
  // The route table (with the unsafe routes when asked) on 127.0.0.1 over
  // HTTP and websocket, and the broadcast service over gRPC. A closing
  // websocket drops its subscriptions, as the node does.
  void StartServers(bool unsafe = false);
  void StopServers();
  std::string Addr() const;      // "tcp://127.0.0.1:<port>"
  std::string GRPCAddr() const;  // the same form
  const std::string& Dir() const { return dir_; }

  std::shared_ptr<amino::Codec> cdc;
  std::shared_ptr<Environment> env;
  std::shared_ptr<store::BlockStore> blocks;
  std::shared_ptr<FakeConsensus> consensus = std::make_shared<FakeConsensus>();
  std::shared_ptr<FakeReactor> reactor = std::make_shared<FakeReactor>();
  std::shared_ptr<FakePeers> peers = std::make_shared<FakePeers>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<App> app = std::make_shared<App>();
  std::shared_ptr<mempool::CListMempool> mempool;
  std::shared_ptr<state::txindex::kv::TxIndex> txIndex;
  std::shared_ptr<cv::EventBus> bus;

  FuncMap routes;
  lib::server::ServeMux mux;
  std::shared_ptr<lib::server::WebsocketManager> wm;
  std::unique_ptr<lib::server::Listener> listener;
  std::unique_ptr<grpc::BroadcastAPIServer> api;
  std::unique_ptr<abci::grpc::Listener> grpcListener;

 private:
  std::string dir_;
  std::thread includer_;
  std::thread http_;
  std::thread grpc_;
};

}  // namespace zyx::vestragraph::rpc::core::testnode
