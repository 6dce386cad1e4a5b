#include <gtest/gtest.h>

#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/state_test.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "libs/encoding/hex.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::state {
namespace {

using testing_support::KeyFromSeed;
using types::testing::Val;

// An event of the seed's key at second `at` after genesis with `ntx`
// transactions, as a frame holds it.
types::FrameEventPtr FrameEv(uint8_t seed, int64_t index, int64_t at, int ntx) {
  types::Txs txs;
  for (int i = 0; i < ntx; ++i) txs.items.push_back(types::Tx(std::vector<uint8_t>{seed, uint8_t(index), uint8_t(i)}));
  auto key = KeyFromSeed(seed);
  auto ev = types::NewEvent(txs, {}, "", "", key->PubKey()->Bytes(), index);
  ev->TimeStamp = time::FromCivil(2020, 1, 1).Add(time::kSecond * at);
  errors::Must(ev->Sign(*key));
  return std::make_shared<types::FrameEvent>(types::FrameEvent{ev, 1, index, false});
}

std::string AddrOf(uint8_t seed) { return KeyFromSeed(seed)->PubKey()->Address().String(); }
std::string KeyBytesHex(uint8_t seed) { return encoding::HexEncodeUpper(KeyFromSeed(seed)->PubKey()->Bytes()); }

class MakeBlockTest : public ::testing::Test {
 protected:
  // Sets of round 3 (validators 1 and 3) and round 7 (1, 2 and 4); events
  // of 1 (twice), 2 and 3. Validator 3's event is the earliest.
  types::Frame frame;
  State st = testing_support::GenesisState({1, 2});
  std::vector<types::FrameEventPtr> events = {
      FrameEv(1, 0, 20, 1), FrameEv(2, 0, 30, 0), FrameEv(3, 0, 10, 1), FrameEv(1, 1, 40, 2)};

  void SetUp() override {
    frame.Round = 9;
    frame.ValidatorSets[3] = {Val(*KeyFromSeed(1), 10), Val(*KeyFromSeed(3), 10)};
    frame.ValidatorSets[7] = {Val(*KeyFromSeed(4), 10), Val(*KeyFromSeed(1), 10), Val(*KeyFromSeed(2), 10)};
    frame.Events = events;
  }

  types::BlockPtr Make(int64_t h, types::Frame& f, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    auto b = st.MakeBlock(h, f);
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (out) *out = text;
    EXPECT_FALSE(b.err) << b.err;
    return b.value;
  }
};

TEST_F(MakeBlockTest, AboveTheLastRoundTheLastSetIsCredited) {
  std::string out;
  auto b = Make(8, frame, &out);
  // Validator 3 is not credited: dropped from the block and the frame.
  ASSERT_EQ(frame.Events.size(), 3u);
  EXPECT_EQ(frame.Events[0], events[0]);
  EXPECT_EQ(frame.Events[1], events[1]);
  EXPECT_EQ(frame.Events[2], events[3]);
  EXPECT_EQ(b->Body.size(), 3u);
  EXPECT_EQ(b->Body[0], events[0]->Core->Txs[0]);
  EXPECT_EQ(b->Body[2], events[3]->Core->Txs[1]);
  EXPECT_EQ(b->Header->FrameHash, frame.Hash());
  EXPECT_EQ(b->Header->RoundReceived, 9);
  EXPECT_EQ(b->Height(), 8);
  // The dropped event's time still counts.
  EXPECT_EQ(b->Header->TimeStamp, events[2]->Core->TimeStamp);

  // One receipt per credited validator, sorted by key bytes; 4 has no events.
  ASSERT_EQ(b->Receipts.size(), 3u);
  std::map<std::string, std::pair<int64_t, int64_t>> counts;
  for (size_t i = 0; i < b->Receipts.size(); ++i) {
    const auto& r = *b->Receipts[i];
    counts[r.Validator.String()] = {r.EventCnt, r.TxCnt};
    if (i > 0) {
      EXPECT_LT(b->Receipts[i - 1]->Validator.String(), r.Validator.String());
    }
  }
  EXPECT_EQ(counts[KeyBytesHex(1)], std::make_pair(int64_t{2}, int64_t{3}));
  EXPECT_EQ(counts[KeyBytesHex(2)], std::make_pair(int64_t{1}, int64_t{0}));
  EXPECT_EQ(counts[KeyBytesHex(4)], std::make_pair(int64_t{0}, int64_t{0}));

  const auto& dropped = *events[2]->Core;
  const std::string app = encoding::HexEncode(st.AppHash.Bytes());
  EXPECT_EQ(out, "---------> 8\n---------> 7\n---------> " + AddrOf(3) + " " + dropped.Hex() + " 0\n---------> " +
                     types::ValidatorListString(frame.ValidatorSets[7]) + "\n---------> " +
                     types::ValidatorListString(frame.ValidatorSets[3]) + "\n" +
                     "debug apphash goto new block with state apphash " + app +
                     "\ndebug apphash new block with state apphash " + app +
                     "\ndebug apphash new header with apphash " + app + "\n");
}

TEST_F(MakeBlockTest, CreditedSetsByHeight) {
  types::Frame at = frame;  // at the last round both sets count: nothing dropped
  auto b7 = Make(7, at);
  EXPECT_EQ(at.Events.size(), 4u);
  EXPECT_EQ(b7->Receipts.size(), 4u);  // 1 once, 2, 3, 4
  types::Frame below = frame;          // below it the second set: 2's event goes
  auto b5 = Make(5, below);
  ASSERT_EQ(below.Events.size(), 3u);
  EXPECT_EQ(below.Events[1], events[2]);
  EXPECT_EQ(b5->Receipts.size(), 2u);

  types::Frame none = frame;
  none.ValidatorSets.clear();
  EXPECT_EQ(st.MakeBlock(9, none).err.Text(), "frame holds 0 validator sets, 1 needed");
  types::Frame one = frame;
  one.ValidatorSets.erase(3);
  EXPECT_EQ(st.MakeBlock(7, one).err.Text(), "frame holds 1 validator sets, 2 needed");
  EXPECT_FALSE(Make(8, one) == nullptr);  // one set is enough above its round
}

// When no event is later than the last block, every node takes the last
// block time plus 1 ms, so the block passes validation instead of halting
// the chain.
TEST_F(MakeBlockTest, NoLaterEventGivesTheLastBlockTimePlusOneMillisecond) {
  st.LastBlockTime = time::FromCivil(2020, 1, 1).Add(time::kSecond * 40);
  types::Frame f = frame;
  auto b = Make(st.LastBlockHeight + 1, f);
  EXPECT_EQ(b->Header->TimeStamp, st.LastBlockTime.Add(time::kMillisecond));
  BlockExecutor exec(cv_db::NewMemDB(), {}, nullptr, std::make_shared<testing_support::RecordingMempool>());
  EXPECT_FALSE(exec.ValidateBlock(st, *b));
  // The earliest strictly later event otherwise.
  st.LastBlockTime = time::FromCivil(2020, 1, 1).Add(time::kSecond * 20);
  types::Frame g = frame;
  EXPECT_EQ(Make(7, g)->Header->TimeStamp, events[1]->Core->TimeStamp);
}

TEST(CreateEvent, FollowsTheLastEventAndReapsWithinTheBudget) {
  auto pool = std::make_shared<testing_support::RecordingMempool>();
  pool->reap = types::Txs{types::Tx(std::vector<uint8_t>{1, 2, 3})};
  BlockExecutor exec(cv_db::NewMemDB(), {}, nullptr, pool);
  State st = testing_support::GenesisState({1});
  types::BlockSignature sig;
  sig.Height = 3;
  const auto key = KeyFromSeed(1)->PubKey()->Bytes();

  auto first = exec.CreateEvent(st, {sig}, "OTHER", key);
  EXPECT_EQ(first->Index, 0);  // after genesis: index 0, no self parent
  EXPECT_EQ(first->Parents.Self, "");
  EXPECT_EQ(first->Parents.Other, "OTHER");
  EXPECT_EQ(first->BlockSigs, std::vector<types::BlockSignature>{sig});
  EXPECT_EQ(first->Txs, (types::Txs{types::Tx(std::vector<uint8_t>{1, 2, 3})}));
  EXPECT_TRUE(first->Signature.empty());
  types::Event probe = *first;
  probe.Txs = {};
  const int64_t budget = errors::Must(types::MaxDataBytes(st.ConsensusParams.Event.MaxBytes, probe));
  EXPECT_EQ(pool->Calls(), std::vector<std::string>{"Reap " + std::to_string(budget) + " -1"});

  st.LastEventIndex = 4;
  st.LastEventHash = "SELF";
  auto next = exec.CreateEvent(st, {}, "", key);  // the pool is empty now
  EXPECT_EQ(next->Index, 5);
  EXPECT_EQ(next->Parents.Self, "SELF");
  EXPECT_TRUE(next->Txs.empty());

  st.ConsensusParams.Event.MaxBytes = 10;
  EXPECT_EQ(testsupport::PanicText([&] {
              exec.CreateEvent(st, {}, "", key);
            }).rfind("Negative MaxDataBytes. Event.MaxBytes=10 is too small to accommodate", 0),
            0u);
}

}  // namespace
}  // namespace zyx::vestragraph::state
