/*
 * Exercises atomic file replacement against the real file system, then checks the temporary-name
 * generator on its own. Each file test works in a fresh directory made by the fixture and judges a
 * write from outside: by content, mode, inode number, names left behind and open descriptors. The
 * replacer tests follow how its target and spare change places, and what happens when a swap is
 * not possible. The generator's state is process-wide, so tests that need a certain sequence set
 * that state first.
 */
#include "libs/tempfile/tempfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zyx::tempfile {
namespace {

namespace fs = std::filesystem;

// Fixes the creation mask at 022, so that the modes compared below do not depend on the shell that
// starts the tests: 0600, 0640 and 0644 pass through it unchanged.
class WriteFileAtomicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zyx-atomic-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable buffer.
    dir_ = ::mkdtemp(tmpl.data());
    old_mask_ = ::umask(022);
  }
  // The mask belongs to the whole process, so it is put back for the tests that follow.
  void TearDown() override {
    ::umask(old_mask_);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Counts names that begin with the prefix. A replacer's spare is not counted, as its name begins
  // with the target's.
  int TempNamesLeft() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(kAtomicWriteFilePrefix, 0) == 0) ++n;
    return n;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static ino_t InodeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 07777;
  }

  std::string dir_;
  mode_t old_mask_ = 0;
};

// The constants are spelled out instead of taken from the header, so changing them there fails the
// tests. Unsigned overflow wraps modulo 2^64, as in the generator.
uint64_t Lcg(uint64_t r) { return r * 6364136223846793005ULL + 1442695040888963407ULL; }

std::string SuffixOf(uint64_t r) {
  std::string s = std::to_string(static_cast<int64_t>(r));
  if (s[0] == '-') s[0] = '0';
  return s;
}

TEST_F(WriteFileAtomicTest, CreatesAndReplaces) {
  const std::string f = Path("state.json");
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means the write succeeded.
  ASSERT_FALSE(WriteFileAtomic(f, "first", 0600));
  EXPECT_EQ(Slurp(f), "first");
  EXPECT_EQ(ModeOf(f), 0600u);
  ASSERT_FALSE(WriteFileAtomic(f, "second, longer", 0640));
  EXPECT_EQ(Slurp(f), "second, longer");
  EXPECT_EQ(ModeOf(f), 0640u) << "the new file carries the permission given";
  ASSERT_FALSE(WriteFileAtomic(f, "", 0600));
  EXPECT_EQ(Slurp(f), "");
  EXPECT_EQ(TempNamesLeft(), 0);
}

TEST_F(WriteFileAtomicTest, FailuresLeaveNoTemporaryFile) {
  // The target is a non-empty directory: the rename fails after the write.
  ASSERT_TRUE(fs::create_directories(Path("target/inner")));
  // A regular file cannot be renamed over a directory. By then the temporary file is complete, and
  // its removal rests on the TempFile destructor.
  auto err = WriteFileAtomic(Path("target"), "x", 0600);
  EXPECT_TRUE(err);
  EXPECT_NE(err.Text().find("rename " + dir_ + "/write-file-atomic-"), std::string::npos) << err.Text();
  EXPECT_EQ(TempNamesLeft(), 0);

  // ENOENT is not a name collision, so the first failed open is returned without another attempt.
  err = WriteFileAtomic(Path("missing/f"), "x", 0600);
  EXPECT_EQ(err.Text().rfind("open " + dir_ + "/missing/write-file-atomic-", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find(": no such file or directory"), std::string::npos);
  EXPECT_EQ(TempNamesLeft(), 0);
}

// The count includes the descriptor the iteration itself holds, so a result means something only
// when compared with another one.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(WriteFileAtomicTest, AReplacerWritesAsWriteFileAtomicDoes) {
  const std::string f = Path("state.json");
  ASSERT_FALSE(WriteFileAtomic(f, "before", 0644));
  const int open_before = OpenDescriptors();
  {
    FileReplacer r(f, 0600);
    EXPECT_EQ(r.Filename(), f);
    // The text grows by 97 bytes a round, from 7 bytes at i = 0 to 4761 at i = 49. With swapping,
    // odd rounds write into the file that began as 0644, so the mode check after the loop also
    // covers the spare's fchmod.
    for (int i = 0; i < 50; ++i) {
      const std::string text = "write " + std::to_string(i) + std::string(static_cast<size_t>(i) * 97, 'x');
      ASSERT_FALSE(r.Write(text)) << i;
      ASSERT_EQ(Slurp(f), text) << i;
    }
    EXPECT_EQ(ModeOf(f), 0600u);
    EXPECT_EQ(TempNamesLeft(), 0);
    // Another writer of the same name in between: the next write still
    // replaces whatever is there.
    ASSERT_FALSE(WriteFileAtomic(f, "someone else", 0600));
    // With swapping, the spare still holds round 48's 4664 bytes, so these 10 bytes come out right
    // only if it is truncated.
    ASSERT_FALSE(r.Write("mine again"));
    EXPECT_EQ(Slurp(f), "mine again");
    ASSERT_FALSE(r.Write(""));
    EXPECT_EQ(Slurp(f), "");
    // Once running, the target and its spare take turns: no file is made
    // or freed per write.
    std::set<ino_t> inodes;
    for (int i = 0; i < 10; ++i) {
      ASSERT_FALSE(r.Write("turn " + std::to_string(i)));
      inodes.insert(InodeOf(f));
    }
    // Two inodes require a file system that can exchange names; elsewhere writes fall back to a
    // new file each time.
    EXPECT_EQ(inodes.size(), 2u);
    EXPECT_EQ(ModeOf(f), 0600u);
    EXPECT_TRUE(fs::exists(f + std::string(FileReplacer::kSpareSuffix)));
  }
  // Its descriptors are closed and its spare is gone.
  EXPECT_EQ(OpenDescriptors(), open_before);
  EXPECT_FALSE(fs::exists(f + std::string(FileReplacer::kSpareSuffix)));
  EXPECT_EQ(Slurp(f), "turn 9");
}

// The replacer writes in place only into a spare it made or swapped out
// itself; whatever else is found there, or linked to the target, keeps
// its content.
TEST_F(WriteFileAtomicTest, AReplacerNeverWritesThroughFilesNotItsOwn) {
  const std::string f = Path("state.json");
  const std::string spare = f + std::string(FileReplacer::kSpareSuffix);
  const std::string other = Path("other");
  struct Case {
    const char* name;
    std::function<void()> prepare;  // run with the target present, before the writes
    std::string otherAfter;         // "other"'s content after the writes
  };
  // A link under the spare name is unlinked, which leaves the file behind it alone. A directory
  // there cannot be unlinked, so writes fall back to WriteFileAtomic. With a backup link, the
  // swapped-out file has a link count of 2 and is refused as the next spare.
  const std::vector<Case> cases = {
      {"a link to another file under the spare name", [&] { fs::create_symlink(other, spare); }, "precious"},
      {"a second name of another file under the spare name", [&] { fs::create_hard_link(other, spare); }, "precious"},
      {"a directory under the spare name", [&] { fs::create_directories(spare + "/inner"); }, "precious"},
      {"a second name of the target (a backup)",
       [&] {
         fs::remove(other);
         fs::create_hard_link(f, other);
       },
       "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory case leaves its directory behind, since a replacer removes a spare only if it
    // made one.
    fs::remove_all(spare);
    fs::remove_all(other);
    ASSERT_FALSE(WriteFileAtomic(other, "precious", 0600));
    ASSERT_FALSE(WriteFileAtomic(f, "old", 0600));
    c.prepare();
    {
      FileReplacer r(f, 0600);
      // One write would not be enough: the first goes into a new spare, and only from the second
      // on could a swapped-out file be written over.
      for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(r.Write("new " + std::to_string(i)));
        EXPECT_EQ(Slurp(f), "new " + std::to_string(i));
        EXPECT_EQ(Slurp(other), c.otherAfter);
      }
    }
    EXPECT_EQ(TempNamesLeft(), 0);
  }
}

TEST_F(WriteFileAtomicTest, AReplacerFailsAsWriteFileAtomicDoesAndRecovers) {
  const int open_before = OpenDescriptors();
  {
    FileReplacer missing(Path("missing/f"), 0600);
    auto err = missing.Write("x");
    EXPECT_EQ(err.Text().rfind("open " + dir_ + "/missing/write-file-atomic-", 0), 0u) << err.Text();
    ASSERT_TRUE(fs::create_directories(Path("missing")));
    // The earlier failure must not stick: the same replacer succeeds once the directory exists.
    ASSERT_FALSE(missing.Write("y"));
    EXPECT_EQ(Slurp(Path("missing/f")), "y");

    ASSERT_TRUE(fs::create_directories(Path("target/inner")));
    FileReplacer dir(Path("target"), 0600);
    err = dir.Write("x");
    EXPECT_NE(err.Text().find("rename " + dir_ + "/write-file-atomic-"), std::string::npos) << err.Text();
    EXPECT_EQ(TempNamesLeft(), 0);
    EXPECT_TRUE(fs::is_directory(Path("target/inner"))) << "the directory is never swapped out";
  }
  EXPECT_EQ(OpenDescriptors(), open_before);
}

// The spare it holds open lies in the directory moved away; the next
// write still lands under the name, in the directory now there.
TEST_F(WriteFileAtomicTest, AReplacerWritesUnderItsNameAfterTheDirectoryIsReplaced) {
  ASSERT_TRUE(fs::create_directories(Path("data")));
  const std::string f = Path("data/state.json");
  ASSERT_FALSE(WriteFileAtomic(f, "0", 0600));
  FileReplacer r(f, 0600);
  ASSERT_FALSE(r.Write("1"));
  ASSERT_FALSE(r.Write("2"));
  // Now the target holds "2", and the open spare, holding "1", moves away with the directory.
  fs::rename(Path("data"), Path("moved"));
  EXPECT_TRUE(r.Write("3")) << "no directory there";
  ASSERT_TRUE(fs::create_directories(Path("data")));
  // With a regular target present, the next write gets past the target check and reaches the
  // comparison of the open spare with the file under its name. They differ, so "4" goes through
  // WriteFileAtomic.
  ASSERT_FALSE(WriteFileAtomic(f, "fresh", 0600));
  ASSERT_FALSE(r.Write("4"));
  EXPECT_EQ(Slurp(f), "4");
  EXPECT_EQ(Slurp(Path("moved/state.json")), "2");
  // The old spare was dropped by the previous write, so this one makes a new spare in the new
  // directory.
  ASSERT_FALSE(r.Write("5"));
  EXPECT_EQ(Slurp(f), "5");
  EXPECT_EQ(Slurp(Path("moved/state.json")), "2");
}

TEST(AtomicWriteFileSuffix, FollowsTheGenerator) {
  // Restored at the end, so this test does not alter the sequence for others.
  const uint64_t saved = AtomicWriteFileRandState();
  // The second state's successor is negative as a signed number.
  uint64_t negative_next = 1;
  while (static_cast<int64_t>(Lcg(negative_next)) >= 0) ++negative_next;
  for (uint64_t s : {uint64_t{1}, negative_next, uint64_t{0xdeadbeef}}) {
    SetAtomicWriteFileRandState(s);
    const std::string got = NextAtomicWriteFileSuffix();
    EXPECT_EQ(got, SuffixOf(Lcg(s)));
    EXPECT_NE(got[0], '-');
    EXPECT_EQ(AtomicWriteFileRandState(), Lcg(s));
  }
  // A positive number never prints with a leading zero, so the '0' shows that a minus sign was
  // replaced.
  EXPECT_EQ(SuffixOf(Lcg(negative_next))[0], '0');
  SetAtomicWriteFileRandState(0);
  EXPECT_NE(NextAtomicWriteFileSuffix(), SuffixOf(Lcg(0))) << "state 0 reseeds first";
  SetAtomicWriteFileRandState(saved);
}

// Names taken by someone else are skipped; from the sixth collision on the
// generator is reseeded.
TEST_F(WriteFileAtomicTest, CollisionsAndReseeding) {
  // The values lie on both sides of the limit of 5: after five collisions the sixth name still
  // follows the sequence, while the sixth collision reseeds before the seventh name.
  for (int taken : {0, 5, 6}) {
    SCOPED_TRACE(taken);
    const uint64_t start = 42;
    uint64_t r = start;
    std::vector<std::string> occupied;
    // Occupies exactly the names the generator will produce from `start`.
    for (int i = 0; i < taken; ++i) {
      r = Lcg(r);
      occupied.push_back(Path(std::string(kAtomicWriteFilePrefix) + SuffixOf(r)));
      std::ofstream(occupied.back()) << "someone else's";
    }
    SetAtomicWriteFileRandState(start);
    ASSERT_FALSE(WriteFileAtomic(Path("f"), "data", 0600));
    EXPECT_EQ(Slurp(Path("f")), "data");
    const uint64_t unseeded = Lcg(r);  // the state after one more name
    if (taken <= kAtomicWriteFileMaxNumConflicts) {
      EXPECT_EQ(AtomicWriteFileRandState(), unseeded);
    } else {
      EXPECT_NE(AtomicWriteFileRandState(), unseeded);
    }
    for (const auto& o : occupied) {
      EXPECT_EQ(Slurp(o), "someone else's") << "other writers' files are not touched";
      // These names carry the counted prefix, so they must go before the check below.
      fs::remove(o);
    }
    EXPECT_EQ(TempNamesLeft(), 0);
  }
}

}  // namespace
}  // namespace zyx::tempfile
