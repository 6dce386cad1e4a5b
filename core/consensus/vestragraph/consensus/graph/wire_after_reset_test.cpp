// A node restarted from a block and its frame (after fast sync hands over)
// gossips the frame's events like any others.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/root.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

using testing::Dag;

// A peer that holds the parents rebuilds every frame event from its wire
// form, the very event; an event whose other parent came before the frame
// cannot be named in wire form and is marked so, never sent as a wire form
// that names other-parent index 0 of nobody ("Participant  not found").
TEST(WireAfterReset, FrameEventsRebuildAtAPeerThatHoldsTheirParents) {
  // Early, the roots reach back to the first events; later they start
  // after events the restored node never holds.
  for (const size_t height : {size_t{2}, size_t{20}}) {
    SCOPED_TRACE(::testing::Message() << "reset to block " << height);
    Dag a({1, 2, 3, 4});
    ASSERT_FALSE(a.Linear(0, 120));
    ASSERT_GE(a.committed.size(), height);
    const auto& source = a.committed[height - 1];
    auto block = std::make_shared<types::Block>();
    block->Header = std::make_shared<types::Header>(*source->Header);
    auto frame = std::make_shared<types::Frame>(
        errors::Must(a.store->GetFrame(source->RoundReceived()))->ToCdcFrame().ToFrame());
    Dag b({1, 2, 3, 4});
    ASSERT_FALSE(b.g->Reset(block, frame));

    int rebuilt = 0;
    int heldBack = 0;
    // The frame's events and the roots' events before them, as the reset
    // stored them.
    std::vector<types::FrameEventPtr> restoredEvents = frame->Events;
    for (const auto& [creator, root] : frame->Roots) {
      if (root) restoredEvents.insert(restoredEvents.end(), root->Events.begin(), root->Events.end());
    }
    for (const auto& fe : restoredEvents) {
      const std::string hex = fe->Core->Hex();
      auto restored = errors::Must(b.store->GetEvent(hex));
      const bool otherBefore = !fe->Core->OtherParent().empty() && b.store->GetEvent(fe->Core->OtherParent()).err;
      EXPECT_EQ(WireInfoComplete(*restored), !otherBefore) << hex;
      if (otherBefore) {
        ++heldBack;
        continue;
      }
      auto got = a.g->ReadWireInfo(restored->ToWire());
      ASSERT_FALSE(got.err) << hex << ": " << got.err.Text();
      EXPECT_EQ(got.value->Event->Hex(), hex);
      ++rebuilt;
    }
    EXPECT_GT(rebuilt, 0);
    EXPECT_EQ(heldBack > 0, height > 2);
  }
}

// The frame's copy, as fast sync hands it over.
store::FramePtr FrameCopy(Dag& d, const types::BlockPtr& b) {
  return std::make_shared<types::Frame>(errors::Must(d.store->GetFrame(b->RoundReceived()))->ToCdcFrame().ToFrame());
}

types::BlockPtr BlockCopy(const types::BlockPtr& b) {
  auto block = std::make_shared<types::Block>();
  block->Header = std::make_shared<types::Header>(*b->Header);
  return block;
}

// Every event of a frame has a parent the frame lacks once the frame starts
// after the first events. A peer that lags behind the frame needs these
// very events, and when every node that holds them has reset to the frame,
// it gets them only if such a node still names each parent: from the
// record it held before the reset (a restart from its own block), or from
// an earlier block's frame it stored (fast sync). Each restored event then
// goes out with its parents' coordinates and rebuilds at a peer that holds
// them.
TEST(WireAfterReset, FrameEventsNameParentsFromBeforeTheFrame) {
  Dag ref({1, 2, 3, 4});
  ASSERT_FALSE(ref.Linear(0, 120));
  constexpr size_t kHeight = 20;
  ASSERT_GE(ref.committed.size(), kHeight);
  struct Case {
    const char* name;
    // The graph reset to block kHeight, over the store it is reset in.
    std::function<void(std::unique_ptr<Vestragraph>&, store::StorePtr&)> reset;
    // Whether the store lacks parents of frame events after the reset. A
    // store that holds blocks and frames below the block but not their
    // events (fast sync stored blocks the core refused to fast-forward to)
    // has the reset take those frames in first: their events are held.
    bool parentsGone;
  };
  testsupport::TempDir dir;
  Dag live({1, 2, 3, 4});
  const Case cases[] = {
      {"restarted from its own block, store in memory",
       [&](std::unique_ptr<Vestragraph>& g, store::StorePtr& st) {
         ASSERT_FALSE(live.Linear(0, 120));
         const auto& b = live.committed[kHeight - 1];
         ASSERT_FALSE(live.g->Reset(BlockCopy(b), FrameCopy(live, b)));
         st = live.store;
         g = std::move(live.g);
       },
       true},
      {"fast-synced, the earlier blocks and frames on disk",
       [&](std::unique_ptr<Vestragraph>& g, store::StorePtr& st) {
         auto db = errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path()));
         auto ds = errors::Must(
             store::NewDataStore(1000, std::make_shared<vestragraph::store::BlockStore>(db), false, log::Logger()));
         g = std::make_unique<Vestragraph>(
             ds, [](const types::BlockPtr&) { return errors::Error(); }, simulator::StubBlockMaker(), log::Logger());
         ASSERT_FALSE(g->Init(store::testing::SetOf({1, 2, 3, 4})));
         for (size_t h = 1; h < kHeight; ++h) {
           const auto& b = ref.committed[h - 1];
           ASSERT_FALSE(ds->SetFrame(FrameCopy(ref, b)));
           ASSERT_FALSE(ds->SetBlock(BlockCopy(b)));
         }
         const auto& b = ref.committed[kHeight - 1];
         ASSERT_FALSE(g->Reset(BlockCopy(b), FrameCopy(ref, b)));
         st = ds;
       },
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::unique_ptr<Vestragraph> g;
    store::StorePtr st;
    ASSERT_NO_FATAL_FAILURE(tc.reset(g, st));
    ASSERT_TRUE(g && st);
    const auto frame = FrameCopy(ref, ref.committed[kHeight - 1]);
    std::vector<types::FrameEventPtr> restored = frame->Events;
    for (const auto& [creator, root] : frame->Roots) {
      if (root) restored.insert(restored.end(), root->Events.begin(), root->Events.end());
    }
    int fromBefore = 0;
    int unnamed = 0;
    for (const auto& fe : restored) {
      const std::string hex = fe->Core->Hex();
      auto held = errors::Must(st->GetEvent(hex));
      if (!WireInfoComplete(*held)) {
        ++unnamed;
        continue;
      }
      if (!fe->Core->OtherParent().empty() && st->GetEvent(fe->Core->OtherParent()).err) ++fromBefore;
      auto got = ref.g->ReadWireInfo(held->ToWire());
      ASSERT_FALSE(got.err) << hex << ": " << got.err.Text();
      EXPECT_EQ(got.value->Event->Hex(), hex);
    }
    EXPECT_EQ(unnamed, 0);
    // The case the rule is for: parents the graph no longer holds.
    EXPECT_EQ(fromBefore > 0, tc.parentsGone) << fromBefore;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
