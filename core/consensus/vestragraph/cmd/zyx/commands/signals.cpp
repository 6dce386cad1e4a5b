/*
 * Turns SIGINT and SIGTERM into an orderly stop and starts the profiling server. TrapSignal keeps
 * a detached thread waiting on a signal queue: the first signal runs the caller's stop function,
 * and ten more end the process at once with a stack and a thread list on stderr.
 */
#include <dirent.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/consensus/vestragraph/cmd/zyx/commands/commands.h"
#include "core/consensus/vestragraph/node/profiling.h"
#include "libs/os/signals.h"
#include "libs/format/format.h"
#include "libs/sync/queue.h"

namespace zyx::vestragraph::cmd::zyx::commands {

namespace {

// Every thread's id and name; only the signal task's own stack can be
// walked from here, so the others are listed.
void printThreads() {
  std::fprintf(stderr, "threads:\n");
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      const std::string id = e->d_name;
      if (id == "." || id == "..") continue;
      std::ifstream comm("/proc/self/task/" + id + "/comm");
      std::string name;
      std::getline(comm, name);
      std::fprintf(stderr, "  %s %s\n", id.c_str(), name.c_str());
    }
    closedir(d);
  }
}

}  // namespace

void TrapSignal(const log::Logger& logger, std::function<void()> onStop) {
  std::thread([logger, onStop = std::move(onStop)] {
    sync::Queue<int> sigs(1);
    os::Notify(sigs, {SIGINT, SIGTERM});
    if (!sigs.Receive()) return;
    logger.Info("Got interrupt, shutting down...", {});
    // The stop gets a thread of its own, so this one stays free to count further signals while a
    // slow stop is under way.
    if (onStop) std::thread(onStop).detach();
    // The countdown logs 9 at i = 0 and 1 at i = 8. The tenth signal, i = 9, logs nothing and
    // falls through to the forced exit.
    for (int i = 0; i < 10; i++) {
      if (!sigs.Receive()) return;
      if (i < 9) logger.Debug("Already shutting down, interrupt more to panic.", {"times", 9 - i});
    }
    std::fprintf(stderr, "%s\n", format::Sprintf("%+v", errors::Error::NewWithStack("signal task")).c_str());
    printThreads();
    std::fprintf(stderr, "panic: boom\n");
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers, so a stop that hangs cannot hold it up.
    std::_Exit(2);
  }).detach();
}

void StartPProf(const std::string& addr, const log::Logger& logger) {
  logger.Info("Starting pprof server", {"addr", "http://" + addr + "/debug/pprof"});
  node::StartProfilingServer(addr, logger, "Failure in running pprof server");
}

}  // namespace zyx::vestragraph::cmd::zyx::commands
