// Four consensus nodes over the persistent kvstore, each with its own block
// executor, state and block stores, joined by the in-memory switch; one
// transaction changes a validator's power.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/consensus/core_test_node.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/p2p/memswitch/memswitch.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/proxy/client.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/protobuf.h"

namespace zyx::vestragraph::consensus {
namespace {

using namespace std::chrono_literals;
namespace memswitch = p2p::memswitch;
namespace kvstore = abci::example::kvstore;
namespace cv_db = state_db::cv_db;
using testing::eventually;

// Hands out its transactions once; everything else does nothing.
class OnceMempool final : public mempool::Mempool {
 public:
  explicit OnceMempool(types::Txs txs) : txs_(std::move(txs)) {}
  errors::Error CheckTx(const types::Tx&, mempool::CheckTxCallback, const mempool::TxInfo&) override { return {}; }
  void CloseWAL() override {}
  void EnableTxsAvailable() override {}
  void Flush() override {}
  errors::Error FlushAppConn() override { return {}; }
  void InitWAL() override {}
  void Lock() override { lock_.lock(); }
  types::Txs ReapMaxBytesMaxGas(int64_t, int64_t) override {
    std::lock_guard<std::mutex> l(mu_);
    return std::exchange(txs_, types::Txs{});
  }
  types::Txs ReapMaxTxs(int) override { return {}; }
  int Size() const override { return 0; }
  std::optional<mempool::TxsAvailableChan> TxsAvailable() const override { return std::nullopt; }
  int64_t TxsBytes() const override { return 0; }
  void Unlock() override { lock_.unlock(); }
  errors::Error Update(int64_t, const types::Txs&, const std::vector<abci::types::ResponseDeliverTx>&,
                       mempool::PreCheckFunc, mempool::PostCheckFunc) override {
    return {};
  }

 private:
  std::mutex mu_;
  std::mutex lock_;
  types::Txs txs_;
};

const std::vector<uint8_t> kSeeds{1, 2, 3, 4};

struct KvNode {
  std::filesystem::path home;
  cv_db::DBPtr blockDB, stateDB;
  std::shared_ptr<store::DataStore> ds;
  std::shared_ptr<kvstore::PersistentKVStoreApplication> app;
  abci::client::ClientPtr client;
  std::shared_ptr<Core> core;
  std::shared_ptr<Reactor> reactor;
  std::shared_ptr<memswitch::Node> sw;

  privval::FilePVPtr pv;

  // A restart passes the validator on: it holds its lock file for its life.
  KvNode(const std::filesystem::path& h, uint8_t seed, types::Txs txs, memswitch::Network& net,
         privval::FilePVPtr keep = nullptr)
      : home(h), pv(std::move(keep)) {
    std::filesystem::create_directories(home / "app");
    blockDB = errors::Must(cv_db::NewLvlDB("blockstore", home.string()));
    stateDB = errors::Must(cv_db::NewLvlDB("state", home.string()));
    ds = errors::Must(store::NewDataStore(
        1000, std::make_shared<store::fakeblockstore::FakeBlockStore>(blockDB), false, log::Logger()));
    app = kvstore::NewPersistentKVStoreApplication((home / "app").string());
    client = errors::Must(proxy::NewLocalClientCreator(app)->NewABCIClient());
    EXPECT_FALSE(client->Start());
    auto exec = std::make_shared<state::BlockExecutor>(
        stateDB, log::Logger(), proxy::NewAppConnConsensus(client), std::make_shared<OnceMempool>(std::move(txs)));
    auto st = errors::Must(state::LoadStateFromDBOrGenesisDoc(*stateDB, testing::genesis(kSeeds)));
    config::ConsensusConfig cfg;
    cfg.CreateEmptyEventsInterval = 20 * time::kMillisecond;
    cfg.PeerGossipSleepDuration = 5 * time::kMillisecond;
    core = std::make_shared<Core>(cfg, st, WrapBlockExecutor(exec), ds, std::make_shared<testing::NoTxs>());
    core->SetKill([] { return errors::Error(); });
    if (!pv) {
      pv = privval::GenFilePV((home / "key.json").string(), (home / "state.json").string());
      pv->Key.PrivKey = types::testing::KeyFromSeed(seed);
      pv->Key.PubKey = pv->Key.PrivKey->PubKey();
      pv->Key.Address = types::HexBytes(pv->Key.PubKey->Address());
      pv->Save();
    }
    core->SetPrivValidator(pv);
    reactor = std::make_shared<Reactor>(core, false);
    sw = net.AddNode("v" + std::to_string(seed));
    sw->AddReactor("CONSENSUS", reactor);
    reactor->SetNetwork(sw);
  }
  void stop() {
    sw->Stop();
    static_cast<void>(client->Stop());  // stopped once, here
  }
};

types::Txs powerChange() {
  const auto tx = kvstore::MakeValSetChangeTx(types::cv2pb.PubKey(types::testing::KeyFromSeed(2)->PubKey()), 20);
  types::Txs txs;
  txs.items.push_back(types::Tx(tx));
  return txs;
}

class KvCluster : public ::testing::Test {
 protected:
  // The executor prints each new validator set; kept out of the test log
  // unless the test fails: GoogleTest's own failure text is captured with it.
  void SetUp() override { ::testing::internal::CaptureStdout(); }
  void TearDown() override {
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stdout);
  }

  void start(KvNode& n) {
    ASSERT_FALSE(n.sw->Start());
    for (auto& o : nodes) {
      if (o && o.get() != &n && o->sw->IsRunning()) net.Connect(n.sw, o->sw);
    }
  }
  bool allAtLeast(int64_t h) {
    for (auto& n : nodes) {
      if (n && n->core->LastBlockHeight() < h) return false;
    }
    return true;
  }
  // Same blocks 1..h and the same validator set for every registered round.
  void expectAgreement(int64_t h) {
    for (int64_t height = 1; height <= h; ++height) {
      auto ref = errors::Must(nodes[0]->ds->GetBlock(height));
      for (auto& n : nodes) {
        auto b = errors::Must(n->ds->GetBlock(height));
        EXPECT_EQ(b->Hash(), ref->Hash()) << height;
        EXPECT_EQ(b->Header->FrameHash, ref->Header->FrameHash) << height;
      }
    }
    std::map<int64_t, std::string> ref;
    for (const auto& [r, set] : nodes[0]->ds->GetHistoryValidatorSet()) ref[r] = set->Hash().String();
    for (auto& n : nodes) {
      std::map<int64_t, std::string> sets;
      for (const auto& [r, set] : n->ds->GetHistoryValidatorSet()) sets[r] = set->Hash().String();
      EXPECT_EQ(sets, ref);
    }
  }
  bool changed(KvNode& n) {
    const auto st = n.core->GetState();
    return st.NValidators.Sets.size() > 2 && st.NValidators.Sets[2] &&
           st.NValidators.Sets[2]->Hash() != st.Validators->Hash();
  }

  testsupport::TempDir dir;
  memswitch::Network net{{.minDelay = 100us, .maxDelay = 2ms, .seed = 11}};
  std::vector<std::unique_ptr<KvNode>> nodes;
};

TEST_F(KvCluster, APowerChangeGivesTheSameSetsAndBlocksEverywhere) {
  for (uint8_t s : kSeeds)
    nodes.push_back(
        std::make_unique<KvNode>(dir / ("v" + std::to_string(s)), s, s == 1 ? powerChange() : types::Txs{}, net));
  for (auto& n : nodes) start(*n);
  ASSERT_TRUE(eventually([&] { return allAtLeast(30); }, 60s));
  for (auto& n : nodes) n->stop();
  expectAgreement(30);
  int64_t power = 0;
  const auto st = nodes[0]->core->GetState();
  for (const auto& v : st.Validators->Validators) {
    if (v->Address == types::HexBytes(types::testing::KeyFromSeed(2)->PubKey()->Address())) power = v->VotingPower;
  }
  EXPECT_EQ(power, 20);  // the change went through
}

TEST_F(KvCluster, ARestartRightAfterTheChangeAgrees) {
  for (uint8_t s : kSeeds)
    nodes.push_back(
        std::make_unique<KvNode>(dir / ("v" + std::to_string(s)), s, s == 1 ? powerChange() : types::Txs{}, net));
  for (auto& n : nodes) start(*n);
  ASSERT_TRUE(eventually([&] { return changed(*nodes[3]); }, 60s));
  nodes[3]->stop();
  const int64_t at = nodes[3]->core->LastBlockHeight();
  auto pv = nodes[3]->pv;
  nodes[3].reset();
  nodes[3] = std::make_unique<KvNode>(dir / "v4", 4, types::Txs{}, net, pv);
  EXPECT_EQ(nodes[3]->core->LastBlockHeight(), at);
  start(*nodes[3]);
  ASSERT_TRUE(eventually([&] { return allAtLeast(at + 15); }, 60s));
  for (auto& n : nodes) n->stop();
  expectAgreement(at + 15);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
