/*
 * Runs one process-wide handler under a shared lock, so threads may call it concurrently while
 * replacing it waits.
 */
#include "core/consensus/vestragraph/common/crash_point.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zyx::vestragraph::common {

namespace detail {
std::atomic<bool> crashPointsArmed{false};
}  // namespace detail

namespace {

std::shared_mutex& handlerMutex() {
  static std::shared_mutex m;
  return m;
}

CrashPointHandler& installed() {
  static CrashPointHandler h;
  return h;
}

}  // namespace

void ReachCrashPoint(std::string_view point, std::string_view validator) {
  // Held through the call, so a handler that installs another deadlocks.
  std::shared_lock<std::shared_mutex> l(handlerMutex());
  // Can be empty here: callers test the flag without the lock.
  if (installed()) installed()(point, validator);
}

void SetCrashPointHandler(CrashPointHandler handler) {
  std::unique_lock<std::shared_mutex> l(handlerMutex());
  // Tested before the move below empties it.
  detail::crashPointsArmed.store(static_cast<bool>(handler), std::memory_order_relaxed);
  installed() = std::move(handler);
}

}  // namespace zyx::vestragraph::common
