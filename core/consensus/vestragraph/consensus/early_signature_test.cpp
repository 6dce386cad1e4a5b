// A node behind by a block or more takes in an answer that brings, ahead of
// the events it needs to make that block, an event whose parents it holds
// but which carries a validator's signature of the block. A validator
// restarted from its store answers in that order: it took its own kept
// events in first, each on the blocks it had stored already. The event
// cannot go in before the block is made here; the rest of the answer must.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "libs/testsupport/testsupport.h"
#include "core/consensus/vestragraph/consensus/messages.h"

namespace zyx::vestragraph::consensus {
namespace {

using testing::Node;

const std::vector<uint8_t> kValidatorSeeds = {1, 2, 3, 4};

// One round of gossip: each node makes an event, which each other node
// then takes in with all it lacked of its maker.
void gossipRound(const std::vector<Node*>& nodes) {
  for (Node* n : nodes) {
    ASSERT_FALSE(n->core->createSelfEvent()) << n->name;
    for (Node* to : nodes) {
      if (to == n) continue;
      auto err = testing::syncInto(*n, *to);
      ASSERT_FALSE(err) << n->name << " -> " << to->name << ": " << err.Text();
    }
  }
}

// The highest block height an event's signatures name (0 without one).
int64_t signedHeight(const types::WireEvent& we) {
  int64_t h = 0;
  for (const auto& s : we.Event->BlockSigs) h = std::max(h, s.Height);
  return h;
}

// What `to` lacks of `from`, in `from`'s (topological) order.
std::vector<types::WireEvent> lacking(Node& from, Node& to) {
  return errors::Must(from.core->getWireEvents(to.core->eventDiffKnown(from.core->unLockKnownEvents())));
}

errors::Error deliverAnswer(Node& from, Node& to, std::vector<types::WireEvent> evs) {
  auto sm = std::make_shared<SyncMessage>();
  sm->From = from.name;
  sm->Events = std::move(evs);
  return to.core->handleMsg({sm, from.name});
}

// What `to` lacks of `first`, then what it still lacks of `rest`: the
// answer of a peer that took in `first`'s events before the others.
std::vector<types::WireEvent> firstThenRest(Node& first, Node& rest, Node& to) {
  auto evs = lacking(first, to);
  std::set<std::string> taken;
  for (const auto& we : evs) taken.insert(we.Event->Hex());
  for (auto& we : lacking(rest, to)) {
    if (!taken.count(we.Event->Hex())) evs.push_back(std::move(we));
  }
  return evs;
}

// Four validators make blocks and an observer outside the set keeps up
// with the fourth. The fourth then hears one event of the first and nothing
// more for `lagRounds` rounds while the three others make blocks, and comes
// back as a validator restarted with those blocks kept in its store: its
// first event signs them, on the parents it held. The observer catches up
// from a peer that took that event in early, before what the three others
// made meanwhile (as a validator restarted from its store takes its own kept
// events in first), so the event comes ahead of what makes the blocks it
// signs. Within a few answers the observer must hold every event and the
// same blocks, and the first answer must already take in what comes after
// the early event. About 1.5 s a case.
TEST(EarlySignature, ANodeBehindTakesInTheRestOfAnAnswerThatSignsABlockItLacksFirst) {
  struct Case {
    const char* name;
    int lagRounds;  // rounds the fourth validator and the observer miss
  };
  const Case cases[] = {
      {"a few rounds behind", 6},
      {"more rounds behind", 10},
      {"many rounds behind", 16},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::TempDir dir;
    Node a(dir, "a", kValidatorSeeds, 1), b(dir, "b", kValidatorSeeds, 2), c(dir, "c", kValidatorSeeds, 3),
        d(dir, "d", kValidatorSeeds, 4);
    Node outside(dir, "outside", kValidatorSeeds, 0);
    for (int i = 0; i < 10; ++i) {
      ASSERT_NO_FATAL_FAILURE(gossipRound({&a, &b, &c, &d}));
      ASSERT_FALSE(testing::syncInto(d, outside));
    }
    const int64_t from = outside.ds->LastBlockHeight();
    ASSERT_EQ(d.ds->LastBlockHeight(), from);
    ASSERT_FALSE(a.core->createSelfEvent());
    ASSERT_FALSE(testing::syncInto(a, d));
    for (int i = 0; i < tc.lagRounds; ++i) ASSERT_NO_FATAL_FAILURE(gossipRound({&a, &b, &c}));
    const int64_t top = a.ds->LastBlockHeight();
    ASSERT_GT(top, from + 1);

    // The fourth's blocks kept, signed, and its event carrying the signatures.
    for (int64_t h = from + 1; h <= top; ++h) {
      auto block = errors::Must(a.ds->GetBlock(h));
      ASSERT_FALSE(d.ds->SetBlock(block));
      d.core->selfBlockSignatures().Add(errors::Must(d.pv->SignBlock(*block)));
    }
    const int64_t knew = d.known();
    ASSERT_FALSE(d.core->createSelfEvent());
    ASSERT_EQ(d.known(), knew + 1);
    ASSERT_EQ(d.ds->LastBlockHeight(), top);
    ASSERT_FALSE(testing::syncInto(d, a));

    auto answer = firstThenRest(d, a, outside);
    ASSERT_TRUE(std::any_of(answer.begin(), answer.end(), [&](const auto& we) { return signedHeight(we) > from; }));
    auto err = deliverAnswer(a, outside, std::move(answer));
    // The early event is refused, for want of its block ...
    EXPECT_TRUE(err.Text().rfind("ProcessSigPool. Could not fetch Block", 0) == 0) << err.Text();
    // ... but everything else goes in, and makes the blocks.
    auto allButIt = a.core->unLockKnownEvents();
    allButIt[d.addr()] = knew;
    EXPECT_EQ(outside.core->unLockKnownEvents(), allButIt);
    EXPECT_EQ(outside.ds->LastBlockHeight(), top);

    // The answer counts as refused, so what it did not take is asked for
    // again, in the same order, and goes in now that its blocks are here.
    int answers = 1;
    for (; answers < 8 && outside.core->unLockKnownEvents() != a.core->unLockKnownEvents(); ++answers) {
      static_cast<void>(deliverAnswer(a, outside, firstThenRest(d, a, outside)));
    }
    EXPECT_EQ(outside.core->unLockKnownEvents(), a.core->unLockKnownEvents()) << "after " << answers << " answers";
    EXPECT_EQ(outside.ds->LastBlockHeight(), a.ds->LastBlockHeight());
    const int64_t both = std::min(outside.ds->LastBlockHeight(), a.ds->LastBlockHeight());
    for (int64_t h = 1; h <= both; ++h) {
      EXPECT_EQ(errors::Must(outside.ds->GetBlock(h))->Hash(), errors::Must(a.ds->GetBlock(h))->Hash())
          << "block " << h;
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
