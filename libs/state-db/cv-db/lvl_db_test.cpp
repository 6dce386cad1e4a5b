/*
 * Runs LvlDB on real LevelDB stores in temporary directories, covering what the wrapper adds to
 * the library: iterator bounds and lifetime, batches, statistics, open options and the passing on
 * of errors. Stores are mostly opened with NewLvlDB and errors::Must, so a failed open ends the
 * test at once. Two cases go further: one has another process hold the store's lock, the other
 * damages table files between two opens.
 */
#include "libs/state-db/cv-db/lvl_db.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/options.h>

#include "libs/state-db/cv-db/registry.h"
#include "libs/state-db/cv-db/test_support.h"

namespace zyx::state_db::cv_db {
namespace {

using ::testing::HasSubstr;
using testing_support::TempDir;

TEST(LvlDBTest, IteratorSeesTheStoreAsWhenMade) {
  TempDir dir;
  auto db = errors::Must(NewLvlDB("t", dir.path()));
  ASSERT_FALSE(db->Set("a", "1"));
  ASSERT_FALSE(db->Set("b", "2"));
  auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
  // Both changes come after the iterator was made, so the walk must still give a=1 and b=2.
  ASSERT_FALSE(db->Delete("b"));
  ASSERT_FALSE(db->Set("a", "changed"));
  std::vector<std::pair<std::string, Bytes>> seen;
  for (; it->Valid(); it->Next()) seen.emplace_back(it->Key().str(), it->Value());
  EXPECT_EQ(
      seen, (std::vector<std::pair<std::string, Bytes>>{{"a", Bytes::FromString("1")}, {"b", Bytes::FromString("2")}}));
}

// The iterator seeks to the first key at or after end, then steps back if it found one. For "d" it
// lands on d and steps to b; for "e" it lands on f and steps to d; for "g" it finds nothing and
// takes the last key, f; for "a" it lands on b, and stepping back leaves it invalid.
TEST(LvlDBTest, ReverseStartsBelowEnd) {
  TempDir dir;
  auto db = errors::Must(NewLvlDB("t", dir.path()));
  for (const char* k : {"b", "d", "f"}) ASSERT_FALSE(db->Set(k, "x"));
  struct Case {
    Bytes end;
    std::string first;
  } cases[] = {
      {Bytes::FromString("d"), "b"},  // on a key: step back
      {Bytes::FromString("e"), "d"},  // between keys
      {Bytes::FromString("g"), "f"},  // past every key
      {Bytes::FromString("a"), ""},   // before every key
  };
  for (const auto& c : cases) {
    auto it = std::move(db->ReverseIterator(std::nullopt, c.end).value);
    EXPECT_EQ(it->Valid() ? std::string(it->Key().str()) : "", c.first) << c.end;
  }
}

TEST(LvlDBTest, ClosedBatchStillWrites) {
  TempDir dir;
  auto db = errors::Must(NewLvlDB("t", dir.path()));
  BatchPtr b = db->NewBatch();
  b->Set("k", "v");
  b->Close();  // releases nothing the store needs
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(db->Get("k").value, Bytes::FromString("v"));
}

// LevelDB is asked for each name literally, "{n}" included. Names it doesn't know are left out of
// the map, not stored with an empty value.
TEST(LvlDBTest, StatsHoldOnlyAnsweredNames) {
  TempDir dir;
  auto db = errors::Must(NewLvlDB("t", dir.path()));
  const Stats stats = db->Stats();
  EXPECT_EQ(stats.count("leveldb.stats"), 1u);
  EXPECT_EQ(stats.count("leveldb.sstables"), 1u);
  EXPECT_EQ(stats.count("leveldb.num-files-at-level{n}"), 0u);
  EXPECT_EQ(stats.count("leveldb.blockpool"), 0u);
}

TEST(LvlDBTest, PrintWritesStatsThenPairs) {
  TempDir dir;
  auto db = errors::Must(NewLvlDB("t", dir.path()));
  ASSERT_FALSE(db->Set(Bytes{0x0A, 0xFF}, Bytes{0x00, 0x01}));
  // An absent value is written as an empty one, which prints as [].
  ASSERT_FALSE(db->Set(Bytes{0x61}, std::nullopt));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(db->Print());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("Compactions"));
  // Pairs come in key order, so 0A FF precedes 61, and they close the output after the statistics.
  EXPECT_THAT(out, ::testing::EndsWith("\n[0AFF]:\t[0001]\n[61]:\t[]\n"));
}

TEST(LvlDBTest, OpenOptions) {
  TempDir dir;
  leveldb::Options must_exist;  // the library's own default: no creation
  auto missing = NewLvlDBWithOpts("kvstore", dir.path(), &must_exist);
  EXPECT_TRUE(missing.err);
  EXPECT_THAT(missing.err.Text(), HasSubstr("does not exist"));
  // Checks the CURRENT file and not the directory, because LevelDB may create the directory before
  // it finds that the store is missing.
  EXPECT_FALSE(std::filesystem::exists(dir.Join("kvstore.db/CURRENT")));
  auto created = NewLvlDBWithOpts("kvstore", dir.path(), nullptr);
  ASSERT_FALSE(created.err);
  EXPECT_TRUE(std::filesystem::exists(dir.Join("kvstore.db/CURRENT")));
}

// An iterator left open across Close and further writes keeps the store
// alive; ASan would report the use after free otherwise.
TEST(LvlDBTest, OpenIteratorOutlivesClose) {
  TempDir dir;
  auto db = errors::Must(NewLvlDB("t", dir.path()));
  ASSERT_FALSE(db->Set("a", "1"));
  auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
  ASSERT_FALSE(db->Set("b", "2"));
  EXPECT_FALSE(db->Close());
  EXPECT_TRUE(db->Get("a").err);  // closed
  // With the database object gone too, the iterator's own shared handle is the last thing keeping
  // the store open.
  db.reset();
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Value(), Bytes::FromString("1"));
  it->Next();
  EXPECT_FALSE(it->Valid());
}

TEST(LvlDBTest, LockHeldByAnotherProcess) {
  TempDir dir;
  int fd = -1;
  // The holder is a separate process, so the open below runs into LevelDB's file lock on the
  // directory.
  const pid_t child = testing_support::SpawnChild("lvldb-lock", dir.path(), &fd);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(testing_support::AwaitChild(fd)) << "child did not open the store";

  auto direct = NewLvlDB("held", dir.path());
  ASSERT_TRUE(direct.err);
  EXPECT_THAT(direct.err.Text(), HasSubstr("lock"));

  RegisterBackends();
  try {
    NewDB("held", kLvlDBBackend, dir.path());
    ADD_FAILURE() << "no Panic";
  } catch (const errors::Panic& p) {
    // NewDB has no error result here: it throws, with its own prefix before the text the direct
    // open gave.
    EXPECT_EQ(p.Message(), "Error initializing DB: " + direct.err.Text());
  }
  testing_support::KillChild(child);
  ::close(fd);
  // Once the holder is gone the store opens.
  EXPECT_FALSE(NewLvlDB("held", dir.path()).err);
}

}  // namespace
}  // namespace zyx::state_db::cv_db

namespace zyx::state_db::cv_db {
namespace {

// A damaged table file: the store iterator's error is raised by Valid (and
// by Key, Value and Next) and given by Error.
TEST(LvlDBTest, StoreIteratorErrorIsFatal) {
  TempDir dir;
  {
    // The inner scope closes the store before its files are altered.
    auto db = errors::Must(NewLvlDB("t", dir.path()));
    for (int i = 0; i < 2000; ++i) ASSERT_FALSE(db->Set("key" + std::to_string(i), std::string(100, 'v')));
    // Moves the entries out of the memory table and log into table files; otherwise there might be
    // no .ldb file to damage.
    db->DB()->CompactRange(nullptr, nullptr);
  }
  int damaged = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Join("t.db"))) {
    if (e.path().extension() != ".ldb") continue;
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites bytes 100 to 4099. The store must still open afterwards, so the damage shows only
    // once the walk reads entries.
    f.seekp(100);
    const std::string junk(4000, '\xEE');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ++damaged;
  }
  // Without a damaged file the rest would prove nothing.
  ASSERT_GT(damaged, 0);
  auto db = errors::Must(NewLvlDBWithOpts("t", dir.path(), nullptr));
  auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
  std::string text;
  try {
    while (it->Valid()) it->Next();
  } catch (const errors::Panic& p) {
    text = p.Message();
  }
  EXPECT_THAT(text, HasSubstr("Corruption"));
  // The status stays with the store's iterator after the throw, so Error gives the same text as
  // the Panic.
  EXPECT_EQ(it->Error().Text(), text);
}

}  // namespace
}  // namespace zyx::state_db::cv_db
