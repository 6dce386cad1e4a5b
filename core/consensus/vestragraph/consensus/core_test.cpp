#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/consensus/core_test_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/ticker.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/encoding/hex.h"
#include "libs/events/events.h"
#include "libs/os/os.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus {
namespace {

using testing::CoreTest;
using testing::FakeExec;
using testing::genesis;
using testing::gossip;
using testing::Node;
using testing::NoTxs;
using testing::TakeTurns;
using types::testing::KeyFromSeed;

TEST_F(CoreTest, ANonValidatorCreatesNothingButAnnounces) {
  Node outsider(dir, "n", {1, 2, 3, 4}, 0);  // no private validator
  EXPECT_FALSE(outsider.core->createSelfEvent());
  Node stranger(dir, "s", {1, 2, 3, 4}, 9);  // a key outside the set
  EXPECT_FALSE(stranger.core->createSelfEvent());
  EXPECT_EQ(outsider.knowns.load(), 1);
  EXPECT_EQ(stranger.knowns.load(), 1);
  EXPECT_TRUE(stranger.core->unLockKnownEvents().empty() || stranger.known() == -1);
}

TEST_F(CoreTest, OneValidatorCommitsSignsAndCarriesItsSignatures) {
  Node n(dir, "n", {1}, 1);
  for (int i = 0; i < 12; ++i) ASSERT_FALSE(n.core->createSelfEvent()) << i;
  EXPECT_EQ(n.knowns.load(), 12);
  // Every call made one event without other parent, each the next one's self parent.
  EXPECT_EQ(n.known(), 11);
  ASSERT_FALSE(n.exec->applied.empty());
  EXPECT_EQ(n.exec->applied.front(), 1);
  // Blocks were signed; the signatures left the pool in later events, and
  // what is pooled is keyed "%d-%X".
  auto last = errors::Must(n.ds->GetEvent(errors::Must(n.ds->ParticipantEvent(n.addr(), 11))));
  EXPECT_TRUE(last->Event->OtherParent().empty());
  int64_t carried = 0;
  for (int64_t i = 0; i <= 11; ++i) {
    auto ev = errors::Must(n.ds->GetEvent(errors::Must(n.ds->ParticipantEvent(n.addr(), i))));
    carried += int64_t(ev->Event->BlockSigs.size());
  }
  EXPECT_GT(carried, 0);
  for (const auto& [key, sig] : n.core->selfBlockSignatures().Items()) {
    EXPECT_EQ(key, std::to_string(sig.Height) + "-" + types::HexBytes(KeyFromSeed(1)->PubKey()->Bytes()).String());
  }
  // The watermarks followed: the event one at the last index, the block one
  // at the last signed height.
  EXPECT_EQ(n.pv->LastEventIndex(), 11);
  EXPECT_EQ(n.pv->LastSignState.Height, n.exec->applied.back());
}

TEST_F(CoreTest, AFailedBlockHaltsTheCore) {
  Node n(dir, "n", {1}, 1);
  n.exec->failAt = 1;
  errors::Error err;
  for (int i = 0; i < 12 && !n.core->Halted(); ++i) err = n.core->createSelfEvent();
  ASSERT_TRUE(n.core->Halted());
  EXPECT_EQ(n.kills.load(), 1);
  const int64_t known = n.known();
  const int64_t signedIdx = n.pv->LastEventIndex();
  // Nothing more is created, signed or inserted, and no block is signed.
  EXPECT_TRUE(n.core->createSelfEvent());
  EXPECT_EQ(n.known(), known);
  EXPECT_EQ(n.pv->LastEventIndex(), signedIdx);
  EXPECT_EQ(n.pv->LastSignState.Height, 0);
  EXPECT_EQ(n.exec->applied, (std::vector<int64_t>{1}));
  EXPECT_TRUE(n.core->MakeBlock(2, *std::make_shared<types::Frame>()).err);
}

TEST_F(CoreTest, TheHaltSendsTheProcessSIGTERM) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testsupport::TempDir child;
        Node n(child, "n", {1}, 1);
        n.core->SetKill([] { return os::Kill(); });
        n.exec->failAt = 1;
        for (int i = 0; i < 50; ++i) (void)n.core->createSelfEvent();
        ::pause();
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(CoreTest, AValidatorChangeIsInstalledAndKeptOverARestart) {
  auto next =
      types::NewValidatorSet({types::testing::Val(*KeyFromSeed(1), 10), types::testing::Val(*KeyFromSeed(2), 10)});
  int64_t rr = -1;
  state::State saved;
  privval::FilePVPtr pv;
  {
    Node n(dir, "n", {1}, 1);
    n.exec->changeAt = 1;
    n.exec->nextSet = next;
    for (int i = 0; i < 6 && n.exec->applied.empty(); ++i) ASSERT_FALSE(n.core->createSelfEvent());
    ASSERT_FALSE(n.exec->applied.empty());
    rr = errors::Must(n.ds->GetBlock(1))->RoundReceived();
    auto got = n.ds->GetValidatorSet(rr + 4);
    ASSERT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(got.value->Hash(), next->Hash());
    saved = n.core->GetState();
    pv = n.pv;
    ASSERT_FALSE(n.ds->Close());
  }
  // A restart from that block: the set is there for the rounds to come.
  Node again(dir, "n", {1}, 1, pv, &saved);
  ASSERT_FALSE(again.core->recoverState());
  auto got = again.ds->GetValidatorSet(rr + 4);
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value->Hash(), next->Hash());
}

// A validator whose block signatures are refused (its record cannot be
// written, or it signed another block at that height): events pass through.
class NoBlockSignaturesPV final : public types::PrivValidator {
 public:
  explicit NoBlockSignaturesPV(types::PrivValidatorPtr pv) : pv_(std::move(pv)) {}
  crypto::PrivKeyPtr GetPrivateKey() const override { return pv_->GetPrivateKey(); }
  crypto::PubKeyPtr GetPubKey() const override { return pv_->GetPubKey(); }
  errors::Error SignEvent(types::Event& ev) override { return pv_->SignEvent(ev); }
  errors::Result<types::BlockSignature> SignBlock(const types::Block&) override {
    return errors::Result<types::BlockSignature>({}, errors::Error::New("cannot record the signature"));
  }
  int64_t LastEventIndex() const override { return pv_->LastEventIndex(); }
  types::EventPtr LastSignedEvent() const override { return pv_->LastSignedEvent(); }

 private:
  types::PrivValidatorPtr pv_;
};

// The set a block's commit installs for later rounds goes in whatever becomes
// of this node's signature of that block: without it the node would count
// those rounds against another set than its peers.
TEST_F(CoreTest, AValidatorChangeIsInstalledWhenTheBlockSignatureFails) {
  auto next =
      types::NewValidatorSet({types::testing::Val(*KeyFromSeed(1), 10), types::testing::Val(*KeyFromSeed(2), 10)});
  Node n(dir, "n", {1}, 1);
  n.core->SetPrivValidator(std::make_shared<NoBlockSignaturesPV>(n.pv));
  n.exec->changeAt = 1;
  n.exec->nextSet = next;
  for (int i = 0; i < 6 && n.exec->applied.empty(); ++i) ASSERT_FALSE(n.core->createSelfEvent());
  ASSERT_FALSE(n.exec->applied.empty());
  auto block = errors::Must(n.ds->GetBlock(1));
  EXPECT_TRUE(block->Signatures.empty());
  EXPECT_EQ(n.core->selfBlockSignatures().Len(), 0u);
  auto got = n.ds->GetValidatorSet(block->RoundReceived() + 4);
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value->Hash(), next->Hash());
}

// A change committed in a block whose height is not its round takes effect
// four rounds after that block's round: on the node that made the block,
// after its restart, and on replicas that fast-synced to that block or past
// it (each block fast-forwarded and executed in turn, then the hand-over).
// Heights and rounds part here through a block stored below the first one,
// as they part on a chain where a round was decided without events.
TEST_F(CoreTest, AValidatorChangeTakesEffectFourRoundsAfterItsBlocksRound) {
  constexpr int64_t kBelow = 5;
  auto next = types::NewValidatorSet({types::testing::Val(*KeyFromSeed(1), 20)});
  auto made = std::make_unique<Node>(dir, "src", std::vector<uint8_t>{1}, 1);
  Node& src = *made;
  const auto genesisState = errors::Must(state::MakeGenesisState(genesis({1})));
  types::Frame belowFrame;
  belowFrame.Validators = genesisState.Validators->Validators;
  belowFrame.ValidatorSets[0] = belowFrame.Validators;
  auto below = genesisState.MakeBlock(kBelow, belowFrame);
  ASSERT_FALSE(below.err) << below.err.Text();
  ASSERT_FALSE(src.ds->SetBlock(below.value));
  const auto genesisSet = errors::Must(src.ds->GetValidatorSet(0));
  ASSERT_NE(genesisSet->Hash(), next->Hash());
  const int64_t h = kBelow + 2;
  src.exec->changeAt = h;
  src.exec->nextSet = next;
  for (int i = 0; i < 40 && src.core->LastBlockHeight() < h + 3; ++i) ASSERT_FALSE(src.core->createSelfEvent()) << i;
  const int64_t last = src.core->LastBlockHeight();
  ASSERT_GE(last, h + 3);
  const int64_t rr = errors::Must(src.ds->GetBlock(h))->RoundReceived();
  ASSERT_NE(rr, h);

  auto history = [](Node& n) {
    std::map<int64_t, std::string> out;
    for (const auto& [r, set] : n.ds->GetHistoryValidatorSet()) out[r] = set->Hash().String();
    return out;
  };
  const std::map<int64_t, std::string> want = {{0, genesisSet->Hash().String()}, {rr + 4, next->Hash().String()}};
  auto expectTheChangeAt = [&](Node& n, const std::string& who) {
    EXPECT_EQ(errors::Must(n.ds->GetValidatorSet(rr + 3))->Hash().String(), genesisSet->Hash().String()) << who;
    EXPECT_EQ(errors::Must(n.ds->GetValidatorSet(rr + 4))->Hash().String(), next->Hash().String()) << who;
    EXPECT_EQ(history(n), want) << who;
  };
  expectTheChangeAt(src, "the node that made the block");
  // The frames after the change carry the set; the one of its block does not.
  EXPECT_EQ(errors::Must(src.ds->GetFrame(rr))->ValidatorSets.count(rr + 4), 0U);
  const int64_t rrAfter = errors::Must(src.ds->GetBlock(h + 1))->RoundReceived();
  EXPECT_EQ(errors::Must(src.ds->GetFrame(rrAfter))->ValidatorSets.count(rr + 4), 1U);

  for (const int64_t to : {h, last}) {
    const std::string who = "fast-synced to " + std::to_string(to);
    Node n(dir, "ff" + std::to_string(to), {1}, 0);
    n.exec->nextSet = next;
    n.exec->changeAt = h;
    auto st = genesisState.Copy();
    for (int64_t height = kBelow + 1; height <= to; ++height) {
      auto b = errors::Must(src.ds->GetBlock(height));
      auto f = errors::Must(src.ds->GetFrame(b->RoundReceived()));
      ASSERT_FALSE(n.core->fastForward(b, f, height == to)) << who << " at " << height;
      st = errors::Must(n.exec->ApplyBlock(st, types::BlockID{b->Hash()}, b));
    }
    n.core->InstallSyncedState(st);
    ASSERT_FALSE(n.core->recoverState()) << who;
    expectTheChangeAt(n, who);
  }

  // The node that made the block, started again over its stores.
  const state::State saved = src.core->GetState();
  auto pv = src.pv;
  ASSERT_FALSE(src.ds->Close());
  made.reset();
  Node again(dir, "src", {1}, 1, pv, &saved);
  ASSERT_FALSE(again.core->recoverState());
  expectTheChangeAt(again, "restarted");
}

TEST_F(CoreTest, TheStoreBehindTheWatermarkMakesNoFork) {
  // A validator signs events 0..2 over one store, then restarts over an
  // empty one (a lost database): it must not sign a second event 0.
  Node first(dir, "a", {1}, 1);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(first.core->createSelfEvent());
  ASSERT_EQ(first.pv->LastEventIndex(), 2);
  auto wire = errors::Must(first.core->getWireEvents({{first.addr(), -1}}));
  ASSERT_EQ(wire.size(), 3u);
  // A peer holds them: the validator keeps no copy of its own.
  ASSERT_FALSE(first.pv->EventsSeenUpTo(2));

  Node second(dir, "b", {1}, 1, first.pv);
  ASSERT_FALSE(second.core->recoverState());
  EXPECT_FALSE(second.core->createSelfEvent());
  EXPECT_EQ(second.known(), -1);  // nothing made
  // Its own events come back from a peer: adopted, and the next event
  // follows the last signed one.
  auto sm = std::make_shared<SyncMessage>();
  sm->From = "PEER";
  sm->Events = {wire[0], wire[1]};
  ASSERT_FALSE(second.core->handleMsg({sm, "peer"}));
  ASSERT_FALSE(second.core->createSelfEvent());
  EXPECT_GE(second.known(), 3);
  auto e2 = errors::Must(second.ds->GetEvent(errors::Must(second.ds->ParticipantEvent(second.addr(), 2))));
  EXPECT_EQ(e2->Event->Hex(), wire[2].Event->Hex());
}

// A validator whose store is lost rebuilds its own line from what its peers
// send plus the events it kept until a peer held them, and goes on after the
// highest index it signed; with a kept event gone too it stays silent and
// says so once, never signing an index again.
TEST_F(CoreTest, AWipedValidatorRebuildsItsLineFromPeersAndItsKeptEvents) {
  struct Case {
    const char* name;
    int64_t seenUpTo;     // a peer was seen holding the events up to this index
    size_t peerSends;     // how many of the own events a peer sends back
    int64_t wantOwnLast;  // the own last event after one more self event
  };
  const std::vector<Case> cases = {
      {"peers hold the first three, the file the last two", 2, 3, 5},
      {"no peer held any: the file holds all", -1, 0, 5},
      {"a peer held all but sends only three: a gap, silence", 4, 3, 2},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "w" + std::to_string(row++);
    Node first(dir, name, {1}, 1);
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(first.core->createSelfEvent());
    ASSERT_EQ(first.pv->LastEventIndex(), 4);
    auto wire = errors::Must(first.core->getWireEvents({{first.addr(), -1}}));
    ASSERT_EQ(wire.size(), 5u);
    if (c.seenUpTo >= 0) {
      ASSERT_FALSE(first.pv->EventsSeenUpTo(c.seenUpTo));
    }

    Node wiped(dir, name + "-wiped", {1}, 1, first.pv);
    auto [logger, lines] = graph::testing::RecordingLogger::Make();
    wiped.core->SetLogger(logger);
    if (c.peerSends > 0) {
      auto sm = std::make_shared<SyncMessage>();
      sm->From = "PEER";
      sm->Events.assign(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(c.peerSends));
      ASSERT_FALSE(wiped.core->handleMsg({sm, "peer"}));
    }
    ASSERT_FALSE(wiped.core->recoverState());
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(wiped.core->createSelfEvent());
    if (c.wantOwnLast >= 4) {
      EXPECT_GE(wiped.known(), c.wantOwnLast);
      // The first five are the ones signed before, not new ones.
      for (int64_t i = 0; i < 5; ++i) {
        auto id = errors::Must(wiped.ds->ParticipantEvent(wiped.addr(), i));
        EXPECT_EQ(id, wire[static_cast<size_t>(i)].Event->Hex()) << i;
      }
    } else {
      EXPECT_EQ(wiped.known(), c.wantOwnLast);
      EXPECT_EQ(first.pv->LastEventIndex(), 4) << "nothing signed in the gap";
      EXPECT_EQ(lines->Count("error", "Own events wait for the last signed one"), 1);
    }
  }
}

// A kept own event whose other parent the store lost with it (written, not
// yet durable, when the node died): the start goes on, the node stays
// silent until a peer sends that parent, then inserts the kept event and
// goes on after it.
TEST_F(CoreTest, AKeptEventWhoseOtherParentWasLostWaitsForIt) {
  Node peer(dir, "p", {1, 2}, 2);
  ASSERT_FALSE(peer.core->createSelfEvent());
  auto fromPeer = std::make_shared<SyncMessage>();
  fromPeer->From = "PEER";
  fromPeer->Events = errors::Must(peer.core->getWireEvents({{peer.addr(), -1}}));
  ASSERT_FALSE(fromPeer->Events.empty());

  Node first(dir, "f", {1, 2}, 1);
  ASSERT_FALSE(first.core->handleMsg({fromPeer, "peer"}));
  ASSERT_FALSE(first.core->createSelfEvent());
  auto mine = errors::Must(first.core->getWireEvents({{first.addr(), -1}}));
  ASSERT_FALSE(mine.empty());
  ASSERT_EQ(mine[0].Event->OtherParent(), fromPeer->Events[0].Event->Hex());

  Node back(dir, "f-back", {1, 2}, 1, first.pv);
  auto [logger, lines] = graph::testing::RecordingLogger::Make();
  back.core->SetLogger(logger);
  ASSERT_FALSE(back.core->recoverState());
  ASSERT_FALSE(back.core->createSelfEvent());
  EXPECT_EQ(back.known(), -1) << "nothing signed while the kept event waits";
  EXPECT_EQ(lines->Count("error", "Own events wait for the last signed one"), 1);

  ASSERT_FALSE(back.core->handleMsg({fromPeer, "peer"}));
  ASSERT_FALSE(back.core->createSelfEvent());
  EXPECT_GE(back.known(), 1);
  EXPECT_EQ(errors::Must(back.ds->ParticipantEvent(back.addr(), 0)), mine[0].Event->Hex());
}

TEST_F(CoreTest, ARestartBeforeTheFirstBlockContinuesItsOwnChain) {
  privval::FilePVPtr pv;
  std::string first;
  {
    Node n(dir, "n", {1, 2}, 1);
    ASSERT_FALSE(n.core->createSelfEvent());
    ASSERT_EQ(n.ds->LastBlockHeight(), 0);
    first = errors::Must(n.ds->ParticipantEvent(n.addr(), 0));
    pv = n.pv;
    ASSERT_FALSE(n.ds->Close());
  }
  Node again(dir, "n", {1, 2}, 1, pv);
  ASSERT_FALSE(again.core->recoverState());
  EXPECT_EQ(again.core->GetState().LastEventIndex, 0);
  EXPECT_EQ(again.core->GetState().LastEventHash, first);
}

TEST_F(CoreTest, AfterAHaltLaterRoundsStayPending) {
  const std::vector<uint8_t> seeds{1, 2, 3, 4};
  std::vector<std::unique_ptr<Node>> nodes;
  for (uint8_t s : seeds) nodes.push_back(std::make_unique<Node>(dir, "v" + std::to_string(s), seeds, s));
  Node& failing = *nodes[0];
  failing.exec->failAt = 1;
  auto height = [](Node& n) { return n.core->LastBlockHeight(); };
  for (int step = 0; step < 400 && height(*nodes[1]) < 4; ++step) {
    Node& maker = *nodes[size_t(step) % nodes.size()];
    static_cast<void>(maker.core->createSelfEvent());  // the halted one refuses
    for (auto& to : nodes) {
      if (to.get() != &maker) static_cast<void>(gossip(maker, *to));  // refused by the halted one
    }
  }
  ASSERT_TRUE(failing.core->Halted());
  ASSERT_GE(height(*nodes[1]), 4);
  // The others decided later rounds into blocks 2, 3, 4; the halted node
  // holds the failed block and nothing after it, and takes no more events.
  EXPECT_EQ(failing.ds->LastBlockHeight(), 1);
  EXPECT_TRUE(common::IsStore(failing.ds->GetBlock(2).err, common::StoreErrType::NotFound));
  const auto before = failing.core->unLockKnownEvents();
  ASSERT_FALSE(nodes[1]->core->createSelfEvent());
  EXPECT_TRUE(gossip(*nodes[1], failing));
  EXPECT_EQ(failing.core->unLockKnownEvents(), before);
  EXPECT_EQ(failing.exec->applied, (std::vector<int64_t>{1}));
  for (size_t i = 2; i < nodes.size(); ++i) {
    const int64_t h = std::min(height(*nodes[1]), height(*nodes[i]));
    EXPECT_EQ(errors::Must(nodes[1]->ds->GetBlock(h))->Hash(), errors::Must(nodes[i]->ds->GetBlock(h))->Hash());
  }
}

TEST_F(CoreTest, FirstEventsTakeEveryHeadInOrder) {
  Node n(dir, "n", {1, 2, 3, 4}, 1);
  std::vector<std::unique_ptr<Node>> peers;
  std::vector<std::string> heads;
  for (uint8_t seed : {2, 3, 4}) {
    peers.push_back(std::make_unique<Node>(dir, "p" + std::to_string(seed), std::vector<uint8_t>{1, 2, 3, 4}, seed));
    ASSERT_FALSE(peers.back()->core->createSelfEvent());
    ASSERT_FALSE(gossip(*peers.back(), n));
  }
  for (const auto& h : n.core->GetState().Heads) heads.push_back(h.Hash);
  ASSERT_EQ(heads.size(), 3u);
  n.core->selfBlockSignatures().Add(types::BlockSignature{{types::HexBytes(std::vector<uint8_t>{1}), {}}, 9});
  ASSERT_FALSE(n.core->createSelfEvent());
  EXPECT_EQ(n.core->selfBlockSignatures().Len(), 0u);  // emptied before the first event
  std::string prev;
  for (int64_t i = 0; i < 3; ++i) {
    auto ev = errors::Must(n.ds->GetEvent(errors::Must(n.ds->ParticipantEvent(n.addr(), i))));
    EXPECT_EQ(ev->Event->OtherParent(), heads[size_t(i)]) << i;
    EXPECT_EQ(ev->Event->SelfParent(), prev) << i;
    EXPECT_TRUE(ev->Event->BlockSigs.empty());
    prev = ev->Event->Hex();
  }
  // Every head is marked used afterwards.
  EXPECT_TRUE(n.core->GetState().GetHeaders().empty());
}

// The other-parent rule alone, over hand-made heads: which head a self
// event takes and what the used list becomes.
TEST(OtherParentRule, Table) {
  auto head = [](const std::string& addr, int64_t round) {
    return types::EventHead{addr, "H" + addr + std::to_string(round), round, 1, true};
  };
  using Used = std::map<std::string, int>;
  struct Case {
    const char* name;
    std::vector<types::EventHead> pending;
    int64_t lastRound;
    Used used;
    std::optional<std::string> want;
    Used wantUsed;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no pending heads", {}, 0, {{"A", 0}}, std::nullopt, {{"A", 0}}},
      {"a head above LastRound, used or not, empties the list",
       {head("A", 2), head("B", 1)}, 1, {{"A", 0}}, "HA2", {}},
      {"the highest round first, whatever the stored order",
       {head("B", 1), head("A", 3), head("C", 2)}, 1, {}, "HA3", {}},
      {"an unused creator at LastRound is taken and noted",
       {head("A", 1), head("B", 1)}, 1, {{"A", 0}}, "HB1", {{"A", 0}, {"B", 0}}},
      {"equal rounds keep the stored order", {head("B", 1), head("A", 1)}, 1, {}, "HB1", {{"B", 0}}},
      {"heads below LastRound are never taken", {head("A", 0), head("B", 0)}, 1, {}, std::nullopt, {}},
      {"only used creators: the list starts again with the first",
       {head("A", 1), head("B", 1)}, 1, {{"A", 0}, {"B", 0}, {"C", 0}}, "HA1", {{"A", 0}}},
      {"the new start passes over heads below LastRound",
       {head("A", 0), head("B", 1)}, 1, {{"B", 0}}, "HB1", {{"B", 0}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto got = chooseOtherParent(c.pending, c.lastRound, c.used);
    EXPECT_EQ(got.hash, c.want) << c.name;
    EXPECT_EQ(got.used, c.wantUsed) << c.name;
  }
  // The list empties once every other validator is in it.
  struct Release {
    size_t used;
    int64_t nvals;
    bool emptied;
  };
  for (const auto& r : std::vector<Release>{{3, 4, true}, {2, 4, false}, {3, 3, false}, {0, 1, true}}) {
    Used used;
    for (size_t i = 0; i < r.used; ++i) used[std::string(1, char('A' + i))] = 0;
    releaseUsedHeads(used, r.nvals);
    EXPECT_EQ(used.empty(), r.emptied) << r.used << " of " << r.nvals;
  }
  // Four validators, one round: three creators in turn, then the list is empty.
  Used used;
  for (const char* addr : {"A", "B", "C"}) {
    auto got = chooseOtherParent({head(addr, 0)}, 0, used);
    EXPECT_EQ(got.hash, std::optional<std::string>(head(addr, 0).Hash));
    used = got.used;
    releaseUsedHeads(used, 4);
  }
  EXPECT_TRUE(used.empty());
}

// Self events made by the core over real nodes: the parents each call gives.
TEST_F(CoreTest, SelfEventCreationTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> seeds;  // the validator set
    uint8_t self;
    int heads;  // peers (the next seeds) whose first event arrives first
    int calls;
    // Per event made, in order: the index of the head taken as other
    // parent (into the heads in stored order), -1 for none.
    std::vector<int> others;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"four validators, no heads: one event without parents", {1, 2, 3, 4}, 1, 0, 1, {-1}},
      {"four validators, three heads: one event per head, then the choice", {1, 2, 3, 4}, 1, 3, 1, {0, 1, 2, 0}},
      {"four validators, nothing new: no event", {1, 2, 3, 4}, 1, 3, 2, {0, 1, 2, 0}},
      {"one validator: every call one event without other parent", {1}, 1, 0, 4, {-1, -1, -1, -1}},
      {"a key outside the set: nothing", {1, 2, 3, 4}, 9, 0, 2, {}},
  };
  // clang-format on
  int row = 0;
  for (const auto& c : cases) {
    const std::string name = "t" + std::to_string(row++);
    Node n(dir, name, c.seeds, c.self);
    std::vector<std::unique_ptr<Node>> peers;
    for (int i = 0; i < c.heads; ++i) {
      peers.push_back(std::make_unique<Node>(dir, name + "p" + std::to_string(i), c.seeds, c.seeds[size_t(i) + 1]));
      ASSERT_FALSE(peers.back()->core->createSelfEvent()) << c.name;
      ASSERT_FALSE(gossip(*peers.back(), n)) << c.name;
    }
    std::vector<std::string> heads;
    for (const auto& h : n.core->GetState().Heads) heads.push_back(h.Hash);
    ASSERT_EQ(heads.size(), size_t(c.heads)) << c.name;
    // A signature pooled before the first event is dropped, not carried.
    n.core->selfBlockSignatures().Add(types::BlockSignature{{types::HexBytes(std::vector<uint8_t>{1}), {}}, 9});
    for (int i = 0; i < c.calls; ++i) ASSERT_FALSE(n.core->createSelfEvent()) << c.name;
    EXPECT_EQ(n.knowns.load(), c.calls) << c.name;
    EXPECT_EQ(n.known(), int64_t(c.others.size()) - 1) << c.name;
    std::string prev;
    for (size_t i = 0; i < c.others.size(); ++i) {
      auto ev = errors::Must(n.ds->GetEvent(errors::Must(n.ds->ParticipantEvent(n.addr(), int64_t(i)))));
      EXPECT_EQ(ev->Event->SelfParent(), prev) << c.name << " event " << i;
      EXPECT_EQ(ev->Event->OtherParent(), c.others[i] < 0 ? std::string() : heads[size_t(c.others[i])])
          << c.name << " event " << i;
      if (i == 0) {
        EXPECT_TRUE(ev->Event->BlockSigs.empty()) << c.name;
      }
      prev = ev->Event->Hex();
    }
    if (!c.others.empty()) {
      for (const auto& [key, sig] : n.core->selfBlockSignatures().Items()) {
        EXPECT_NE(sig.Signature.Validator, types::HexBytes(std::vector<uint8_t>{1})) << c.name;
      }
    }
  }
}

TEST_F(CoreTest, SignaturesStayPooledWhenTheEventFails) {
  Node n(dir, "n", {1}, 1);
  for (int i = 0; i < 20 && n.core->selfBlockSignatures().Len() == 0; ++i) ASSERT_FALSE(n.core->createSelfEvent());
  ASSERT_EQ(n.core->selfBlockSignatures().Len(), 1u);
  const types::BlockSignature sig = n.core->selfBlockSignatures().Slice().front();
  EXPECT_EQ(n.core->selfBlockSignatures().Items().begin()->first,
            std::to_string(sig.Height) + "-" + types::HexBytes(KeyFromSeed(1)->PubKey()->Bytes()).String());
  n.core->selfBlockSignatures().Add(sig);  // one entry per signer and height
  ASSERT_EQ(n.core->selfBlockSignatures().Len(), 1u);
  const int64_t before = n.known();
  // The watermark cannot be written: nothing is signed, the pool keeps it.
  std::filesystem::rename(dir / "n-pv", dir / "n-pv-away");
  EXPECT_TRUE(n.core->createSelfEvent());
  EXPECT_EQ(n.core->selfBlockSignatures().Len(), 1u);
  EXPECT_EQ(n.known(), before);
  std::filesystem::rename(dir / "n-pv-away", dir / "n-pv");
  auto err = n.core->createSelfEvent();
  ASSERT_FALSE(err) << err.Text();
  auto ev = errors::Must(n.ds->GetEvent(errors::Must(n.ds->ParticipantEvent(n.addr(), before + 1))));
  bool carried = false;
  for (const auto& s : ev->Event->BlockSigs) carried = carried || s == sig;
  EXPECT_TRUE(carried);
}

TEST_F(CoreTest, ANodeOutsideTheRoundsSetCommitsWithoutSigning) {
  Node val(dir, "v", {1}, 1);
  Node observer(dir, "o", {1}, 9);
  for (int i = 0; i < 12; ++i) ASSERT_FALSE(val.core->createSelfEvent());
  ASSERT_FALSE(gossip(val, observer));
  EXPECT_FALSE(observer.exec->applied.empty());
  EXPECT_EQ(observer.core->selfBlockSignatures().Len(), 0u);
  EXPECT_EQ(observer.pv->LastSignState.Height, 0);
  EXPECT_EQ(observer.pv->LastEventIndex(), -1);
}

TEST_F(CoreTest, ARestartReinsertsUndeterminedEventsAndGoesOn) {
  state::State saved;
  privval::FilePVPtr pv;
  int64_t known = -1;
  size_t undetermined = 0;
  {
    Node n(dir, "n", {1}, 1);
    for (int i = 0; i < 15; ++i) ASSERT_FALSE(n.core->createSelfEvent());
    undetermined = errors::Must(n.ds->UndeterminedEvents()).size();
    known = n.known();
    saved = n.core->GetState();
    pv = n.pv;
    ASSERT_FALSE(n.ds->Close());
  }
  ASSERT_GT(undetermined, 0u);
  Node again(dir, "n", {1}, 1, pv, &saved);
  ASSERT_FALSE(again.core->recoverState());
  EXPECT_EQ(again.core->GetState().LastEventIndex, known);
  EXPECT_EQ(again.known(), known);
  ASSERT_FALSE(again.core->createSelfEvent());
  EXPECT_EQ(again.known(), known + 1);
  auto ev = errors::Must(again.ds->GetEvent(errors::Must(again.ds->ParticipantEvent(again.addr(), known + 1))));
  EXPECT_EQ(ev->Event->SelfParent(), errors::Must(again.ds->ParticipantEvent(again.addr(), known)));
}

// A node none of whose own events a committed block holds yet restarts over
// its store: an observer, and a validator restarted right after the first
// block whose peers had not taken its events. The events it held above the
// block's frame go in again, so its peers' later events, which descend from
// them, are taken in and it makes the same blocks as they do; the validator
// goes on after the last event it signed.
TEST_F(CoreTest, ARestartWithoutAnOwnEventInTheFrameTakesInWhatFollows) {
  struct Case {
    const char* name;
    std::vector<uint8_t> seeds;  // the genesis validators
    uint8_t restarted;           // the key of the node restarted
  };
  const std::vector<Case> cases = {
      {"an observer", {1, 2, 3}, 9},
      {"a validator its peers have not heard from", {1, 2, 3, 4}, 4},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "c" + std::to_string(row++) + "-";
    std::vector<std::unique_ptr<Node>> vals;
    for (uint8_t s = 1; s <= 3; ++s)
      vals.push_back(std::make_unique<Node>(dir, prefix + std::to_string(s), c.seeds, s));
    // The three validators hear each other; the restarted node hears them,
    // and nobody hears it.
    auto step = [&](Node& w) -> errors::Error {
      for (auto& v : vals) {
        if (auto err = v->core->createSelfEvent()) return err;
      }
      for (auto& a : vals) {
        for (auto& b : vals) {
          if (a == b) continue;
          if (auto err = gossip(*a, *b)) return err;
        }
      }
      for (auto& v : vals) {
        if (auto err = gossip(*v, w)) return err;
      }
      return w.core->createSelfEvent();
    };
    auto node = std::make_unique<Node>(dir, prefix + "w", c.seeds, c.restarted);
    for (int i = 0; i < 100 && node->core->LastBlockHeight() < 1; ++i) ASSERT_FALSE(step(*node)) << i;
    const int64_t at = node->core->LastBlockHeight();
    ASSERT_GE(at, 1);
    const auto block = errors::Must(node->ds->GetBlock(at));
    for (const auto& fe : errors::Must(node->ds->GetFrame(block->RoundReceived()))->Events) {
      ASSERT_NE(errors::Must(fe->Core->CreatorAddr()), node->addr()) << "the own events are in the frame";
    }
    ASSERT_FALSE(errors::Must(node->ds->UndeterminedEvents()).empty());
    const int64_t ownLast = node->known();
    const state::State saved = node->core->GetState();
    const auto pv = node->pv;
    ASSERT_FALSE(node->ds->Close());
    node.reset();

    Node again(dir, prefix + "w", c.seeds, c.restarted, pv, &saved);
    ASSERT_FALSE(again.core->recoverState());
    EXPECT_EQ(again.core->GetState().LastEventIndex, ownLast);
    // Each peer's answer with its own events only, as the gossip sends them
    // when the other creators were asked of another peer: their other
    // parents are events this node held before the restart.
    for (auto& v : vals) {
      const auto known = again.core->unLockKnownEvents();
      const auto had = known.find(v->addr());
      auto sm = std::make_shared<SyncMessage>();
      sm->From = v->addr();
      sm->Events = errors::Must(v->core->getWireEvents({{v->addr(), had == known.end() ? -1 : had->second}}));
      if (sm->Events.empty()) continue;
      auto err = again.core->handleMsg({sm, v->name});
      ASSERT_FALSE(err) << err.Text();
    }
    auto lowest = [&] {
      int64_t h = again.core->LastBlockHeight();
      for (auto& v : vals) h = std::min(h, v->core->LastBlockHeight());
      return h;
    };
    for (int i = 0; i < 100 && lowest() < at + 3; ++i) ASSERT_FALSE(step(again)) << i;
    ASSERT_GE(lowest(), at + 3);
    for (int64_t h = 1; h <= at + 3; ++h) {
      EXPECT_EQ(errors::Must(again.ds->GetBlock(h))->Hash(), errors::Must(vals[0]->ds->GetBlock(h))->Hash()) << h;
    }
    if (ownLast >= 0) {
      ASSERT_GT(again.known(), ownLast);
      auto next = errors::Must(again.ds->GetEvent(errors::Must(again.ds->ParticipantEvent(again.addr(), ownLast + 1))));
      EXPECT_EQ(next->Event->SelfParent(), errors::Must(again.ds->ParticipantEvent(again.addr(), ownLast)));
    }
  }
}

// What recoverState does, in order, with the store at, behind or ahead of
// the event watermark: the algorithm reset to the last block, the own last
// event read from the store, the undetermined events inserted again in
// topological order, and last the comparison with the watermark.
TEST_F(CoreTest, RecoveryOrderAgainstTheWatermark) {
  const std::vector<std::string> steps = {
      "setHeadsAndLastEvent ", "recoverState recover event", "recover setHeadsAndLastEvent ",
      "Inserting the last signed own event", "Own events wait for the last signed one"};
  struct Case {
    const char* name;
    int kept;                 // events in the store the node restarts over
    int signedAfter;          // events the validator signed after that store was kept
    bool oldWatermark;        // the validator's files from when the store was kept
    const char* last;         // the step recovery ends with after the reinsertion
    int64_t wantIndex;        // the own last event afterwards
    bool seenByPeer = false;  // a peer was seen holding the events signed after the store was kept
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"at the watermark", 10, 0, false, "recover setHeadsAndLastEvent ", 9},
      {"one behind: the recorded event goes in", 10, 1, false, "Inserting the last signed own event", 10},
      {"further behind: the kept events go in", 10, 3, false, "Inserting the last signed own event", 12},
      {"further behind, the kept events dropped: own events wait", 10, 3, false,
       "Own events wait for the last signed one", 9, true},
      {"ahead of the watermark", 10, 3, true, "recover setHeadsAndLastEvent ", 12},
  };
  // clang-format on
  int row = 0;
  for (const auto& c : cases) {
    const std::string name = "r" + std::to_string(row++);
    state::State saved;
    privval::FilePVPtr pv;
    {
      Node n(dir, name, {1}, 1);
      for (int i = 0; i < c.kept; ++i) ASSERT_FALSE(n.core->createSelfEvent()) << c.name;
      saved = n.core->GetState();
      pv = n.pv;
      ASSERT_FALSE(n.ds->Close());
    }
    std::filesystem::copy(dir / name, dir / (name + "-kept"), std::filesystem::copy_options::recursive);
    std::filesystem::copy(dir / (name + "-pv"), dir / (name + "-pv-kept"), std::filesystem::copy_options::recursive);
    std::string storeDir = name + "-kept";
    if (c.signedAfter > 0) {
      Node n(dir, name, {1}, 1, pv, &saved);
      ASSERT_FALSE(n.core->recoverState()) << c.name;
      for (int i = 0; i < c.signedAfter; ++i) ASSERT_FALSE(n.core->createSelfEvent()) << c.name;
      ASSERT_EQ(n.pv->LastEventIndex(), c.kept - 1 + c.signedAfter) << c.name;
      if (c.seenByPeer) {
        ASSERT_FALSE(n.pv->EventsSeenUpTo(n.pv->LastEventIndex())) << c.name;
      }
      ASSERT_FALSE(n.ds->Close());
    }
    if (c.oldWatermark) {
      // The newer store with the files the validator had before.
      storeDir = name;
      pv = privval::loadFilePV(dir / (name + "-pv-kept/key.json"), dir / (name + "-pv-kept/state.json"), true);
      ASSERT_EQ(pv->LastEventIndex(), c.kept - 1) << c.name;
    }
    const auto signedLast = pv->LastSignedEvent();
    ASSERT_TRUE(signedLast) << c.name;
    Node again(dir, storeDir, {1}, 1, pv, &saved);
    auto [logger, lines] = graph::testing::RecordingLogger::Make();
    again.core->SetLogger(logger);
    ASSERT_FALSE(again.core->recoverState()) << c.name;
    std::vector<std::string> seen;
    for (const auto& line : lines->Lines()) {
      if (std::find(steps.begin(), steps.end(), line.msg) != steps.end()) seen.push_back(line.msg);
    }
    ASSERT_GE(seen.size(), 2u) << c.name;
    EXPECT_EQ(seen.front(), "setHeadsAndLastEvent ") << c.name;
    EXPECT_EQ(seen.back(), c.last) << c.name;
    size_t reinserted = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
      if (seen[i] != "recoverState recover event") break;
      ++reinserted;
    }
    EXPECT_GT(reinserted, 0u) << c.name;
    ASSERT_GT(seen.size(), reinserted + 1) << c.name;
    EXPECT_EQ(seen[reinserted + 1], "recover setHeadsAndLastEvent ") << c.name;
    EXPECT_EQ(again.core->GetState().LastEventIndex, c.wantIndex) << c.name;
    if (c.signedAfter == 1) {
      EXPECT_EQ(again.core->GetState().LastEventHash, signedLast->Hex()) << c.name;
    }
    // The next event follows the own last one, or waits for the signed one.
    const int64_t mark = pv->LastEventIndex();
    ASSERT_FALSE(again.core->createSelfEvent()) << c.name;
    if (std::string(c.last) == "Own events wait for the last signed one") {
      EXPECT_EQ(again.known(), c.wantIndex) << c.name;
      EXPECT_EQ(pv->LastEventIndex(), mark) << c.name;
    } else {
      EXPECT_EQ(again.known(), c.wantIndex + 1) << c.name;
      EXPECT_EQ(pv->LastEventIndex(), c.wantIndex + 1) << c.name;
    }
  }
}

TEST_F(CoreTest, AccessorsCopyAndDescribeTheState) {
  Node n(dir, "n", {1, 2}, 1);
  auto json = n.core->GetStateJSON();
  ASSERT_FALSE(json.err) << json.err.Text();
  EXPECT_EQ(
      json.value.rfind("{\"height\":\"0\",\"priv_validator\":\"" +
                           types::HexBytes(KeyFromSeed(1)->PubKey()->Bytes()).String() + "\",\"validators_set\":{",
                       0),
      0u)
      << json.value;
  auto [height, vals] = n.core->GetValidators();
  EXPECT_EQ(height, 0);
  ASSERT_EQ(vals.size(), 2u);
  vals[0]->VotingPower = 12345;
  EXPECT_NE(n.core->GetValidators().second[0]->VotingPower, 12345);
  EXPECT_EQ(n.core->GetAnchorBlock(), 0);
}

TEST_F(CoreTest, MessagesAndTocks) {
  Node n(dir, "n", {1, 2, 3, 4}, 1);
  auto knowns = std::make_shared<KnownsMessage>();
  knowns->From = "X";
  EXPECT_EQ(n.core->handleMsg({knowns, "peer"}).Text(), "Unknown msg type");
  EXPECT_FALSE(n.core->StatsMsgQueue().TryReceive());
  // A sync that succeeds reports the peer once.
  Node peer(dir, "p", {1, 2, 3, 4}, 2);
  ASSERT_FALSE(peer.core->createSelfEvent());
  auto sm = std::make_shared<SyncMessage>();
  sm->From = peer.addr();
  sm->Events = errors::Must(peer.core->getWireEvents({{peer.addr(), -1}}));
  ASSERT_EQ(sm->Events.size(), 1u);
  ASSERT_FALSE(n.core->handleMsg({sm, "peer"}));
  EXPECT_EQ(n.core->StatsMsgQueue().TryReceive(), std::optional<std::string>("peer"));
  // Again: already inserted, still a success.
  ASSERT_FALSE(n.core->handleMsg({sm, "peer"}));
  EXPECT_TRUE(n.core->StatsMsgQueue().TryReceive());
  // A sync that fails (a forged event) reports nothing.
  Node liar(dir, "l", {1, 2, 3, 4}, 3);
  ASSERT_FALSE(liar.core->createSelfEvent());
  auto bad = std::make_shared<SyncMessage>();
  bad->From = liar.addr();
  bad->Events = errors::Must(liar.core->getWireEvents({{liar.addr(), -1}}));
  ASSERT_EQ(bad->Events.size(), 1u);
  auto forged = std::make_shared<types::Event>();
  forged->Index = bad->Events[0].Event->Index;
  forged->CreatorPubkey = bad->Events[0].Event->CreatorPubkey;
  forged->TimeStamp = bad->Events[0].Event->TimeStamp.Add(time::kSecond);
  forged->Signature = bad->Events[0].Event->Signature;
  bad->Events[0].Event = forged;
  EXPECT_TRUE(n.core->handleMsg({bad, "liar"}));
  EXPECT_FALSE(n.core->StatsMsgQueue().TryReceive());
  // A tock of step 0 creates nothing.
  n.core->handleTimeout({time::Duration(0), -1, 1, 0});
  EXPECT_EQ(n.known(), -1);
  n.core->handleTimeout({time::Duration(0), -1, 2, RoundStepNewEvent});
  EXPECT_EQ(n.known(), 1);  // first events: one per head (the peer's), then the choice
}

TEST_F(CoreTest, EventDiffKnownCasesAndCap) {
  Node n(dir, "n", {1}, 1);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(n.core->createSelfEvent());
  const std::string a = n.addr();  // known here up to 3
  auto need = n.core->eventDiffKnown({{a, 5}, {"B", 7}});
  EXPECT_EQ(need, (KnownMap{{a, 3}, {"B", 7}}));
  EXPECT_EQ(n.core->eventDiffKnown({{a, 3}}), KnownMap{});
  EXPECT_EQ(n.core->eventDiffKnown({{a, 2}}), KnownMap{});
  KnownMap many;
  for (int i = 0; i < 1000; ++i) many["P" + std::to_string(i)] = i;
  EXPECT_EQ(n.core->eventDiffKnown(many).size(), size_t(maxSyncMsgCount));
}

TEST_F(CoreTest, WireEventsStayWithinOneMessage) {
  Node n(dir, "n", {1}, 1);
  n.exec->txBytes = 128 * 1024;
  constexpr int kEvents = 90;  // about 11.5 MiB of events
  for (int i = 0; i < kEvents; ++i) ASSERT_FALSE(n.core->createSelfEvent());
  auto got = n.core->getWireEvents({{n.addr(), -1}, {"UNKNOWN", -1}});
  ASSERT_FALSE(got.err);
  ASSERT_GT(got.value.size(), 0u);
  EXPECT_LT(got.value.size(), size_t(kEvents));
  for (size_t i = 0; i < got.value.size(); ++i) {
    EXPECT_EQ(got.value[i].Event->Index, int64_t(i));  // a prefix, in topological order
    if (i > 0) {
      EXPECT_GT(got.value[i].TopologicalIndex, got.value[i - 1].TopologicalIndex);
    }
  }
  SyncMessage sm;
  sm.ID = "123e4567-e89b-12d3-a456-426614174000";
  sm.From = n.addr();
  sm.Events = got.value;
  const auto bz = encodeMsg(sm);
  EXPECT_LE(bz.size(), maxMsgSize);
  EXPECT_FALSE(decodeMsg(bz).err);
  // The rest comes with the next request.
  auto rest = n.core->getWireEvents({{n.addr(), int64_t(got.value.size()) - 1}});
  ASSERT_FALSE(rest.err);
  EXPECT_EQ(rest.value.front().Event->Index, int64_t(got.value.size()));
}

TEST_F(CoreTest, AFutureLastBlockTimeDelaysTheRoutineButNotTheStop) {
  Node n(dir, "n", {1}, 1);
  auto st = n.core->GetState();
  st.LastBlockTime = time::Now().Add(3600 * time::kSecond);
  n.core = std::make_shared<Core>(config::ConsensusConfig{}, st, n.exec, n.ds, std::make_shared<NoTxs>());
  n.core->SetPrivValidator(n.pv);
  ASSERT_FALSE(n.core->Start());
  auto knowns = std::make_shared<KnownsMessage>();
  n.core->PeerMsgQueue().Send({knowns, "peer"});
  ASSERT_FALSE(n.core->Stop());
  n.core->Wait();  // returns: the wait ended at the stop
  EXPECT_EQ(n.known(), -1);
}

TEST_F(CoreTest, StartOnAnEmptyStoreSchedulesTheFirstTimeout) {
  Node n(dir, "n", {1}, 1);
  sync::Signal made;
  errors::Must(n.core->EventSwitch()->AddListenerForEvent(
      "made", kEventKnowns, [made](const events::EventData&) { made.Close(); }));
  ASSERT_FALSE(n.core->Start());
  // The first timeout (300 ms) makes the first event.
  ASSERT_TRUE(made.WaitFor(std::chrono::seconds(10)));
  EXPECT_GE(n.known(), 0);
  ASSERT_FALSE(n.core->Stop());
  n.core->Wait();
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
