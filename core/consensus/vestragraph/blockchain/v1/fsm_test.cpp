/*
 * Feeds the fast-sync state machine one event at a time and checks the returned error, the state
 * that follows and what the recording reactor was asked to do. Small builders make the events, and
 * Machine ties a state machine to a FakeReactor and can walk it into waitForBlock. From there a
 * case delivers blocks from the peers that hold the heights, then reports the outcome of applying
 * them. State time-outs are sent by hand as events carrying a state's name, so the clock matters
 * only in the last case, which runs a real StateTimer.
 */
#include "core/consensus/vestragraph/blockchain/v1/fsm.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "core/consensus/vestragraph/blockchain/signatures.h"
#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "core/consensus/vestragraph/blockchain/v1/testing_support_test.h"

namespace zyx::vestragraph::blockchain::v1 {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeReactor;
using testing_support::MakeData;

bcReactorMessage Msg(bReactorEvent ev) {
  bcReactorMessage m;
  m.event = ev;
  return m;
}
// The peer's report that its chain has reached h. A first report adds the peer; a later one
// updates it, or gets it removed when h is lower than before.
bcReactorMessage Status(const std::string& peer, int64_t h) {
  auto m = Msg(statusResponseEv);
  m.data.peerID = peer;
  m.data.height = h;
  return m;
}
// Delivers data for height h with a fixed length of 100, which Texts expects to read back. The
// sender must be the peer that RequestedFrom names for h, unless the case wants a refusal.
bcReactorMessage Block(const std::string& peer, int64_t h) {
  auto m = Msg(blockResponseEv);
  m.data.peerID = peer;
  m.data.height = h;
  m.data.data = MakeData(h);
  m.data.length = 100;
  return m;
}
// The default empty error means the block at the pool height was applied; an error means the pair
// of blocks at the pool height and the next was not accepted.
bcReactorMessage Processed(errors::Error err = {}) {
  auto m = Msg(processedBlockEv);
  m.data.err = err;
  return m;
}
// The name is that of the state that armed the timer, so passing another state's name makes a
// stale time-out.
bcReactorMessage Timeout(const std::string& state) {
  auto m = Msg(stateTimeoutEv);
  m.data.stateName = state;
  return m;
}
bcReactorMessage Remove(const std::string& peer) {
  auto m = Msg(peerRemoveEv);
  m.data.peerID = peer;
  m.data.err = errSwitchRemovesPeer();
  return m;
}
// Allows up to 64 heights in one go, so a single event is enough to give heights 1 and 2 a holder
// before a case delivers them.
bcReactorMessage Requests() {
  auto m = Msg(makeRequestsEv);
  m.data.maxNumRequests = maxNumRequests;
  return m;
}

// A machine at pool height 1 over a recording reactor, invariants checked
// after every event.
struct Machine {
  Machine() : fsm(1, &r) { fsm.SetCheckInvariants(true); }
  // waitForBlock with the given peers, each with its requests made.
  void ToWaitForBlock(std::vector<std::pair<std::string, int64_t>> peers) {
    // The first status moves the machine from waitForPeer to waitForBlock and the others are
    // handled there, so the list must not be empty. Requests come last, when every peer is in the
    // pool and can be given heights.
    EXPECT_FALSE(fsm.Start());
    for (const auto& [id, h] : peers) EXPECT_FALSE(fsm.Handle(Status(id, h)));
    EXPECT_EQ(fsm.StateName(), "waitForBlock");
    EXPECT_FALSE(fsm.Handle(Requests()));
  }
  // Copies the names under the reactor's lock in arming order, so back() is the state that armed
  // the timer last.
  std::vector<std::string> ArmNames() {
    std::lock_guard<std::mutex> lk(r.mu);
    std::vector<std::string> out;
    for (const auto& a : r.arms) out.push_back(a.name);
    return out;
  }
  // Declared before fsm, which takes its address: it is built first and destroyed last.
  FakeReactor r;
  BcReactorFSM fsm;
};

// Before Start the machine refuses events without leaving "unknown", and a later Start still
// works. Stop is the exception: it finishes the machine and hands over even though nothing was
// started.
TEST(FSM, UnknownState) {
  {
    Machine m;
    EXPECT_TRUE(m.fsm.Handle(Status("P", 5)).Is(errInvalidEvent()));
    // 99 is no enumerator, but the enum's fixed underlying type makes the cast well defined.
    EXPECT_TRUE(m.fsm.Handle(Msg(static_cast<bReactorEvent>(99))).Is(errInvalidEvent()));
    EXPECT_EQ(m.fsm.StateName(), "unknown");
    EXPECT_FALSE(m.fsm.Start());
    EXPECT_EQ(m.fsm.StateName(), "waitForPeer");
    EXPECT_EQ(m.r.statusRequests, 1);
    ASSERT_EQ(m.r.arms.size(), 1u);
    EXPECT_EQ(m.r.arms[0].name, "waitForPeer");
    EXPECT_EQ(m.r.arms[0].timeout, 3s);
  }
  {
    Machine m;
    EXPECT_TRUE(m.fsm.Handle(Msg(stopFSMEv)).Is(errNoErrorFinished()));
    EXPECT_EQ(m.fsm.StateName(), "finished");
    EXPECT_EQ(m.r.handOvers, 1);
  }
}

TEST(FSM, WaitForPeerState) {
  {
    // A report below the pool height with no peer: stays, timer left alone.
    Machine m;
    // Borrows the reactor of m, whose own machine is never started, so each recorded arm comes
    // from low. With the pool at 5, a peer at 4 has nothing to give and one at 9 does.
    BcReactorFSM low(5, &m.r);
    ASSERT_FALSE(low.Start());
    EXPECT_TRUE(low.Handle(Status("P", 4)).Is(errPeerTooShort()));
    EXPECT_EQ(low.StateName(), "waitForPeer");
    EXPECT_EQ(m.ArmNames(), std::vector<std::string>{"waitForPeer"});
    // An accepted report moves on, arming under the new state's name.
    EXPECT_FALSE(low.Handle(Status("P", 9)));
    EXPECT_EQ(low.StateName(), "waitForBlock");
    EXPECT_EQ(m.ArmNames(), (std::vector<std::string>{"waitForPeer", "waitForBlock"}));
    EXPECT_EQ(m.r.arms[1].timeout, 10s);
  }
  {
    // No peer within the time-out: hand over at the start height.
    Machine m;
    ASSERT_FALSE(m.fsm.Start());
    // A time-out under another state's name is refused and changes nothing; the same event under
    // the current name, below, ends the sync.
    EXPECT_TRUE(m.fsm.Handle(Timeout("waitForBlock")).Is(errTimeoutEventWrongState()));
    EXPECT_EQ(m.fsm.StateName(), "waitForPeer");
    EXPECT_TRUE(m.fsm.Handle(Requests()).Is(errInvalidEvent()));
    EXPECT_TRUE(m.fsm.Handle(Timeout("waitForPeer")).Is(errNoTallerPeer()));
    EXPECT_EQ(m.fsm.StateName(), "finished");
    EXPECT_EQ(m.r.handOvers, 1);
  }
  {
    Machine m;
    ASSERT_FALSE(m.fsm.Start());
    EXPECT_TRUE(m.fsm.Handle(Msg(stopFSMEv)).Is(errNoErrorFinished()));
    EXPECT_EQ(m.fsm.StateName(), "finished");
  }
}

TEST(FSM, WaitForBlockStatusAndRemoval) {
  {
    Machine m;
    m.ToWaitForBlock({{"A", 10}, {"B", 10}});
    // Raising a height from 10 to 12 is an ordinary update. Lowering it, as B does below from 10
    // to 3, costs the peer its place, and since A is gone by then no peer remains.
    EXPECT_FALSE(m.fsm.Handle(Status("A", 12)));
    EXPECT_EQ(m.fsm.StateName(), "waitForBlock");
    EXPECT_FALSE(m.fsm.Handle(Remove("A")));
    EXPECT_EQ(m.fsm.StateName(), "waitForBlock");
    EXPECT_TRUE(m.fsm.Handle(Status("B", 3)).Is(errPeerLowersItsHeight()));
    EXPECT_EQ(m.fsm.StateName(), "waitForPeer") << "the last peer left";
    EXPECT_EQ(m.ArmNames().back(), "waitForPeer");
  }
  {
    // A report at the pool height: caught up at once.
    Machine m;
    ASSERT_FALSE(m.fsm.Start());
    ASSERT_FALSE(m.fsm.Handle(Status("A", 2)));
    // Removing a peer the pool doesn't hold is no error and leaves the state alone.
    EXPECT_FALSE(m.fsm.Handle(Remove("NOBODY")));
    EXPECT_FALSE(m.fsm.Handle(Status("B", 1)));
    EXPECT_EQ(m.fsm.StateName(), "waitForBlock") << "A at 2 is still taller";
    // Moves the pool height without applying a block. Nothing happens until the next event, which
    // finds the highest peer height of 2 no longer above the pool height of 2.
    m.fsm.WithPool([](BlockPool& p) { p.Height = 2; });
    EXPECT_FALSE(m.fsm.Handle(Status("B", 2)));
    EXPECT_EQ(m.fsm.StateName(), "finished");
    EXPECT_EQ(m.r.handOvers, 1);
  }
}

TEST(FSM, WaitForBlockDeliveries) {
  Machine m;
  m.ToWaitForBlock({{"A", 3}});
  EXPECT_EQ(m.r.RequestedFrom(1), "A");
  // Peer height 3 limits the assigned heights to 3 at most, well under 64, so there is room for
  // more.
  EXPECT_TRUE(m.fsm.NeedsBlocks());
  ASSERT_FALSE(m.fsm.Handle(Block("A", 1)));
  SyncDataPtr first, second;
  EXPECT_TRUE(m.fsm.FirstTwoBlocks(first, second).Is(errMissingBlock()));
  EXPECT_FALSE(first) << "no data on an error";
  ASSERT_FALSE(m.fsm.Handle(Block("A", 2)));
  ASSERT_FALSE(m.fsm.FirstTwoBlocks(first, second));
  EXPECT_EQ(first->block->Height(), 1);
  EXPECT_EQ(second->block->Height(), 2);

  // A duplicate: the sender is removed and reported; no peer left.
  EXPECT_TRUE(m.fsm.Handle(Block("A", 2)).Is(errDuplicateBlock()));
  EXPECT_EQ(m.fsm.StateName(), "waitForPeer");
  ASSERT_EQ(m.r.peerErrors.size(), 1u);
  EXPECT_EQ(m.r.peerErrors[0].first, "A");

  // From an unknown peer (no longer in the pool) and unsolicited.
  Machine n;
  n.ToWaitForBlock({{"A", 3}, {"B", 3}});
  EXPECT_TRUE(n.fsm.Handle(Block("X", 1)).Is(errBadDataFromPeer()));
  // The pool chooses which peer gets a height, so the holder is looked up and the other peer
  // derived from it. That peer is known to the pool, yet its block is refused because height 1
  // wasn't asked of it.
  const std::string holder = n.r.RequestedFrom(1);
  const std::string other = holder == "A" ? "B" : "A";
  EXPECT_TRUE(n.fsm.Handle(Block(other, 1)).Is(errBadDataFromPeer())) << "wrong peer";
  EXPECT_EQ(n.fsm.StateName(), "waitForBlock");
  // Both senders are reported, X too, although it was never in the pool. The holder stays, which
  // keeps the machine in waitForBlock.
  EXPECT_EQ(n.r.peerErrors.size(), 2u);
}

TEST(FSM, ProcessedBlocks) {
  Machine m;
  m.ToWaitForBlock({{"A", 3}});
  ASSERT_FALSE(m.fsm.Handle(Block("A", 1)));
  ASSERT_FALSE(m.fsm.Handle(Block("A", 2)));
  const size_t armsBefore = m.r.arms.size();
  EXPECT_FALSE(m.fsm.Handle(Processed()));
  EXPECT_EQ(m.fsm.Status(), (std::pair<int64_t, int64_t>{2, 3}));
  EXPECT_EQ(m.r.arms.size(), armsBefore + 1) << "an applied block re-arms the timer";
  EXPECT_EQ(m.r.arms.back().name, "waitForBlock");
  // The first event moved the pool from 1 to 2; this one moves it to 3, level with A's height, and
  // the sync ends without any block delivered at 3.
  EXPECT_FALSE(m.fsm.Handle(Processed()));
  EXPECT_EQ(m.fsm.StateName(), "finished") << "the block at the highest peer height is never applied";
  EXPECT_EQ(m.r.handOvers, 1);
  EXPECT_EQ(m.fsm.Status(), (std::pair<int64_t, int64_t>{0, 0})) << "the pool is cleaned";
}

TEST(FSM, RefusedBlockReportsBothPeersBeforeRemovingThem) {
  Machine m;
  // Two blocks can cost at most two peers, so the third guarantees that one is left and the
  // machine stays in waitForBlock.
  m.ToWaitForBlock({{"A", 10}, {"B", 10}, {"C", 10}});
  const std::string p1 = m.r.RequestedFrom(1);
  const std::string p2 = m.r.RequestedFrom(2);
  ASSERT_FALSE(m.fsm.Handle(Block(p1, 1)));
  ASSERT_FALSE(m.fsm.Handle(Block(p2, 2)));
  // The address is taken beforehand because calling WithPool from inside a report would lock the
  // machine's non-recursive mutex a second time.
  BlockPool* pool = m.fsm.WithPool([](BlockPool& p) { return &p; });
  std::vector<bool> inPoolWhenReported;
  {
    std::lock_guard<std::mutex> lk(m.r.mu);
    // Starts the record afresh, so the two reports counted below belong to the refusal alone.
    m.r.peerErrors.clear();
  }
  // The reports run under the machine's lock, so the pool can be read there.
  m.r.onPeerError = [&](const std::string& id) { inPoolWhenReported.push_back(pool->peers.count(id) == 1); };
  EXPECT_TRUE(m.fsm.Handle(Processed(errBlockVerificationFailure())).Is(errBlockVerificationFailure()));
  {
    std::lock_guard<std::mutex> lk(m.r.mu);
    ASSERT_EQ(m.r.peerErrors.size(), 2u);
    EXPECT_EQ(m.r.peerErrors[0].first, p1);
    EXPECT_EQ(m.r.peerErrors[1].first, p2);
  }
  EXPECT_EQ(inPoolWhenReported, (std::vector<bool>{true, true}));
  EXPECT_EQ(m.fsm.StateName(), "waitForBlock");
  m.fsm.WithPool([&](BlockPool& p) {
    EXPECT_EQ(p.peers.count(p1), 0u);
    EXPECT_EQ(p.peers.count(p2), 0u);
    EXPECT_TRUE(p.plannedRequests.count(1) && p.plannedRequests.count(2)) << "both heights asked again";
    return 0;
  });
}

// The newest blocks may not carry their signatures yet, and nobody is
// blamed or removed for them. Near the peers' height (within
// signatureHeadMargin of it) the machine hands over and consensus takes
// them; further below, the chain moved on since they came, and both heights
// are asked again. Cases by the peers' height, the pool at 1.
TEST(FSM, BlocksAwaitingSignaturesAreAskedAgainOrHandedOverNearThePeersHeight) {
  struct Case {
    int64_t peerHeight;
    bool handsOver;
  };
  // The middle cases sit on both sides of the edge: with the pool at 1, a gap of
  // signatureHeadMargin + 1 asks again and a gap of exactly signatureHeadMargin hands over.
  // Heights 30 and 3 are gaps of 29 and 2.
  for (const Case& c : std::vector<Case>{
           {30, false}, {1 + signatureHeadMargin + 1, false}, {1 + signatureHeadMargin, true}, {3, true}}) {
    SCOPED_TRACE(c.peerHeight);
    Machine m;
    m.ToWaitForBlock({{"A", c.peerHeight}, {"B", c.peerHeight}});
    const std::string p1 = m.r.RequestedFrom(1);
    const std::string p2 = m.r.RequestedFrom(2);
    ASSERT_FALSE(m.fsm.Handle(Block(p1, 1)));
    ASSERT_FALSE(m.fsm.Handle(Block(p2, 2)));
    {
      std::lock_guard<std::mutex> lk(m.r.mu);
      m.r.peerErrors.clear();
    }
    // Unlike a verification failure, this outcome is not passed back as an error, whichever way
    // the case goes.
    EXPECT_FALSE(m.fsm.Handle(Processed(errBlockAwaitingSignatures())));
    {
      std::lock_guard<std::mutex> lk(m.r.mu);
      EXPECT_TRUE(m.r.peerErrors.empty());
      EXPECT_EQ(m.r.handOvers, c.handsOver ? 1 : 0);
    }
    if (c.handsOver) {
      EXPECT_EQ(m.fsm.StateName(), "finished");
      continue;
    }
    EXPECT_EQ(m.fsm.StateName(), "waitForBlock");
    // Only the two blocks are dropped: both peers stay and the pool height doesn't move.
    m.fsm.WithPool([&](BlockPool& p) {
      EXPECT_EQ(p.peers.size(), 2u);
      EXPECT_EQ(p.Height, 1);
      EXPECT_FALSE(p.blocks.count(1) || p.blocks.count(2));
      EXPECT_TRUE(p.plannedRequests.count(1) && p.plannedRequests.count(2)) << "both heights asked again";
      return 0;
    });
    // Delivered again, now signed: applied as any block.
    EXPECT_FALSE(m.fsm.Handle(Requests()));
    // The holders are looked up again, since the new requests may have gone to other peers than p1
    // and p2.
    ASSERT_FALSE(m.fsm.Handle(Block(m.r.RequestedFrom(1), 1)));
    ASSERT_FALSE(m.fsm.Handle(Block(m.r.RequestedFrom(2), 2)));
    EXPECT_FALSE(m.fsm.Handle(Processed()));
    EXPECT_EQ(m.fsm.Status().first, 2);
  }
}

TEST(FSM, RefusedBlocksOfTheLastPeerFinish) {
  Machine m;
  m.ToWaitForBlock({{"A", 10}});
  ASSERT_FALSE(m.fsm.Handle(Block("A", 1)));
  ASSERT_FALSE(m.fsm.Handle(Block("A", 2)));
  // One peer delivered both: reported twice, removed once; with no peer the
  // highest height falls to 0 and the machine finishes.
  EXPECT_FALSE(m.fsm.Handle(Processed(errBlockVerificationFailure())));
  EXPECT_EQ(m.r.peerErrors.size(), 2u);
  EXPECT_EQ(m.fsm.StateName(), "finished");
}

// Each accepted time-out removes one peer, so two peers take two time-outs to reach waitForPeer.
TEST(FSM, WaitForBlockTimeOuts) {
  Machine m;
  m.ToWaitForBlock({{"A", 10}, {"B", 10}});
  const std::string holder = m.r.RequestedFrom(1);
  const size_t arms = m.r.arms.size();
  // A stale time-out armed by waitForPeer: refused, nothing re-armed.
  EXPECT_TRUE(m.fsm.Handle(Timeout("waitForPeer")).Is(errTimeoutEventWrongState()));
  EXPECT_EQ(m.r.arms.size(), arms);
  // Its own: the peer holding the pool height undelivered goes, timer again.
  EXPECT_TRUE(m.fsm.Handle(Timeout("waitForBlock")).Is(errNoPeerResponseForCurrentHeights()));
  EXPECT_EQ(m.r.arms.size(), arms + 1);
  EXPECT_EQ(m.fsm.WithPool([&](BlockPool& p) { return p.peers.count(holder); }), 0u);
  EXPECT_EQ(m.fsm.StateName(), "waitForBlock");
  // The last one goes too: waitForPeer, armed under its name.
  ASSERT_FALSE(m.fsm.Handle(Requests()));  // the other peer takes the pool height
  EXPECT_TRUE(m.fsm.Handle(Timeout("waitForBlock")).Is(errNoPeerResponseForCurrentHeights()));
  EXPECT_EQ(m.fsm.StateName(), "waitForPeer");
  EXPECT_EQ(m.ArmNames().back(), "waitForPeer");
}

TEST(FSM, StopAndFinished) {
  Machine m;
  m.ToWaitForBlock({{"A", 10}});
  EXPECT_TRUE(m.fsm.Handle(Msg(stopFSMEv)).Is(errNoErrorFinished()));
  EXPECT_EQ(m.fsm.StateName(), "finished");
  // Finished is a final state: it swallows every event in this list without an error, even a new
  // start and the unknown value 7, which the state before Start would refuse.
  for (const auto& msg : {Status("A", 20), Block("A", 1), Processed(), Requests(), Remove("A"), Timeout("waitForBlock"),
                          Msg(stopFSMEv), Msg(startFSMEv), Msg(static_cast<bReactorEvent>(7))}) {
    EXPECT_FALSE(m.fsm.Handle(msg)) << msg.String();
    EXPECT_EQ(m.fsm.StateName(), "finished");
  }
  EXPECT_EQ(m.r.handOvers, 1) << "the hand-over runs once";
  EXPECT_FALSE(m.fsm.NeedsBlocks());
}

TEST(FSM, AppliedBlockWhileWaitingForPeerKeepsThePoolHeight) {
  // The processing routine applied H outside the lock while the last peer
  // left: the pool height still follows the applied state.
  Machine m;
  m.ToWaitForBlock({{"A", 10}});
  ASSERT_FALSE(m.fsm.Handle(Remove("A")));
  ASSERT_EQ(m.fsm.StateName(), "waitForPeer");
  EXPECT_FALSE(m.fsm.Handle(Processed()));
  EXPECT_EQ(m.fsm.Status().first, 2);
  // While waiting for a peer, only a successful outcome is accepted; a refusal is an invalid event
  // and leaves the height at 2.
  EXPECT_TRUE(m.fsm.Handle(Processed(errBlockVerificationFailure())).Is(errInvalidEvent()));
  EXPECT_EQ(m.fsm.Status().first, 2);
}

TEST(FSM, Texts) {
  struct Case {
    bcReactorMessage msg;
    std::string want;
  };
  // Events without a text of their own keep the colon and the trailing space. The requests event
  // is among them, although its maxNumRequests is set.
  const Case cases[] = {
      {Msg(startFSMEv), "startFSMEv: "},
      {Status("P", 7), "statusResponseEv: peer=P height=7"},
      {Block("P", 8), "blockResponseEv: peer=P block.height=8 length=100"},
      {Processed(), "processedBlockEv: error=<nil>"},
      {Processed(errSlowPeer()), "processedBlockEv: error=fast sync peer is not sending us data fast enough"},
      {Requests(), "makeRequestsEv: "},
      {Msg(stopFSMEv), "stopFSMEv: "},
      {Remove("P"), "peerRemoveEv: peer: P is being removed by the switch"},
      {Timeout("waitForPeer"), "stateTimeoutEv: state=waitForPeer"},
      {Msg(static_cast<bReactorEvent>(99)), "event unknown: cannot interpret message data"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.msg.String(), c.want);
}

TEST(StateTimer, ExpiryNamesTheLastArmingState) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> fired;
  // The callback runs on the timer's thread and uses mu, cv and fired by reference, so they are
  // declared before the timer and outlive it.
  StateTimer t([&](const std::string& name) {
    std::lock_guard<std::mutex> lk(mu);
    fired.push_back(name);
    cv.notify_all();
  });
  t.Reset("waitForPeer", 1h);
  t.Reset("waitForBlock", 1ms);
  std::unique_lock<std::mutex> lk(mu);
  // The predicate covers an expiry that comes before the wait begins as well as spurious wake-ups.
  ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return !fired.empty(); }));
  EXPECT_EQ(fired, std::vector<std::string>{"waitForBlock"});
  lk.unlock();
  t.Reset("waitForPeer", 1h);
  // The one-hour arm is still pending here, hence the true result.
  EXPECT_TRUE(t.Stop()) << "a stopped timer sends nothing";
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v1
