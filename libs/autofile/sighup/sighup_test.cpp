// SIGHUP is process-wide, so these tests run in their own program.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "libs/autofile/autofile.h"
#include "libs/autofile/autofile_testing.h"

namespace zyx::autofile {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ProcessHoldsOpen;

class SighupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zyx-sighup-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Passing a null new action makes sigaction report the current handler without changing it.
  static void (*Disposition())(int) {
    struct sigaction sa{};
    ::sigaction(SIGHUP, nullptr, &sa);
    return sa.sa_handler;
  }
  std::string dir_;
};

TEST_F(SighupTest, ClosesAtOnceAndTheNextWriteReopens) {
  // The later comparisons mean something only if SIGHUP starts at its default, so each test must
  // close its files before it ends.
  ASSERT_EQ(Disposition(), SIG_DFL);
  auto [af, err] = OpenAutoFile(Path("log"));
  ASSERT_FALSE(err);
  EXPECT_NE(Disposition(), SIG_DFL) << "SIGHUP no longer ends the process";
  ASSERT_FALSE(af->Write("a").err);
  ASSERT_TRUE(ProcessHoldsOpen(Path("log")));
  ASSERT_EQ(::raise(SIGHUP), 0);
  // Well within the one-second close tick.
  ASSERT_TRUE(Eventually([&] { return !ProcessHoldsOpen(Path("log")); }, std::chrono::milliseconds(500)));
  // Nothing moved the file this time, so the reopen finds the same one and O_APPEND puts "b" after
  // "a".
  ASSERT_FALSE(af->Write("b").err);
  EXPECT_TRUE(ProcessHoldsOpen(Path("log")));
  EXPECT_EQ(Slurp(Path("log")), "ab");
  EXPECT_FALSE(af->Close());
  EXPECT_EQ(Disposition(), SIG_DFL) << "no file open: the default disposition is back";
}

TEST_F(SighupTest, AfterCloseOthersStillReceiveIt) {
  auto [closed, err1] = OpenAutoFile(Path("closed"));
  auto [open, err2] = OpenAutoFile(Path("open"));
  ASSERT_FALSE(err1);
  ASSERT_FALSE(err2);
  ASSERT_FALSE(closed->Write("x").err);
  // Closing one file takes only its own queue out of the SIGHUP delivery; the other file's
  // registration keeps the handler installed.
  ASSERT_FALSE(closed->Close());
  ASSERT_FALSE(open->Write("y").err);
  ASSERT_EQ(::raise(SIGHUP), 0);  // the process survives: `open` still listens
  ASSERT_TRUE(Eventually([&] { return !ProcessHoldsOpen(Path("open")); }, std::chrono::milliseconds(500)));
  // The signal must not bring the closed file back: a SIGHUP only closes descriptors, and
  // reopening takes a Write, Sync or Size.
  EXPECT_FALSE(ProcessHoldsOpen(Path("closed")));
  EXPECT_EQ(Slurp(Path("closed")), "x") << "nothing is written to the closed file";
  EXPECT_FALSE(open->Close());
  // The default returns only now, since `open` was the last file listening; after the first Close
  // it was still replaced.
  EXPECT_EQ(Disposition(), SIG_DFL);
}

}  // namespace
}  // namespace zyx::autofile
