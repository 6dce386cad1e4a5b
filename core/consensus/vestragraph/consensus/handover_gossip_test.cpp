// Two nodes that took over from fast sync at different heights (as in a
// rolling restart) gossip the events their graphs were restored with.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus {
namespace {

using testing::syncInto;

// A node restored from a later block sends a node restored from an earlier
// one the frame events it lacks: they are taken, none named by a parent
// index of nobody ("Participant  not found").
TEST(HandoverGossip, ANodeRestoredLaterFeedsOneRestoredEarlier) {
  testsupport::TempDir dir;
  // Two validators, each event on the other's last: every event but the
  // first has an other parent.
  testing::Node src(dir, "src", {1, 2}, 1);
  testing::Node other(dir, "other", {1, 2}, 2);
  for (int i = 0; i < 40; ++i) {
    ASSERT_FALSE(src.core->createSelfEvent());
    ASSERT_FALSE(syncInto(src, other));
    ASSERT_FALSE(other.core->createSelfEvent());
    ASSERT_FALSE(syncInto(other, src));
  }
  const int64_t top = src.ds->LastBlockHeight();
  ASSERT_GE(top, 4);
  const auto blockAt = [&](int64_t h) { return errors::Must(src.ds->GetBlock(h)); };
  const auto frameAt = [&](int64_t h) { return errors::Must(src.ds->GetFrame(blockAt(h)->RoundReceived())); };

  testing::Node early(dir, "early", {1, 2}, 0);
  testing::Node late(dir, "late", {1, 2}, 0);
  // As fast sync does: every block and frame stored, then the graph
  // restored from the last.
  const auto restore = [&](testing::Node& n, int64_t h) {
    for (int64_t k = 1; k <= h; ++k) {
      ASSERT_FALSE(n.ds->SetFrame(frameAt(k)));
      ASSERT_FALSE(n.ds->SetBlock(blockAt(k)));
    }
    ASSERT_FALSE(n.core->fastForward(blockAt(h), frameAt(h), true));
  };
  restore(early, top - 2);
  restore(late, top);
  const std::string creator = src.addr();
  ASSERT_GT(late.core->unLockKnownEvents().at(creator), early.core->unLockKnownEvents().at(creator));

  const int64_t earlyKnew = early.core->unLockKnownEvents().at(creator);
  auto err = syncInto(late, early);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_GT(early.core->unLockKnownEvents().at(creator), earlyKnew);
  EXPECT_EQ(early.core->unLockKnownEvents(), late.core->unLockKnownEvents());
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
