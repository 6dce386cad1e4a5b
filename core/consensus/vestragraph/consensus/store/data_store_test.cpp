#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/store/event_place_test.h"
#include "core/consensus/vestragraph/consensus/store/last_index_test.h"
#include "core/consensus/vestragraph/consensus/store/record_writes_test.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/store/faildb_test.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/round.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/test_support.h"

namespace zyx::vestragraph::consensus::store {
namespace {

namespace cv_db = state_db::cv_db;
using common::IsStore;
using common::StoreErrType;
using fakeblockstore::FakeBlockStore;
using testing::Addr;
using testing::Ev;
using testing::Hex;
using testing::SetOf;
using Hashes = std::vector<std::string>;
using Snapshot = std::map<std::string, std::string>;

types::BlockPtr BlockAt(int64_t height, int64_t roundReceived) {
  auto b = std::make_shared<types::Block>();
  b->Header = std::make_shared<types::Header>();
  b->Header->Height = height;
  b->Header->RoundReceived = roundReceived;
  b->Header->ChainID = "store-test";
  b->Header->TimeStamp = time::FromUnix(1600000000, 0);
  return b;
}

RoundInfoPtr RoundWith(const std::string& witness) {
  auto r = std::make_shared<types::RoundInfo>();
  r->AddCreatedEvent(witness, true);
  return r;
}

// A data store over a fake block store on LevelDB in a temporary directory,
// writing each event and round at once (the held writes have their own test).
class DataStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(10); }

  void Open(int64_t cacheSize) {
    db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
    bs = std::make_shared<FakeBlockStore>(db);
    ds = errors::Must(NewDataStore(cacheSize, bs, false, log::Logger()));
    ds->SetWriteThrough(true);
  }
  // A restart: the database closed and opened again under a new store.
  void Reopen(int64_t cacheSize) {
    ASSERT_FALSE(ds->Close());
    ds.reset();
    bs.reset();
    db.reset();
    Open(cacheSize);
  }
  // A second data store with empty memory over the same block store.
  std::shared_ptr<DataStore> Fresh() const {
    auto fresh = errors::Must(NewDataStore(10, bs, false, log::Logger()));
    fresh->SetWriteThrough(true);
    return fresh;
  }

  Snapshot Disk() const {
    Snapshot all;
    auto it = errors::Must(db->Iterator(cv_db::ByteView(), cv_db::ByteView()));
    for (; it->Valid(); it->Next()) all.emplace(std::string(it->Key().str()), std::string(it->Value().str()));
    return all;
  }

  cv_db::testing_support::TempDir dir;
  std::shared_ptr<cv_db::LvlDB> db;
  std::shared_ptr<FakeBlockStore> bs;
  std::shared_ptr<DataStore> ds;
};

TEST_F(DataStoreTest, FreshNode) {
  EXPECT_EQ(ds->LastBlockHeight(), 0);
  EXPECT_EQ(ds->LastRound(), -1);
  for (int64_t r : {0, 4}) {
    auto vs = ds->GetValidatorSet(r);
    EXPECT_TRUE(IsStore(vs.err, StoreErrType::NotFound));
    EXPECT_EQ(vs.err.Text(), "GetPeerSet, " + std::to_string(r) + ", Not Found");
  }
  EXPECT_EQ(ds->GetRound(2).err.Text(), "DbGetRound, round 2, Not Found");
  EXPECT_EQ(ds->GetFrame(2).err.Text(), "DbGetFrame, 2, Not Found");
  EXPECT_EQ(ds->GetBlock(9).err.Text(), "GetBlock, 9, Not Found");
  EXPECT_TRUE(ds->UndeterminedEvents().value.empty());
  EXPECT_EQ(ds->CacheSize(), 10);
}

TEST_F(DataStoreTest, CacheSizeMustBePositive) {
  for (int64_t size : {0, -1}) {
    auto made = NewDataStore(size, bs, false, log::Logger());
    EXPECT_FALSE(made.value);
    EXPECT_EQ(made.err.Text(), "cache size must be positive: " + std::to_string(size));
  }
}

TEST_F(DataStoreTest, ValidatorSetReadForExactlyTheAskedRound) {
  auto seven = SetOf({1, 2});
  bs->SetValidatorSet(7, seven);

  auto got = ds->GetValidatorSet(7);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value->Hash(), seven->Hash());
  EXPECT_EQ(ds->FirstRound(Addr(1)), std::make_pair(int64_t{7}, true));  // registered in memory
  EXPECT_EQ(ds->KnownEvents().count(Addr(2)), 1u);
  EXPECT_EQ(ds->GetValidatorSet(3).value, got.value);  // from memory: the earliest set covers earlier rounds
  EXPECT_EQ(bs->Reads("GetValidatorSet"), 1);

  auto other = Fresh();
  auto early = other->GetValidatorSet(3);
  EXPECT_TRUE(IsStore(early.err, StoreErrType::NotFound));
  EXPECT_EQ(early.err.Text(), "GetPeerSet, 3, Not Found");
}

TEST_F(DataStoreTest, EvictedEventComesFromDiskAsNewRecords) {
  Reopen(2);
  std::vector<types::WapperEventPtr> evs;
  for (int64_t i = 0; i < 3; ++i) {
    evs.push_back(Ev(1, i));
    evs.back()->SetRound(4);
    ASSERT_FALSE(ds->SetEvent(evs.back()));
  }
  EXPECT_EQ(ds->GetEvent(Hex(evs[2])).value, evs[2]);  // memory: the same record
  EXPECT_EQ(bs->Reads("GetEvent"), 0);

  auto first = ds->GetEvent(Hex(evs[0]));
  auto second = ds->GetEvent(Hex(evs[0]));
  ASSERT_FALSE(first.err);
  ASSERT_FALSE(second.err);
  EXPECT_NE(first.value, evs[0]);
  EXPECT_NE(first.value, second.value);
  EXPECT_EQ(Hex(first.value), Hex(evs[0]));
  EXPECT_EQ(first.value->Round, 4);
  EXPECT_EQ(bs->Reads("GetEvent"), 2);  // not put back into memory

  // Lower case and a trailing odd character decode to the same hash.
  std::string lower = Hex(evs[0]);
  for (auto& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(Hex(ds->GetEvent(lower + "Z").value), Hex(evs[0]));

  auto missing = ds->GetEvent(std::string(64, 'A'));
  EXPECT_TRUE(IsStore(missing.err, StoreErrType::NotFound));
  EXPECT_EQ(missing.err.Text(), "GetEvent, " + std::string(64, 'A') + ", Not Found");
}

TEST_F(DataStoreTest, EmptyHashIsKeyNotFound) {
  auto got = ds->GetEvent("");
  EXPECT_EQ(got.err.Text(), "Key not found");
  EXPECT_TRUE(got.err.Is(common::ErrKeyNotFound()));
  EXPECT_EQ(bs->Reads("GetEvent"), 0);
}

TEST_F(DataStoreTest, UnknownParticipantHasAnEmptyRoot) {
  auto root = ds->GetRoot(Addr(9));
  ASSERT_FALSE(root.err);
  EXPECT_TRUE(root.value->Events.empty());
}

TEST_F(DataStoreTest, ParticipantEventsBehindTheWindowComeFromDisk) {
  Reopen(4);
  Hashes h;
  for (int64_t i = 0; i <= 5; ++i) {
    auto e = Ev(1, i);
    h.push_back(Hex(e));
    ASSERT_FALSE(ds->SetEvent(e));
  }
  EXPECT_EQ(ds->ParticipantEvents(Addr(1), 0).value, Hashes(h.begin() + 1, h.end()));
  EXPECT_EQ(bs->Reads("ParticipantEvents"), 1);
  EXPECT_EQ(ds->ParticipantEvents(Addr(1), 3).value, (Hashes{h[4], h[5]}));  // memory
  EXPECT_EQ(bs->Reads("ParticipantEvents"), 1);
  EXPECT_EQ(ds->ParticipantEvent(Addr(1), 0).value, h[0]);
  EXPECT_EQ(ds->ParticipantEventsWithEnd(Addr(1), -1, 2).value, (Hashes{h[0], h[1], h[2]}));
  // Unknown to memory and to disk: the disk's answers.
  EXPECT_TRUE(ds->ParticipantEvents(Addr(7), -1).value.empty());
  auto none = ds->ParticipantEvent(Addr(7), 0);
  EXPECT_EQ(none.err.Text(), "DbParticipantEvent, participant addr " + Addr(7) + " index 0, Not Found");
}

TEST_F(DataStoreTest, RefusedWritesReachNoDisk) {
  ASSERT_FALSE(ds->SetEvent(Ev(1, 0)));
  ASSERT_FALSE(ds->SetValidatorSet(0, SetOf({1})));
  const Snapshot before = Disk();

  auto skipped = ds->SetEvent(Ev(1, 2));
  EXPECT_TRUE(IsStore(skipped, StoreErrType::SkippedIndex));
  auto again = ds->SetValidatorSet(0, SetOf({2}));
  EXPECT_TRUE(IsStore(again, StoreErrType::KeyAlreadyExists));
  EXPECT_EQ(Disk(), before);
}

TEST_F(DataStoreTest, WritesGoThrough) {
  auto e = Ev(1, 0);
  ASSERT_FALSE(ds->SetEvent(e));
  ASSERT_FALSE(ds->SetRound(3, RoundWith(Hex(e))));
  ASSERT_FALSE(ds->SetBlock(BlockAt(2, 3)));
  ASSERT_FALSE(ds->SetValidatorSet(0, SetOf({1, 2})));
  auto f = testing::FrameOf(3, {1}, {{0, {1, 2}}});
  ASSERT_FALSE(ds->SetFrame(f));

  auto disk = Fresh();
  EXPECT_EQ(Hex(disk->GetEvent(Hex(e)).value), Hex(e));
  EXPECT_EQ(disk->RoundWitnesses(3), (Hashes{Hex(e)}));
  EXPECT_EQ(disk->RoundEvents(3), 1);
  EXPECT_EQ(disk->GetBlock(2).value->Hash(), BlockAt(2, 3)->Hash());
  EXPECT_EQ(disk->GetFrame(3).value->Hash(), f->Hash());
  EXPECT_EQ(disk->GetValidatorSet(0).value->Hash(), SetOf({1, 2})->Hash());
  EXPECT_EQ(disk->GetHistoryValidatorSet().size(), 1u);
  EXPECT_EQ(disk->ParticipantEvent(Addr(1), 0).value, Hex(e));
  // Registering gave each validator a repertoire record; a missing root
  // already reads as empty, so none was written.
  const Snapshot all = Disk();
  for (uint8_t seed : {1, 2}) {
    EXPECT_EQ(all.count("val/" + Addr(seed)), 1u);
    EXPECT_EQ(all.count("root/" + Addr(seed)), 0u);
  }
}

TEST_F(DataStoreTest, UnreadableRootIsReplacedByAnEmptyOne) {
  ASSERT_FALSE(db->Set(std::string("root/") + Addr(2), std::string("\xff\xff\xff")));
  ASSERT_TRUE(bs->GetRoot(Addr(2)).err);
  ASSERT_FALSE(ds->SetValidatorSet(0, SetOf({1, 2})));
  const Snapshot all = Disk();
  EXPECT_EQ(all.count("root/" + Addr(1)), 0u);
  auto root = bs->GetRoot(Addr(2));
  ASSERT_FALSE(root.err);
  EXPECT_TRUE(root.value->Events.empty());
}

TEST_F(DataStoreTest, NarrowFallbackKeepsWhatItRead) {
  bs->SetRound(5, RoundWith("W"));
  auto r = ds->GetRound(5);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(ds->GetRound(5).value, r.value);  // now in memory
  EXPECT_EQ(bs->Reads("GetRound"), 1);
  ds->SetMaintenanceMode(true);
  EXPECT_EQ(ds->LastRound(), 5);  // memory's last round rose with the read
  ds->SetMaintenanceMode(false);

  auto f = testing::FrameOf(4, {1}, {{0, {1}}});
  bs->SetFrame(f);
  auto got = ds->GetFrame(4);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(ds->GetFrame(4).value, got.value);
  EXPECT_EQ(bs->Reads("GetFrame"), 1);
}

// Held writes: an event's, a round's and an undetermined hash's writes stay off the disk until the
// flush, which writes the latest of each once; any other use of the disk
// flushes first, so the disk sees them in their order and a read of an
// evicted event finds its latest form.
TEST_F(DataStoreTest, HeldWritesReachTheDiskAtTheFlushOrBeforeAnyOtherUseOfIt) {
  ds->SetWriteThrough(false);
  const Snapshot empty = Disk();
  auto ev = Ev(1, 0);
  ASSERT_FALSE(ds->SetEvent(ev));
  ev->Round = 4;
  ASSERT_FALSE(ds->SetEvent(ev));
  ASSERT_FALSE(ds->SetRound(3, RoundWith("A")));
  ASSERT_FALSE(ds->SetRound(2, RoundWith("B")));
  ds->SetUndeterminedEvent(ev->Event->Hash().Bytes());
  EXPECT_EQ(Disk(), empty);
  ds->Flush();
  ASSERT_EQ(bs->UndeterminedEvents().value.size(), 1u);
  EXPECT_EQ(bs->UndeterminedEvents().value[0]->Round, 4);
  auto stored = bs->GetEvent(ev->Event->Hash().Bytes());
  ASSERT_FALSE(stored.err);
  EXPECT_EQ(stored.value->Round, 4);
  EXPECT_EQ(bs->LastRound().value, 2);  // the last round written, as one by one
  ASSERT_TRUE(bs->GetRound(3).value);
  EXPECT_EQ(bs->GetRound(3).value->Witnesses(), Hashes{"A"});
  const Snapshot flushed = Disk();
  ds->Flush();  // nothing held: nothing written
  EXPECT_EQ(Disk(), flushed);

  // Another write flushes first.
  ev->Round = 5;
  ASSERT_FALSE(ds->SetEvent(ev));
  EXPECT_EQ(bs->GetEvent(ev->Event->Hash().Bytes()).value->Round, 4);
  ASSERT_FALSE(ds->SetBlock(BlockAt(1, 5)));
  EXPECT_EQ(bs->GetEvent(ev->Event->Hash().Bytes()).value->Round, 5);

  // An event evicted from memory is read back in its held form.
  Reopen(1);
  ds->SetWriteThrough(false);
  auto a = Ev(2, 0);
  ASSERT_FALSE(ds->SetEvent(a));
  a->Round = 7;
  ASSERT_FALSE(ds->SetEvent(a));
  ASSERT_FALSE(ds->SetEvent(Ev(3, 0)));  // evicts a from the cache of one
  auto back = ds->GetEvent(Hex(a));
  ASSERT_FALSE(back.err);
  EXPECT_EQ(back.value->Round, 7);
  ASSERT_FALSE(ds->SetEvent(Ev(4, 0)));
  Reopen(1);  // the close flushes
  EXPECT_FALSE(bs->GetEvent(Ev(4, 0)->Event->Hash().Bytes()).err);
}

// The core holds the flushes over the insertions of one answer: the graph's
// flush at the end of each keeps them, a look-up of an event nobody holds
// (the one being inserted) reads the disk without writing, and the end of
// the hold writes them all at once, as they would have stood one by one.
TEST_F(DataStoreTest, HeldFlushesKeepSeveralInsertionsForOneBatch) {
  Reopen(1);  // a cache of one: the first event is evicted while held
  ds->SetWriteThrough(false);
  const Snapshot empty = Disk();
  ds->HoldFlushes(true);
  auto a = Ev(1, 0), b = Ev(2, 0);
  ASSERT_FALSE(ds->SetEvent(a));
  ASSERT_FALSE(ds->SetRound(0, RoundWith(Hex(a))));
  ds->SetUndeterminedEvent(a->Event->Hash().Bytes());
  ds->Flush();  // the end of the first insertion
  EXPECT_TRUE(IsStore(ds->GetEvent(Hex(Ev(3, 0))).err, StoreErrType::NotFound));
  EXPECT_EQ(Disk(), empty);
  a->Round = 2;
  ASSERT_FALSE(ds->SetEvent(a));
  ASSERT_FALSE(ds->SetEvent(b));  // evicts a
  ASSERT_FALSE(ds->SetRound(0, RoundWith(Hex(b))));
  ds->SetUndeterminedEvent(b->Event->Hash().Bytes());
  ds->Flush();
  EXPECT_EQ(Disk(), empty);
  ds->HoldFlushes(false);
  const Snapshot held = Disk();
  EXPECT_NE(held, empty);
  EXPECT_EQ(bs->GetEvent(a->Event->Hash().Bytes()).value->Round, 2);
  EXPECT_EQ(bs->UndeterminedEvents().value.size(), 2u);
  EXPECT_EQ(bs->GetRound(0).value->Witnesses(), Hashes{Hex(b)});

  // An evicted event that only the held writes hold is read in its held form.
  ds->HoldFlushes(true);
  a->Round = 3;
  ASSERT_FALSE(ds->SetEvent(a));
  ASSERT_FALSE(ds->SetEvent(b));  // evicts a again
  EXPECT_EQ(ds->GetEvent(Hex(a)).value->Round, 3);
  ds->HoldFlushes(false);

  // The same writes one by one leave the same disk.
  Snapshot plain;
  {
    cv_db::testing_support::TempDir other;
    auto db2 = errors::Must(cv_db::NewLvlDB("blockstore", other.path()));
    auto bs2 = std::make_shared<FakeBlockStore>(db2);
    auto ds2 = errors::Must(NewDataStore(1, bs2, false, log::Logger()));
    ds2->SetWriteThrough(true);
    auto a2 = Ev(1, 0), b2 = Ev(2, 0);
    ASSERT_FALSE(ds2->SetEvent(a2));
    ASSERT_FALSE(ds2->SetRound(0, RoundWith(Hex(a2))));
    ds2->SetUndeterminedEvent(a2->Event->Hash().Bytes());
    a2->Round = 2;
    ASSERT_FALSE(ds2->SetEvent(a2));
    ASSERT_FALSE(ds2->SetEvent(b2));
    ASSERT_FALSE(ds2->SetRound(0, RoundWith(Hex(b2))));
    ds2->SetUndeterminedEvent(b2->Event->Hash().Bytes());
    auto it = errors::Must(db2->Iterator(cv_db::ByteView(), cv_db::ByteView()));
    for (; it->Valid(); it->Next()) plain.emplace(std::string(it->Key().str()), std::string(it->Value().str()));
  }
  EXPECT_EQ(held, plain);
}

// An insertion at many validators sets first descendants on hundreds of
// records, some also written whole: held to the flush, the writes leave the
// disk as the same writes one by one do. Seeded; three flushes of about a
// hundred writes each (well under a second).
TEST(DataStoreHeldWrites, FirstDescendantsOnManyRecordsLeaveTheDiskAsOneByOne) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  struct Write {
    int record;  // creator seed * 8 + index
    int creator;
    bool whole;
    bool flush;
  };
  std::mt19937 rng(seed);
  std::vector<Write> writes;
  for (int i = 0; i < 300; ++i) {
    writes.push_back({static_cast<int>(rng() % 64), static_cast<int>(1 + rng() % 8), rng() % 5 == 0, i % 100 == 99});
  }
  auto run = [&](bool held) {
    cv_db::testing_support::TempDir d;
    auto db = errors::Must(cv_db::NewLvlDB("blockstore", d.path()));
    auto bs = std::make_shared<FakeBlockStore>(db);
    auto ds = errors::Must(NewDataStore(16, bs, false, log::Logger()));  // evictions too
    ds->SetWriteThrough(!held);
    std::vector<types::WapperEventPtr> records;
    for (int c = 0; c < 8; ++c) {
      for (int i = 0; i < 8; ++i) {
        records.push_back(Ev(static_cast<uint8_t>(c + 1), i));
        EXPECT_FALSE(ds->SetEvent(records.back()));
      }
    }
    ds->Flush();
    for (const auto& w : writes) {
      auto& ev = records[static_cast<size_t>(w.record)];
      ev->FirstDescendants[Addr(static_cast<uint8_t>(w.creator))] = {
          Hex(records[static_cast<size_t>(w.creator)]), w.creator};
      if (w.whole) {
        ev->Round = w.creator;
        EXPECT_FALSE(ds->SetEvent(ev));
      } else {
        EXPECT_FALSE(ds->SetFirstDescendant(ev, Addr(static_cast<uint8_t>(w.creator))));
      }
      if (w.flush) ds->Flush();
    }
    ds->Flush();
    // Each record as the disk gives it back (a first descendant set after
    // the record's last whole write has a key of its own).
    std::vector<std::pair<int64_t, types::CoordinatesMap>> back;
    for (const auto& r : records) {
      auto got = bs->GetEvent(r->Event->Hash().Bytes());
      EXPECT_FALSE(got.err);
      if (got.err) return back;
      back.emplace_back(got.value->Round, got.value->FirstDescendants);
    }
    EXPECT_FALSE(ds->Close());
    return back;
  };
  const auto oneByOne = run(false);
  EXPECT_EQ(run(true), oneByOne);
}

// Frame and event look-ups with writes held answer as the plain form does
// (every write at once, so a read needs no flush), on seeded steps over
// LevelDB: new events, rounds, frames, flushes, a memory of four entries
// (frames and events evicted and read back from disk), restarts that lose
// what was held, and writes that fail as a dying disk fails them (the
// process then restarts). A read after any step, of a round or an event
// that may be absent, gives the same error or the same record in both.
TEST(DataStoreHeldWrites, LookUpsAnswerAsThePlainFormOnSeededSteps) {
  using vestragraph::store::testing_support::FailAfterWritesDB;
  constexpr int kOpen = 1 << 30;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  struct World {
    cv_db::testing_support::TempDir dir;
    std::shared_ptr<FailAfterWritesDB> db;
    std::shared_ptr<FakeBlockStore> bs;
    std::shared_ptr<DataStore> ds;
    bool held = false;
    void Open() {
      bs = std::make_shared<FakeBlockStore>(db);
      ds = errors::Must(NewDataStore(4, bs, false, log::Logger()));
      ds->SetWriteThrough(!held);
    }
  };
  World worlds[2];
  for (int w = 0; w < 2; ++w) {
    worlds[w].held = w == 1;
    worlds[w].db =
        std::make_shared<FailAfterWritesDB>(errors::Must(cv_db::NewLvlDB("blockstore", worlds[w].dir.path())), kOpen);
    worlds[w].Open();
  }
  const auto both = [&](auto&& f) {
    for (auto& w : worlds) f(w);
  };
  const auto restart = [&] {
    both([](World& w) {
      w.db->AllowMore(kOpen);
      w.ds.reset();  // without a flush: what was held is lost
      w.bs.reset();
      w.Open();
    });
  };
  const auto sameError = [](const errors::Error& a, const errors::Error& b) {
    return bool(a) == bool(b) && (!a || a.Text() == b.Text());
  };
  std::vector<types::WapperEventPtr> evs;
  // Events set since the last flush, and those that were so when a write
  // failed (the held form lost them, the plain one did not).
  std::vector<std::string> sinceFlush;
  std::set<std::string> mayBeLost;
  int64_t topRound = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int kind = static_cast<int>(rng() % 16);
    if (kind <= 4 || evs.empty()) {
      auto e = Ev(static_cast<uint8_t>(1 + evs.size() % 4), static_cast<int64_t>(evs.size() / 4));
      e->Round = topRound;
      evs.push_back(e);
      sinceFlush.push_back(Hex(e));
      both([&](World& w) {
        // After a restart memory may refuse what it held before; disk then stays as it is in both.
        (void)w.ds->SetEvent(e);
        w.ds->SetUndeterminedEvent(e->Event->Hash().Bytes());
      });
    } else if (kind <= 6) {
      if (rng() % 2 == 0) ++topRound;
      auto info = RoundWith(Hex(evs[rng() % evs.size()]));
      both([&](World& w) { ASSERT_FALSE(w.ds->SetRound(topRound, info)); });
    } else if (kind <= 8) {
      const int64_t round = static_cast<int64_t>(rng() % static_cast<uint64_t>(topRound + 1));
      auto f = testing::FrameOf(round, {static_cast<uint8_t>(1 + rng() % 4)}, {{0, {1, 2, 3, 4}}});
      for (int n = 0, many = static_cast<int>(rng() % 3); n < many; ++n) {
        f->Events.push_back(
            std::make_shared<types::FrameEvent>(types::FrameEvent{evs[rng() % evs.size()]->Event, round, 1, false}));
      }
      if (rng() % 8 == 0) {
        // The disk gives out at the frame's write: the process dies there.
        both([&](World& w) {
          w.db->AllowMore(0);
          EXPECT_THROW((void)w.ds->SetFrame(f), errors::Panic);
        });
        mayBeLost.insert(sinceFlush.begin(), sinceFlush.end());
        sinceFlush.clear();
        restart();
      } else {
        both([&](World& w) { ASSERT_FALSE(w.ds->SetFrame(f)); });
      }
    } else if (kind <= 11) {
      const int64_t round = static_cast<int64_t>(rng() % static_cast<uint64_t>(topRound + 3));
      auto a = worlds[0].ds->GetFrame(round);
      auto b = worlds[1].ds->GetFrame(round);
      ASSERT_TRUE(sameError(a.err, b.err)) << "round " << round << ": " << a.err << " against " << b.err;
      if (!a.err) {
        ASSERT_EQ(a.value->Hash(), b.value->Hash()) << "round " << round;
      }
    } else if (kind <= 13) {
      // One never set, or one set (perhaps lost with held writes).
      auto e = rng() % 4 == 0 ? Ev(9, static_cast<int64_t>(rng() % 8)) : evs[rng() % evs.size()];
      auto a = worlds[0].ds->GetEvent(Hex(e));
      auto b = worlds[1].ds->GetEvent(Hex(e));
      if (!a.err && b.err && mayBeLost.count(Hex(e)) != 0) continue;  // held when the disk gave out
      ASSERT_TRUE(sameError(a.err, b.err)) << a.err << " against " << b.err;
      if (!a.err) {
        ASSERT_EQ(a.value->MarshalExceptEvent(), b.value->MarshalExceptEvent());
      }
    } else {
      both([](World& w) { w.ds->Flush(); });
      sinceFlush.clear();
      if (kind == 15) restart();
    }
  }
}

TEST_F(DataStoreTest, MaintenanceMode) {
  auto onDisk = Ev(3, 0);
  ASSERT_FALSE(ds->SetEvent(onDisk));
  bs->SetRound(8, RoundWith("W"));
  bs->SetBlock(BlockAt(6, 8));
  auto fresh = Fresh();
  fresh->SetMaintenanceMode(true);
  EXPECT_TRUE(fresh->GetMaintenanceMode());
  const Snapshot before = Disk();

  struct Write {
    const char* name;
    std::function<errors::Error(DataStore&)> run;
  };
  const std::vector<Write> writes = {
      {"SetEvent", [](DataStore& s) { return s.SetEvent(Ev(1, 0)); }},
      {"SetBlock", [](DataStore& s) { return s.SetBlock(BlockAt(1, 2)); }},
      {"SetFrame", [](DataStore& s) { return s.SetFrame(testing::FrameOf(2, {1}, {{0, {1}}})); }},
      {"SetRound", [](DataStore& s) { return s.SetRound(2, RoundWith("X")); }},
      {"SetValidatorSet", [](DataStore& s) { return s.SetValidatorSet(0, SetOf({1, 2})); }},
      {"Reset", [](DataStore& s) { return s.Reset(testing::FrameOf(3, {1, 2}, {{0, {1, 2}}})); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    EXPECT_FALSE(w.run(*fresh));
    EXPECT_EQ(Disk(), before);
  }
  EXPECT_EQ(fresh->GetFrame(3).value->Round, 3);  // in memory all the same

  auto round = fresh->GetRound(8);
  EXPECT_EQ(round.err.Text(), "RoundCache, 8, Not Found");
  EXPECT_EQ(Hex(fresh->GetEvent(Hex(onDisk)).value), Hex(onDisk));  // the wide fallback stays
  EXPECT_EQ(fresh->LastRound(), -1);                                // memory's, reset above
  EXPECT_EQ(fresh->LastBlockHeight(), 0);                           // memory's, not the disk's 6
  fresh->SetUndeterminedEvent(onDisk->Event->Hash().Bytes());
  EXPECT_NE(Disk(), before);
  EXPECT_EQ(fresh->UndeterminedEvents().value.size(), 1u);
}

TEST_F(DataStoreTest, CountersFallBackToDisk) {
  EXPECT_EQ(ds->LastBlockHeight(), 0);
  EXPECT_EQ(ds->LastRound(), -1);
  bs->SetBlock(BlockAt(6, 8));
  bs->SetRound(8, RoundWith("W"));
  EXPECT_EQ(ds->LastBlockHeight(), 6);
  EXPECT_EQ(ds->LastRound(), 8);
  ds->SetMaintenanceMode(true);  // memory's own values: the disk's were not kept
  EXPECT_EQ(ds->LastBlockHeight(), 0);
  EXPECT_EQ(ds->LastRound(), -1);
  ds->SetMaintenanceMode(false);
  ASSERT_FALSE(ds->SetBlock(BlockAt(2, 3)));
  EXPECT_EQ(ds->LastBlockHeight(), 2);  // memory answers once it holds a block
}

TEST_F(DataStoreTest, FailedRepertoireStopsTheParticipantSteps) {
  auto set = SetOf({1, 2, 3});
  const std::string failing = set->Validators[1]->Address.String();
  const std::string skipped = set->Validators[2]->Address.String();
  bs->FailRepertoire(failing, errors::Error::New("disk full"));
  auto err = ds->SetValidatorSet(0, set);
  EXPECT_EQ(err.Text(), "disk full");
  const Snapshot all = Disk();
  EXPECT_EQ(all.count("val/" + set->Validators[0]->Address.String()), 1u);
  EXPECT_EQ(all.count("root/" + failing), 0u);
  EXPECT_EQ(all.count("val/" + skipped), 0u);
  EXPECT_EQ(all.count("root/" + skipped), 0u);
  EXPECT_EQ(ds->GetValidatorSet(0).value, set);  // memory kept it
}

TEST_F(DataStoreTest, ResetWritesTheFrameAndEveryRoot) {
  auto f = testing::FrameOf(6, {1}, {{0, {1, 2}}});
  ASSERT_FALSE(ds->Reset(f));
  const Snapshot all = Disk();
  EXPECT_EQ(all.count("f/6"), 1u);
  EXPECT_EQ(all.count("root/" + Addr(1)), 1u);
  EXPECT_EQ(all.count("root/" + Addr(2)), 1u);  // the empty root registration added
  EXPECT_EQ(Fresh()->GetRoot(Addr(1)).value->Events.size(), 1u);
}

// After a reset to a later frame, an event below its creator's window is
// still read from disk, and a new first descendant reaches it: the record
// takes the entry, in memory and on disk, and the window stays as it was
// (placing the old index in it would refuse the creator's next event).
TEST_F(DataStoreTest, AnEventBelowItsCreatorsWindowTakesAFirstDescendantInItsRecordAlone) {
  ASSERT_FALSE(ds->SetValidatorSet(0, SetOf({1, 2})));
  std::vector<types::WapperEventPtr> old;
  for (int64_t i = 0; i < 4; ++i) {
    old.push_back(Ev(1, i));
    ASSERT_FALSE(ds->SetEvent(old.back()));
  }
  ASSERT_FALSE(ds->Reset(testing::FrameOf(9, {2}, {{0, {1, 2}}})));
  auto five = Ev(1, 5);
  ASSERT_FALSE(ds->SetEvent(five));  // the creator's window starts at 5

  auto read = ds->GetEvent(Hex(old[2]));
  ASSERT_FALSE(read.err);
  ASSERT_NE(read.value, old[2]);  // a record read back from disk
  const types::EventCoordinates by2{Hex(Ev(2, 7)), 7};
  read.value->FirstDescendants[Addr(2)] = by2;
  ASSERT_FALSE(ds->SetFirstDescendant(read.value, Addr(2)));

  EXPECT_EQ(ds->GetEvent(Hex(old[2])).value, read.value);  // memory holds it now
  auto onDisk = Fresh()->GetEvent(Hex(old[2]));
  ASSERT_FALSE(onDisk.err);
  ASSERT_EQ(onDisk.value->FirstDescendants.count(Addr(2)), 1u);
  EXPECT_EQ(onDisk.value->FirstDescendants.at(Addr(2)).Index, 7);
  EXPECT_EQ(ds->LastEventFrom(Addr(1)).value, Hex(five));
  EXPECT_EQ(ds->ParticipantEvents(Addr(1), 4).value, (Hashes{Hex(five)}));
  EXPECT_FALSE(ds->SetEvent(Ev(1, 6)));  // the window goes on from 5
  // A genuinely new event below the window is still refused.
  EXPECT_TRUE(IsStore(ds->SetEvent(Ev(1, 1, 3)), StoreErrType::TooLate));
}

// Rounds an earlier run left on disk above the round a restarted graph
// starts from are not read back (the graph decides them again); the ones at
// or below it are, and so is a round this store wrote itself.
TEST_F(DataStoreTest, RoundsOfAnEarlierRunAboveTheRestartAreNotReadBack) {
  struct Case {
    const char* name;
    bool reset;     // restart from a frame of round 5, else ForgetRoundsAbove(5)
    int64_t round;  // read after the restart
    bool fromDisk;  // found
  };
  const std::vector<Case> cases = {
      {"reset, below", true, 4, true},   {"reset, at its round", true, 5, true}, {"reset, above", true, 6, false},
      {"forget, below", false, 3, true}, {"forget, above", false, 8, false},
  };
  ASSERT_FALSE(ds->SetValidatorSet(0, SetOf({1, 2})));
  for (int64_t r = 3; r <= 8; ++r) ASSERT_FALSE(ds->SetRound(r, RoundWith("W" + std::to_string(r))));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reopen(10);
    if (c.reset) {
      ASSERT_FALSE(ds->Reset(testing::FrameOf(5, {1}, {{0, {1, 2}}})));
    } else {
      ds->ForgetRoundsAbove(5);
    }
    auto got = ds->GetRound(c.round);
    EXPECT_EQ(!got.err, c.fromDisk) << got.err.Text();
    if (!c.fromDisk) {
      EXPECT_TRUE(IsStore(got.err, StoreErrType::NotFound)) << got.err.Text();
    }
    EXPECT_LE(ds->LastRound(), c.fromDisk ? 8 : 5);
  }
  // Written again in this run, a round above is read back once evicted.
  ds->ForgetRoundsAbove(5);
  ASSERT_FALSE(ds->SetRound(7, RoundWith("new")));
  for (int64_t r = 20; r < 40; ++r) ASSERT_FALSE(ds->SetRound(r, RoundWith("fill")));  // evicts 7 from memory
  auto again = ds->GetRound(7);
  ASSERT_FALSE(again.err) << again.err.Text();
  EXPECT_EQ(again.value->Witnesses(), (Hashes{"new"}));
}

TEST_F(DataStoreTest, RestartFindsTheLastBlockItsFrameAndTheUndeterminedList) {
  ASSERT_FALSE(ds->SetValidatorSet(0, SetOf({1, 2})));
  auto decided = Ev(1, 0, 6);
  auto pending = std::vector<types::WapperEventPtr>{Ev(2, 0), Ev(1, 1)};
  for (const auto& e : {decided, pending[0], pending[1]}) {
    ASSERT_FALSE(ds->SetEvent(e));
    ds->SetUndeterminedEvent(e->Event->Hash().Bytes());
  }
  auto f = testing::FrameOf(6, {1}, {{0, {1, 2}}});  // its root holds `decided`
  f->Events.push_back(f->Roots[Addr(1)]->Events[0]);
  ASSERT_FALSE(ds->SetFrame(f));
  ASSERT_FALSE(ds->SetBlock(BlockAt(3, 6)));
  ASSERT_FALSE(ds->SetRound(7, RoundWith("W")));

  Reopen(10);
  EXPECT_EQ(ds->LastBlockHeight(), 3);
  EXPECT_EQ(ds->LastRound(), 7);
  auto block = ds->GetBlock(3);
  ASSERT_FALSE(block.err);
  auto frame = ds->GetFrame(block.value->RoundReceived());
  ASSERT_FALSE(frame.err);
  EXPECT_EQ(frame.value->Hash(), f->Hash());
  auto undetermined = ds->UndeterminedEvents();
  ASSERT_FALSE(undetermined.err);
  Hashes got;
  for (const auto& e : undetermined.value) got.push_back(Hex(e));
  EXPECT_EQ(got, (Hashes{Hex(pending[0]), Hex(pending[1])}));  // the frame's event left the list
  ds->RemoveUndeterminedEvents({undetermined.value[0]});
  EXPECT_EQ(ds->UndeterminedEvents().value.size(), 1u);
}

// A frame takes every entry of the events it decides off the list (one
// listed twice too), whatever their places, and leaves the rest in order;
// a decided event never listed changes nothing.
TEST_F(DataStoreTest, FrameTakesItsEventsOffTheUndeterminedListWhereverTheyStand) {
  ASSERT_FALSE(ds->SetValidatorSet(0, SetOf({1, 2, 3})));
  std::vector<types::WapperEventPtr> listed;
  for (int i = 0; i < 6; ++i) listed.push_back(Ev(1 + i % 3, i / 3));
  auto unlisted = Ev(1, 2);
  for (const auto& e : listed) {
    ASSERT_FALSE(ds->SetEvent(e));
    ds->SetUndeterminedEvent(e->Event->Hash().Bytes());
  }
  ds->SetUndeterminedEvent(listed[4]->Event->Hash().Bytes());  // listed twice
  ds->SetUndeterminedEvent(listed[5]->Event->Hash().Bytes());
  auto f = testing::FrameOf(6, {1}, {{0, {1, 2, 3}}});
  f->Events.clear();
  for (const auto& e : {listed[0], listed[4], listed[3], unlisted}) {
    f->Events.push_back(std::make_shared<types::FrameEvent>(types::FrameEvent{e->Event, 1, 1, false}));
  }
  ASSERT_FALSE(ds->SetFrame(f));
  ds->Flush();
  auto left = bs->UndeterminedEvents();
  ASSERT_FALSE(left.err);
  Hashes got;
  for (const auto& e : left.value) got.push_back(Hex(e));
  EXPECT_EQ(got, (Hashes{Hex(listed[1]), Hex(listed[2]), Hex(listed[5]), Hex(listed[5])}));
}

// An evicted newest event is read back from disk, a new record each time.
// 10 seeds of 300 steps on LevelDB: under two seconds in a debug build.
TEST(DataStoreLastIndex, ReadsAsTheWindowAndGetEventDo) {
  struct Node {
    cv_db::testing_support::TempDir dir;
    std::shared_ptr<cv_db::LvlDB> db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
    std::shared_ptr<DataStore> ds =
        errors::Must(NewDataStore(5, std::make_shared<FakeBlockStore>(db), false, log::Logger()));
  };
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    Node fast, plain;
    fast.ds->SetWriteThrough(true);
    plain.ds->SetWriteThrough(true);
    testing::LastIndexAgainstThePlainReading(*fast.ds, *plain.ds, seed, 300);
    if (HasFailure()) return;
  }
}

// Evicted events are read back from disk, a new record each time, by
// either reading. 10 seeds of 300 steps on LevelDB.
TEST(DataStorePlaces, ReadsAtPlacesAsGetEventReads) {
  struct Node {
    cv_db::testing_support::TempDir dir;
    std::shared_ptr<cv_db::LvlDB> db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
    std::shared_ptr<DataStore> ds =
        errors::Must(NewDataStore(4, std::make_shared<FakeBlockStore>(db), false, log::Logger()));
  };
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    Node fast, plain;
    fast.ds->SetWriteThrough(true);
    plain.ds->SetWriteThrough(true);
    testing::PlacesAgainstThePlainReading(*fast.ds, *plain.ds, seed, 300);
    if (HasFailure()) return;
  }
}

// The fake store's remembered records change no byte it writes either
// (the benchmarks' figures rest on it).
TEST(FakeBlockStoreWrites, RememberedRecordsWriteAsTheDiskAskedEveryTime) {
  testing::CheckRememberedWritesOnSeededSteps([](state_db::cv_db::DBPtr db, size_t keep) {
    return std::make_shared<FakeBlockStore>(std::move(db), keep);
  });
}

TEST(DataStoreErrors, MapError) {
  const auto miss = mapError(common::ErrKeyNotFound(), "GetBlock", "block index 4");
  EXPECT_TRUE(IsStore(miss, StoreErrType::NotFound));
  EXPECT_EQ(miss.Text(), "GetBlock, block index 4, Not Found");
  // Recognised by its text alone.
  EXPECT_TRUE(IsStore(mapError(errors::Error::New("Key not found"), "GetRoot", "A"), StoreErrType::NotFound));
  const auto other = errors::Error::New("disk on fire");
  EXPECT_TRUE(mapError(other, "GetRoot", "A").SameAs(other));
  EXPECT_FALSE(mapError(errors::Error(), "GetRoot", "A"));
  EXPECT_FALSE(isDBKeyNotFound(errors::Error()));
  EXPECT_FALSE(isDBKeyNotFound(other));
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::store
