// A record the store cannot read (a failing disk, a damaged value) is not a
// record it does not hold. A first-descendant walk that met one and went on
// as if the chain ended there would leave the records below it without the
// new event's entry, and the node would count strong sight otherwise than
// its peers with no word said: the insertion, or the reset, fails with the
// read's error instead. Over a LevelDB store on disk.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/forwarding_store_test.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

// The reads a walk down a creator's chain makes fail, as the disk would,
// for the ids in `unreadable`; every other read is the LevelDB store's.
class UnreadableRecords final : public store::ForwardingStore {
 public:
  explicit UnreadableRecords(std::shared_ptr<store::DataStore> s) : ForwardingStore(s), data_(std::move(s)) {}

  errors::Result<types::WapperEventPtr> GetEventAt(const std::string& h, store::EventPlace& place) override {
    if (unreadable.count(h) != 0) return Failed(h);
    return data_->GetEventAt(h, place);
  }
  errors::Result<types::WapperEventPtr> GetSelfParentAt(const std::string& h, store::EventPlace& place) override {
    if (unreadable.count(h) != 0) return Failed(h);
    return data_->GetSelfParentAt(h, place);
  }

  std::set<std::string> unreadable;

 private:
  static errors::Result<types::WapperEventPtr> Failed(const std::string& h) {
    return errors::Result<types::WapperEventPtr>(nullptr, errors::Error::New("IO error: read of " + h + " failed"));
  }
  std::shared_ptr<store::DataStore> data_;
};

// The graph over such a store.
struct Node {
  Node() {
    auto db = errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path()));
    store = std::make_shared<UnreadableRecords>(errors::Must(
        store::NewDataStore(1000, std::make_shared<vestragraph::store::BlockStore>(db), false, log::Logger())));
    auto commit = [](const types::BlockPtr&) { return errors::Error{}; };
    auto set = store::testing::SetOf({1, 2, 3, 4});
    g = std::make_unique<Vestragraph>(store, commit, simulator::StubBlockMaker());
    EXPECT_FALSE(g->Init(set));
  }
  errors::Error Insert(const types::WapperEventPtr& source) {
    auto w = types::NewWapperEvent(std::make_shared<types::Event>(*source->Event));
    return g->InsertEventAndRunConsensus(w, true);
  }
  errors::Error Reset(const types::BlockPtr& b, const store::FramePtr& f) { return g->Reset(b, f); }
  // Whether the record of `id` names a first descendant by `creator`.
  bool HasFirstDescendant(const std::string& id, uint8_t creator) {
    auto ev = errors::Must(store->GetEvent(id));
    return ev->FirstDescendants.count(store::testing::Addr(creator)) != 0;
  }

  testsupport::TempDir dir;
  std::shared_ptr<UnreadableRecords> store;
  std::unique_ptr<Vestragraph> g;
};

// Validators 1..4 in turn, each event taking the one before as other
// parent: e5 (validator 2) has e4 (validator 1) as its newest ancestor on
// validator 1's chain, and its walk there reads e4 first.
TEST(UnreadableRecord, AWalkThatCannotReadARecordFailsTheInsertionOrTheReset) {
  testing::Dag source({1, 2, 3, 4});
  ASSERT_FALSE(source.Linear(0, 28));
  ASSERT_GE(source.committed.size(), 2u);
  const std::string e4 = source.Hex("e4"), e5 = source.Hex("e5");
  auto block = std::make_shared<types::Block>();
  block->Header = std::make_shared<types::Header>(*source.committed[1]->Header);
  const auto frame = [&] {
    return std::make_shared<types::Frame>(errors::Must(source.store->GetFrame(2))->ToCdcFrame().ToFrame());
  };

  struct Case {
    const char* name;
    // Takes e0..e5 in with e4 unreadable as the bool says.
    std::function<errors::Error(Node&, bool)> run;
    const char* failure;
  };
  const Case cases[] = {
      {"insertion",
       [&](Node& n, bool fail) {
         for (int k = 0; k < 5; ++k) {
           if (auto err = n.Insert(source.ev.at("e" + std::to_string(k)))) return err;
         }
         if (fail) n.store->unreadable.insert(e4);
         return n.Insert(source.ev.at("e5"));
       },
       "UpdateAncestorFirstDescendant: "},
      {"reset to the frame of block 2",
       [&](Node& n, bool fail) {
         if (fail) n.store->unreadable.insert(e4);
         return n.Reset(block, frame());
       },
       "InsertFrameEvent updateAncestorFirstDescendant function err: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Node plain;
      ASSERT_FALSE(c.run(plain, false));
      EXPECT_TRUE(plain.HasFirstDescendant(e4, 2));
    }
    Node failing;
    const auto err = c.run(failing, true);
    if (!err) {
      ADD_FAILURE() << "the walk went on as if the chain ended at e4";
      continue;
    }
    EXPECT_NE(err.Text().find("IO error: read of " + e4 + " failed"), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().rfind(c.failure, 0), 0u) << err.Text();
    if (std::string(c.name) == "insertion") {
      EXPECT_TRUE(common::IsStore(failing.store->GetEvent(e5).err, common::StoreErrType::NotFound));
    }
    // Read again, the record is whole; it never took the entry.
    failing.store->unreadable.clear();
    EXPECT_FALSE(failing.HasFirstDescendant(e4, 2));
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
