// Internal to libs/sync: the shared state behind a Signal.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "libs/sync/signal.h"
#include "libs/sync/waiter.h"

namespace zyx::sync {

struct Signal::Core {
  std::mutex mu;
  std::condition_variable cv;  // plain waiters
  bool closed = false;
  std::vector<detail::WaitEntry> selects;  // Select waiters

  void Dequeue(detail::Waiter* w) {
    selects.erase(
        std::remove_if(selects.begin(), selects.end(), [w](const detail::WaitEntry& e) { return e.waiter == w; }),
        selects.end());
  }
};

}  // namespace zyx::sync
