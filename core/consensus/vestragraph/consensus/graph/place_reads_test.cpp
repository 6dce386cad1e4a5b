// The graph reads its walks' records at the places the store's memory hands
// out (GetEventAt, GetSelfParentAt, SetFirstDescendantAt). Over a store
// that offers none, every such read is the plain GetEvent look-up: the two
// graphs must decide alike, on a store small enough that events are evicted
// and read back from disk all the while (stale places, records that are not
// the memory's).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/store/forwarding_store_test.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

// Everything as the store it wraps, but the reads at places are left to the
// Store defaults: GetEvent and SetFirstDescendant.
class PlainReads final : public store::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;

  types::ValidatorPtr RepertoireMember(const std::string& addr) override { return s_->RepertoireMember(addr); }
  void ForgetRoundsAbove(int64_t round) override { s_->ForgetRoundsAbove(round); }
  void Flush() override { s_->Flush(); }
  void HoldFlushes(bool on) override { s_->HoldFlushes(on); }
  errors::Error SetFirstDescendant(const types::WapperEventPtr& e, const std::string& creator) override {
    return s_->SetFirstDescendant(e, creator);
  }
};

struct Disk {
  testsupport::TempDir dir;
  std::shared_ptr<store::DataStore> store;
  explicit Disk(int64_t cacheSize) {
    auto bs = std::make_shared<vestragraph::store::BlockStore>(
        errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
    store = errors::Must(store::NewDataStore(cacheSize, bs, false, log::Logger()));
  }
};

// A node syncs from the frame of an early block and then takes every later
// event of a replica, once over the store and once over the same store
// without places: the same blocks, and the replica's own. The caches hold
// a fraction of the events.
TEST(PlaceReads, DecideAsPlainLookUps) {
  struct Case {
    int validators;
    uint64_t seed;
    int64_t cacheSize;
  };
  for (const Case c : {Case{7, 3, 120}, Case{5, 13, 60}}) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.validators << " seed=" << c.seed << " cache=" << c.cacheSize);
    simulator::Network net(simulator::Config{.validators = c.validators, .seed = c.seed});
    ASSERT_FALSE(net.RunUntilDecidedRounds(25));
    const auto replica = net.Report(0);
    ASSERT_GT(replica.blocks.size(), 10u);
    const int64_t h = 4;
    Disk placed(c.cacheSize), plain(c.cacheSize);
    auto withPlaces = net.FastSyncFrom(0, h, placed.store);
    auto without = net.FastSyncFrom(0, h, std::make_shared<PlainReads>(plain.store));
    ASSERT_FALSE(withPlaces.err) << withPlaces.err.Text();
    ASSERT_FALSE(without.err) << without.err.Text();
    EXPECT_EQ(withPlaces.value.blocks, without.value.blocks);
    ASSERT_GT(withPlaces.value.blocks.size(), 5u);
    ASSERT_GT(net.EventsCreated(), 3 * c.cacheSize);  // evicted all the while
    for (size_t i = 0; i < withPlaces.value.blocks.size(); ++i) {
      ASSERT_LT(static_cast<size_t>(h) + i, replica.blocks.size());
      EXPECT_EQ(withPlaces.value.blocks[i], replica.blocks[static_cast<size_t>(h) + i]) << "height " << h + 1 + i;
    }
  }
}

// While the store's memory holds every event, inserting one reads nothing
// from disk: the walks begin at records the memory holds, and the event
// itself, not stored yet, is not looked up. A read there is a LevelDB miss
// per insertion at every node.
TEST(PlaceReads, InsertionsReadNoEventFromDiskWhileMemoryHoldsThemAll) {
  simulator::Network net(simulator::Config{.validators = 5, .seed = 9});
  ASSERT_FALSE(net.RunUntilDecidedRounds(12));
  const auto replica = net.Report(0);
  ASSERT_GT(replica.blocks.size(), 5u);
  testsupport::TempDir dir;
  auto disk = std::make_shared<store::fakeblockstore::FakeBlockStore>(
      errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
  auto ds = errors::Must(store::NewDataStore(10 * net.EventsCreated(), disk, false, log::Logger()));
  auto got = net.FastSyncFrom(0, 0, ds);  // no block to restart from: every event inserted in turn
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value.blocks, replica.blocks);
  EXPECT_EQ(disk->Reads("GetEvent"), 0);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
