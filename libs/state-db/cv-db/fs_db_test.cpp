/*
 * Runs FSDB on real temporary directories and checks both what its interface answers and what it
 * leaves on disk. A typical case opens the database through NewFSDB, writes or plants files, then
 * compares the directory with the expected names, contents or modes. Errors are compared by text,
 * since each one names the file or directory it concerns. The last case needs a second process to
 * be killed in mid-write, and it opens the directory with the plain constructor first, so that
 * leftovers are still there to be listed.
 */
#include "libs/state-db/cv-db/fs_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/state-db/cv-db/test_support.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::state_db::cv_db {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing_support::TempDir;

// Gives every entry of the directory, temporaries and subdirectories included. The set makes
// comparisons independent of the order in which the file system lists them.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// The mask drops the file type bits of st_mode, so the result compares directly with a value such
// as 0600.
mode_t Mode(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FSDBTest, FileNamesOfKeys) {
  TempDir dir;
  auto db = NewFSDB(dir.Join("d.db"));
  struct Case {
    Bytes key;
    std::string file;
  } cases[] = {
      {Bytes::FromString("abc"), "k_abc"},
      {Bytes::FromString("a/b"), "k_a%2Fb"},
      {Bytes{0x00, 0xFF}, "k_%00%FF"},
      {Bytes::Empty(), "k_"},
      {Bytes::FromString("x y"), "k_x%20y"},
      {Bytes::FromString("-_.~$&+:=@"), "k_-_.~$&+:=@"},
      {Bytes::FromString(";,?%"), "k_%3B%2C%3F%25"},
      {Bytes{0x7F, 0x80, 0x0A}, "k_%7F%80%0A"},
  };
  // Each key goes through four checks: escaping, unescaping, a Set, and the file which that Set
  // must have made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(EscapeKeyFile(c.key), c.file);
    EXPECT_EQ(UnescapeKeyFile(c.file).value, c.key);
    ASSERT_FALSE(db->Set(c.key, "v"));
    EXPECT_TRUE(fs::is_regular_file(dir.Join("d.db/" + c.file)));
  }
  // Listed back as the same keys, and nothing but the key files is there.
  auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
  std::set<std::string> listed;
  // Keys are escaped again so that they compare with the raw directory names. Equality also shows
  // that no temporary stayed behind after the Sets.
  for (; it->Valid(); it->Next()) listed.insert(EscapeKeyFile(it->Key()));
  EXPECT_EQ(listed, Names(dir.Join("d.db")));
  // A set swallows duplicates, so two keys sharing one file would make it smaller than the table.
  EXPECT_EQ(listed.size(), std::size(cases));
  // Lower-case escapes read too.
  EXPECT_EQ(UnescapeKeyFile("k_a%2fb").value, Bytes::FromString("a/b"));
}

TEST(FSDBTest, ValueIsTheWholeFile) {
  TempDir dir;
  auto db = NewFSDB(dir.path());
  ASSERT_FALSE(db->Set("abc", "12345"));
  // The second value is shorter on purpose: writing over the old file without truncating it would
  // leave "92345".
  ASSERT_FALSE(db->Set("abc", "9"));
  EXPECT_EQ(db->Get("abc").value, Bytes::FromString("9"));
  EXPECT_EQ(ReadFile(dir.Join("k_abc")), "9");
  // An absent value is stored as an empty file, so the key still has a file of its own.
  ASSERT_FALSE(db->Set("e", std::nullopt));
  EXPECT_EQ(fs::file_size(dir.Join("k_e")), 0u);
}

TEST(FSDBTest, Modes) {
  // The umask is fixed so that the modes don't depend on the environment. 022 takes nothing from
  // 0700 or 0600, while a directory made with 0777 would show up as 0755.
  const mode_t old = ::umask(022);
  TempDir dir;
  auto db = NewFSDB(dir.Join("p/q/d.db"));
  ASSERT_FALSE(db->Set("k", "v"));
  EXPECT_EQ(Mode(dir.Join("p")), 0700u);
  EXPECT_EQ(Mode(dir.Join("p/q/d.db")), 0700u);
  EXPECT_EQ(Mode(dir.Join("p/q/d.db/k_k")), 0600u);
  ::umask(old);
}

// Covers two kinds of bad name. One without the "k_" prefix is reported as the hex of the whole
// name, so "k" gives 6b; one with the prefix but a broken escape is reported with the directory
// and the name.
TEST(FSDBTest, StrayFilesFailIteratorsNotPointOps) {
  struct Case {
    std::string stray;
    std::function<std::string(const std::string& dir)> want;
  } cases[] = {
      {"notes.txt", [](const std::string&) { return "Invalid esc key: 6e6f7465732e747874"; }},
      {"k", [](const std::string&) { return "Invalid esc key: 6b"; }},
      {"k_%zz",
       [](const std::string& d) { return "Listing keys in " + d + ": failed to unescape k_%zz while listing"; }},
      {"k_%4", [](const std::string& d) { return "Listing keys in " + d + ": failed to unescape k_%4 while listing"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stray);
    TempDir dir;
    auto db = NewFSDB(dir.path());
    ASSERT_FALSE(db->Set("a", "1"));
    Touch(dir.Join(c.stray));
    auto fwd = db->Iterator(std::nullopt, std::nullopt);
    EXPECT_EQ(fwd.err.Text(), c.want(dir.path()));
    EXPECT_EQ(fwd.value, nullptr);
    // The stray name fails a bounded range as well, so narrowing start and end is no way round it.
    EXPECT_EQ(db->ReverseIterator("a", "b").err.Text(), c.want(dir.path()));
    EXPECT_EQ(IteratePrefix(*db, "a").err.Text(), c.want(dir.path()));
    // Point operations work on the file of their own key and need no listing, so they go on
    // working beside the stray file.
    EXPECT_EQ(db->Get("a").value, Bytes::FromString("1"));
    ASSERT_FALSE(db->Set("b", "2"));
    ASSERT_FALSE(db->Delete("a"));
    EXPECT_FALSE(*db->Has("a"));
  }
}

TEST(FSDBTest, ListingAMissingDirectoryIsAnError) {
  TempDir dir;
  auto db = NewFSDB(dir.Join("d"));
  // NewFSDB has just made this directory, so it has to be removed afterwards to get an open
  // database without one.
  fs::remove(dir.Join("d"));
  auto it = db->Iterator(std::nullopt, std::nullopt);
  EXPECT_THAT(it.err.Text(), StartsWith("Listing keys in " + dir.Join("d") + ": open "));
  // A point read of a missing file is still just absent.
  EXPECT_TRUE(db->Get("k").value.IsAbsent());
  EXPECT_FALSE(db->Get("k").err);
  // The message carries the file name and then its bytes in upper-case hex: k_k is 6B 5F 6B.
  EXPECT_TRUE(db->Set("k", "v").Text().starts_with("setting key k_k (0x6B5F6B): "));
}

TEST(FSDBTest, ReadFailureIsWrapped) {
  TempDir dir;
  auto db = NewFSDB(dir.path());
  // A directory where the key's file should be cannot be read as one.
  fs::create_directory(dir.Join("k_ab"));
  auto got = db->Get("ab");
  EXPECT_TRUE(got.value.IsAbsent());
  EXPECT_THAT(got.err.Text(), StartsWith("getting key k_ab (0x6B5F6162): "));
  // Delete has to report the directory as an error too, not remove it or treat the key as absent.
  EXPECT_THAT(db->Delete("ab").Text(), StartsWith("removing key k_ab (0x6B5F6162): "));
}

// Print can return its error, but the return types of NewBatch and Stats have no room for one, so
// those two throw.
TEST(FSDBTest, UnavailableOperations) {
  TempDir dir;
  auto db = NewFSDB(dir.path());
  EXPECT_EQ(db->Print().Text(), "fsdb.Print not yet implemented");
  try {
    db->NewBatch();
    ADD_FAILURE() << "no Panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "FSDB.NewBatch not yet implemented");
  }
  try {
    db->Stats();
    ADD_FAILURE() << "no Panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "FSDB.Stats not yet implemented");
  }
}

TEST(FSDBTest, DirectoryThatCannotBeMade) {
  TempDir dir;
  Touch(dir.Join("file"));
  // The regular file stands once as the directory itself and once as a parent of it; both must
  // fail with the same cause.
  for (const std::string& target : {dir.Join("file"), dir.Join("file/sub")}) {
    try {
      NewFSDB(target);
      ADD_FAILURE() << "no Panic for " << target;
    } catch (const errors::Panic& p) {
      EXPECT_THAT(p.Message(), StartsWith("Creating FSDB dir " + target + ": "));
      EXPECT_THAT(p.Message(), ::testing::HasSubstr("not a directory"));
    }
  }
}

TEST(FSDBTest, TemporariesNeverListedAndClearedOnOpen) {
  TempDir dir;
  auto db = NewFSDB(dir.path());
  ASSERT_FALSE(db->Set("a", "1"));
  // Without the exception for temporaries this name, which lacks "k_", would make the listing
  // below fail as a stray file does.
  Touch(dir.Join("write-file-atomic-12345"));
  auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Key(), Bytes::FromString("a"));
  it->Next();
  EXPECT_FALSE(it->Valid());
  // Opening the same directory again is what triggers the clean-up; the result itself isn't
  // needed.
  NewFSDB(dir.path());
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"k_a"}));
}

bool HasTemporary(const std::string& dir) {
  for (const auto& n : Names(dir)) {
    if (n.starts_with("write-file-atomic-")) return true;
  }
  return false;
}

// A writer killed with SIGKILL in the middle of Set leaves the old or the
// new value whole, and the database stays listable. The kill is sent once
// the write's temporary file shows up, so it lands inside the write.
TEST(FSDBTest, KilledWriterLeavesAWholeValue) {
  bool saw_interrupted_write = false;
  // A kill may come after the rename, which proves little, so up to five rounds are tried until
  // one leaves a temporary behind.
  for (int round = 0; round < 5 && !saw_interrupted_write; ++round) {
    TempDir dir;
    int fd = -1;
    const pid_t child = testing_support::SpawnChild("fsdb-set-loop", dir.path(), &fd);
    ASSERT_GT(child, 0);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(testing_support::AwaitChild(fd));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls without sleeping because a temporary exists only briefly. The deadline ends the round
    // if none is ever seen.
    while (!HasTemporary(dir.path()) && std::chrono::steady_clock::now() < deadline) {
    }
    testing_support::KillChild(child);
    ::close(fd);

    // Read after the kill and before NewFSDB below clears the directory: a temporary still present
    // means that its rename never happened.
    saw_interrupted_write = HasTemporary(dir.path());
    FSDB db(dir.path());  // without the clean-up of NewFSDB
    const Bytes got = db.Get("key").value;
    // Either value is right, depending on whether the rename was reached; a truncated or mixed one
    // matches neither.
    EXPECT_TRUE(got == Bytes::FromString(testing_support::LoopValue(0)) ||
                got == Bytes::FromString(testing_support::LoopValue(1)))
        << "size " << got.size();
    auto it = db.Iterator(std::nullopt, std::nullopt);
    ASSERT_FALSE(it.err);
    ASSERT_TRUE(it.value->Valid());
    EXPECT_EQ(it.value->Key(), Bytes::FromString("key"));
    it.value->Next();
    EXPECT_FALSE(it.value->Valid());
    NewFSDB(dir.path());
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"k_key"}));
  }
  // Keeps the test from passing when every kill missed the write.
  EXPECT_TRUE(saw_interrupted_write) << "no kill landed inside a write";
}

}  // namespace
}  // namespace zyx::state_db::cv_db
