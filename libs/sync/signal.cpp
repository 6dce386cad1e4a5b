/*
 * Keeps one closed flag under a mutex: plain waits sleep on the condition variable until it is
 * set, while blocked Selects sit in a list that closing claims entry by entry.
 */
#include "libs/sync/signal.h"

#include "libs/sync/signal_core.h"

namespace zyx::sync {

Signal::Signal() : core_(std::make_shared<Core>()) {}

void Signal::Close() const {
  std::vector<detail::WaitEntry> selects;
  {
    std::lock_guard<std::mutex> lk(core_->mu);
    if (core_->closed) return;
    core_->closed = true;
    core_->cv.notify_all();
    // Emptying the shared list here means a waiter that dequeues itself later finds no entry left
    // to remove.
    selects.swap(core_->selects);
    // Claims stay under the object's lock so that a waiter that wakes and
    // dequeues itself finds the claim finished.
    for (const auto& e : selects) e.waiter->Claim(e.index, [w = e.waiter] { w->ok = true; });
  }
}

bool Signal::IsClosed() const {
  std::lock_guard<std::mutex> lk(core_->mu);
  return core_->closed;
}

void Signal::Wait() const {
  std::unique_lock<std::mutex> lk(core_->mu);
  core_->cv.wait(lk, [this] { return core_->closed; });
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout) const {
  return WaitUntil(std::chrono::steady_clock::now() + timeout);
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lk(core_->mu);
  // The flag is tested before sleeping, so a closed signal gives true even when the deadline has
  // passed.
  return core_->cv.wait_until(lk, deadline, [this] { return core_->closed; });
}

}  // namespace zyx::sync
