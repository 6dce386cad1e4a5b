// A node restarted from a block and its frame (after fast sync hands over)
// gossips the frame's events like any others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/types/root.h"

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

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
