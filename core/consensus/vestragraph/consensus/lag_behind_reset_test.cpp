// A live validator a few events short of a block's frame catches up when
// every peer that holds those events has reset its graph to that frame
// since (fast sync): the peers still name each frame event's parents on the
// wire, also a parent that only an earlier block's frame holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/root.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus {
namespace {

using testing::Node;

const std::vector<uint8_t> kSeeds = {1, 2, 3, 4};

// One round of gossip: every node makes an event, which each other node
// then takes in with all it lacked of its maker.
void step(const std::vector<Node*>& nodes) {
  for (Node* n : nodes) {
    ASSERT_FALSE(n->core->createSelfEvent()) << n->name;
    for (Node* to : nodes) {
      if (to == n) continue;
      auto err = testing::syncInto(*n, *to);
      ASSERT_FALSE(err) << n->name << " -> " << to->name << ": " << err.Text();
    }
  }
}

// The highest block of `n` whose signatures pass its frame's validators,
// as fast sync takes it (0 without one).
int64_t signedTop(Node& n) {
  for (int64_t h = n.ds->LastBlockHeight(); h > 0; --h) {
    auto block = errors::Must(n.ds->GetBlock(h));
    auto frame = errors::Must(n.ds->GetFrame(block->RoundReceived()));
    if (!types::NewValidatorSet(frame->Validators)->CheckBlock(*block)) return h;
  }
  return 0;
}

int64_t knownOf(Node& n, const std::string& creator) {
  const auto known = n.core->unLockKnownEvents();
  auto it = known.find(creator);
  return it == known.end() ? -1 : it->second;
}

// The highest index of `creator` that the frame holds, roots included.
int64_t frameTop(const types::Frame& f, const std::string& creator) {
  int64_t top = -1;
  auto note = [&](const types::FrameEventPtr& fe) {
    auto c = fe->Core->CreatorAddr();
    if (!c.err && c.value == creator) top = std::max(top, fe->Core->Index);
  };
  for (const auto& fe : f.Events) note(fe);
  for (const auto& [_, root] : f.Roots) {
    if (!root) continue;
    for (const auto& fe : root->Events) note(fe);
  }
  return top;
}

// The fourth validator misses `lagSteps` rounds; the three others are
// then replaced by nodes restored from their last signed block, and the
// fourth hears only those from then on.
void lagBehindPeersThatReset(int lagSteps, bool everyBlock) {
  testsupport::TempDir dir;
  Node a(dir, "a", kSeeds, 1), b(dir, "b", kSeeds, 2), c(dir, "c", kSeeds, 3), lag(dir, "lag", kSeeds, 4);
  for (int i = 0; i < 12; ++i) ASSERT_NO_FATAL_FAILURE(step({&a, &b, &c, &lag}));
  // The lagging node hears nothing while the three others go on (three of
  // four are past two thirds, so they make blocks alone).
  for (int i = 0; i < lagSteps; ++i) ASSERT_NO_FATAL_FAILURE(step({&a, &b, &c}));
  const int64_t top = signedTop(a);
  ASSERT_GT(top, lag.ds->LastBlockHeight());
  const auto blockAt = [&](int64_t h) { return errors::Must(a.ds->GetBlock(h)); };
  const auto frameAt = [&](int64_t h) { return errors::Must(a.ds->GetFrame(blockAt(h)->RoundReceived())); };
  // It lacks events of that frame: the ones it needs are only there.
  bool shortOfTheFrame = false;
  for (Node* n : {&a, &b, &c}) {
    shortOfTheFrame = shortOfTheFrame || frameTop(*frameAt(top), n->addr()) > knownOf(lag, n->addr());
  }
  ASSERT_TRUE(shortOfTheFrame);

  // Each of the three is replaced by a node of the same validator that
  // fast-synced to that block, then took in the events above its frame.
  Node a2(dir, "a2", kSeeds, 1, a.pv), b2(dir, "b2", kSeeds, 2, b.pv), c2(dir, "c2", kSeeds, 3, c.pv);
  for (Node* n : {&a2, &b2, &c2}) {
    auto st = errors::Must(state::MakeGenesisState(testing::genesis(kSeeds)));
    for (int64_t h = 1; h <= top; ++h) {
      if (everyBlock || h == top) {
        ASSERT_FALSE(n->core->fastForward(blockAt(h), frameAt(h), h == top));
      }
      ASSERT_FALSE(n->ds->SetFrame(frameAt(h)));
      ASSERT_FALSE(n->ds->SetBlock(blockAt(h)));
      st = errors::Must(n->exec->ApplyBlock(st, types::BlockID{blockAt(h)->Hash()}, blockAt(h)));
    }
    n->core->InstallSyncedState(st);
  }
  // Whatever a restored node holds, it can send: a peer that lacks the
  // event rebuilds it from its parents' creators and indexes.
  for (Node* n : {&a2, &b2, &c2}) {
    for (Node* creator : {&a, &b, &c, &lag}) {
      for (int64_t i = 0; i <= knownOf(*n, creator->addr()); ++i) {
        auto id = n->ds->ParticipantEvent(creator->addr(), i);
        if (id.err) continue;  // before the frame
        EXPECT_TRUE(graph::WireInfoComplete(*errors::Must(n->ds->GetEvent(id.value))))
            << n->name << " holds " << creator->name << "'s event " << i << " but cannot name its parents";
      }
    }
  }
  for (auto [from, to] : {std::pair{&a, &a2}, {&b, &b2}, {&c, &c2}}) {
    auto err = testing::syncInto(*from, *to);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(to->core->unLockKnownEvents(), from->core->unLockKnownEvents()) << to->name;
  }

  // From now on it hears only those: it must get what it lacks and make
  // the same blocks as they do.
  const std::vector<Node*> live = {&a2, &b2, &c2, &lag};
  const auto caughtUp = [&] {
    const int64_t h = lag.ds->LastBlockHeight();
    return h > top + 1 && h == a2.ds->LastBlockHeight();
  };
  int steps = 0;
  for (; steps < 40 && !caughtUp(); ++steps) ASSERT_NO_FATAL_FAILURE(step(live));
  EXPECT_GT(lag.ds->LastBlockHeight(), top + 1) << "after " << steps << " rounds";
  const int64_t both = std::min(lag.ds->LastBlockHeight(), a2.ds->LastBlockHeight());
  for (int64_t h = 1; h <= both; ++h) {
    EXPECT_EQ(errors::Must(lag.ds->GetBlock(h))->Hash(), errors::Must(a2.ds->GetBlock(h))->Hash()) << "block " << h;
  }
}

// Three validators go on without the fourth for a while, and each is then
// replaced by a node of the same validator that fast-synced to their last
// signed block and took in the events above its frame; the fourth, short
// of events that frame holds, now hears only those. It must get what it
// lacks and make the same blocks as they do. A reset to every block's frame
// in turn is what fast sync does; a reset straight to the last frame, with
// the earlier blocks and frames only stored, is what a node does whose
// graph was not reset to some of them (a block applied after its frame's
// validators refused it). About three seconds a case (six sanitized).
TEST(LagBehindReset, ALiveNodeShortOfTheFrameCatchesUpFromPeersThatAllResetToIt) {
  struct Case {
    const char* name;
    int lagSteps;     // rounds the lagging node misses
    bool everyBlock;  // reset to every block's frame in turn, or only to the last
  };
  const Case cases[] = {
      {"12 rounds short, reset at every block", 12, true},
      {"18 rounds short, reset at every block", 18, true},
      {"17 rounds short, reset to the last block", 17, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_NO_FATAL_FAILURE(lagBehindPeersThatReset(tc.lagSteps, tc.everyBlock));
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
