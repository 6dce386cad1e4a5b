#include "framework/chain-app/server/trap.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "libs/log/writer.h"
#include "libs/os/signals.h"
#include "libs/sync/queue.h"

namespace zyx::sdk::server {

void TrapSignal(std::function<void()> cleanup) {
  // Lives as long as the process: the thread below never returns.
  auto* signals = new sync::Queue<int>(1);
  os::Notify(*signals, {SIGINT, SIGTERM});
  std::thread([signals, cleanup = std::move(cleanup)] {
    auto got = signals->Receive();
    const int sig = got ? *got : SIGTERM;
    if (cleanup) {
      try {
        cleanup();
      } catch (...) {
        // The exit code is fixed by the signal, whatever the cleanup does.
      }
    }
    // The log lines still buffered (the cleanup's own among them) go out
    // first: _Exit runs none of the exit-time flushes.
    log::FlushWriters();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Other threads may still be serving: end without running static
    // destructors under them.
    std::_Exit(sig == SIGINT ? 130 : 143);
  }).detach();
}

}  // namespace zyx::sdk::server
