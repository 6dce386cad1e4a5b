#include "core/consensus/vestragraph/consensus/store/level_db.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/test_support.h"

namespace zyx::vestragraph::consensus::store {
namespace {

namespace cv_db = state_db::cv_db;
namespace fs = std::filesystem;

// Values that compress to almost nothing, so that a table written
// compressed is plainly smaller than what it holds.
std::string Value(int set, int i) { return std::string(2000, static_cast<char>('a' + set)) + std::to_string(i); }
std::string Key(int set, int i) { return "k/" + std::to_string(set) + "/" + std::to_string(i); }

void Write(cv_db::DB& db, int set, int n) {
  for (int i = 0; i < n; i += 100) {
    auto batch = db.NewBatch();
    for (int j = i; j < i + 100 && j < n; ++j) {
      const std::string k = Key(set, j), v = Value(set, j);
      batch->Set(cv_db::ByteView(k), cv_db::ByteView(v));
    }
    ASSERT_FALSE(batch->Write());
  }
}

void ExpectAll(cv_db::DB& db, int set, int n) {
  for (int i = 0; i < n; ++i) {
    auto got = db.Get(cv_db::ByteView(Key(set, i)));
    ASSERT_FALSE(got.err);
    ASSERT_EQ(got.value.str(), Value(set, i)) << "set " << set << " key " << i;
  }
}

// The tables' files and their sizes.
std::map<std::string, uintmax_t> Tables(const fs::path& dir) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".ldb") out[e.path().filename().string()] = e.file_size();
  }
  return out;
}

// A node's block store written before these settings (LevelDB's defaults)
// reads the same with them, and what they wrote reads the same with the
// defaults again: neither way loses or changes a value.
TEST(ConsensusLevelDB, ReadsWhatTheDefaultsWroteAndTheyReadWhatItWrote) {
  cv_db::testing_support::TempDir dir;
  const fs::path files = fs::path(dir.path()) / "blockstore.db";
  constexpr int kOld = 3000, kNew = 5000;  // about 6 and 10 MB of values
  {
    auto db = cv_db::NewLvlDB("blockstore", dir.path());
    ASSERT_FALSE(db.err);
    Write(*db.value, 0, kOld);
    ASSERT_FALSE(db.value->Close());
  }
  {
    // A full write buffer goes to a table in LevelDB's background thread,
    // which a close does not wait for if it has not started (a loaded
    // machine): the buffer then stays in the log. An open replays the log
    // into tables before it returns, so the defaults' tables are there.
    auto db = cv_db::NewLvlDB("blockstore", dir.path());
    ASSERT_FALSE(db.err);
    ASSERT_FALSE(db.value->Close());
  }
  // At least one 4 MB write buffer went to a table, compressed.
  const auto old = Tables(files);
  ASSERT_FALSE(old.empty());
  uintmax_t oldBytes = 0;
  for (const auto& [name, size] : old) oldBytes += size;
  EXPECT_LT(oldBytes, uintmax_t{1} << 20);
  {
    auto db = OpenConsensusLevelDB("blockstore", dir.path());
    ASSERT_FALSE(db.err);
    // 10 MB of writes stay in the write buffer: no table is written.
    const auto opened = Tables(files);
    Write(*db.value, 1, kNew);
    EXPECT_EQ(Tables(files), opened);
    ExpectAll(*db.value, 0, kOld);
    ExpectAll(*db.value, 1, kNew);
    ASSERT_FALSE(db.value->Close());
  }
  {
    auto db = cv_db::NewLvlDB("blockstore", dir.path());
    ASSERT_FALSE(db.err);
    ExpectAll(*db.value, 0, kOld);
    ExpectAll(*db.value, 1, kNew);
    Write(*db.value, 2, kOld);
    ASSERT_FALSE(db.value->Close());
  }
  auto db = OpenConsensusLevelDB("blockstore", dir.path());
  ASSERT_FALSE(db.err);
  ExpectAll(*db.value, 0, kOld);
  ExpectAll(*db.value, 1, kNew);
  ExpectAll(*db.value, 2, kOld);
}

TEST(ConsensusLevelDB, AnOpenFailureIsReturned) {
  cv_db::testing_support::TempDir dir;
  auto held = OpenConsensusLevelDB("blockstore", dir.path());
  ASSERT_FALSE(held.err);
  // LevelDB's lock: a second open of the same database fails.
  auto second = OpenConsensusLevelDB("blockstore", dir.path());
  EXPECT_TRUE(second.err);
  auto missing = OpenConsensusLevelDB("blockstore", dir.path() + "/no/such/dir");
  EXPECT_TRUE(missing.err);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::store
