// Several consensus nodes in one process: cores with their gossip reactors
// over the in-memory switch, each on its own LevelDB store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/p2p/memswitch/memswitch.h"
#include "core/consensus/vestragraph/types/frame.h"

namespace zyx::vestragraph::consensus {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Node;
namespace memswitch = p2p::memswitch;

config::ConsensusConfig fastConfig() {
  config::ConsensusConfig cfg;
  cfg.CreateEmptyEventsInterval = 20 * time::kMillisecond;
  cfg.PeerGossipSleepDuration = 5 * time::kMillisecond;
  return cfg;
}

struct Member {
  std::unique_ptr<Node> node;
  std::shared_ptr<Reactor> reactor;
  std::shared_ptr<memswitch::Node> sw;
};

class Cluster {
 public:
  explicit Cluster(std::vector<uint8_t> seeds,
                   memswitch::Options opts = {.minDelay = 100us, .maxDelay = 2ms, .seed = 7})
      : seeds_(std::move(seeds)), net_(opts) {}
  ~Cluster() {
    net_.Stop();
    // A switch holds its reactor and the reactor its switch; a member that
    // never started has no stop to break that.
    for (auto& m : members_) m.reactor->SetNetwork(nullptr);
  }

  Member& add(uint8_t seed, privval::FilePVPtr pv = nullptr, const state::State* from = nullptr) {
    Member m;
    m.node = std::make_unique<Node>(dir_, "v" + std::to_string(seed), seeds_, seed, pv, from, fastConfig());
    m.reactor = std::make_shared<Reactor>(m.node->core, false);
    m.sw = net_.AddNode("v" + std::to_string(seed));
    m.sw->AddReactor("CONSENSUS", m.reactor);
    m.reactor->SetNetwork(m.sw);
    members_.push_back(std::move(m));
    return members_.back();
  }
  void start(Member& m) {
    EXPECT_FALSE(m.sw->Start());
    for (auto& o : members_) {
      if (&o != &m && o.sw->IsRunning()) net_.Connect(m.sw, o.sw);
    }
  }
  bool allAtLeast(int64_t h, size_t first = 0, size_t count = 100) {
    for (size_t i = first; i < std::min(members_.size(), first + count); ++i) {
      if (members_[i].sw->IsRunning() && members_[i].node->core->LastBlockHeight() < h) return false;
    }
    return true;
  }
  // Blocks 1..h of every listed member, by hash and frame hash (nodes stopped).
  void expectSameBlocks(int64_t h, const std::vector<size_t>& which) {
    for (int64_t height = 1; height <= h; ++height) {
      auto ref = errors::Must(members_[which[0]].node->ds->GetBlock(height));
      for (size_t i : which) {
        auto b = errors::Must(members_[i].node->ds->GetBlock(height));
        EXPECT_EQ(b->Hash(), ref->Hash()) << "node " << i << " height " << height;
        EXPECT_EQ(b->Header->FrameHash, ref->Header->FrameHash) << "node " << i << " height " << height;
      }
    }
  }
  std::vector<Member>& members() { return members_; }
  testsupport::TempDir& dir() { return dir_; }

 private:
  testsupport::TempDir dir_;
  std::vector<uint8_t> seeds_;
  memswitch::Network net_;
  std::vector<Member> members_;
};

TEST(ClusterTest, FourNodesMakeTheSameFiftyBlocks) {
  Cluster c({1, 2, 3, 4});
  for (uint8_t s : {1, 2, 3, 4}) c.add(s);
  for (auto& m : c.members()) c.start(m);
  ASSERT_TRUE(eventually([&] { return c.allAtLeast(50); }, 60s));
  for (auto& m : c.members()) m.sw->Stop();
  c.expectSameBlocks(50, {0, 1, 2, 3});
}

// Block signatures that take long to go on record (a slow disk: each
// validator's block records are held up 0 to 40 ms, drawn from a seed)
// leave the blocks as they are, and every block still gathers the
// signatures of all four (about 2 s).
TEST(ClusterTest, SlowBlockSignaturesLeaveTheBlocksAndTheirSignatures) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::cout << "seed " << seed << std::endl;
  std::mutex mtx;  // the draws, from the four validators' threads
  std::mt19937_64 rng(seed);
  Cluster c({1, 2, 3, 4});
  for (uint8_t s : {1, 2, 3, 4}) {
    auto& m = c.add(s);
    auto heights = std::make_shared<int64_t>(0);
    privval::FilePV* pv = m.node->pv.get();
    pv->SetAfterRecordHook([pv, heights, &mtx, &rng] {
      if (pv->LastSignState.Height == *heights) return;  // an own event's record
      *heights = pv->LastSignState.Height;
      int64_t ms = 0;
      {
        std::lock_guard<std::mutex> l(mtx);
        ms = int64_t(rng() % 41);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
  }
  for (auto& m : c.members()) c.start(m);
  ASSERT_TRUE(eventually([&] { return c.allAtLeast(20); }, 60s));
  for (auto& m : c.members()) m.sw->Stop();
  c.expectSameBlocks(20, {0, 1, 2, 3});
  for (size_t i = 0; i < c.members().size(); ++i) {
    // A signature goes out in its validator's next own event, which the
    // frames of the blocks after it hold: eight blocks later it is in.
    for (int64_t h = 1; h <= 12; ++h) {
      EXPECT_EQ(errors::Must(c.members()[i].node->ds->GetBlock(h))->Signatures.size(), 4u)
          << "node " << i << " height " << h;
    }
  }
}

TEST(ClusterTest, ThreeGoOnWhileOneIsSilent) {
  Cluster c({1, 2, 3, 4});
  for (uint8_t s : {1, 2, 3, 4}) c.add(s);
  for (size_t i = 0; i < 3; ++i) c.start(c.members()[i]);  // the fourth never starts
  ASSERT_TRUE(eventually([&] { return c.allAtLeast(20); }, 60s));
  for (auto& m : c.members()) m.sw->Stop();
  c.expectSameBlocks(20, {0, 1, 2});
}

TEST(ClusterTest, ARestartedNodeRejoinsFromItsStore) {
  Cluster c({1, 2, 3, 4});
  for (uint8_t s : {1, 2, 3, 4}) c.add(s);
  for (auto& m : c.members()) c.start(m);
  ASSERT_TRUE(eventually([&] { return c.allAtLeast(10); }, 60s));
  // The fourth stops; its chain state and validator go with it to the new
  // process, which opens the same store.
  auto& old = c.members()[3];
  old.sw->Stop();
  const state::State st = old.node->core->GetState();
  const auto pv = old.node->pv;
  const int64_t stoppedAt = st.LastBlockHeight;
  ASSERT_FALSE(old.node->ds->Close());
  old.node.reset();
  auto& again = c.add(4, pv, &st);
  c.start(again);
  ASSERT_TRUE(eventually(
      [&] { return again.node->core->LastBlockHeight() >= stoppedAt + 10 && c.allAtLeast(stoppedAt + 10); }, 60s));
  for (auto& m : c.members()) {
    if (m.node) m.sw->Stop();
  }
  c.expectSameBlocks(stoppedAt + 10, {0, 1, 2, 4});
}

// The fourth node's application goes its own way after block 3, so its block
// 4 has the same frame and another hash. Once the signatures of block 4 from
// 2n/3 + 1 validators disagree with its own, it stops: one error naming 4,
// no new event or block and no further error, however many events the other
// three, who go on, send it.
TEST(ClusterTest, ANodeWhoseBlockIsNotTheNetworksStopsOnce) {
  Cluster c({1, 2, 3, 4});
  for (uint8_t s : {1, 2, 3, 4}) c.add(s);
  auto& odd = c.members()[3];
  odd.node->exec->divergeAt = 3;
  auto [logger, rec] = graph::testing::RecordingLogger::Make();
  odd.node->core->SetLogger(logger);
  for (auto& m : c.members()) c.start(m);
  ASSERT_TRUE(eventually([&] { return odd.node->core->ForkedAt() != 0; }, 60s));
  EXPECT_EQ(odd.node->core->ForkedAt(), 4);
  const int errorsThen = rec->Errors();
  const int64_t ownThen = odd.node->known();
  const int64_t heightThen = odd.node->core->LastBlockHeight();
  ASSERT_TRUE(eventually([&] { return c.allAtLeast(heightThen + 10, 0, 3); }, 60s));
  for (auto& m : c.members()) m.sw->Stop();
  EXPECT_EQ(rec->Count("error", "Consensus stopped: this node's chain is not the network's"), 1);
  EXPECT_EQ(rec->Errors(), errorsThen);
  EXPECT_EQ(odd.node->known(), ownThen);
  EXPECT_EQ(odd.node->core->LastBlockHeight(), heightThen);
  // Its own block 4 is made before the others' signatures of 4 reach it; on
  // a slow machine a block past it may be too. From the stop on, none is.
  EXPECT_GE(heightThen, 4);
  c.expectSameBlocks(heightThen + 10, {0, 1, 2});
  EXPECT_NE(
      errors::Must(odd.node->ds->GetBlock(4))->Hash(), errors::Must(c.members()[0].node->ds->GetBlock(4))->Hash());
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
