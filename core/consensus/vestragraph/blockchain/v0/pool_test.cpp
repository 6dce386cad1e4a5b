#include "core/consensus/vestragraph/blockchain/v0/pool.h"

#include <sys/resource.h>

#include <atomic>
#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"

namespace zyx::vestragraph::blockchain::v0 {
namespace {

using namespace std::chrono_literals;
using p2p::testing_support::WaitLogger;

class FakeClock final : public flowrate::Clock {
 public:
  FakeClock() : now_(flowrate::ClockZeroNanos() + 1'000'000'000'000) {}
  int64_t NowNanos() override { return now_.load(); }
  void Sleep(flowrate::Duration d) override { now_ += d.count(); }
  void Advance(std::chrono::nanoseconds d) { now_ += d.count(); }

 private:
  std::atomic<int64_t> now_;
};

syncData dataAt(int64_t height) {
  auto b = std::make_shared<types::Block>();
  b->Header = std::make_shared<types::Header>();
  b->Header->Height = height;
  auto f = std::make_shared<types::Frame>();
  f->Round = height;
  return {b, f};
}

struct PoolFixture {
  FakeClock clock;
  sync::Queue<BlockRequest> requests{600};
  sync::Queue<peerError> errs{1000};
  std::shared_ptr<WaitLogger> log = WaitLogger::Make();
  std::unique_ptr<BlockPool> pool;

  explicit PoolFixture(int64_t start = 1, bool validator = true) {
    PoolTiming t;
    t.clock = &clock;
    t.manualSteps = true;
    pool = std::make_unique<BlockPool>(start, requests, errs, validator, t);
    pool->SetLogger(log->Handle());
    EXPECT_FALSE(pool->Start());
  }
  std::vector<BlockRequest> drainRequests() {
    std::vector<BlockRequest> out;
    while (auto r = requests.TryReceive()) out.push_back(*r);
    return out;
  }
  std::vector<std::string> drainErrors() {
    std::vector<std::string> out;
    while (auto e = errs.TryReceive()) out.push_back(e->Error());
    return out;
  }
};

TEST(BlockPool, RequestersForValidatorAndNonValidator) {
  // Pool height 10, one peer at 10: only a validator asks for the top height.
  PoolFixture v(10, true);
  v.pool->SetPeerHeight("p", 10);
  EXPECT_TRUE(v.pool->step());
  auto reqs = v.drainRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Height, 10);
  EXPECT_EQ(reqs[0].PeerID, "p");
  EXPECT_EQ(v.pool->GetStatus().lenRequesters, 1);
  EXPECT_EQ(v.pool->GetStatus().numPending, 1);

  PoolFixture n(10, false);
  n.pool->SetPeerHeight("p", 10);
  EXPECT_FALSE(n.pool->step());
  EXPECT_EQ(n.pool->GetStatus().lenRequesters, 0);
  n.pool->SetPeerHeight("q", 11);
  EXPECT_TRUE(n.pool->step());
  EXPECT_EQ(n.pool->GetStatus().lenRequesters, 1);  // height 10 only, never 11
  auto nreqs = n.drainRequests();
  ASSERT_EQ(nreqs.size(), 1u);
}

TEST(BlockPool, PerPeerCapAndHeightFloor) {
  PoolFixture f(1);
  f.pool->SetPeerHeight("low", 5);
  f.pool->SetPeerHeight("high", 100);
  EXPECT_TRUE(f.pool->step());
  auto reqs = f.drainRequests();
  // 100 requesters exist; "low" serves at most up to height 5 and each peer
  // takes at most 20 requests.
  EXPECT_EQ(f.pool->GetStatus().lenRequesters, 100);
  std::map<std::string, int> perPeer;
  for (const auto& r : reqs) {
    ++perPeer[r.PeerID];
    if (r.PeerID == "low") {
      EXPECT_LE(r.Height, 5);
    }
  }
  EXPECT_EQ(perPeer["high"], 20);
  EXPECT_LE(perPeer["low"], 5);
  EXPECT_EQ(reqs.size(), static_cast<size_t>(perPeer["high"] + perPeer["low"]));
  // Nothing more goes out until an answer frees a slot.
  EXPECT_FALSE(f.pool->step());
  EXPECT_TRUE(f.drainRequests().empty());
}

TEST(BlockPool, AddBlockRules) {
  PoolFixture f(1);
  f.pool->SetPeerHeight("a", 3);
  f.pool->SetPeerHeight("b", 3);
  ASSERT_TRUE(f.pool->step());
  static_cast<void>(f.drainRequests());
  const p2p::ID owner = f.pool->requesterPeer(1);
  const p2p::ID other = owner == "a" ? "b" : "a";

  // Accepted from the peer asked; a second block and a stranger's are refused.
  f.pool->AddBlock(owner, dataAt(1), 100);
  EXPECT_EQ(f.pool->GetStatus().numPending, 2);
  auto first = f.pool->PeekBlockAndFrame().first;
  f.pool->AddBlock(owner, dataAt(1), 100);
  f.pool->AddBlock(other, dataAt(1), 100);
  EXPECT_EQ(f.pool->PeekBlockAndFrame().first, first);
  EXPECT_EQ(f.drainErrors(), (std::vector<std::string>{"error with peer " + owner + ": invalid peer",
                                                       "error with peer " + other + ": invalid peer"}));

  // No requester there: 100 away is only logged, 101 away is a peer error.
  f.pool->AddBlock("a", dataAt(1 + 100), 10);
  EXPECT_TRUE(f.drainErrors().empty());
  f.pool->AddBlock("a", dataAt(1 + 101), 10);
  EXPECT_EQ(f.drainErrors(),
            (std::vector<std::string>{"error with peer a: peer sent us a block we didn't expect with a height too far "
                                      "ahead/behind"}));
  EXPECT_EQ(f.log->Count("peer sent us a block we didn't expect"), 2u);

  auto [b, fr] = f.pool->PeekBlockAndFrame();
  ASSERT_TRUE(b && fr);
  EXPECT_EQ(b->Height(), 1);
  f.pool->PopRequest();
  EXPECT_EQ(f.pool->GetStatus().height, 2);
  EXPECT_FALSE(f.pool->PeekBlockAndFrame().first);
}

TEST(BlockPool, PopWithoutRequesterIsABrokenInvariant) {
  PoolFixture f(1);
  EXPECT_THROW(f.pool->PopRequest(), errors::Panic);
}

TEST(BlockPool, SlowPeerSweep) {
  struct Case {
    double rate;
    bool dropped;
  };
  for (const Case c : {Case{7679, true}, Case{7680, false}}) {
    PoolFixture f(1);
    f.pool->SetPeerHeight("p", 1000);
    ASSERT_TRUE(f.pool->step());
    auto* m = f.pool->peerMonitor("p");
    ASSERT_NE(m, nullptr);
    // One sample (so the monitor reports a rate), then the rate to test.
    f.clock.Advance(1s);
    m->Update(0);
    m->SetREMA(c.rate);
    f.pool->removeTimedoutPeers();
    auto errs = f.drainErrors();
    if (c.dropped) {
      EXPECT_EQ(errs, (std::vector<std::string>{"error with peer p: peer is not sending us data fast enough"}));
      auto lines = f.log->Find("SendTimeout");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].items,
                (std::vector<std::string>{"peer", "p", "reason", "peer is not sending us data fast enough", "curRate",
                                          "7 KB/s", "minRate", "7 KB/s"}));
      EXPECT_EQ(f.pool->MaxPeerHeight(), 0);
      EXPECT_EQ(f.pool->requesterPeer(1), "");
    } else {
      EXPECT_TRUE(errs.empty()) << c.rate;
      EXPECT_EQ(f.pool->MaxPeerHeight(), 1000);
    }
  }
  // A monitor that has measured nothing reads 0 and keeps the peer.
  PoolFixture f(1);
  f.pool->SetPeerHeight("p", 1000);
  ASSERT_TRUE(f.pool->step());
  f.pool->removeTimedoutPeers();
  EXPECT_TRUE(f.drainErrors().empty());
  EXPECT_EQ(f.pool->MaxPeerHeight(), 1000);
}

TEST(BlockPool, SilentPeerTimesOut) {
  PoolFixture f(1);
  f.pool->SetPeerHeight("p", 5);
  f.pool->SetPeerHeight("q", 3);
  ASSERT_TRUE(f.pool->step());
  static_cast<void>(f.drainRequests());
  f.clock.Advance(14s);
  static_cast<void>(f.pool->step());
  EXPECT_TRUE(f.drainErrors().empty());
  f.clock.Advance(1s);
  static_cast<void>(f.pool->step());
  // Only "p" was asked (the first peer takes up to 20 heights), so only its timer runs.
  EXPECT_EQ(f.drainErrors(), (std::vector<std::string>{"error with peer p: peer did not send us anything"}));
  EXPECT_EQ(f.log->Count("SendTimeout"), 1u);
  // The timed-out peer goes at the next sweep or pick; what it held is asked again of "q".
  f.pool->removeTimedoutPeers();
  EXPECT_EQ(f.pool->MaxPeerHeight(), 3);
  EXPECT_EQ(f.pool->requesterPeer(1), "");
  ASSERT_TRUE(f.pool->step());
  EXPECT_EQ(f.pool->requesterPeer(1), "q");
  EXPECT_EQ(f.pool->requesterPeer(4), "");
}

TEST(BlockPool, MaxPeerHeightAndCaughtUp) {
  PoolFixture f(10);
  EXPECT_FALSE(f.pool->IsCaughtUp(0));  // no peers
  f.pool->SetPeerHeight("a", 0);
  EXPECT_TRUE(f.pool->IsCaughtUp(0));  // peers all at 0
  f.pool->SetPeerHeight("b", 13);
  f.pool->SetPeerHeight("c", 11);
  EXPECT_TRUE(f.pool->IsCaughtUp(3));
  EXPECT_FALSE(f.pool->IsCaughtUp(0));
  f.pool->SetPeerHeight("b", 12);  // a lower report does not lower the maximum
  EXPECT_EQ(f.pool->MaxPeerHeight(), 13);
  f.pool->SetPeerHeight("b", 13);
  f.pool->RemovePeer("b");
  EXPECT_EQ(f.pool->MaxPeerHeight(), 11);
  f.pool->RemovePeer("c");
  f.pool->RemovePeer("a");
  EXPECT_EQ(f.pool->MaxPeerHeight(), 0);
}

TEST(BlockPool, RedoRules) {
  PoolFixture f(1);
  f.pool->SetPeerHeight("a", 1);
  ASSERT_TRUE(f.pool->step());
  f.pool->SetPeerHeight("b", 2);
  ASSERT_TRUE(f.pool->step());
  ASSERT_EQ(f.pool->requesterPeer(1), "a");
  const p2p::ID second = f.pool->requesterPeer(2);
  ASSERT_EQ(second, "b");
  f.pool->AddBlock("a", dataAt(1), 10);
  f.pool->AddBlock("b", dataAt(2), 10);
  EXPECT_EQ(f.pool->GetStatus().numPending, 0);

  // Redoing height 1 removes "a"; height 2, served by "b", keeps its block.
  EXPECT_EQ(f.pool->RedoRequest(1), "a");
  EXPECT_EQ(f.pool->GetStatus().numPending, 1);
  // An answer to the request taken back is dropped, not held against its sender.
  f.pool->AddBlock("a", dataAt(1), 10);
  EXPECT_TRUE(f.drainErrors().empty());
  EXPECT_EQ(f.pool->GetStatus().numPending, 1);
  EXPECT_FALSE(f.pool->PeekBlockAndFrame().first);
  EXPECT_TRUE(f.pool->PeekTwoBlocks().second);
  EXPECT_EQ(f.pool->requesterPeer(2), "b");
  EXPECT_EQ(f.pool->MaxPeerHeight(), 2);
  // Height 1 is asked again, of the remaining peer.
  ASSERT_TRUE(f.pool->step());
  auto reqs = f.drainRequests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().Height, 1);
  EXPECT_EQ(reqs.back().PeerID, "b");
  EXPECT_EQ(f.pool->RedoRequest(99), "");
}

// Asking a height again keeps its sender in the pool: the block it already
// had in flight for the next height is still its own, not an unasked one.
TEST(BlockPool, RetryKeepsTheSender) {
  PoolFixture f(1);
  f.pool->SetPeerHeight("a", 2);
  ASSERT_TRUE(f.pool->step());
  ASSERT_EQ(f.drainRequests().size(), 2u);
  ASSERT_EQ(f.pool->requesterPeer(2), "a");
  f.pool->AddBlock("a", dataAt(1), 10);
  EXPECT_FALSE(f.pool->RetryHeight(2));  // nothing held there yet
  EXPECT_FALSE(f.pool->RetryHeight(99));
  ASSERT_TRUE(f.pool->RetryHeight(1));
  EXPECT_FALSE(f.pool->PeekBlockAndFrame().first);
  EXPECT_EQ(f.pool->GetStatus().numPending, 2);
  EXPECT_EQ(f.pool->MaxPeerHeight(), 2);

  f.pool->AddBlock("a", dataAt(2), 10);
  EXPECT_TRUE(f.drainErrors().empty());
  EXPECT_TRUE(f.pool->PeekTwoBlocks().second);
  // Height 1 is asked again; "a" is the only peer.
  ASSERT_TRUE(f.pool->step());
  auto reqs = f.drainRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Height, 1);
  EXPECT_EQ(reqs[0].PeerID, "a");
  f.pool->AddBlock("a", dataAt(1), 10);
  EXPECT_TRUE(f.pool->PeekBlockAndFrame().first);
  EXPECT_TRUE(f.drainErrors().empty());
  EXPECT_EQ(f.pool->GetStatus().numPending, 0);
}

TEST(BlockPool, StoppedPoolSendsNothing) {
  PoolFixture f(1);
  ASSERT_FALSE(f.pool->Stop());
  f.pool->SetPeerHeight("p", 5);
  static_cast<void>(f.pool->step());
  f.pool->AddBlock("x", dataAt(500), 1);
  EXPECT_TRUE(f.drainRequests().empty());
  EXPECT_TRUE(f.drainErrors().empty());
}

double processCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(BlockPool, IdlePoolDoesNotSpin) {
  sync::Queue<BlockRequest> requests(600);
  sync::Queue<peerError> errs(1000);
  BlockPool pool(1, requests, errs, true);
  ASSERT_FALSE(pool.Start());
  pool.SetPeerHeight("p", 0);  // caught up: nothing to ask
  const double cpu0 = processCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = processCpuSeconds() - cpu0;
  ASSERT_FALSE(pool.Stop());
  // A spinning scheduler burns a whole core; an idle one a few per cent,
  // more when a loaded machine charges it for wake-ups and other tests'
  // leftover threads. A quarter of a core tells the two apart.
  EXPECT_LT(cpu / wall, 0.25) << cpu << " s of CPU in " << wall << " s";
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain::v0
