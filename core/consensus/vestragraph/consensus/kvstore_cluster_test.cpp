// Four consensus nodes over the persistent kvstore, each with its own block
// executor, state and block stores, joined by the in-memory switch; one
// transaction changes a validator's power, another is followed through the
// transaction-path trace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/p2p/memswitch/memswitch.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/proxy/client.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/protobuf.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "libs/log/filter.h"
#include "libs/state-db/cv-db/lvl_db.h"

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
  // The list given here is all this mempool will ever hand out; CheckTx adds nothing to it.
  explicit OnceMempool(types::Txs txs) : txs_(std::move(txs)) {}
  errors::Error CheckTx(const types::Tx&, mempool::CheckTxCallback, const mempool::TxInfo&) override { return {}; }
  void CloseWAL() override {}
  void EnableTxsAvailable() override {}
  void Flush() override {}
  errors::Error FlushAppConn() override { return {}; }
  void InitWAL() override {}
  // A different mutex from the one guarding txs_, so a reap made between Lock and Unlock does not
  // block on itself.
  void Lock() override { lock_.lock(); }
  types::Txs ReapMaxBytesMaxGas(int64_t, int64_t) override {
    std::lock_guard<std::mutex> l(mu_);
    // The first reap gets the whole list, whatever byte and gas limits were passed, and leaves an
    // empty one for later calls. This is why a transaction can be expected in exactly one event.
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

// One validator per seed. The node at index i has seed i + 1, so nodes[1] is "v2" and signs with
// the key of seed 2.
const std::vector<uint8_t> kSeeds{1, 2, 3, 4};

// Keeps every record with its items as text (numbers in decimal).
class TraceRecorder final : public log::LoggerImpl {
 public:
  using Line = std::pair<std::string, std::map<std::string, std::string>>;
  void Debug(std::string_view msg, log::Items items) const override { add(msg, items); }
  void Error(std::string_view msg, log::Items items) const override { add(msg, items); }
  void Info(std::string_view msg, log::Items items) const override { add(msg, items); }
  // Returns the same recorder and leaves out the given items, so recorded lines hold only what was
  // passed with the message itself.
  log::Logger With(log::Items) const override { return log::Logger(self_.lock()); }

  // Gives a copy made under the lock, so a test can read it while the nodes go on logging.
  std::vector<Line> Lines(const std::string& msg) const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Line> out;
    for (const auto& line : lines_) {
      if (line.first == msg) out.push_back(line);
    }
    return out;
  }
  static std::shared_ptr<TraceRecorder> Make() {
    auto r = std::make_shared<TraceRecorder>();
    // Held weakly: a shared pointer to itself would keep the recorder alive for good.
    r->self_ = r;
    return r;
  }

 private:
  void add(std::string_view msg, log::Items items) const {
    std::map<std::string, std::string> kv;
    // Items come as key, value, key, value; a last key without a value is skipped. A key "height"
    // with the integer 7 becomes "height" to "7", and a repeated key keeps its last value.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      const auto& v = items[i + 1];
      using K = log::Value::Kind;
      kv[items[i].text()] = v.kind() == K::kInt    ? std::to_string(v.int64())
                            : v.kind() == K::kUint ? std::to_string(v.uint64())
                                                   : v.text();
    }
    std::lock_guard<std::mutex> l(mu_);
    lines_.emplace_back(std::string(msg), std::move(kv));
  }
  // Mutable, like the lines, because the logging methods are const yet must record.
  mutable std::mutex mu_;
  mutable std::vector<Line> lines_;
  std::weak_ptr<TraceRecorder> self_;
};

// One validator with everything it needs to run, its files all under `home`. Building a second one
// on the same directory is how a test restarts a node, so the first must be destroyed before that.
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
  std::shared_ptr<TraceRecorder> trace = TraceRecorder::Make();

  // A restart passes the validator on: it holds its lock file for its life.
  KvNode(const std::filesystem::path& h, uint8_t seed, types::Txs txs, memswitch::Network& net,
         privval::FilePVPtr keep = nullptr)
      : home(h), pv(std::move(keep)) {
    // Creates `home` as well as the directory below it, before the databases are opened there.
    std::filesystem::create_directories(home / "app");
    blockDB = errors::Must(cv_db::NewLvlDB("blockstore", home.string()));
    stateDB = errors::Must(cv_db::NewLvlDB("state", home.string()));
    ds = errors::Must(store::NewDataStore(
        1000, std::make_shared<store::fakeblockstore::FakeBlockStore>(blockDB), false, log::Logger()));
    app = kvstore::NewPersistentKVStoreApplication((home / "app").string());
    client = errors::Must(proxy::NewLocalClientCreator(app)->NewABCIClient());
    // An error converts to true when it is set, so EXPECT_FALSE means the start went well.
    EXPECT_FALSE(client->Start());
    // The test's transactions are given to the executor's mempool only; the core below gets a
    // separate NoTxs.
    auto exec = std::make_shared<state::BlockExecutor>(
        stateDB, log::Logger(), proxy::NewAppConnConsensus(client), std::make_shared<OnceMempool>(std::move(txs)));
    // A first start finds no saved state and begins from the genesis of all four seeds; a restart
    // goes on from what the state database holds.
    auto st = errors::Must(state::LoadStateFromDBOrGenesisDoc(*stateDB, testing::genesis(kSeeds)));
    config::ConsensusConfig cfg;
    cfg.CreateEmptyEventsInterval = 20 * time::kMillisecond;
    cfg.PeerGossipSleepDuration = 5 * time::kMillisecond;
    core = std::make_shared<Core>(cfg, st, WrapBlockExecutor(exec), ds, std::make_shared<testing::NoTxs>());
    core->SetKill([] { return errors::Error(); });
    if (!pv) {
      pv = privval::GenFilePV((home / "key.json").string(), (home / "state.json").string());
      // The generated key is replaced by the seed's, which the genesis was built from. Public key
      // and address are derived again so that the three agree, and Save comes after so that the
      // file has the final key.
      pv->Key.PrivKey = types::testing::KeyFromSeed(seed);
      pv->Key.PubKey = pv->Key.PrivKey->PubKey();
      pv->Key.Address = types::HexBytes(pv->Key.PubKey->Address());
      pv->Save();
    }
    core->SetPrivValidator(pv);
    // Everything but the transaction-path trace is dropped.
    core->SetLogger(log::NewFilter(log::Logger(trace), {log::AllowNone(), log::AllowDebugWith("module", "latency")}));
    reactor = std::make_shared<Reactor>(core, false);
    sw = net.AddNode("v" + std::to_string(seed));
    sw->AddReactor("CONSENSUS", reactor);
    reactor->SetNetwork(sw);
  }
  // Stops the switch before the application client that the node's executor works through. The
  // stores stay open, so blocks can still be read and compared afterwards.
  void stop() {
    sw->Stop();
    static_cast<void>(client->Stop());  // stopped once, here
  }
};

// Sets the power of seed 2's validator to 20. The tests give it to the node of seed 1, so the
// change concerns another validator than the one that submits it.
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
    // Fetched even when the test passed, since this call is also what ends the capture.
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stdout);
  }

  void start(KvNode& n) {
    ASSERT_FALSE(n.sw->Start());
    for (auto& o : nodes) {
      // Links only to nodes already running, so starting four in turn makes 0 + 1 + 2 + 3 = 6
      // links, one per pair. A restarted node gets its three links the same way, and an emptied
      // slot is passed over.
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
      // The first node's block is the reference, and each node is compared with it by block hash
      // and frame hash. Blocks above h are not looked at, as nodes may have stopped at different
      // heights.
      auto ref = errors::Must(nodes[0]->ds->GetBlock(height));
      for (auto& n : nodes) {
        auto b = errors::Must(n->ds->GetBlock(height));
        EXPECT_EQ(b->Hash(), ref->Hash()) << height;
        EXPECT_EQ(b->Header->FrameHash, ref->Header->FrameHash) << height;
      }
    }
    std::map<int64_t, std::string> ref;
    // Hashes are kept as text by round and the whole maps compared, so a round registered on one
    // node only fails too.
    for (const auto& [r, set] : nodes[0]->ds->GetHistoryValidatorSet()) ref[r] = set->Hash().String();
    for (auto& n : nodes) {
      std::map<int64_t, std::string> sets;
      for (const auto& [r, set] : n->ds->GetHistoryValidatorSet()) sets[r] = set->Hash().String();
      EXPECT_EQ(sets, ref);
    }
  }
  // True while the set at index 2 differs from Validators. The size and null checks come first
  // because that slot may not be filled. It is a difference, not a record that a change happened:
  // it is false again if both hold the same set.
  bool changed(KvNode& n) {
    const auto st = n.core->GetState();
    return st.NValidators.Sets.size() > 2 && st.NValidators.Sets[2] &&
           st.NValidators.Sets[2]->Hash() != st.Validators->Hash();
  }

  testsupport::TempDir dir;
  memswitch::Network net{{.minDelay = 100us, .maxDelay = 2ms, .seed = 11}};
  // Declared last so that it is destroyed first: the nodes go while the network and the directory
  // with their files still exist.
  std::vector<std::unique_ptr<KvNode>> nodes;
};

TEST_F(KvCluster, APowerChangeGivesTheSameSetsAndBlocksEverywhere) {
  for (uint8_t s : kSeeds)
    nodes.push_back(
        std::make_unique<KvNode>(dir / ("v" + std::to_string(s)), s, s == 1 ? powerChange() : types::Txs{}, net));
  for (auto& n : nodes) start(*n);
  ASSERT_TRUE(eventually([&] { return allAtLeast(30); }, 60s));
  // All nodes stop before the comparison, so nothing is added while it reads.
  for (auto& n : nodes) n->stop();
  expectAgreement(30);
  // Stays 0 if the validator is not in the set, which then fails the check for 20.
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
  // Watches the node that is about to be stopped, so the restart falls while its own state still
  // shows the pending change.
  ASSERT_TRUE(eventually([&] { return changed(*nodes[3]); }, 60s));
  nodes[3]->stop();
  // Read after the stop, so the height cannot move before it is compared with the reloaded one.
  const int64_t at = nodes[3]->core->LastBlockHeight();
  auto pv = nodes[3]->pv;
  // Destroyed before the new node is built: a plain assignment would construct the new one first,
  // with the old databases still open in the same directory. The validator was copied out above to
  // outlive it.
  nodes[3].reset();
  nodes[3] = std::make_unique<KvNode>(dir / "v4", 4, types::Txs{}, net, pv);
  // Checked before the node is started, so the height can only come from its own stores, not from
  // its peers.
  EXPECT_EQ(nodes[3]->core->LastBlockHeight(), at);
  start(*nodes[3]);
  // Counted from the restart height: if the node stopped at 12, all four must reach 27, which the
  // restarted one can do only by taking part again.
  ASSERT_TRUE(eventually([&] { return allAtLeast(at + 15); }, 60s));
  for (auto& n : nodes) n->stop();
  expectAgreement(at + 15);
}

// The trace's lines name the same transaction, event and block on every
// node, as a benchmark joining the nodes' logs needs: the one own event that
// carried the transaction, its arrival at each other node, the frame and
// height it went into there (the block that holds it), that block's commit
// and its signatures.
TEST_F(KvCluster, TheTraceFollowsATransactionToEveryNodesCommitAndSignatures) {
  types::Txs txs;
  // The kvstore reads this as key "trace" with value "1". Only the node of seed 2 gets it, which
  // is nodes[1] below.
  txs.items.push_back(types::Tx(std::vector<uint8_t>{'t', 'r', 'a', 'c', 'e', '=', '1'}));
  const std::string id = types::TraceTxID(txs.items[0].bytes);
  for (uint8_t s : kSeeds)
    nodes.push_back(std::make_unique<KvNode>(dir / ("v" + std::to_string(s)), s, s == 2 ? txs : types::Txs{}, net));
  for (auto& n : nodes) start(*n);
  auto listed = [](const std::string& list, const std::string& item) {
    // Commas around both sides make only whole items match: "ab" is not found in "abc,d", because
    // ",abc,d," does not contain ",ab,".
    return ("," + list + ",").find("," + item + ",") != std::string::npos;
  };
  std::string event;
  int64_t eventRound = -1;
  // Waits until the carrying node has logged its event, and keeps the hash and round that every
  // other node's lines are matched against.
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& [msg, kv] : nodes[1]->trace->Lines("Own event made")) {
          if (listed(kv.at("txs"), id)) {
            event = kv.at("hash");
            eventRound = std::stoll(kv.at("round"));
          }
        }
        return !event.empty();
      },
      60s));
  // Each node's frame and block for the event, once all have signed it.
  auto frameOf = [&](KvNode& n) -> std::optional<std::map<std::string, std::string>> {
    for (const auto& [msg, kv] : n.trace->Lines("Frame to block")) {
      if (listed(kv.at("events"), event)) return kv;
    }
    return std::nullopt;
  };
  auto allSigned = [&](KvNode& n, const std::string& height) {
    for (const auto& [msg, kv] : n.trace->Lines("Block signatures")) {
      // Both are counts in text form, so equal text means every validator's signature is in.
      // Height is compared as text too, as the recorder stores it.
      if (kv.at("height") == height && kv.at("signatures") == kv.at("validators")) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(
      [&] {
        for (auto& n : nodes) {
          auto f = frameOf(*n);
          if (!f || !allSigned(*n, f->at("height"))) return false;
        }
        return true;
      },
      60s));
  for (auto& n : nodes) n->stop();

  // Not empty here: the wait above ended only once every node had such a frame, and recorded lines
  // are never removed.
  const auto ref = *frameOf(*nodes[0]);
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE("node " + std::to_string(i));
    KvNode& n = *nodes[i];
    int carried = 0;
    for (const auto& [msg, kv] : n.trace->Lines("Own event made")) carried += listed(kv.at("txs"), id) ? 1 : 0;
    // Exactly one own event on nodes[1] carried the transaction, and none elsewhere.
    EXPECT_EQ(carried, i == 1 ? 1 : 0);
    // The maker does not take in its own event from a peer, so arrival is checked on the other
    // three only, once each and with the maker's round.
    if (i != 1) {
      int arrived = 0;
      for (const auto& [msg, kv] : n.trace->Lines("Peer event taken in")) {
        if (kv.at("hash") != event) continue;
        ++arrived;
        EXPECT_EQ(std::stoll(kv.at("round")), eventRound);
      }
      EXPECT_EQ(arrived, 1);
    }
    const auto f = *frameOf(n);
    EXPECT_EQ(f.at("height"), ref.at("height"));
    EXPECT_EQ(f.at("round_received"), ref.at("round_received"));
    // The round that receives an event comes strictly after the event's own round.
    EXPECT_GT(std::stoll(f.at("round_received")), eventRound);
    const int64_t height = std::stoll(f.at("height"));
    auto block = errors::Must(n.ds->GetBlock(height));
    // No other mempool held a transaction, so the block has this one alone.
    ASSERT_EQ(block->Transactions().items.size(), 1u);
    EXPECT_EQ(block->Transactions().items[0].bytes, txs.items[0].bytes);
    int commits = 0;
    for (const auto& [msg, kv] : n.trace->Lines("Block committed")) {
      if (kv.at("height") != f.at("height")) continue;
      ++commits;
      // The commit may share the frame's time but not come before it.
      EXPECT_GE(std::stoll(kv.at("at")), std::stoll(f.at("at")));
      EXPECT_EQ(kv.at("transactions"), "1");
    }
    // Catches both a commit that was not logged and one logged twice for the height.
    EXPECT_EQ(commits, 1);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
