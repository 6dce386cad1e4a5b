// Events whose ancestors have left their creators' windows in memory: the
// node's store still reads them from disk, and the graph takes the new
// event (a validator that rejoins after fast sync sends such events).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

types::WapperEventPtr SignedEvent(uint8_t seed, int64_t index, const std::string& self, const std::string& other,
                                  int64_t at) {
  auto e = std::make_shared<types::Event>();
  e->Index = index;
  e->CreatorPubkey = types::HexBytes(types::testing::KeyFromSeed(seed)->PubKey()->Bytes());
  e->Parents.Self = self;
  e->Parents.Other = other;
  e->TimeStamp = time::FromUnix(1600000000 + at, 0);
  errors::Must(e->Sign(*types::testing::KeyFromSeed(seed)));
  return types::NewWapperEvent(e);
}

TEST(Window, AncestorReadFromDiskBelowItsCreatorsWindow) {
  testsupport::TempDir dir;
  auto db = errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path()));
  auto disk = std::make_shared<store::fakeblockstore::FakeBlockStore>(db);
  // Four events a creator in memory: its window rolls, and evicted events
  // are read from disk.
  auto ds = errors::Must(store::NewDataStore(4, disk, false, log::Logger()));
  Vestragraph g(ds, [](const types::BlockPtr&) { return errors::Error(); }, simulator::StubBlockMaker(), log::Logger());
  ASSERT_FALSE(g.Init(store::testing::SetOf({1, 2, 3, 4})));

  std::vector<types::WapperEventPtr> a;
  for (int64_t i = 0; i < 12; ++i) {
    a.push_back(SignedEvent(1, i, i == 0 ? "" : a.back()->Event->Hex(), "", i));
    ASSERT_FALSE(g.InsertEvent(a.back(), true)) << i;
  }
  // Creator 2's first event takes creator 1's second as other parent: long
  // gone from creator 1's window, still on disk.
  auto late = SignedEvent(2, 0, "", a[1]->Event->Hex(), 100);
  EXPECT_FALSE(g.InsertEvent(late, true));
  EXPECT_FALSE(ds->GetEvent(late->Event->Hex()).err);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
