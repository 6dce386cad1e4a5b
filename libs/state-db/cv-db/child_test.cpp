// Child processes for the tests that need a second process: one holding a
// LevelDB store open, one killed in the middle of fsdb writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/state-db/cv-db/fs_db.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/test_support.h"

extern char** environ;

namespace zyx::state_db::cv_db::testing_support {

namespace {
constexpr const char* kModeVar = "CVDB_CHILD_MODE";
constexpr const char* kDirVar = "CVDB_CHILD_DIR";
constexpr const char* kFdVar = "CVDB_CHILD_FD";

void Notify(int fd) {
  const char b = 'x';
  while (::write(fd, &b, 1) < 0 && errno == EINTR) {
  }
}
}  // namespace

// The value the write loop stores on its i-th Set: 4 MiB of one byte, so a
// torn write would show as a short or mixed value, and a write lasts long
// enough for the parent to kill it in the middle.
std::string LoopValue(int i) { return std::string(4 << 20, static_cast<char>('a' + i % 2)); }

pid_t SpawnChild(const std::string& mode, const std::string& dir, int* read_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  env_store.push_back(std::string(kModeVar) + "=" + mode);
  env_store.push_back(std::string(kDirVar) + "=" + dir);
  env_store.push_back(std::string(kFdVar) + "=3");
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ChildMode.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(fds[1], 3);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execve(self.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (devnull >= 0) ::close(devnull);
  *read_fd = fds[0];
  return pid;
}

bool AwaitChild(int fd) {
  char b;
  for (;;) {
    const ssize_t n = ::read(fd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

void KillChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Not a test of its own: the body a child copy of this program runs.
TEST(ChildMode, Run) {
  const char* mode = std::getenv(kModeVar);
  if (mode == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  const std::string dir = std::getenv(kDirVar);
  const int fd = std::atoi(std::getenv(kFdVar));
  if (std::strcmp(mode, "lvldb-lock") == 0) {
    auto db = NewLvlDB("held", dir);
    if (db.err) ::_exit(2);
    Notify(fd);
    for (;;) ::pause();
  }
  if (std::strcmp(mode, "fsdb-set-loop") == 0) {
    auto db = NewFSDB(dir);
    const std::string values[2] = {LoopValue(0), LoopValue(1)};
    for (int i = 0;; ++i) {
      if (db->Set("key", values[i % 2])) ::_exit(2);
      Notify(fd);
    }
  }
  ::_exit(3);
}

}  // namespace zyx::state_db::cv_db::testing_support
