/*
 * Tests the signal trap in a child process, because the trap ends the process it runs in. The
 * parent test starts this same program filtered to TrapSignalChild.Run, passing a file path in the
 * environment, and waits for a byte on a pipe before sending the signal. It then checks the exit
 * status and the two files written by the child's cleanup.
 */
#include "framework/chain-app/server/trap.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/log/writer.h"

extern char** environ;

namespace zyx::sdk::server {
namespace {

constexpr const char* kMarkerVar = "ZYX_TRAP_MARKER";

// The body a child copy of this program runs: trap, report ready on fd 3,
// then wait for the signal.
TEST(TrapSignalChild, Run) {
  const char* marker = std::getenv(kMarkerVar);
  // An ordinary run of all tests must skip here, or it would wait in the loop below for ever.
  if (marker == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  const std::string path = marker;
  // A buffered log writer, as a server logs through: the line its cleanup
  // writes must be out before the exit, which runs no exit-time flush.
  const int log_fd = ::open((path + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto* writer = new log::WriterPtr(log::NewSyncWriter(log::NewFdWriter(log_fd)));
  TrapSignal([path, writer] {
    // The temporary stream closes at the end of this statement, which writes the text out before
    // the process exits.
    std::ofstream(path) << "cleaned";
    (void)(*writer)->Write("stopped\n");
  });
  // Sent only after the trap is installed; a signal arriving earlier could kill the child by
  // default action.
  const char b = 'r';
  (void)!::write(3, &b, 1);
  for (;;) ::pause();
}

// The caller must close ready_fd and wait for pid.
struct Child {
  pid_t pid = -1;
  int ready_fd = -1;
};

Child Spawn(const std::string& marker) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kMarkerVar) + "=" + marker);
  // Pointers are taken only once `env` is complete, since growing it could move the strings.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=TrapSignalChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Child c;
  EXPECT_EQ(::posix_spawn(&c.pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking.
  c.ready_fd = fds[0];
  return c;
}

TEST(TrapSignal, ExitCodesAfterCleanup) {
  struct Case {
    int sig;
    int code;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    const std::string marker =
        (std::filesystem::temp_directory_path() /
         ("zyx-trap-" + std::to_string(::getpid()) + "-" + std::to_string(c.sig)))
            .string();
    std::filesystem::remove(marker);
    Child child = Spawn(marker);
    char b;
    ASSERT_EQ(::read(child.ready_fd, &b, 1), 1) << "child never got ready";
    ::close(child.ready_fd);
    ASSERT_EQ(::kill(child.pid, c.sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    // Tells an exit with code 143 from death by SIGTERM itself.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << c.sig << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    std::ifstream in(marker);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "cleaned") << "the cleanup did not run for signal " << c.sig;
    std::ifstream logged(marker + ".log");
    std::string line;
    std::getline(logged, line);
    EXPECT_EQ(line, "stopped") << "the cleanup's log line was lost for signal " << c.sig;
    std::filesystem::remove(marker);
    std::filesystem::remove(marker + ".log");
  }
}

}  // namespace
}  // namespace zyx::sdk::server
