/*
 * Runs the auto-closing file against a real temporary directory and real one-second ticks. The
 * tests rename the file as a rotation tool would, poll until the process no longer holds it, and
 * then check that the next operation creates a fresh file at the old path. Others cover a vanished
 * directory, relative paths and a failed open.
 */
#include "libs/autofile/autofile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "libs/autofile/autofile_testing.h"

namespace zyx::autofile {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ProcessHoldsOpen;

class AutoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zyx-autofile-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the mutable string.
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string dir_;
};

TEST_F(AutoFileTest, MovedAwayFileIsReplacedAfterTheCloseTick) {
  // A fixed mask makes the mode check below predictable: 0600 with the bits of 022 removed is
  // still 0600.
  const mode_t old_mask = ::umask(022);
  auto [af, err] = OpenAutoFile(Path("wal"));
  ASSERT_FALSE(err) << err;
  EXPECT_EQ(af->Path, Path("wal"));
  ASSERT_EQ(af->ID.size(), 12 + 1 + af->Path.size());
  EXPECT_EQ(af->ID.substr(12), ":" + af->Path);

  ASSERT_EQ(af->Write("first\n").value, 6u);
  fs::rename(Path("wal"), Path("wal.1"));
  // The links in /proc/self/fd follow a rename, so the descriptor opened as "wal" shows up as
  // "wal.1" until a tick closes it. Writing before that would still append to the moved file.
  ASSERT_TRUE(Eventually([&] { return !ProcessHoldsOpen(Path("wal.1")); })) << "the close ticker closes the file";
  auto w = af->Write("second\n");
  ASSERT_FALSE(w.err) << w.err;
  EXPECT_EQ(w.value, 7u);
  EXPECT_EQ(Slurp(Path("wal.1")), "first\n") << "the moved file does not grow";
  EXPECT_EQ(Slurp(Path("wal")), "second\n");
  struct stat st{};
  ASSERT_EQ(::stat(Path("wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, kAutoFilePerms);
  EXPECT_FALSE(af->Close());
  EXPECT_FALSE(af->Close()) << "a second Close does nothing";
  ::umask(old_mask);
}

TEST_F(AutoFileTest, SizeAndSyncReopen) {
  auto [af, err] = OpenAutoFile(Path("f"));
  ASSERT_FALSE(err);
  ASSERT_FALSE(af->Write("12345").err);
  fs::rename(Path("f"), Path("f.old"));
  ASSERT_TRUE(Eventually([&] { return !ProcessHoldsOpen(Path("f.old")); }));
  auto size = af->Size();
  ASSERT_FALSE(size.err);
  // The five bytes went with "f.old", so the file created by Size is empty.
  EXPECT_EQ(size.value, 0) << "reopened: a fresh file at the path";
  EXPECT_FALSE(af->Sync());
  ASSERT_FALSE(af->Write("ab").err);
  EXPECT_EQ(af->Size().value, 2);

  // The directory goes away: every operation reports the open error, and
  // the file stays usable once the directory is back.
  fs::rename(Path("f"), Path("f.2"));
  // The wait matters: with the descriptor still open, Size would succeed without touching the
  // path, and the open error checked below would not appear.
  ASSERT_TRUE(Eventually([&] { return !ProcessHoldsOpen(Path("f.2")); }));
  const std::string moved_dir = dir_ + ".moved";
  // With the parent directory gone, O_CREAT cannot help: it creates the file but no directories,
  // so each reopen fails.
  fs::rename(dir_, moved_dir);
  auto failed = af->Size();
  EXPECT_EQ(failed.value, -1);
  EXPECT_EQ(failed.err.Text(), "open " + Path("f") + ": no such file or directory");
  auto wfail = af->Write("x");
  EXPECT_EQ(wfail.value, 0u);
  EXPECT_TRUE(wfail.err);
  EXPECT_TRUE(af->Sync());
  fs::rename(moved_dir, dir_);
  // The failed calls left the file merely closed, so this write opens it again.
  EXPECT_EQ(af->Write("y").value, 1u);
  EXPECT_FALSE(af->Close());
}

TEST_F(AutoFileTest, RelativePathIsMadeAbsolute) {
  const auto cwd = fs::current_path();
  fs::current_path(dir_);
  auto [af, err] = OpenAutoFile("rel.log");
  // The working directory goes back before any check, so an early exit from a failed assertion
  // cannot leave later tests in a removed directory.
  fs::current_path(cwd);
  ASSERT_FALSE(err);
  EXPECT_EQ(af->Path, fs::path(dir_) / "rel.log");
  EXPECT_TRUE(fs::exists(Path("rel.log")));
}

TEST_F(AutoFileTest, FailedOpenLeavesNoThreadRunning) {
  // Threads an earlier test ended may still be listed in `before`; they
  // may go, but no thread of the failed open may stay.
  const auto before = testing::ThreadIds();
  // The directory "missing" does not exist, so the open fails after the ticker has been created,
  // which is the case where a thread could be left behind.
  auto [af, err] = OpenAutoFile(Path("missing/f"));
  EXPECT_FALSE(af);
  EXPECT_EQ(err.Text(), "open " + Path("missing/f") + ": no such file or directory");
  EXPECT_TRUE(Eventually([&] { return testing::NoThreadBesides(before); }))
      << "a thread the failed open started is still running";
}

}  // namespace
}  // namespace zyx::autofile
