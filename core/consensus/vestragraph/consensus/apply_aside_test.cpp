// Blocks applied on a thread of their own while the answers that decided
// them go on being inserted: the chain must be the one that blocks applied
// in line make, over a validator change, whatever the order of gossip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/types/validator_set.h"

namespace zyx::vestragraph::consensus {
namespace {

using testing::Node;
using types::testing::KeyFromSeed;

constexpr int64_t kChangeAt = 3;

struct Cluster {
  std::vector<std::unique_ptr<Node>> nodes;
  bool aside = false;

  Cluster(testsupport::TempDir& dir, const std::string& prefix, bool applyAside, const types::ValidatorSetPtr& next)
      : aside(applyAside) {
    for (uint8_t seed = 1; seed <= 4; ++seed) {
      auto n = std::make_unique<Node>(dir, prefix + std::to_string(seed), std::vector<uint8_t>{1, 2, 3, 4}, seed);
      n->exec->fixedTimes = true;
      n->exec->changeAt = kChangeAt;
      n->exec->nextSet = next;
      n->core->SetApplyAside(applyAside);
      nodes.push_back(std::move(n));
    }
  }

  // One step of the schedule: node i makes an event, or takes in what j holds.
  errors::Error Step(size_t i, std::optional<size_t> from) {
    Node& n = *nodes[i];
    auto err = from ? testing::syncInto(*nodes[*from], n) : n.core->createSelfEvent();
    if (aside) n.core->TakeInApplied();
    return err;
  }

  std::string Heights() {
    std::string out;
    for (auto& n : nodes) out += std::to_string(n->core->LastBlockHeight()) + "/" + std::to_string(n->known()) + " ";
    return out;
  }

  int64_t Lowest() {
    int64_t h = nodes[0]->core->LastBlockHeight();
    for (auto& n : nodes) h = std::min(h, n->core->LastBlockHeight());
    return h;
  }
};

// The events two nodes of the cluster both hold but place in different
// rounds, as "creator:index rX/rY" (empty when they agree everywhere).
std::string RoundsDiffer(Cluster& c, size_t a, size_t b) {
  std::string out;
  for (auto& creator : c.nodes) {
    auto ours = c.nodes[a]->ds->ParticipantEvents(creator->addr(), -1);
    if (ours.err) continue;
    for (const auto& h : ours.value) {
      auto x = c.nodes[a]->ds->GetEvent(h);
      auto y = c.nodes[b]->ds->GetEvent(h);
      if (x.err || y.err || x.value->Round == y.value->Round) continue;
      out += creator->addr().substr(0, 4) + ":" + std::to_string(x.value->Event->Index) + " r" +
             std::to_string(x.value->Round) + "/r" + std::to_string(y.value->Round) + " ";
    }
  }
  return out;
}

std::map<int64_t, std::string> History(Node& n) {
  std::map<int64_t, std::string> out;
  for (const auto& [r, set] : n.ds->GetHistoryValidatorSet()) out[r] = set->Hash().String();
  return out;
}

class ApplyAsideTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

// Four runs of the schedule from the seed, each over both clusters.
void RunSchedules(testsupport::TempDir& dir, uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_APPLY_ASIDE_SEED replays it)");
  // From the change on, the fourth validator counts no more: three of three
  // decide, and a round's threshold depends on which set it reads.
  auto next =
      types::NewValidatorSet({types::testing::Val(*KeyFromSeed(1), 10), types::testing::Val(*KeyFromSeed(2), 10),
                              types::testing::Val(*KeyFromSeed(3), 10)});
  // Every run must cover the change. A run that stops short of it is the
  // nodes disagreeing on rounds: the change's set is registered, at the
  // commit of its block, for a round some nodes have already divided events
  // into under the old set (the block was decided late), and the graph must
  // divide them again. Kept as they were, each node would see the others'
  // newest events a round below its own and take none of them as other
  // parent. A stop must never be a fork either: every block is the same on
  // every node.
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string tag = std::to_string(run);
    Cluster inLine(dir, "line" + tag + "-", false, next);
    Cluster aside(dir, "aside" + tag + "-", true, next);
    std::mt19937_64 rng(seed + static_cast<uint64_t>(run));
    // The validator the change leaves out lags: it takes in several rounds
    // in one answer, and the insertions after the one that decides a block
    // run while that block is on the application.
    const size_t laggard = 3;
    for (int step = 0; step < 2000 && inLine.Lowest() < kChangeAt + 6; ++step) {
      size_t i = static_cast<size_t>(rng() % 4);
      std::optional<size_t> from;
      if (rng() % 3 != 0) from = (i + 1 + static_cast<size_t>(rng() % 3)) % 4;
      if (i == laggard && rng() % 6 != 0) continue;
      auto a = inLine.Step(i, from);
      auto b = aside.Step(i, from);
      ASSERT_EQ(a.Text(), b.Text()) << "step " << step;
    }
    const bool coversChange = inLine.Lowest() >= kChangeAt + 6;
    EXPECT_TRUE(coversChange) << "the in-line cluster stopped at " << inLine.Heights();
    if (!coversChange) {
      std::string differ;
      for (size_t k = 1; k < 4 && differ.empty(); ++k) {
        differ = RoundsDiffer(inLine, 0, k);
        if (!differ.empty()) differ = "node 0/node " + std::to_string(k) + ": " + differ;
      }
      std::fprintf(stderr, "seed %llu run %d: the in-line cluster stopped at %s; rounds that differ: %s\n",
                   static_cast<unsigned long long>(seed), run, inLine.Heights().c_str(),
                   differ.empty() ? "none" : differ.substr(0, 400).c_str());
    }
    // No fork: up to the lowest height every node holds the same blocks.
    for (int64_t h = 1; h <= inLine.Lowest(); ++h) {
      const auto want = errors::Must(inLine.nodes[0]->ds->GetBlock(h))->Hash();
      for (size_t k = 1; k < 4; ++k) {
        ASSERT_EQ(errors::Must(inLine.nodes[k]->ds->GetBlock(h))->Hash(), want) << "node " << k << " height " << h;
      }
    }
    for (size_t k = 0; k < 4; ++k) {
      Node& want = *inLine.nodes[k];
      Node& got = *aside.nodes[k];
      ASSERT_EQ(got.core->LastBlockHeight(), want.core->LastBlockHeight()) << "node " << k;
      for (int64_t h = 1; h <= want.core->LastBlockHeight(); ++h) {
        ASSERT_EQ(errors::Must(got.ds->GetBlock(h))->Hash(), errors::Must(want.ds->GetBlock(h))->Hash())
            << "node " << k << " height " << h;
      }
      EXPECT_EQ(History(got), History(want)) << "node " << k;
      if (coversChange) {
        EXPECT_EQ(got.core->GetState().LastHeightValidatorsChanged, kChangeAt + 3) << "node " << k;
      }
      EXPECT_EQ(got.pv->LastSignState.Height, want.pv->LastSignState.Height) << "node " << k;
    }
  }
}

TEST_F(ApplyAsideTest, TheChainIsTheOneBlocksAppliedInLineMake) {
  std::random_device device;
  uint64_t seed = (uint64_t(device()) << 32) | device();
  if (const char* given = std::getenv("ZYX_APPLY_ASIDE_SEED")) seed = std::strtoull(given, nullptr, 10);
  RunSchedules(dir, seed);
}

// A seed whose first run stopped at height 5 while the set was kept as the
// rounds found it: nodes 1 and 2 placed their events after index 20 in
// round 8, nodes 0 and 3 in round 7.
TEST_F(ApplyAsideTest, ABlockDecidedLateStillLetsTheChainGoOn) { RunSchedules(dir, 9938217620719737070ULL); }

// A block that fails on the application's thread halts the core as one
// applied in line does: the process is told, and no later block is made.
TEST_F(ApplyAsideTest, AFailedBlockHaltsTheCore) {
  Node n(dir, "n", {1}, 1);
  n.core->SetApplyAside(true);
  n.exec->failAt = 1;
  for (int i = 0; i < 12 && !n.core->Halted(); ++i) {
    (void)n.core->createSelfEvent();
    n.core->TakeInApplied();
  }
  ASSERT_TRUE(n.core->Halted());
  EXPECT_EQ(n.kills.load(), 1);
  EXPECT_TRUE(n.core->createSelfEvent());
  EXPECT_EQ(n.pv->LastSignState.Height, 0);
  EXPECT_EQ(n.exec->applied, (std::vector<int64_t>{1}));
  EXPECT_TRUE(n.core->MakeBlock(2, *std::make_shared<types::Frame>()).err);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
