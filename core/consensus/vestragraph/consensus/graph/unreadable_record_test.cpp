// A record the store cannot read (a failing disk, a damaged value) is not a
// record it does not hold. A first-descendant walk that met one and went on
// as if the chain ended there would leave the records below it without the
// new event's entry, and the node would count strong sight otherwise than
// its peers with no word said: the insertion, or the reset, fails with the
// read's error instead. Over a LevelDB store on disk.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
// for the ids in `unreadable`, and every read by id for those in
// `unreadableById` (and for those in `unreadableOnceStored` once written);
// every other read is the LevelDB store's. So do the updates of the
// records in `unwritable`.
class UnreadableRecords final : public store::ForwardingStore {
 public:
  explicit UnreadableRecords(std::shared_ptr<store::DataStore> s) : ForwardingStore(s), data_(std::move(s)) {}

  errors::Result<types::WapperEventPtr> GetEvent(const std::string& h) override {
    if (unreadableById.count(h) != 0) return Failed(h);
    return data_->GetEvent(h);
  }
  errors::Error SetEvent(const types::WapperEventPtr& e) override {
    if (unwritable.count(e->Event->Hex()) != 0 && !data_->GetEvent(e->Event->Hex()).err) {
      return errors::Error::New("IO error: write of " + e->Event->Hex() + " failed");
    }
    auto err = data_->SetEvent(e);
    if (!err && unreadableOnceStored.erase(e->Event->Hex()) != 0) unreadableById.insert(e->Event->Hex());
    return err;
  }

  errors::Result<types::WapperEventPtr> GetEventAt(const std::string& h, store::EventPlace& place) override {
    if (unreadable.count(h) != 0) return Failed(h);
    return data_->GetEventAt(h, place);
  }
  errors::Result<types::WapperEventPtr> GetSelfParentAt(const std::string& h, store::EventPlace& place) override {
    if (unreadable.count(h) != 0) return Failed(h);
    return data_->GetSelfParentAt(h, place);
  }

  // Each insertion's writes go to disk at its end, as on a node.
  void Flush() override { data_->Flush(); }

  std::set<std::string> unreadable, unreadableById, unreadableOnceStored;
  // Writes that change a record already stored fail for these ids.
  std::set<std::string> unwritable;

 private:
  static errors::Result<types::WapperEventPtr> Failed(const std::string& h) {
    return errors::Result<types::WapperEventPtr>(nullptr, errors::Error::New("IO error: read of " + h + " failed"));
  }
  std::shared_ptr<store::DataStore> data_;
};

// The graph over such a store.
struct Node {
  Node() { Open(); }
  void Open() {
    auto db = errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path()));
    store = std::make_shared<UnreadableRecords>(errors::Must(
        store::NewDataStore(1000, std::make_shared<vestragraph::store::BlockStore>(db), false, log::Logger())));
    auto commit = [this](const types::BlockPtr& b) {
      committed.push_back({b->Height(), b->RoundReceived()});
      return errors::Error{};
    };
    auto set = store::testing::SetOf({1, 2, 3, 4});
    g = std::make_unique<Vestragraph>(store, commit, simulator::StubBlockMaker());
    EXPECT_FALSE(g->Init(set));
  }
  // As the process ends and a new one opens the database: nothing of the
  // graph's memory is left, the store holds what reached the disk.
  void Restart() {
    g.reset();
    EXPECT_FALSE(store->Close());
    store.reset();
    Open();
  }
  errors::Error Insert(const types::WapperEventPtr& source, bool setWireInfo = true) {
    auto w = types::NewWapperEvent(std::make_shared<types::Event>(*source->Event));
    return g->InsertEventAndRunConsensus(w, setWireInfo);
  }
  errors::Error Reset(const types::BlockPtr& b, const store::FramePtr& f) { return g->Reset(b, f); }
  // Whether the record of `id` names a first descendant by `creator`.
  bool HasFirstDescendant(const std::string& id, uint8_t creator) {
    auto ev = errors::Must(store->GetEvent(id));
    return ev->FirstDescendants.count(store::testing::Addr(creator)) != 0;
  }

  // What the graph made of each of the source's events it holds, for
  // comparing two runs: the first descendants, round, witness flag, fame
  // and round received, by the source's names.
  std::map<std::string, std::string> Records(const testing::Dag& source) {
    std::map<std::string, std::string> out;
    for (const auto& [name, w] : source.ev) {
      const std::string id = w->Event->Hex();
      auto ev = store->GetEvent(id);
      if (ev.err) continue;
      std::string line;
      for (const auto& [p, c] : ev.value->FirstDescendants) line += p.substr(0, 6) + ":" + c.Hash.substr(0, 8) + " ";
      auto witness = g->Witness(id);
      std::string fame = "-";
      if (auto info = store->GetRound(ev.value->Round); !info.err) {
        if (auto it = info.value->CreatedEvents.find(id); it != info.value->CreatedEvents.end()) {
          fame = it->second.Famous.String();
        }
      }
      out[name] = line + "round " + std::to_string(ev.value->Round) + " witness " +
                  std::to_string(!witness.err && witness.value) + " fame " + fame + " received " +
                  std::to_string(ev.value->RoundReceived);
    }
    return out;
  }
  // Takes each of the source's events in turn, as a peer hands them out
  // after a restart: the answers' classes (those the node holds already
  // are refused).
  std::vector<std::string> TakeAll(const testing::Dag& source, const std::vector<std::string>& order) {
    std::vector<std::string> answers;
    for (const auto& name : order) {
      const auto err = Insert(source.ev.at(name));
      bool normal = false;
      answers.push_back(name + (!err ? " in" : IsSelfParentError(err, &normal) && normal ? " held" : " refused"));
    }
    return answers;
  }

  testsupport::TempDir dir;
  std::shared_ptr<UnreadableRecords> store;
  std::unique_ptr<Vestragraph> g;
  std::vector<std::pair<int64_t, int64_t>> committed;  // height, round received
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

// A parent the store fails to read is not a parent it does not hold (one
// below the frame a restart began from, which stays absent): the event
// would take last ancestors without that parent's. The insertion, or the
// reset, fails with the read's error, and the failed insertion writes
// nothing. So does a reset over a held record it fails to read, which would
// lose the coordinates the record held.
TEST(UnreadableRecord, AParentOrHeldRecordThatCannotBeReadFailsTheInsertionOrTheReset) {
  testing::Dag source({1, 2, 3, 4});
  ASSERT_FALSE(source.Linear(0, 28));
  ASSERT_GE(source.committed.size(), 2u);
  auto block = std::make_shared<types::Block>();
  block->Header = std::make_shared<types::Header>(*source.committed[1]->Header);
  const auto frame = [&] {
    return std::make_shared<types::Frame>(errors::Must(source.store->GetFrame(2))->ToCdcFrame().ToFrame());
  };
  // The first frame event whose self parent is in the frame: that parent.
  std::string frameParent;
  {
    std::set<std::string> before;
    const auto held = frame();
    for (const auto& fe : held->SortedFrameEvents()) {
      if (frameParent.empty() && before.count(fe->Core->SelfParent()) != 0) frameParent = fe->Core->SelfParent();
      before.insert(fe->Core->Hex());
    }
  }
  ASSERT_FALSE(frameParent.empty());
  const std::string e1 = source.Hex("e1"), e5 = source.Hex("e5");

  struct Case {
    const char* name;
    // Runs the step under test, the failure armed as `fail` says.
    std::function<errors::Error(Node&, bool)> run;
    std::string failedRead, failure;
  };
  const Case cases[] = {
      // e5 (validator 2) has e1 as self parent; inserted without wire
      // information nothing before its coordinates reads that record.
      {"insertion, self parent",
       [&](Node& n, bool fail) {
         for (int k = 0; k < 5; ++k) {
           if (auto err = n.Insert(source.ev.at("e" + std::to_string(k)))) return err;
         }
         if (fail) n.store->unreadableById.insert(e1);
         return n.Insert(source.ev.at("e5"), false);
       },
       e1, "InitEventCoordinates: reading parent "},
      {"reset, self parent in the frame",
       [&](Node& n, bool fail) {
         if (fail) n.store->unreadableOnceStored.insert(frameParent);
         return n.Reset(block, frame());
       },
       frameParent, "InsertFrameEvent initEventCoordinates function err : reading parent "},
      {"reset over the held records, one unreadable",
       [&](Node& n, bool fail) {
         for (int k = 0; k < 28; ++k) {
           if (auto err = n.Insert(source.ev.at("e" + std::to_string(k)))) return err;
         }
         if (fail) n.store->unreadableById.insert(frameParent);
         return n.Reset(block, frame());
       },
       frameParent, "InsertFrameEvent reading the held record: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Node plain;
      ASSERT_FALSE(c.run(plain, false));
    }
    Node failing;
    const auto err = c.run(failing, true);
    if (!err) {
      ADD_FAILURE() << "the unreadable record was taken as absent";
      continue;
    }
    EXPECT_NE(err.Text().find("IO error: read of " + c.failedRead + " failed"), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().rfind(c.failure, 0), 0u) << err.Text();
  }

  // The failed insertion left every record as it was, and the event goes
  // in once the parent reads again, as on a node that never failed.
  Node plain, failing;
  ASSERT_FALSE(cases[0].run(plain, false));
  for (int k = 0; k < 5; ++k) ASSERT_FALSE(failing.Insert(source.ev.at("e" + std::to_string(k))));
  const auto before = failing.Records(source);
  failing.store->unreadableById.insert(e1);
  ASSERT_TRUE(failing.Insert(source.ev.at("e5"), false));
  failing.store->unreadableById.clear();
  EXPECT_EQ(failing.Records(source), before);
  EXPECT_TRUE(common::IsStore(failing.store->GetEvent(e5).err, common::StoreErrType::NotFound));
  ASSERT_FALSE(failing.Insert(source.ev.at("e5"), false));
  EXPECT_EQ(failing.Records(source), plain.Records(source));
}

// Validator 1 alone makes a0..a3, then validator 2's b0 sees them all: its
// walk on validator 1's chain sets a3, a2, a1, a0 in turn. The rest: the
// four in turn, each taking the one before as other parent, long enough to
// decide blocks. `twin`: when set, validator 2's other event at b0's index
// (made before b0, inserted nowhere in the source).
struct LongWalk {
  explicit LongWalk(types::WapperEventPtr* twin = nullptr) {
    for (int k = 0; k < 4; ++k) add("a" + std::to_string(k), 1, "");
    if (twin) *twin = source.Make(2, "a3", 1);
    add("b0", 2, "a3");
    std::string prev = "b0";
    for (int k = 0; k < 32; ++k) {
      const std::string name = "x" + std::to_string(k);
      add(name, static_cast<uint8_t>((k + 2) % 4 + 1), prev);
      prev = name;
    }
  }
  // The first block whose frame holds a0..a3 and b0 (a copy of it, as a
  // peer sends it) and that frame's round; none when there is none.
  std::pair<types::BlockPtr, int64_t> BlockWithTheWalkInItsFrame() const {
    for (const auto& b : source.committed) {
      auto frame = errors::Must(source.store->GetFrame(b->RoundReceived()));
      std::set<std::string> held;
      for (const auto& fe : frame->Events) held.insert(fe->Core->Hex());
      bool all = held.count(source.Hex("b0")) != 0;
      for (int k = 0; k < 4; ++k) all = all && held.count(source.Hex("a" + std::to_string(k))) != 0;
      if (!all) continue;
      auto block = std::make_shared<types::Block>();
      block->Header = std::make_shared<types::Header>(*b->Header);
      return {block, b->RoundReceived()};
    }
    return {nullptr, -1};
  }
  void add(const std::string& name, uint8_t v, const std::string& other) {
    ASSERT_FALSE(source.Add(name, v, other)) << name;
    order.push_back(name);
  }
  testing::Dag source{{1, 2, 3, 4}};
  std::vector<std::string> order;
};

// A walk that fails part way: a read that fails leaves no record with the
// entry, a write that fails leaves it on the records above. Taken again
// once the store reads and writes, the event's walk goes past those and on
// down, and every record ends as on a node whose walk never failed; so do
// the rounds, the fame and the blocks of the events after.
TEST(UnreadableRecord, AnEventTakenAgainAfterAFailedWalkGivesTheRecordsOfARunThatNeverFailed) {
  LongWalk dag;
  auto& source = dag.source;
  const auto& order = dag.order;
  const std::string a1 = source.Hex("a1");

  struct Case {
    const char* name;
    std::set<std::string> unreadable, unwritable;  // for the first insertion of b0
  };
  const Case cases[] = {
      {"the third record of the walk unreadable", {a1}, {}},
      {"the last record of the walk unreadable", {source.Hex("a0")}, {}},
      // The records above it have taken the entry: the retry goes past.
      {"the third record of the walk not written", {}, {a1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node clean, healed;
    for (const auto& name : order) {
      ASSERT_FALSE(clean.Insert(source.ev.at(name))) << name;
      if (name == "b0") {
        healed.store->unreadable = c.unreadable;
        healed.store->unwritable = c.unwritable;
        const auto err = healed.Insert(source.ev.at(name));
        ASSERT_TRUE(err);
        EXPECT_NE(err.Text().find("IO error: "), std::string::npos) << err.Text();
        healed.store->unreadable.clear();
        healed.store->unwritable.clear();
      }
      ASSERT_FALSE(healed.Insert(source.ev.at(name))) << name;
      if (name == "b0") {
        EXPECT_EQ(healed.Records(source), clean.Records(source));
      }
    }
    EXPECT_EQ(healed.Records(source), clean.Records(source));
    EXPECT_FALSE(clean.committed.empty());
    EXPECT_EQ(healed.committed, clean.committed);
  }
}

// A node fast-syncs from a block whose frame holds a0..a3 and b0, and b0's
// walk fails at a1. The process ends and starts again: the graph's memory
// is gone, the store holds what its writes left. The reset again, and every
// event after, give every record, round, fame and block of a node whose
// reset never failed. So they do over the entries an older build's failed
// walk left on a3 and a2 (it set them before it read on): a store that
// does not hold b0 tells them from those of a walk that went through.
TEST(UnreadableRecord, AfterARestartAResetWhoseWalkFailedGivesTheRecordsOfOneThatNeverDid) {
  LongWalk dag;
  auto& source = dag.source;
  const std::string a1 = source.Hex("a1"), b0 = source.Hex("b0");
  const auto [block, frameRound] = dag.BlockWithTheWalkInItsFrame();
  ASSERT_TRUE(block) << "no frame holds a0..a3 and b0";
  const auto frame = [&, frameRound = frameRound] {
    return std::make_shared<types::Frame>(errors::Must(source.store->GetFrame(frameRound))->ToCdcFrame().ToFrame());
  };

  for (const bool olderBuild : {false, true}) {
    SCOPED_TRACE(olderBuild ? "over an older build's entries" : "as this build leaves the records");
    Node clean, healed;
    ASSERT_FALSE(clean.Reset(block, frame()));
    healed.store->unreadable = {a1};
    const auto err = healed.Reset(block, frame());
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("IO error: read of " + a1 + " failed"), std::string::npos) << err.Text();
    healed.store->unreadable.clear();
    EXPECT_FALSE(healed.HasFirstDescendant(source.Hex("a3"), 2));
    if (olderBuild) {
      for (const char* name : {"a3", "a2"}) {
        auto ev = errors::Must(healed.store->GetEvent(source.Hex(name)));
        ev->FirstDescendants.Edit()[store::testing::Addr(2)] = {b0, 0};
        ASSERT_FALSE(healed.store->SetEvent(ev));
      }
    }
    healed.Restart();
    ASSERT_FALSE(healed.Reset(block, frame()));
    EXPECT_EQ(healed.Records(source), clean.Records(source));
    EXPECT_EQ(healed.TakeAll(source, dag.order), clean.TakeAll(source, dag.order));
    EXPECT_EQ(healed.Records(source), clean.Records(source));
    EXPECT_GT(clean.committed.size(), 0u);
    EXPECT_EQ(healed.committed, clean.committed);
  }
}

// A reset goes through when a walk's write fails (it is only logged), and
// b0 is stored with a3 and a2 naming it and a1, a0 without its entry. The
// next reset in this process takes b0 again over its record: its walk goes
// past the entries it set before, and the records end as on a node whose
// reset never failed.
TEST(UnreadableRecord, AResetAfterOneWhoseWalkFailedToWriteGivesTheRecordsOfOneThatNeverDid) {
  LongWalk dag;
  auto& source = dag.source;
  const auto [block, frameRound] = dag.BlockWithTheWalkInItsFrame();
  ASSERT_TRUE(block) << "no frame holds a0..a3 and b0";
  const auto frame = [&, frameRound = frameRound] {
    return std::make_shared<types::Frame>(errors::Must(source.store->GetFrame(frameRound))->ToCdcFrame().ToFrame());
  };
  Node clean, healed;
  ASSERT_FALSE(clean.Reset(block, frame()));
  healed.store->unwritable = {source.Hex("a1")};
  ASSERT_FALSE(healed.Reset(block, frame()));
  healed.store->unwritable.clear();
  ASSERT_FALSE(healed.Reset(block, frame()));
  EXPECT_EQ(healed.Records(source), clean.Records(source));
  EXPECT_EQ(healed.TakeAll(source, dag.order), clean.TakeAll(source, dag.order));
  EXPECT_EQ(healed.Records(source), clean.Records(source));
  EXPECT_GT(clean.committed.size(), 0u);
  EXPECT_EQ(healed.committed, clean.committed);
}

// b0's walk fails at a record part way, and validator 2's other event at
// that index (a fork) comes first: it takes the first descendants b0 would
// have, on every record, as on a node that never saw b0; so do the rounds,
// the fame and the blocks of the events after. Then b0 comes after all and
// is refused, as on that node.
TEST(UnreadableRecord, AForkingCreatorsOtherEventAfterAFailedWalkGivesTheRecordsOfARunThatNeverFailed) {
  types::WapperEventPtr twin;
  LongWalk dag(&twin);
  auto& source = dag.source;
  ASSERT_NE(twin->Event->Hex(), source.Hex("b0"));
  for (const char* at : {"a1", "a0"}) {
    SCOPED_TRACE(std::string("unreadable: ") + at);
    Node clean, healed;
    for (const auto& name : dag.order) {
      if (name == "b0") {
        healed.store->unreadable = {source.Hex(at)};
        ASSERT_TRUE(healed.Insert(twin));
        healed.store->unreadable.clear();
        EXPECT_FALSE(healed.HasFirstDescendant(source.Hex("a3"), 2));
      }
      ASSERT_FALSE(clean.Insert(source.ev.at(name))) << name;
      ASSERT_FALSE(healed.Insert(source.ev.at(name))) << name;
      if (name == "b0") {
        EXPECT_EQ(healed.Records(source), clean.Records(source));
      }
    }
    EXPECT_EQ(healed.Records(source), clean.Records(source));
    EXPECT_FALSE(clean.committed.empty());
    EXPECT_EQ(healed.committed, clean.committed);
    bool normal = false;
    EXPECT_TRUE(IsSelfParentError(healed.Insert(twin), &normal) && normal);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
