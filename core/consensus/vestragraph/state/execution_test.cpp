/*
 * Drives the block executor against a persistent kvstore behind a socket server, a database on
 * disk and a recording pool, and checks what a block leaves in the state, the stored responses,
 * the output, the pool's calls and the events. The fixture saves a genesis state at height 0; a
 * test builds a block from the state it holds, applies it and builds the following block from the
 * state that comes back. The application wrapper and the pool's hooks write to one journal, so the
 * order of calls from different threads can be read afterwards. Building and applying a block both
 * capture standard output, and googletest allows one capture at a time, so a block must be
 * complete before it is applied.
 */
#include "core/consensus/vestragraph/state/execution.h"

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/abci/client/socket_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/abci/testserver/server.h"
#include "core/consensus/vestragraph/state/state_test.h"
#include "core/consensus/vestragraph/state/txindex/indexer_service.h"
#include "core/consensus/vestragraph/state/txindex/kv/kv.h"
#include "core/consensus/vestragraph/types/protobuf.h"
#include "libs/encoding/hex.h"
#include "libs/log/buf_writer_test.h"
#include "libs/log/cv_logger.h"
#include "libs/log/filter.h"
#include "libs/pubsub/query/query.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::state {
namespace {

namespace abci_types = abci::types;
using testing_support::KeyFromSeed;
using testing_support::RecordingMempool;

// One journal of what the application and the pool did, in order.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void Note(std::string s) {
    std::lock_guard<std::mutex> l(mu);
    lines.push_back(std::move(s));
  }
  // Returns a copy, so a caller can walk the lines without holding the lock while other threads go
  // on noting.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(mu);
    return lines;
  }
};

// The persistent kvstore, journaled, with room for a test's own EndBlock
// additions (no example application returns parameter updates).
class JournaledApp final : public abci_types::BaseApplication {
 public:
  // The journal is held by reference and must outlive the application; the fixture declares it
  // first, so it is destroyed later.
  JournaledApp(std::shared_ptr<abci::example::kvstore::PersistentKVStoreApplication> app, Journal& journal)
      : app_(std::move(app)), journal_(journal) {}

  abci_types::ResponseInfo Info(abci_types::RequestInfo req) override { return app_->Info(req); }
  abci_types::ResponseCheckTx CheckTx(abci_types::RequestCheckTx req) override {
    // Noted on arrival, before the application answers, so the journal shows the order in which
    // calls reached the application, not the order in which they ended.
    journal_.Note("app CheckTx");
    return app_->CheckTx(req);
  }
  abci_types::ResponseDeliverTx DeliverTx(abci_types::RequestDeliverTx req) override { return app_->DeliverTx(req); }
  abci_types::ResponseBeginBlock BeginBlock(abci_types::RequestBeginBlock req) override {
    {
      // The lock covers the recording alone and is released before the call goes on to the wrapped
      // application.
      std::lock_guard<std::mutex> l(mu);
      beginBlocks.push_back(req);
    }
    return app_->BeginBlock(req);
  }
  // The wrapped application answers first and the hook then edits that answer, so it can add to
  // the updates or replace them. The hook runs with mu held and must not lock mu itself.
  abci_types::ResponseEndBlock EndBlock(abci_types::RequestEndBlock req) override {
    auto res = app_->EndBlock(req);
    std::lock_guard<std::mutex> l(mu);
    if (endBlockExtra) endBlockExtra(req.Height, res);
    return res;
  }
  abci_types::ResponseCommit Commit() override {
    journal_.Note("app Commit");
    return app_->Commit();
  }

  // Guards beginBlocks between the server's threads and the test, and is held while endBlockExtra
  // runs. Tests set endBlockExtra without it, which holds up because they do so before their first
  // block.
  std::mutex mu;
  std::vector<abci_types::RequestBeginBlock> beginBlocks;
  std::function<void(int64_t, abci_types::ResponseEndBlock&)> endBlockExtra;

 private:
  std::shared_ptr<abci::example::kvstore::PersistentKVStoreApplication> app_;
  Journal& journal_;
};

types::Tx TxOf(const std::string& s) { return types::Tx(std::vector<uint8_t>(s.begin(), s.end())); }

// The key is derived from the seed, so a test finds the same validator again with
// KeyFromSeed(seed) and can compare keys, addresses and sets.
types::Tx ValTx(uint8_t seed, int64_t power) {
  const auto tx = abci::example::kvstore::MakeValSetChangeTx(types::cv2pb.PubKey(KeyFromSeed(seed)->PubKey()), power);
  return types::Tx(tx);
}

// The next block on the state, at its last block time plus `afterMs`.
types::BlockPtr NextBlock(const State& st, types::Txs txs, int64_t afterMs = 1000) {
  ::testing::internal::CaptureStdout();
  // The chain, hashes, last block ID and results hash come from the state, which is what lets the
  // block pass validation against it. The height is the last one plus one: genesis at 0 gives
  // block 1. With afterMs at 0 the block repeats the last block time and is refused.
  auto b = types::NewBlock(
      st.Version.Consensus, st.ChainID, st.LastBlockHeight + 1, 0, st.LastBlockID,
      st.LastBlockTime.Add(time::kMillisecond * afterMs), st.Validators->Hash(), st.NValidators.Hash(),
      st.ConsensusParams.Hash(), st.LastResultsHash, {}, st.AppHash, std::move(txs), {});
  ::testing::internal::GetCapturedStdout();
  return b;
}

class Executor : public ::testing::Test {
 protected:
  // The order matters: the client takes the server's address after the server has started, and the
  // executor needs a started client and an open database. An error converts to true, so
  // ASSERT_FALSE on a start means that it succeeded.
  void SetUp() override {
    app =
        std::make_shared<JournaledApp>(abci::example::kvstore::NewPersistentKVStoreApplication(appDir.path()), journal);
    server = std::make_unique<abci::testserver::Server>(app);
    ASSERT_FALSE(server->Start());
    consensusClient = abci::client::NewSocketClient(server->Addr(), true);
    ASSERT_FALSE(consensusClient->Start());
    stateDB = errors::Must(cv_db::NewLvlDB("state", dir.path()));
    logger = log::NewCVLogger(logs);
    // The executor gets a copy of the metrics, but the histogram in it is shared, so tests read
    // the executor's observations through the fixture's own field.
    exec = std::make_unique<BlockExecutor>(stateDB, logger, proxy::NewAppConnConsensus(consensusClient), pool,
                                           std::vector<BlockExecutorOption>{BlockExecutorWithMetrics(metrics)});
    genesis = testing_support::GenesisState({1});
    ::testing::internal::CaptureStdout();
    // Tests of failing blocks rely on this copy: when nothing newer has been saved, LoadState
    // gives height 0.
    SaveState(*stateDB, genesis);
    ::testing::internal::GetCapturedStdout();
  }
  // googletest runs this even when an ASSERT in SetUp has failed, so the client or the server may
  // not exist yet. The client stops before the server it is connected to.
  void TearDown() override {
    if (consensusClient) static_cast<void>(consensusClient->Stop());
    if (server) server->Stop();
  }

  // Applies the block, standard output kept aside.
  errors::Result<State> Apply(const State& st, const types::BlockPtr& b, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    // The capture is process-wide, so whatever other threads print while the block is applied
    // lands in the text as well.
    auto next = exec->ApplyBlock(st, {b->Hash()}, b);
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return next;
  }
  // ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and the
  // test goes on with the state that came back. The block is built as an argument, so its capture
  // has ended before Apply starts one.
  State MustApply(const State& st, types::Txs txs = {}) {
    auto next = Apply(st, NextBlock(st, std::move(txs)));
    EXPECT_FALSE(next.err) << next.err;
    return std::move(next.value);
  }
  std::string Logs() {
    std::lock_guard<std::mutex> l(logs->mu);
    return logs->out;
  }

  // Members are destroyed in reverse order, so the directories declared here go last, after the
  // executor, the database and the application that keep files in them. Keep them first.
  testsupport::TempDir dir;
  testsupport::TempDir appDir;
  Journal journal;
  std::shared_ptr<JournaledApp> app;
  std::unique_ptr<abci::testserver::Server> server;
  abci::client::ClientPtr consensusClient;
  cv_db::DBPtr stateDB;
  std::shared_ptr<log::testing_support::BufWriter> logs = std::make_shared<log::testing_support::BufWriter>();
  log::Logger logger;
  std::shared_ptr<RecordingMempool> pool = std::make_shared<RecordingMempool>();
  // Registered nowhere, yet it still counts, so a test can read its snapshot.
  Metrics metrics = NopMetrics();
  std::unique_ptr<BlockExecutor> exec;
  State genesis;
};

TEST_F(Executor, AnEmptyBlockCommitsAndPrintsItsHashLines) {
  auto block = NextBlock(genesis, {});
  std::string out;
  auto next = Apply(genesis, block, &out);
  ASSERT_FALSE(next.err) << next.err;
  const State& st = next.value;
  EXPECT_EQ(st.LastBlockHeight, 1);
  EXPECT_EQ(st.LastBlockID.Hash, block->Hash());
  EXPECT_EQ(st.LastBlockTime, block->Header->TimeStamp);
  const std::string hex = encoding::HexEncode(st.AppHash.Bytes());
  // The whole output is compared, so one extra or missing line fails the test. The same hash
  // appears four times: at the commit, after it, and twice while the state is saved.
  EXPECT_EQ(out, "debug apphash blockExec commit got apphash  " + hex +
                     "\ndebug apphash in applyBlock after commit got apphash " + hex +
                     " set to state.AppHash\ndebug apphash save state to db apphash " + hex +
                     "\ndebug apphash save state to db apphash " + hex + "\n");
  EXPECT_TRUE(LoadState(*stateDB).Equals(st));
  auto responses = errors::Must(LoadABCIResponses(*stateDB, 1));
  EXPECT_TRUE(responses.DeliverTxs.empty());
  EXPECT_NE(Logs().find("validTxs=0 invalidTxs=0"), std::string::npos) << Logs();
  // The update carries the height and the number of transactions, here 1 and 0. The lock comes
  // before the flush and is released after the update.
  EXPECT_EQ(pool->Calls(), (std::vector<std::string>{"Lock", "FlushAppConn", "Update 1 0", "Unlock"}));
  EXPECT_EQ(metrics.BlockProcessingTime->Snap().count, 1u);

  // BeginBlock of block 1: one vote per validator stored for height 1, none signed.
  std::lock_guard<std::mutex> l(app->mu);
  // An ASSERT because the lines below index into the vector; without a recorded BeginBlock they
  // would read past its end.
  ASSERT_EQ(app->beginBlocks.size(), 1u);
  const auto& votes = app->beginBlocks[0].LastCommitInfo.Votes;
  ASSERT_EQ(votes.size(), 1u);
  EXPECT_EQ(votes[0].Validator.Address, KeyFromSeed(1)->PubKey()->Address().Bytes());
  EXPECT_EQ(votes[0].Validator.Power, 10);
  EXPECT_FALSE(votes[0].SignedLastBlock);
  EXPECT_EQ(app->beginBlocks[0].Header.Height, 1);
}

TEST_F(Executor, AnInvalidTransactionIsCountedAndTheBlockCommits) {
  // The second transaction is refused by the application, which does not fail the block: its
  // answer is stored at index 1 with a code other than 0 and counted as invalid.
  auto next = Apply(genesis, NextBlock(genesis, {TxOf("a=1"), TxOf("val:!!!")}));
  ASSERT_FALSE(next.err) << next.err;
  auto responses = errors::Must(LoadABCIResponses(*stateDB, 1));
  ASSERT_EQ(responses.DeliverTxs.size(), 2u);
  EXPECT_EQ(responses.DeliverTxs[0].Code, 0u);
  EXPECT_NE(responses.DeliverTxs[1].Code, 0u);
  // The state's results hash must be the hash of the responses as read back from the database, so
  // what was stored and what the next block will carry agree.
  EXPECT_EQ(next.value.LastResultsHash, types::HexBytes(responses.ResultsHash()));
  const std::string logs = Logs();
  EXPECT_NE(logs.find("Invalid tx"), std::string::npos) << logs;
  EXPECT_NE(logs.find("validTxs=1 invalidTxs=1"), std::string::npos) << logs;
  // Index 2 is the update, after Lock and FlushAppConn. The pool is told of both transactions, the
  // refused one included.
  EXPECT_EQ(pool->Calls()[2], "Update 1 2");
}

TEST_F(Executor, ValidationRefusesTheBlockAndKeepsTheState) {
  auto same = NextBlock(genesis, {}, 0);  // the last block time again
  auto refused = Apply(genesis, same);
  ASSERT_TRUE(refused.err);
  EXPECT_TRUE(IsErrInvalidBlock(refused.err));
  EXPECT_EQ(refused.err.Text(), format::Sprintf("Block time %v not greater than last block time %v",
                                                same->Header->TimeStamp, genesis.LastBlockTime));
  // On a refusal the result still holds a state, the one passed in, so a caller that keeps it has
  // lost nothing.
  EXPECT_TRUE(refused.value.Equals(genesis));

  auto wrongHeight = NextBlock(genesis, {});
  wrongHeight->Header->Height = 3;
  auto hdr = *wrongHeight->Header;
  auto rebuilt = std::make_shared<types::Block>();
  rebuilt->Header = std::make_shared<types::Header>(hdr);
  // The expected height is genesis's 0 plus 1. The rebuilt block has a header and nothing else, so
  // the mismatch has to be reported on the header alone.
  EXPECT_EQ(exec->ValidateBlock(genesis, *rebuilt).Text(), "wrong Block.Header.Height. Expected 1, got 3");
  auto wrongChain = NextBlock(genesis, {});
  auto chainHdr = std::make_shared<types::Header>(*wrongChain->Header);
  chainHdr->ChainID = "other";
  types::Block other;
  other.Header = chainHdr;
  EXPECT_EQ(exec->ValidateBlock(genesis, other).Text(), "wrong Block.Header.ChainID. Expected test-chain, got other");

  // An application hash that differs from the state's is not checked.
  State odd = genesis.Copy();
  odd.AppHash = types::HexBytes{9, 9};
  EXPECT_FALSE(exec->ValidateBlock(genesis, *NextBlock(odd, {})));
  // Validation and the refused block stop before the commit, so the pool was not even locked.
  EXPECT_TRUE(pool->Calls().empty());
}

// The queue NValidators holds three sets, and a change goes into the last. It moves up one place
// per block: third after block 1, second after block 2, first after block 3, and it becomes
// Validators after block 4.
TEST_F(Executor, AValidatorAddedAtHReachesValidatorsAfterHPlusThree) {
  std::string out;
  auto applied = Apply(genesis, NextBlock(genesis, {ValTx(2, 10)}), &out);
  ASSERT_FALSE(applied.err) << applied.err;
  State s1 = std::move(applied.value);
  types::ValidatorSet updates;
  updates.Validators = {std::make_shared<types::Validator>(KeyFromSeed(2)->PubKey(), 10)};
  // Cuts the output at the first hash line, which leaves the validator lines printed before the
  // commit. They show the back of the queue before the update, the update itself and the back
  // afterwards.
  EXPECT_EQ(out.substr(0, out.find("debug apphash")),
            "Now Validator Set " + genesis.NValidators.Back()->String() + "\nValidator Updates " + updates.String() +
                "\nUpdate Valset end " + s1.NValidators.Back()->String() + "\n");
  // The change came with block 1 and takes effect at 1 + 3 = 4, so the set stored for height 4 has
  // two validators while that for height 3 still has one.
  EXPECT_EQ(s1.LastHeightValidatorsChanged, 4);
  EXPECT_EQ(s1.Validators->Size(), 1);
  EXPECT_EQ(s1.NValidators.Sets[0], genesis.NValidators.Sets[1]);
  EXPECT_EQ(s1.NValidators.Sets[1], genesis.NValidators.Sets[2]);
  EXPECT_EQ(s1.NValidators.Back()->Size(), 2);
  EXPECT_EQ(errors::Must(LoadValidators(*stateDB, 4))->Size(), 2);
  EXPECT_EQ(errors::Must(LoadValidators(*stateDB, 3))->Size(), 1);
  State s3 = MustApply(MustApply(s1));
  EXPECT_EQ(s3.Validators->Size(), 1);
  EXPECT_EQ(s3.LastHeightValidatorsChanged, 4);
  State s4 = MustApply(s3);
  EXPECT_EQ(s4.Validators->Size(), 2);
  // The set before the change becomes LastValidators as the new one becomes Validators, so at this
  // block the two differ in size.
  EXPECT_EQ(s4.LastValidators->Size(), 1);
  std::lock_guard<std::mutex> l(app->mu);
  EXPECT_EQ(app->beginBlocks.back().LastCommitInfo.Votes.size(), 2u);  // block 4 sees the new set
}

TEST_F(Executor, ValidatorUpdateEdges) {
  // A removal of an address the queue does not hold is dropped with its line.
  const auto absent = types::cv2pb.PubKey(KeyFromSeed(7)->PubKey());
  // Block 1 removes a validator that is not there and block 2 gives it a negative power. The first
  // is tolerated and the second is an error, so the two need separate blocks.
  app->endBlockExtra = [&](int64_t h, abci_types::ResponseEndBlock& res) {
    if (h == 1) res.ValidatorUpdates.push_back({absent, 0});
    if (h == 2) res.ValidatorUpdates.push_back({absent, -1});
  };
  std::string out;
  auto s1 = Apply(genesis, NextBlock(genesis, {}), &out);
  ASSERT_FALSE(s1.err) << s1.err;
  // A real change at block 1 would have given 4. A dropped removal does not count as a change,
  // though the log still reports the updates.
  EXPECT_EQ(s1.value.LastHeightValidatorsChanged, 1);
  const std::string addr = KeyFromSeed(7)->PubKey()->Address().String();
  // rfind with position 0 tests for a prefix: the line has to open the output, ahead of the hash
  // lines.
  EXPECT_EQ(out.rfind("validatorUpdates Validator not exist  " + addr + "\n", 0), 0u) << out;
  EXPECT_NE(Logs().find("Updates to validators"), std::string::npos);

  // A negative power fails after the responses were stored.
  auto s2 = Apply(s1.value, NextBlock(s1.value, {}));
  ASSERT_TRUE(s2.err);
  EXPECT_EQ(s2.err.Text().rfind("error in validator updates: voting power can't be negative ", 0), 0u) << s2.err;
  EXPECT_TRUE(s2.value.Equals(s1.value));
  EXPECT_FALSE(LoadABCIResponses(*stateDB, 2).err);
  // The database now holds responses for height 2 but a state at height 1. Responses are stored
  // before the updates are checked, and the state is saved after them, so a restart can meet this
  // combination.
  EXPECT_EQ(LoadState(*stateDB).LastBlockHeight, 1);
}

TEST_F(Executor, AParameterUpdateAppliesFromTheNextHeight) {
  app->endBlockExtra = [](int64_t h, abci_types::ResponseEndBlock& res) {
    if (h != 2) return;
    abci_types::ConsensusParams p;
    // Only the validator part is set. A part left out of the update keeps its current value, which
    // the comparison of the event parameters below confirms.
    p.Validator = abci_types::ValidatorParams{};
    p.Validator->PubKeyTypes = {"ed25519", "secp256k1"};
    res.ConsensusParamUpdates = p;
  };
  State s1 = MustApply(genesis);
  State s2 = MustApply(s1);
  // The update comes with block 2 and counts from 3. The parameters stored for height 2 keep one
  // key type, while those for 3 have two.
  EXPECT_EQ(s2.LastHeightConsensusParamsChanged, 3);
  EXPECT_EQ(s2.ConsensusParams.Validator.PubKeyTypes, (std::vector<std::string>{"ed25519", "secp256k1"}));
  EXPECT_EQ(s2.ConsensusParams.Event, genesis.ConsensusParams.Event);  // the block part was absent
  EXPECT_EQ(errors::Must(LoadConsensusParams(*stateDB, 2)).Validator.PubKeyTypes.size(), 1u);
  EXPECT_EQ(errors::Must(LoadConsensusParams(*stateDB, 3)).Validator.PubKeyTypes.size(), 2u);
  State s3 = MustApply(s2);
  // Block 3 changes nothing, so height 4 still yields the parameters of height 3 and the recorded
  // change height stays at 3.
  EXPECT_EQ(errors::Must(LoadConsensusParams(*stateDB, 4)).Validator.PubKeyTypes.size(), 2u);
  EXPECT_EQ(s3.LastHeightConsensusParamsChanged, 3);
}

// The pool is locked from its flush until its update: a check sent to the
// application meanwhile waits, so none arrives between commit and update.
TEST_F(Executor, NoCheckTxReachesTheApplicationBetweenCommitAndUpdate) {
  // Checks go over a connection of their own, so the consensus connection does not put them in
  // order with the commit; the pool's lock has to do that.
  auto mempoolClient = abci::client::NewSocketClient(server->Addr(), true);
  ASSERT_FALSE(mempoolClient->Start());
  pool->check = [&](const types::Tx& tx) {
    abci_types::RequestCheckTx req;
    req.Tx = tx.bytes;
    static_cast<void>(mempoolClient->CheckTxSync(req));
  };
  pool->onUpdate = [&] { journal.Note("pool Update"); };
  std::atomic<bool> stop{false};
  // Nothing between here and the join may leave the test early, because destroying a joinable
  // std::thread ends the process. MustApply reports with EXPECT for that reason too.
  std::thread checker([&] {
    while (!stop) static_cast<void>(pool->CheckTx(TxOf("c=1"), nullptr, {}));  // load only
  });
  State st = genesis;
  for (int i = 0; i < 5; ++i) st = MustApply(st, {TxOf("k" + std::to_string(i) + "=v")});
  stop = true;
  // The checker still uses the client, so it is joined before the client stops.
  checker.join();
  static_cast<void>(mempoolClient->Stop());

  int commits = 0;
  // Set by a commit and cleared by the pool's update. The sequence "app Commit", "app CheckTx",
  // "pool Update" fails at its second line; a check before the commit or after the update passes.
  bool betweenCommitAndUpdate = false;
  for (const auto& line : journal.Lines()) {
    if (line == "app Commit") {
      ++commits;
      betweenCommitAndUpdate = true;
    } else if (line == "pool Update") {
      betweenCommitAndUpdate = false;
    } else if (line == "app CheckTx") {
      EXPECT_FALSE(betweenCommitAndUpdate);
    }
  }
  // Without this count an empty journal would pass the loop above.
  EXPECT_EQ(commits, 5);
}

// On the node's event bus the block's events come in order, and the
// indexer, subscribed without a buffer, indexes each block as one batch.
TEST_F(Executor, EventsInOrderOnTheBusWithTheIndexerWaiting) {
  std::shared_ptr<types::EventBus> bus = types::NewEventBusWithBufferCapacity(0);
  ASSERT_FALSE(bus->Start());
  // The room for 100 messages matters: the test applies all three blocks on its own thread and
  // reads afterwards, so a subscriber without a buffer would leave ApplyBlock waiting for a reader
  // that has not begun.
  auto order = errors::Must(
      bus->Subscribe(sync::Context::Background(), "order", pubsub::query::MustParse("cv.event EXISTS"), 100));
  auto index = txindex::kv::NewTxIndex(cv_db::NewMemDB(), {txindex::kv::IndexAllEvents()});
  txindex::IndexerService indexer(index, bus);
  ASSERT_FALSE(indexer.Start());
  exec->SetEventBus(bus);

  State s1 = MustApply(genesis, {TxOf("a=1"), ValTx(2, 10), TxOf("b=2")});
  // The bus hands each message on only once every subscriber has taken the
  // one before it: when block 3 has been published, the indexer has taken
  // block 2's header, so it has written block 1's batch.
  MustApply(MustApply(s1));

  std::vector<std::string> kinds;
  // Block 1 gives six events, with its three transactions and the validator update, and the empty
  // blocks 2 and 3 give two each: 6 + 2 + 2 = 10.
  while (kinds.size() < 10) {
    sync::Select sel;
    std::optional<pubsub::Message> msg;
    sel.Receive(order->Out(), msg);
    // A missing event ends in a failure that prints the kinds seen so far, instead of a test that
    // hangs.
    sel.Timeout(std::chrono::seconds(30));
    ASSERT_NE(sel.Run(), sync::Select::kTimedOut) << ::testing::PrintToString(kinds);
    const auto& data = *std::any_cast<types::CVEventDataPtr>(&msg->Data());
    if (auto tx = std::dynamic_pointer_cast<const types::EventDataTx>(data)) {
      kinds.push_back("Tx " + std::to_string(tx->TxResult.Index));
    } else if (std::dynamic_pointer_cast<const types::EventDataNewBlock>(data)) {
      kinds.push_back("NewBlock");
    } else if (auto h = std::dynamic_pointer_cast<const types::EventDataNewBlockHeader>(data)) {
      kinds.push_back("NewBlockHeader " + std::to_string(h->NumTxs));
    } else if (std::dynamic_pointer_cast<const types::EventDataValidatorSetUpdates>(data)) {
      kinds.push_back("ValidatorSetUpdates");
    }
  }
  EXPECT_EQ(
      kinds, (std::vector<std::string>{"NewBlock", "NewBlockHeader 3", "Tx 0", "Tx 1", "Tx 2", "ValidatorSetUpdates",
                                       "NewBlock", "NewBlockHeader 0", "NewBlock", "NewBlockHeader 0"}));
  auto found = errors::Must(index->Search(sync::Context::Background(), *pubsub::query::MustParse("tx.height = 1")));
  // Blocks 2 and 3 have no transactions, so the three hits are the whole of block 1's batch.
  EXPECT_EQ(found.size(), 3u);
  ASSERT_FALSE(indexer.Stop());
  static_cast<void>(bus->Stop());
}

// Published in the background, a block's events are the same, in the same
// order, but ApplyBlock no longer waits for the subscribers: three blocks
// apply while a subscriber without a buffer takes nothing. Each transaction
// event carries the block's stored response, and the end of the executor
// publishes what is left.
TEST_F(Executor, EventsPublishedInTheBackgroundComeInOrderWithTheStoredResults) {
  // Replaces the executor from SetUp but keeps its database, pool and connection.
  exec = std::make_unique<BlockExecutor>(stateDB, logger, proxy::NewAppConnConsensus(consensusClient), pool,
                                         std::vector<BlockExecutorOption>{BlockExecutorPublishingInBackground()});
  std::shared_ptr<types::EventBus> bus = types::NewEventBusWithBufferCapacity(0);
  ASSERT_FALSE(bus->Start());
  auto held = errors::Must(
      bus->SubscribeUnbuffered(sync::Context::Background(), "held", pubsub::query::MustParse("cv.event EXISTS")));
  exec->SetEventBus(bus);

  std::promise<void> applied;
  // The blocks are applied on another thread so that the test can bound the wait. Should the
  // executor wait for the subscriber after all, the reads further down let it go on, and the join
  // still returns.
  std::thread applier([&] {
    State s1 = MustApply(genesis, {TxOf("a=1"), ValTx(2, 10), TxOf("b=2")});
    State s2 = MustApply(s1, {TxOf("c")});
    MustApply(s2);
    applied.set_value();
  });
  // A generous bound for a loaded machine: publishing on the caller's
  // thread never gets there.
  EXPECT_EQ(applied.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the blocks waited for a subscriber";

  // An ASSERT in here leaves the lambda alone, not the test, so both loops that call it also look
  // at HasFatalFailure.
  auto readOne = [&](std::vector<std::string>& kinds) {
    sync::Select sel;
    std::optional<pubsub::Message> msg;
    sel.Receive(held->Out(), msg);
    sel.Timeout(std::chrono::seconds(30));
    ASSERT_NE(sel.Run(), sync::Select::kTimedOut) << ::testing::PrintToString(kinds);
    const auto& data = *std::any_cast<types::CVEventDataPtr>(&msg->Data());
    if (auto tx = std::dynamic_pointer_cast<const types::EventDataTx>(data)) {
      const auto& r = tx->TxResult;
      // The event's height and index find the stored response to compare with. It can be loaded
      // already, because responses are saved before the block's events are published.
      const auto stored = errors::Must(LoadABCIResponses(*stateDB, r.Height));
      ASSERT_LT(r.Index, stored.DeliverTxs.size());
      const auto& want = stored.DeliverTxs[r.Index];
      EXPECT_EQ(r.Result.Code, want.Code);
      EXPECT_EQ(r.Result.Data, want.Data);
      EXPECT_EQ(r.Result.Log, want.Log);
      EXPECT_EQ(r.Result.Events.size(), want.Events.size());
      kinds.push_back("Tx " + std::to_string(r.Height) + "/" + std::to_string(r.Index) + " " + r.Tx.String());
    } else if (auto b = std::dynamic_pointer_cast<const types::EventDataNewBlock>(data)) {
      kinds.push_back("NewBlock " + std::to_string(b->Block->Height()));
    } else if (auto h = std::dynamic_pointer_cast<const types::EventDataNewBlockHeader>(data)) {
      kinds.push_back("NewBlockHeader " + std::to_string(h->NumTxs));
    } else if (std::dynamic_pointer_cast<const types::EventDataValidatorSetUpdates>(data)) {
      kinds.push_back("ValidatorSetUpdates");
    }
  };
  std::vector<std::string> kinds;
  // Takes block 1's six events; block 2 adds three and block 3 two, which makes the eleven that
  // the reader stops at.
  for (int i = 0; i < 6 && !HasFatalFailure(); ++i) readOne(kinds);
  // The rest comes while the executor ends.
  std::thread reader([&] {
    while (kinds.size() < 11 && !HasFatalFailure()) readOne(kinds);
  });
  // The applier uses the executor, so it has to end before the reset destroys it.
  applier.join();
  exec.reset();
  reader.join();
  EXPECT_EQ(
      kinds, (std::vector<std::string>{
                 "NewBlock 1", "NewBlockHeader 3", "Tx 1/0 " + TxOf("a=1").String(), "Tx 1/1 " + ValTx(2, 10).String(),
                 "Tx 1/2 " + TxOf("b=2").String(), "ValidatorSetUpdates", "NewBlock 2", "NewBlockHeader 1",
                 "Tx 2/0 " + TxOf("c").String(), "NewBlock 3", "NewBlockHeader 0"}));
  static_cast<void>(bus->Stop());
}

TEST_F(Executor, AFailedFlushLeavesTheNewStateUnsaved) {
  pool->flushErr = errors::Error::New("flush failed");
  auto next = Apply(genesis, NextBlock(genesis, {}));
  ASSERT_TRUE(next.err);
  EXPECT_EQ(next.err.Text(), "commit failed for application: flush failed");
  // The returned state is already at height 1, but its application hash is empty because the
  // application did not commit. The database stays at height 0, so a caller must look at the error
  // before using the value.
  EXPECT_EQ(next.value.LastBlockHeight, 1);
  EXPECT_TRUE(next.value.AppHash.empty());
  EXPECT_EQ(LoadState(*stateDB).LastBlockHeight, 0);
  // The pool is unlocked on the failing path too; otherwise later checks would wait for good.
  EXPECT_EQ(pool->Calls().back(), "Unlock");
}

TEST_F(Executor, ExecCommitBlockRunsAndCommitsOnly) {
  auto block = NextBlock(genesis, {TxOf("x=1")});
  auto conn = proxy::NewAppConnConsensus(consensusClient);
  auto hash = ExecCommitBlock(*conn, *block, logger, *stateDB);
  ASSERT_FALSE(hash.err) << hash.err;
  EXPECT_FALSE(hash.value.empty());
  // The application has moved on to the block while the saved state stays at height 0, and the
  // fixture's executor and pool take no part.
  EXPECT_EQ(LoadState(*stateDB).LastBlockHeight, 0);
  EXPECT_TRUE(pool->Calls().empty());
}

// The trace line of where a block's time went: written only while the
// "latency" module is at debug, with every step, and the block commits the
// same way either way.
TEST_F(Executor, TheBlockStepsAreTracedOnlyWithTheTraceOn) {
  // Info passes for all modules and debug for "latency" alone, so the fixture's log does not fill
  // with other debug lines.
  const auto traced = [&](bool on) {
    std::vector<log::Option> allow{log::AllowInfo()};
    if (on) allow.push_back(log::AllowDebugWith("module", "latency"));
    exec->SetLogger(log::NewFilter(logger, allow));
  };
  traced(false);
  State st = MustApply(genesis, {TxOf("a=1")});
  // The log is not cleared between blocks, so the absence of the line has to be checked before the
  // trace is turned on.
  EXPECT_EQ(Logs().find("Block executed"), std::string::npos) << Logs();
  traced(true);
  // The pool's calls add up over the blocks; the count taken here cuts off those of block 1.
  const auto calls = pool->Calls().size();
  st = MustApply(st, {TxOf("b=2"), TxOf("val:!!!")});
  EXPECT_EQ(st.LastBlockHeight, 2);
  const auto after = pool->Calls();
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(calls), after.end()),
            (std::vector<std::string>{"Lock", "FlushAppConn", "Update 2 2", "Unlock"}));
  const std::string logs = Logs();
  const auto at = logs.find("Block executed");
  ASSERT_NE(at, std::string::npos) << logs;
  const std::string line = logs.substr(at, logs.find('\n', at) - at);
  EXPECT_NE(line.find("module=latency"), std::string::npos) << line;
  // The trailing space makes the match exact: "height=2 " does not match "height=20".
  EXPECT_NE(line.find("height=2 "), std::string::npos) << line;
  EXPECT_NE(line.find("transactions=2 "), std::string::npos) << line;
  int64_t parts = 0;
  for (const char* step :
       {"begin_us", "deliver_us", "answers_us", "save_us", "flush_us", "app_commit_us", "mempool_us", "state_us"}) {
    const auto k = line.find(std::string(step) + "=");
    ASSERT_NE(k, std::string::npos) << step << " in " << line;
    // stoll starts just after the equals sign and stops at the first character that is not a
    // digit, so the rest of the line does no harm.
    const int64_t v = std::stoll(line.substr(k + std::strlen(step) + 1));
    EXPECT_GE(v, 0) << step;
    parts += v;
  }
  const auto total = line.find("total_us=");
  ASSERT_NE(total, std::string::npos) << line;
  // The steps are separate stretches of the same run, so their sum may not exceed the total. The 9
  // skips the length of "total_us=".
  EXPECT_LE(parts, std::stoll(line.substr(total + 9))) << line;
  EXPECT_EQ(logs.find("Block executed", at + 1), std::string::npos) << logs;
}

TEST(ExecutorMetrics, PrometheusHistogram) {
  // The registry is shared by the whole process, so the namespace is this test's own; another user
  // of the same name would change the count. The last label name has no value and shows as
  // "unknown".
  auto m = PrometheusMetrics("exectest", {"chain_id", "c1", "lonely"});
  m.BlockProcessingTime->Observe(12);
  const std::string page = metrics::DefaultRegistry().Exposition();
  // Buckets are cumulative with upper bounds 1, 11, 21 and so on: 12 is above 11 and within 21, so
  // the bucket at 21 is the first to count it.
  EXPECT_NE(page.find("exectest_state_block_processing_time_bucket{chain_id=\"c1\",lonely=\"unknown\",le=\"21\"} 1"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Time between BeginBlock and EndBlock in ms."), std::string::npos);
}

}  // namespace
}  // namespace zyx::vestragraph::state
