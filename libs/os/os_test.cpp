/*
 * Checks the file, directory, process and signal helpers against the real operating system. File
 * tests work inside a TempDir and compare whole error texts, so the wording is part of the
 * contract. Calls that end the process go through RunInChild, which hands back the wait status and
 * the captured output. The umask and the signal dispositions belong to the whole test process, so
 * tests that change them put them back at the end.
 */
#include "libs/os/os.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libs/os/signals.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::os {
namespace {

using ::zyx::testsupport::TempDir;

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits and keeps the permission, set-id and sticky bits.
  return st.st_mode & 07777;
}

// Reads without ReadFile, so the WriteFile tests do not depend on the function tested beside it.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `body` in a forked child whose standard output is captured.
struct ChildResult {
  // The raw waitpid value; decode it with WIFEXITED, WIFSIGNALED and their companions.
  int status;
  std::string out;
};
ChildResult RunInChild(const std::function<void()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The child works on a copy of the parent's memory: bodies can use captured references, but
  // changes and failed expectations in them do not reach the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    body();
    // _Exit keeps the child from running on into the remaining tests.
    std::_Exit(99);  // body should not return
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  // Reading ends once no write end is open, which is why the parent closes its own first. Draining
  // before waitpid also lets a child write more than the pipe holds without both sides waiting on
  // each other.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {status, out};
}

TEST(EnsureDir, CreatesOrRefuses) {
  TempDir tmp;
  // A fixed mask makes the modes predictable: 0750 without the bits of 022 is still 0750.
  const mode_t old_mask = ::umask(022);
  EXPECT_FALSE(EnsureDir(tmp.path(), 0700));
  const std::string nested = tmp / "a/b/c";
  EXPECT_FALSE(EnsureDir(nested, 0750));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(ModeOf(tmp / "a"), 0750u);
  EXPECT_EQ(ModeOf(nested), 0750u);
  EXPECT_FALSE(EnsureDir(nested + "/", 0750)) << "exists";

  const std::string file = tmp / "plain";
  ASSERT_FALSE(WriteFile(file, "x", 0600));
  auto err = EnsureDir(file, 0700);
  EXPECT_EQ(err.Text(), "could not create directory " + file + ". mkdir " + file + ": not a directory");

  // /proc refuses new directories even to root. The recursion stops at the missing parent, so the
  // cause names that one and not the full path.
  err = EnsureDir("/proc/zyx-no-such-dir/x", 0700);
  EXPECT_EQ(err.Text(),
            "could not create directory /proc/zyx-no-such-dir/x. mkdir /proc/zyx-no-such-dir: no such file or "
            "directory");
  EXPECT_FALSE(EnsureDir(file + "/sub", 0700)) << "a check failing otherwise (not a directory) is no error";
  ::umask(old_mask);
}

TEST(EnsureDir, UnderReadOnlyDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  TempDir tmp;
  const std::string ro = tmp / "ro";
  // Mode 0500 lets the owner enter and list the directory but not create anything in it.
  ASSERT_EQ(::mkdir(ro.c_str(), 0500), 0);
  auto err = EnsureDir(ro + "/x", 0700);
  EXPECT_EQ(err.Text(), "could not create directory " + ro + "/x. mkdir " + ro + "/x: permission denied");
}

TEST(FileExists, OnlyAMissingPathIsMissing) {
  TempDir tmp;
  const std::string file = tmp / "f";
  // Empty content skips the write loop; opening alone creates the file.
  ASSERT_FALSE(WriteFile(file, "", 0600));
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(tmp.path()));
  EXPECT_FALSE(FileExists(tmp / "missing"));
  EXPECT_TRUE(FileExists(file + "/x")) << "cannot be inspected: counts as existing";
}

TEST(WriteFile, CreatesTruncatesAndFails) {
  TempDir tmp;
  const mode_t old_mask = ::umask(022);
  const std::string f = tmp / "f";
  ASSERT_FALSE(WriteFile(f, "long content", 0640));
  EXPECT_EQ(ModeOf(f), 0640u);
  // Shorter than the old content on purpose: without truncation the file would read
  // "shortcontent".
  ASSERT_FALSE(WriteFile(f, "short", 0600));
  EXPECT_EQ(Slurp(f), "short");
  EXPECT_EQ(ModeOf(f), 0640u) << "an existing file keeps its mode";
  EXPECT_EQ(WriteFile(tmp.path(), "x", 0600).Text(), "open " + tmp.path() + ": is a directory");
  ::umask(old_mask);
}

TEST(ReadFile, WholeContentOrThePathsError) {
  TempDir tmp;
  const std::string f = tmp / "f";
  std::string big(200000, 'x');  // more than one read
  // A zero byte in the middle would cut the content short if it were handled as a C string.
  big[123456] = '\0';
  ASSERT_FALSE(WriteFile(f, big, 0600));
  auto got = ReadFile(f);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, big);
  EXPECT_EQ(ReadFile(tmp / "missing").err.Text(), "open " + (tmp / "missing") + ": no such file or directory");
  // A directory can be opened for reading and fails only at the read, whereas WriteFile already
  // fails at the open.
  EXPECT_EQ(ReadFile(tmp.path()).err.Text(), "read " + tmp.path() + ": is a directory");
}

TEST(Process, ExitPrintsTextUnchanged) {
  // The percent signs would come out changed if the text were used as a format string.
  auto r = RunInChild([] { Exit("50% done %v"); });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_EQ(r.out, "50% done %v\n");
}

TEST(Process, MustWriteFileExitsOnError) {
  TempDir tmp;
  // The parent directory is missing, so the open fails although it may create files.
  const std::string target = tmp / "missing/f";
  auto r = RunInChild([&] { MustWriteFile(target, "x", 0600); });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_EQ(r.out, "MustWriteFile failed: open " + target + ": no such file or directory\n");
}

TEST(Process, KillSendsSigterm) {
  auto r = RunInChild([] {
    // Exit code 2 would tell a failed Kill apart from death by the signal; pause then keeps the
    // child alive until the signal takes effect.
    if (Kill()) std::_Exit(2);
    ::pause();
  });
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
}

struct sigaction Disposition(int signo) {
  // A null new action makes sigaction only report the current one.
  struct sigaction sa{};
  ::sigaction(signo, nullptr, &sa);
  return sa;
}

TEST(Signals, DeliveredToEveryQueueAndDispositionRestored) {
  ASSERT_EQ(Disposition(SIGUSR1).sa_handler, SIG_DFL);
  // Room for one signal each, which the overflow steps below rely on.
  sync::Queue<int> a(1), b(1);
  Notify(a, {SIGUSR1, SIGUSR2});
  Notify(b, {SIGUSR1});
  ASSERT_EQ(::raise(SIGUSR1), 0);
  // The handler has run when raise returns, but the dispatcher thread delivers later, so Receive
  // waits for it.
  EXPECT_EQ(a.Receive(), SIGUSR1);
  EXPECT_EQ(b.Receive(), SIGUSR1);
  ASSERT_EQ(::raise(SIGUSR2), 0);
  EXPECT_EQ(a.Receive(), SIGUSR2);

  // A full queue drops further signals instead of blocking the dispatcher.
  ASSERT_EQ(::raise(SIGUSR1), 0);
  ASSERT_EQ(::raise(SIGUSR1), 0);
  ASSERT_EQ(::raise(SIGUSR2), 0);
  EXPECT_EQ(b.Receive(), SIGUSR1);
  EXPECT_EQ(a.Receive(), SIGUSR1) << "one USR1 fitted; the rest was dropped";

  StopNotify(a);
  EXPECT_NE(Disposition(SIGUSR1).sa_handler, SIG_DFL) << "b still listens";
  // Only `a` was registered for SIGUSR2, so removing it brings the default back.
  EXPECT_EQ(Disposition(SIGUSR2).sa_handler, SIG_DFL);
  StopNotify(b);
  EXPECT_EQ(Disposition(SIGUSR1).sa_handler, SIG_DFL);

  // An ignored signal is ignored again afterwards.
  ::signal(SIGUSR2, SIG_IGN);
  // The disposition is saved anew at each first registration, so this one records SIG_IGN although
  // the earlier round saved SIG_DFL.
  Notify(a, {SIGUSR2});
  StopNotify(a);
  EXPECT_EQ(Disposition(SIGUSR2).sa_handler, SIG_IGN);
  ::signal(SIGUSR2, SIG_DFL);
}

}  // namespace
}  // namespace zyx::os
