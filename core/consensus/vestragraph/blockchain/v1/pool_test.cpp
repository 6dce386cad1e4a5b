/*
 * Drives the pool and BpPeer without a network: a FakeReactor records requests, and its full and
 * missing maps decide which peers refuse them. Since the pool offers a height to peers in ID
 * order, the tests choose IDs and refusals to fix who gets what, then compare the pool's public
 * containers with hand-worked results. An empty error converts to false, so EXPECT_FALSE on a call
 * means it succeeded.
 */
#include "core/consensus/vestragraph/blockchain/v1/pool.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "core/consensus/vestragraph/blockchain/v1/testing_support_test.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain::v1 {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::FakeReactor;
using testing_support::MakeData;

// A pool at height 1 with the given peers; each request goes to the peer
// the walk picks first.
struct PoolFixture {
  explicit PoolFixture(std::vector<std::pair<std::string, int64_t>> ps = {}, int64_t height = 1) : pool(height, &r) {
    for (const auto& [id, h] : ps) EXPECT_FALSE(pool.UpdatePeer(id, h));
  }
  // Delivers the requested block at h from the peer it was assigned to.
  errors::Error Deliver(int64_t h, int64_t size = 100) { return pool.AddBlock(pool.blocks.at(h), MakeData(h), size); }
  // Declared before the pool, which holds its address, so the reactor is destroyed after the pool
  // and its peers.
  FakeReactor r;
  BlockPool pool;
};

TEST(BlockPool, UpdatePeerTable) {
  PoolFixture f({{"P1", 10}});
  // An equal report is accepted.
  EXPECT_FALSE(f.pool.UpdatePeer("P1", 10));
  EXPECT_EQ(f.pool.NumPeers(), 1);
  // A lower one removes the peer.
  EXPECT_TRUE(f.pool.UpdatePeer("P1", 9).Is(errPeerLowersItsHeight()));
  EXPECT_EQ(f.pool.NumPeers(), 0);
  EXPECT_EQ(f.pool.MaxPeerHeight, 0);

  PoolFixture g({}, 5);
  EXPECT_FALSE(g.pool.UpdatePeer("AT", 5)) << "a new peer at the pool height is added";
  EXPECT_TRUE(g.pool.UpdatePeer("BELOW", 4).Is(errPeerTooShort()));
  EXPECT_EQ(g.pool.NumPeers(), 1);
  EXPECT_EQ(g.pool.MaxPeerHeight, 5);
  EXPECT_EQ(g.pool.peers.count("BELOW"), 0u);
}

TEST(BlockPool, RemovingTheTallestPeerPullsPlansBack) {
  PoolFixture f({{"SHORT", 5}, {"TALL", 30}});
  // All 30 heights fit the limit of 64, so each is planned and nextRequestHeight ends at 31. SHORT
  // takes 1 to 5, TALL takes 6 to 25, and 26 finds no peer, which leaves 26 to 30 planned.
  f.pool.MakeNextRequests(maxNumRequests);
  // SHORT takes what it can (up to 5), TALL the rest up to its 20 pending.
  EXPECT_EQ(f.pool.nextRequestHeight, 31);
  ASSERT_FALSE(f.pool.plannedRequests.empty()) << "more heights than the two peers can take";
  f.pool.CheckInvariants();

  f.pool.RemovePeer("SHORT", {});
  EXPECT_EQ(f.pool.MaxPeerHeight, 30) << "removing a shorter peer leaves the maximum";

  f.pool.RemovePeer("TALL", {});
  EXPECT_EQ(f.pool.MaxPeerHeight, 0);
  EXPECT_TRUE(f.pool.plannedRequests.empty()) << "planned heights above the new maximum are dropped";
  EXPECT_EQ(f.pool.nextRequestHeight, 1);
  EXPECT_TRUE(f.pool.blocks.empty());
  f.pool.CheckInvariants();

  // A middle case: the tallest leaves, another peer stays at 12.
  PoolFixture g({{"A", 12}, {"B", 40}});
  // A takes 1 to 12 and B takes 13 to 32, leaving 33 to 40 planned. Removing B hands its heights
  // back to the plan, and the prune then drops everything above 12.
  g.pool.MakeNextRequests(maxNumRequests);
  g.pool.RemovePeer("B", {});
  EXPECT_EQ(g.pool.MaxPeerHeight, 12);
  EXPECT_EQ(g.pool.nextRequestHeight, 13);
  for (int64_t h : g.pool.plannedRequests) EXPECT_LE(h, 12);
  g.pool.CheckInvariants();
}

TEST(BlockPool, DeliveredBlocksOfARemovedPeerArePlannedAgain) {
  PoolFixture f({{"P1", 3}});
  f.pool.MakeNextRequests(maxNumRequests);
  ASSERT_FALSE(f.Deliver(1));
  ASSERT_FALSE(f.Deliver(2));
  // P2 joins after the requests, so P1 owns all three heights, and it keeps the maximum at 3 when
  // P1 leaves; without it the replanned heights would be pruned.
  ASSERT_FALSE(f.pool.UpdatePeer("P2", 3));
  f.pool.RemovePeer("P1", errSlowPeer());
  EXPECT_EQ(f.pool.plannedRequests, (std::set<int64_t>{1, 2, 3}));
  EXPECT_TRUE(f.pool.blocks.empty());
  f.pool.MakeNextRequests(maxNumRequests);
  EXPECT_EQ(f.r.RequestedFrom(1), "P2");
  EXPECT_EQ(f.r.RequestedFrom(3), "P2");
  f.pool.CheckInvariants();
}

TEST(BlockPool, AddBlockRefusals) {
  PoolFixture f({{"P1", 4}, {"P2", 4}});
  f.r.full["P2"] = true;  // everything goes to P1
  f.pool.MakeNextRequests(2);
  ASSERT_EQ(f.pool.blocks.at(1), "P1");
  EXPECT_TRUE(f.pool.AddBlock("P2", MakeData(1), 10).Is(errBadDataFromPeer())) << "wrong peer";
  EXPECT_TRUE(f.pool.AddBlock("NOBODY", MakeData(1), 10).Is(errBadDataFromPeer())) << "unknown peer";
  // Height 4 was never requested, so the pool finds no other owner and P2 itself gives the
  // refusal.
  EXPECT_TRUE(f.pool.AddBlock("P2", MakeData(4), 10).Is(errMissingBlock())) << "unsolicited";
  EXPECT_FALSE(f.pool.AddBlock("P1", MakeData(1), 10));
  // Height 1 stays assigned to P1 until it is processed, so the repeat passes the pool's checks
  // and the peer detects it.
  EXPECT_TRUE(f.pool.AddBlock("P1", MakeData(1), 10).Is(errDuplicateBlock()));
  f.pool.CheckInvariants();
  // Programming faults of the caller are fatal.
  EXPECT_EQ(
      testsupport::PanicText([&] { static_cast<void>(f.pool.AddBlock("P1", MakeData(2), -1)); }), "bad parameters");
}

TEST(BpPeer, CheckRateAtTheBound) {
  struct Case {
    int64_t bytes;
    bool slow;
  };
  // One byte either side of the bound: 7679 bytes over one second is slow, 7680 is not.
  for (const Case c : {Case{7679, true}, Case{7680, false}}) {
    FakeClock clock;
    BpPeerParams params = BpPeerDefaultParams();
    params.clock = &clock;
    params.windowSize = 20ms;  // the average follows the last sample
    params.timeout = 1h;
    BpPeer p("P", 10, nullptr, params);
    p.RequestSent(1);
    // The second request stays pending after the delivery below; with nothing pending CheckRate
    // reports no error and the slow case could not show.
    p.RequestSent(2);
    EXPECT_FALSE(p.CheckRate()) << "no sample period completed: the rate is 0";
    ASSERT_FALSE(p.AddBlockAndFrame(MakeData(1)->block, MakeData(1)->frame, c.bytes));
    clock.Advance(1s);
    EXPECT_EQ(p.CheckRate().Is(errSlowPeer()), c.slow) << c.bytes;
  }
  BpPeer idle("P", 10, nullptr, BpPeerDefaultParams());
  EXPECT_FALSE(idle.CheckRate()) << "nothing pending";
}

TEST(BpPeer, LastPendingAnswerStopsTimerAndMonitor) {
  BpPeer p("P", 10, nullptr, BpPeerDefaultParams());
  p.RequestSent(1);
  p.RequestSent(2);
  EXPECT_TRUE(p.HasMonitor());
  EXPECT_TRUE(p.TimerArmed());
  // One of two answers leaves a request pending, so the timer runs on until the second.
  ASSERT_FALSE(p.AddBlockAndFrame(MakeData(1)->block, MakeData(1)->frame, 10));
  EXPECT_TRUE(p.TimerArmed());
  ASSERT_FALSE(p.AddBlockAndFrame(MakeData(2)->block, MakeData(2)->frame, 10));
  EXPECT_FALSE(p.HasMonitor());
  EXPECT_FALSE(p.TimerArmed());
  EXPECT_EQ(p.NumPendingBlockRequests, 0);
  p.RequestSent(3);
  EXPECT_TRUE(p.HasMonitor()) << "a new monitor for the next request";
  EXPECT_EQ(p.String(), "peer: P height: 10 pending: 1");
  p.Cleanup();
  EXPECT_TRUE(p.syncDatas.empty());
  EXPECT_FALSE(p.HasMonitor());
}

TEST(BpPeer, ResponseTimeOutReportsThePeer) {
  FakeReactor r;
  BpPeerParams params = BpPeerDefaultParams();
  params.timeout = 1ms;
  // The callback refers to r, which is declared earlier and so outlives the peer and its timer.
  BpPeer p("P", 10, [&](const errors::Error& err, const std::string& id) { r.sendPeerError(err, id); }, params);
  p.RequestSent(1);
  ASSERT_TRUE(r.WaitPeerErrors(1));
  std::lock_guard<std::mutex> lk(r.mu);
  EXPECT_EQ(r.peerErrors[0].first, "P");
  EXPECT_TRUE(r.peerErrors[0].second.Is(errNoPeerResponse()));
  EXPECT_EQ(p.NumPendingBlockRequests, 1) << "the removal follows as an event of the machine";
}

TEST(BlockPool, FullPoolPlansNothingNewButKeepsReplans) {
  std::vector<std::pair<std::string, int64_t>> ps;
  for (int i = 0; i < 4; i++) ps.emplace_back("P" + std::to_string(i), 200);
  PoolFixture f(ps);
  // Four peers with 20 slots each could take 80 heights, so the limit of 64 is what stops the
  // round: P0, P1 and P2 take 20 apiece and P3 takes 61 to 64.
  f.pool.MakeNextRequests(maxNumRequests);
  ASSERT_EQ(f.pool.blocks.size(), 64u);
  EXPECT_FALSE(f.pool.NeedsBlocks());
  EXPECT_EQ(f.pool.nextRequestHeight, 65);
  EXPECT_TRUE(f.pool.makeRequestBatch(maxNumRequests).empty());

  // Removing a peer plans its heights again; the batch returns them although
  // nothing new is needed, and plans no new height.
  const std::string victim = f.pool.blocks.at(1);
  // P0 owns 1 to 20, so 20 heights are held. Removing it leaves 44 assigned, 64 - 44 = 20 are
  // needed and 20 are planned, so the batch adds no new height.
  const size_t held = f.pool.peers.at(victim)->syncDatas.size();
  ASSERT_FALSE(f.pool.UpdatePeer("NEW", 200));
  f.pool.RemovePeer(victim, {});
  auto batch = f.pool.makeRequestBatch(maxNumRequests);
  EXPECT_EQ(batch.size(), held);
  EXPECT_EQ(f.pool.nextRequestHeight, 65);
  f.pool.CheckInvariants();
}

TEST(BlockPool, HeightNoPeerCanTakeStaysPlanned) {
  PoolFixture f({{"P1", 100}});
  f.r.full["P1"] = true;
  // The refusal of height 1 ends the round, so 2 to 5 are not even offered.
  f.pool.MakeNextRequests(5);
  EXPECT_EQ(f.pool.plannedRequests, (std::set<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(f.pool.blocks.empty());

  // A peer the switch no longer has is removed during the walk.
  f.r.full.clear();
  f.r.missing["P1"] = true;
  // P2 has the same height as P1, so losing P1 in the walk does not lower the maximum and the plan
  // survives.
  ASSERT_FALSE(f.pool.UpdatePeer("P2", 100));
  f.pool.MakeNextRequests(5);
  EXPECT_EQ(f.pool.peers.count("P1"), 0u);
  EXPECT_EQ(f.r.RequestedFrom(1), "P2");
  f.pool.CheckInvariants();
}

TEST(BlockPool, ProcessedBlockAdvancesAndDropsShortPeers) {
  PoolFixture f({{"P1", 1}, {"P2", 5}});
  f.r.full["P2"] = true;
  f.pool.MakeNextRequests(1);
  ASSERT_EQ(f.pool.blocks.at(1), "P1");
  ASSERT_FALSE(f.Deliver(1));
  BlockData first, second;
  EXPECT_TRUE(f.pool.FirstTwoBlocksAndPeers(first, second).Is(errMissingBlock()));
  EXPECT_TRUE(first.data) << "the first is returned as far as found";
  f.pool.ProcessedCurrentHeightBlock();
  EXPECT_EQ(f.pool.Height, 2);
  EXPECT_EQ(f.pool.peers.count("P1"), 0u) << "a peer below the pool height leaves";
  EXPECT_TRUE(f.pool.blocks.empty());
  f.pool.CheckInvariants();
}

TEST(BlockPool, InvalidateAndCurrentHeightRemovals) {
  PoolFixture f({{"P1", 10}, {"P2", 10}});
  f.r.full["P2"] = true;
  f.pool.MakeNextRequests(3);
  ASSERT_FALSE(f.Deliver(1));
  ASSERT_FALSE(f.Deliver(2));
  // P1 delivered both heights and leaves; P2 holds the maximum at 10, so 1 and 2 return to the
  // plan unpruned.
  f.pool.InvalidateFirstTwoBlocks(errBlockVerificationFailure());
  EXPECT_EQ(f.pool.NumPeers(), 1) << "one peer delivered both: removed once";
  EXPECT_TRUE(f.pool.plannedRequests.count(1) && f.pool.plannedRequests.count(2));

  // Height delivered, Height + 1 not: its peer is the one removed.
  PoolFixture g({{"A", 10}, {"B", 10}});
  g.r.full["B"] = true;
  g.pool.MakeNextRequests(1);
  g.r.full.clear();
  g.r.full["A"] = true;
  // One height is already assigned, so a limit of 2 plans just height 2, and with A full it goes
  // to B.
  g.pool.MakeNextRequests(2);
  ASSERT_EQ(g.pool.blocks.at(1), "A");
  ASSERT_EQ(g.pool.blocks.at(2), "B");
  ASSERT_FALSE(g.Deliver(1));
  g.pool.RemovePeerAtCurrentHeights(errNoPeerResponseForCurrentHeights());
  EXPECT_EQ(g.pool.peers.count("B"), 0u);
  EXPECT_EQ(g.pool.peers.count("A"), 1u);
  // Both delivered: nobody is removed.
  ASSERT_FALSE(g.pool.UpdatePeer("C", 10));
  g.r.full.clear();
  g.r.full["A"] = true;
  // Height 2 returned to the plan when B left; A still refuses, so C gets it.
  g.pool.MakeNextRequests(2);
  ASSERT_FALSE(g.Deliver(2));
  g.pool.RemovePeerAtCurrentHeights(errNoPeerResponseForCurrentHeights());
  EXPECT_EQ(g.pool.NumPeers(), 2);
  g.pool.CheckInvariants();
}

TEST(BlockPool, Cleanup) {
  PoolFixture f({{"P1", 10}, {"P2", 10}});
  f.pool.MakeNextRequests(maxNumRequests);
  ASSERT_FALSE(f.Deliver(1));
  f.pool.Cleanup();
  EXPECT_EQ(f.pool.NumPeers(), 0);
  EXPECT_TRUE(f.pool.plannedRequests.empty());
  EXPECT_TRUE(f.pool.blocks.empty());
  // Cleanup zeroes the heights instead of going back to the fixture's starting height of 1.
  EXPECT_EQ(f.pool.Height, 0);
  EXPECT_EQ(f.pool.MaxPeerHeight, 0);
  EXPECT_EQ(f.pool.nextRequestHeight, 0);
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v1
