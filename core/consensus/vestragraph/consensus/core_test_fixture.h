// The fixture the core's tests share: a scratch directory, answers made by
// hand and the check of what reached the disk, and gossip between two test
// nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "libs/encoding/hex.h"
#include "libs/errors/errors.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::testing {

class CoreTest : public ::testing::Test {
 protected:
  // A sync answer from the creator carrying events [from, to) of all.
  static std::shared_ptr<SyncMessage> AnswerOf(const std::string& creator, const auto& all, size_t from, size_t to) {
    auto sm = std::make_shared<SyncMessage>();
    sm->From = creator;
    sm->Events.assign(all.begin() + from, all.begin() + to);
    return sm;
  }
  // Whether n's event of the creator at the index is on disk.
  static bool OnDisk(Node& n, store::fakeblockstore::FakeBlockStore& disk, const std::string& creator, int64_t index) {
    const auto hex = errors::Must(n.ds->ParticipantEvent(creator, index));
    return !disk.GetEvent(errors::Must(encoding::HexDecode(hex))).err;
  }

  testsupport::TempDir dir;
};

inline errors::Error gossip(Node& from, Node& to) {
  auto need = to.core->eventDiffKnown(from.core->unLockKnownEvents());
  if (need.empty()) return {};
  auto sm = std::make_shared<SyncMessage>();
  sm->From = from.addr();
  auto evs = from.core->getWireEvents(need);
  if (evs.err) return evs.err;
  sm->Events = evs.value;
  if (sm->Events.empty()) return {};
  return to.core->handleMsg({sm, from.name});
}

// a and b each make an event and pass what they hold to the other, `turns`
// times.
inline void TakeTurns(Node& a, Node& b, int turns) {
  for (int i = 0; i < turns; ++i) {
    ASSERT_FALSE(a.core->createSelfEvent());
    ASSERT_FALSE(gossip(a, b));
    ASSERT_FALSE(b.core->createSelfEvent());
    ASSERT_FALSE(gossip(b, a));
  }
}

}  // namespace zyx::vestragraph::consensus::testing
