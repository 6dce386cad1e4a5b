/*
 * Tests the load generator from its parts up to a whole run. The pacer gets hand-made times and
 * the statistics get small lists with known answers. Signed transfers are decoded and verified,
 * then fed to a test application in order. The LoadRun tests start a test node with its servers
 * and, where blocks are needed, a BlockMaker thread that turns the mempool into blocks, stores
 * them and publishes the events that Run counts. A BlockMaker uses its node until it is destroyed,
 * so it has to be declared after the node.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "chain/app/app.h"
#include "chain/e2e/loadgen/pacer.h"
#include "chain/e2e/loadgen/runner.h"
#include "chain/e2e/loadgen/stats.h"
#include "chain/e2e/loadgen/txgen.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/state/store.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "libs/amino/amino.h"
#include "libs/sync/select.h"

namespace zyx::chain::e2e::loadgen {
namespace {

using namespace std::chrono_literals;
using T0 = Pacer::Clock::time_point;

// The first Reserve starts the schedule at the time it is given, and each call moves the next slot
// on by 1 ms, even when the caller's time stands still.
TEST(Pacer, SlotsFollowTheRateAndIdleTimeEarnsOnlyTheBurst) {
  Pacer p(1000, {.burst = 3});  // 1 ms a slot
  const T0 t0{};
  EXPECT_EQ(p.Reserve(t0), t0);
  EXPECT_EQ(p.Reserve(t0), t0 + 1ms);
  EXPECT_EQ(p.Reserve(t0), t0 + 2ms);
  // A second of silence: three slots at most come at once, then the rate.
  const T0 later = t0 + 1s;
  // The next slot was t0 + 3ms, long past. Reserve lifts it to later - (3 - 1) * 1ms, so two slots
  // lie in the past, one is now and the fourth is back on the rate.
  EXPECT_EQ(p.Reserve(later), later - 2ms);
  EXPECT_EQ(p.Reserve(later), later - 1ms);
  EXPECT_EQ(p.Reserve(later), later);
  EXPECT_EQ(p.Reserve(later), later + 1ms);
}

// Each refusal at time t moves the next slot to t plus the current delay. The delays run 10, 20,
// then 35 ms, because doubling 20 gives 40 and the cap cuts it. Slots therefore come at 10, 30 and
// 100 ms, and the last refusal is at 10 ms again after OnAccepted.
TEST(Pacer, AFullMempoolHoldsEverySlotBackAndTheDelayDoublesUpToTheCap) {
  Pacer p(1000, {.burst = 1, .backoff_min = 10ms, .backoff_max = 35ms});
  const T0 t0{};
  static_cast<void>(p.Reserve(t0));
  EXPECT_EQ(p.OnFull(t0), 10ms);
  EXPECT_EQ(p.Reserve(t0), t0 + 10ms);
  EXPECT_EQ(p.OnFull(t0 + 10ms), 20ms);
  EXPECT_EQ(p.Reserve(t0 + 10ms), t0 + 30ms);
  EXPECT_EQ(p.OnFull(t0 + 30ms), 35ms);
  EXPECT_EQ(p.OnFull(t0 + 65ms), 35ms);  // capped
  EXPECT_EQ(p.Reserve(t0 + 65ms), t0 + 100ms);
  p.OnAccepted();
  EXPECT_EQ(p.OnFull(t0 + 100ms), 10ms);  // a success starts the back-off again
  EXPECT_EQ(p.FullRefusals(), 5);
}

// A rate of 0 leaves the slot interval at zero, so the schedule never runs ahead of the caller and
// each call gets back its own time.
TEST(Pacer, UnpacedSendsAtOnce) {
  Pacer p(0);
  const T0 t0{};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.Reserve(t0 + 1ms * i), t0 + 1ms * i);
}

// Both errors carry the same RPC code, so only the words tell them apart. The sender repeats a
// transaction on a match, and a cached one taken for a full mempool would be sent over and over.
TEST(Pacer, RecognisesTheFullMempoolAnswer) {
  EXPECT_TRUE(IsMempoolFull(
      "RPC error -32603 - Internal error: mempool is full: number of txs 5000 (max: 5000), "
      "total txs bytes 100 (max: 1073741824)"));
  EXPECT_FALSE(IsMempoolFull("RPC error -32603 - Internal error: tx already exists in cache"));
  EXPECT_FALSE(IsMempoolFull(""));
}

// The expected values are members of the list, with no interpolation: for ten values p95 is the
// 10th and p90 the 9th, and for four values p50 is the 2nd. Input may be unsorted, and an empty
// list gives 0.
TEST(Stats, PercentilesGapsAndRates) {
  struct Case {
    std::vector<double> v;
    double p;
    double want;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 50, 0},
           {{7}, 95, 7},
           {{5, 1, 4, 2, 3}, 50, 3},
           {{5, 1, 4, 2, 3}, 0, 1},
           {{5, 1, 4, 2, 3}, 100, 5},
           {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 95, 10},
           {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 90, 9},
           {{1, 2, 3, 4}, 50, 2}}) {
    EXPECT_EQ(Percentile(c.v, c.p), c.want) << c.v.size() << " values, p" << c.p;
  }
  EXPECT_EQ(Gaps({1, 1.5, 3}), (std::vector<double>{0.5, 1.5}));
  EXPECT_TRUE(Gaps({1}).empty());
  // 100 items before the span are not counted: 300 items in 2 s.
  EXPECT_EQ(CommitRate({{10, 100}, {11, 100}, {12, 200}}), 150.0);
  // A rate needs a span of time: a single commit has none, and two commits at the same second have
  // a span of zero, so neither gives a value.
  EXPECT_FALSE(CommitRate({{10, 100}}));
  EXPECT_FALSE(CommitRate({{10, 100}, {10, 100}}));
}

// A pid of 0 or below gives no sample rather than an error; the run test below relies on this for
// its process that is not there.
TEST(Stats, ReadsThisProcessAndNotAGoneOne) {
  auto self = ReadProc(::getpid());
  ASSERT_TRUE(self);
  EXPECT_GE(self->cpu_seconds, 0);
  EXPECT_GT(self->rss_kib, 0);
  EXPECT_GE(self->peak_kib, self->rss_kib);
  EXPECT_FALSE(ReadProc(0));
  EXPECT_FALSE(ReadProc(-1));
}

// Shares one sealed codec among the tests of the suite. Spec describes transfers of 1zyx on chain
// "8", and the tests that check signatures or start a chain use the same id.
class Transfers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testutil::nodeapp::Startup();
    cdc_ = chain::app::MakeCodec();
    cdc_->Seal();
  }
  static void TearDownTestSuite() { cdc_.reset(); }
  static inline std::shared_ptr<amino::Codec> cdc_;
  TransferSpec Spec() const {
    TransferSpec s;
    s.chain_id = "8";
    s.amount = sdk::types::NewCoins({sdk::types::NewInt64Coin("zyx", 1)});
    return s;
  }
};

TEST_F(Transfers, AccountsAreTheSameForOneSeedAndDifferForAnother) {
  auto a = MakeAccounts(3, "bench");
  auto b = MakeAccounts(3, "bench");
  auto c = MakeAccounts(3, "other");
  ASSERT_EQ(a.size(), 3u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].address, b[i].address);
    EXPECT_NE(a[i].address, c[i].address);
    EXPECT_EQ(a[i].address.Bytes().size(), 20u);
  }
  EXPECT_NE(a[0].address, a[1].address);
}

// What the application does with a transaction: decode it with the
// application codec into the Tx interface, check it and each signature over
// the sign bytes with the signer's number and sequence.
TEST_F(Transfers, DecodeWithTheAppCodecAndVerifyWithNumberAndSequence) {
  auto accounts = MakeAccounts(3, "test");
  accounts[0].number = 7;
  accounts[1].number = 8;
  accounts[2].number = 9;
  accounts[1].sequence = 4;
  const TransferSpec spec = Spec();
  // Two transfers for each account. Signing moves the sequences in `accounts` forward, here from 0
  // to 2 and from 4 to 6, so a second call would go on from there.
  auto txs = SignedTransfers(*cdc_, spec, accounts, 2, 2);
  ASSERT_FALSE(txs.err) << txs.err.Text();
  ASSERT_EQ(txs.value.size(), 3u);
  EXPECT_EQ(accounts[0].sequence, 2u);
  EXPECT_EQ(accounts[1].sequence, 6u);
  for (size_t a = 0; a < 3; ++a) {
    ASSERT_EQ(txs.value[a].size(), 2u);
    for (uint64_t k = 0; k < 2; ++k) {
      std::shared_ptr<sdk::types::Tx> decoded;
      ASSERT_FALSE(cdc_->UnmarshalBinaryLengthPrefixed(txs.value[a][k], &decoded));
      auto tx = std::dynamic_pointer_cast<sdk::auth::types::StdTx>(decoded);
      ASSERT_TRUE(tx);
      EXPECT_FALSE(tx->ValidateBasic());
      ASSERT_EQ(tx->Msgs.size(), 1u);
      auto send = std::dynamic_pointer_cast<sdk::bank::types::MsgSend>(tx->Msgs[0]);
      ASSERT_TRUE(send);
      EXPECT_FALSE(send->ValidateBasic());
      EXPECT_EQ(send->FromAddress, accounts[a].address);
      // The receivers form a ring: 0 pays 1, 1 pays 2 and 2 pays 0.
      EXPECT_EQ(send->ToAddress, accounts[(a + 1) % 3].address);
      EXPECT_EQ(send->Amount.String(), "1zyx");
      EXPECT_EQ(tx->Fee.Gas, 200000u);
      const auto& sig = (*tx->Signatures)[0];
      // The account's own sequence has already moved on, so the one signed with is worked out from
      // the start value: account 1 signed with 4 and 5, the others with 0 and 1.
      const uint64_t seq = (a == 1 ? 4 : 0) + k;
      const auto number = accounts[a].number;
      EXPECT_TRUE(sig.PubKey->Equals(*accounts[a].pub));
      EXPECT_TRUE(sig.PubKey->VerifyBytes(
          sdk::auth::types::StdSignBytes("8", number, seq, tx->Fee, tx->Msgs, tx->Memo), sig.Signature));
      // Bound to the sequence, the number and the chain.
      EXPECT_FALSE(sig.PubKey->VerifyBytes(
          sdk::auth::types::StdSignBytes("8", number, seq + 1, tx->Fee, tx->Msgs, tx->Memo), sig.Signature));
      EXPECT_FALSE(sig.PubKey->VerifyBytes(
          sdk::auth::types::StdSignBytes("8", number + 1, seq, tx->Fee, tx->Msgs, tx->Memo), sig.Signature));
      EXPECT_FALSE(sig.PubKey->VerifyBytes(
          sdk::auth::types::StdSignBytes("9", number, seq, tx->Fee, tx->Msgs, tx->Memo), sig.Signature));
    }
  }
}

// The test chain application takes each account's transfers in their
// order, in its check and in a block, and refuses one out of order.
TEST_F(Transfers, TheApplicationAcceptsThemInOrder) {
  namespace abcit = ::zyx::abci::types;
  auto accounts = MakeAccounts(3, "app");
  std::string genesis = R"({"accounts":[)";
  for (size_t i = 0; i < accounts.size(); ++i) {
    genesis += std::string(i ? "," : "") + R"({"address":")" + accounts[i].address.String() + R"(","coins":"1000zyx"})";
    accounts[i].number = i;  // numbered in genesis order
  }
  genesis += "]}";
  testutil::nodeapp::App app;
  abcit::RequestInitChain init;
  init.ChainId = "8";
  init.AppStateBytes = std::vector<uint8_t>(genesis.begin(), genesis.end());
  app.InitChain(init);

  auto txs = SignedTransfers(*cdc_, Spec(), accounts, 3);
  ASSERT_FALSE(txs.err) << txs.err.Text();
  auto check = [&](const std::vector<uint8_t>& tx) {
    abcit::RequestCheckTx c;
    c.Tx = tx;
    return app.CheckTx(c);
  };
  // The second transfer carries sequence 1 while the account is still at 0. The refusal must leave
  // the account unchanged, or the ordered checks that follow would fail.
  const auto early = check(txs.value[0][1]);
  EXPECT_NE(early.Code, 0u) << "a sequence ahead of the account's is refused";
  for (size_t k = 0; k < 3; ++k) {
    for (size_t a = 0; a < 3; ++a) {
      const auto r = check(txs.value[a][k]);
      EXPECT_EQ(r.Code, 0u) << "account " << a << " transfer " << k << ": " << r.Log;
    }
  }
  abcit::RequestBeginBlock bb;
  bb.Header.ChainID = "8";
  bb.Header.Height = 1;
  bb.Hash = std::vector<uint8_t>(32, 1);
  app.BeginBlock(bb);
  // The same nine transfers, with sequences 0 to 2, pass again here, so what CheckTx advanced does
  // not count against the block.
  for (size_t k = 0; k < 3; ++k) {
    for (size_t a = 0; a < 3; ++a) {
      abcit::RequestDeliverTx d;
      d.Tx = txs.value[a][k];
      const auto r = app.DeliverTx(d);
      EXPECT_EQ(r.Code, 0u) << "account " << a << " transfer " << k << ": " << r.Log;
    }
  }
  app.EndBlock({});
  static_cast<void>(app.Commit());  // the app hash is not what this test looks at
}

namespace cv = ::zyx::vestragraph::types;
namespace testnode = ::zyx::vestragraph::rpc::core::testnode;

// Makes a block of whatever the mempool holds as soon as it holds any (and
// an empty one every 20 ms), as a node's consensus would, and publishes it.
class BlockMaker {
 public:
  // The thread starts in the initialiser list and uses the other members at once, so thread_ has
  // to stay the last member declared.
  explicit BlockMaker(testnode::TestNode& node) : node_(node), thread_([this] { Loop(); }) {}
  // Wakes the loop out of its select and waits for it, so no block is being made once the members
  // are destroyed.
  ~BlockMaker() {
    quit_.Close();
    thread_.join();
  }
  // Returns a copy taken under the lock, because the loop may still be appending.
  std::vector<std::string> Included() {
    std::lock_guard lock(mu_);
    return included_;
  }

 private:
  void Loop() {
    for (int64_t h = 1;; ++h) {
      // Of the three cases only quit is told apart. A filled mempool and the 20 ms timeout both
      // lead to a block, which is how empty blocks arise.
      sync::Select sel;
      const int quit = sel.Wait(quit_);
      sel.Wait(node_.mempool->TxsWaitChan());
      sel.Timeout(20ms);
      if (sel.Run() == quit) return;
      cv::Txs txs = node_.mempool->ReapMaxTxs(-1);  // takes the pool lock itself
      {
        std::lock_guard lock(mu_);
        for (const auto& tx : txs.items) included_.emplace_back(tx.bytes.begin(), tx.bytes.end());
      }
      // The application refuses what starts with "refused" when it executes the block.
      vestragraph::state::ABCIResponses results = vestragraph::state::NewABCIResponses(txs.size());
      for (size_t i = 0; i < txs.size(); ++i) {
        if (std::string(txs[i].bytes.begin(), txs[i].bytes.end()).rfind("refused", 0) == 0)
          results.DeliverTxs[i].Code = 5;
      }
      // Update runs with the pool lock held by the caller, whereas the reap above takes it itself
      // and so has to come before this line.
      node_.mempool->Lock();
      static_cast<void>(node_.mempool->Update(h, txs, results.DeliverTxs, {}, {}));  // always succeeds
      node_.mempool->Unlock();
      cv::EventDataNewBlock ev;
      ev.Block = testnode::Blk(h, txs);
      // The block and its results are stored before the event goes out, since a run that sees the
      // event may ask for either by height.
      node_.blocks->SetBlock(ev.Block);
      vestragraph::state::SaveABCIResponses(*node_.env->StateDB, h, results);
      static_cast<void>(node_.bus->PublishEventNewBlock(ev));  // a bus without subscribers is no failure
    }
  }

  testnode::TestNode& node_;
  // Guards included_, which the loop writes and the test thread reads.
  std::mutex mu_;
  std::vector<std::string> included_;
  sync::Signal quit_;
  std::thread thread_;
};

// Five accounts with eight transactions each make 40, and the two refused ones bring the total to
// 42. One of them never reaches a block and the other is in a block with code 5, so 40 count as
// committed and one as refused in a block.
TEST(LoadRun, SendsEveryTransactionInOrderAndSeesEachCommitted) {
  testnode::TestNode node;
  node.StartServers();
  BlockMaker maker(node);

  std::vector<std::vector<std::vector<uint8_t>>> txs(5);
  for (size_t a = 0; a < txs.size(); ++a) {
    for (int k = 0; k < 8; ++k) {
      const std::string kv = "acc" + std::to_string(a) + "-" + std::to_string(k) + "=v";
      txs[a].emplace_back(kv.begin(), kv.end());
    }
  }
  txs[3].push_back({'b', 'a', 'd'});  // refused in CheckTx: never committed, not waited for long
  const std::string refused = "refused=1";
  txs[4].emplace_back(refused.begin(), refused.end());  // in a block, refused there
  RunOptions opts;
  opts.nodes = {node.Addr()};
  opts.connections = 3;
  opts.rate = 2000;
  // The run waits for 42 commits but sees 41 at most, so this idle time is what ends the wait.
  opts.idle_timeout = 500ms;
  opts.processes = {{"gone", 0}};
  auto r = loadgen::Run(opts, txs);
  ASSERT_FALSE(r.err) << r.err.Text();
  const Report& rep = r.value;
  EXPECT_EQ(rep.transactions, 42);
  EXPECT_EQ(rep.submitted, 42);  // asynchronous: CheckTx's refusal is not seen
  EXPECT_EQ(rep.committed, 40);
  EXPECT_EQ(rep.refused_in_block, 1);
  EXPECT_EQ(rep.failed, 0);
  EXPECT_GE(rep.blocks, 1);
  EXPECT_GT(rep.latency_p95, 0);
  EXPECT_GE(rep.latency_p95, rep.latency_p50);
  // Run adds its own process after those asked for, which makes two: "gone" with pid 0 cannot be
  // sampled, and "loadgen" can.
  ASSERT_EQ(rep.processes.size(), 2u);
  EXPECT_FALSE(rep.processes[0].sampled);
  EXPECT_TRUE(rep.processes[1].sampled);
  EXPECT_EQ(rep.processes[1].name, "loadgen");
  std::ostringstream text;
  rep.Print(text);
  EXPECT_NE(text.str().find("committed 40"), std::string::npos) << text.str();

  // Each account's transactions reached the node in their order.
  std::vector<int> next(txs.size(), 0);
  for (const std::string& tx : maker.Included()) {
    // For "acc3-5=v" the dash is at 4, so the account is "3", and stoi stops at '=' and reads 5.
    // "refused=1" has no such prefix and is skipped.
    const size_t dash = tx.find('-');
    if (tx.rfind("acc", 0) != 0 || dash == std::string::npos) continue;
    const int a = std::stoi(tx.substr(3, dash - 3));
    EXPECT_EQ(std::stoi(tx.substr(dash + 1)), next[a]++) << tx;
  }
  EXPECT_EQ(next, (std::vector<int>(5, 8)));
}

// The report says which transactions a node took in, account after
// account: those of the accounts whose connection goes to a node that is
// not there were not.
TEST(LoadRun, TheReportNamesEachTransactionTakenIn) {
  testnode::TestNode node;
  node.StartServers();
  BlockMaker maker(node);
  std::vector<std::vector<std::vector<uint8_t>>> txs(4);
  for (size_t a = 0; a < txs.size(); ++a) {
    for (int k = 0; k < 2; ++k) {
      const std::string kv = "taken" + std::to_string(a) + "-" + std::to_string(k) + "=v";
      txs[a].emplace_back(kv.begin(), kv.end());
    }
  }
  RunOptions opts;
  opts.nodes = {node.Addr(), "tcp://127.0.0.1:1"};  // connection 1: nothing listens
  opts.connections = 2;
  opts.rate = 0;
  opts.idle_timeout = 500ms;
  auto r = loadgen::Run(opts, txs);
  ASSERT_FALSE(r.err) << r.err.Text();
  // Accounts go to connections by index modulo 2, so accounts 0 and 2 use the live node and 1 and
  // 3 the dead address. The flags are listed by account, two for each, not in the order of
  // sending.
  EXPECT_EQ(r.value.accepted, (std::vector<bool>{true, true, false, false, true, true, false, false}));
  EXPECT_EQ(r.value.submitted, 4);
  EXPECT_EQ(r.value.failed, 4);
}

// The first node also serves the status and the events, so a run that cannot reach it ends before
// sending. An empty node list is refused before any connection is tried.
TEST(LoadRun, AnUnreachableNodeIsAnError) {
  RunOptions opts;
  opts.nodes = {"tcp://127.0.0.1:1"};
  const std::vector<std::vector<std::vector<uint8_t>>> one = {{std::vector<uint8_t>{'a'}}};
  auto r = loadgen::Run(opts, one);
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(loadgen::Run(RunOptions{}, {}).err);
}

}  // namespace
}  // namespace zyx::chain::e2e::loadgen
