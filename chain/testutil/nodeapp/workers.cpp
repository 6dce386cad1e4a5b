/*
 * Runs a numbered batch on a fixed set of threads, with the caller able to join in. Run publishes
 * the function and the item states under mu_ and wakes the threads; an item is claimed by setting
 * its state before the lock is released, so it runs once. next_ moves past claimed items, and
 * finished ones wake the waiters.
 */
#include "chain/testutil/nodeapp/workers.h"

namespace zyx::chain::testutil::nodeapp {

Workers::Workers(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
    next_ = n_;
  }
  work_cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Workers::Run(size_t n, std::function<void(size_t)> fn) {
  Cancel();
  {
    std::lock_guard<std::mutex> lk(mu_);
    fn_ = std::make_shared<const std::function<void(size_t)>>(std::move(fn));
    n_ = n;
    next_ = 0;
    state_.assign(n, 0);
  }
  work_cv_.notify_all();
}

void Workers::Wait(size_t i) {
  std::unique_lock<std::mutex> lk(mu_);
  if (i >= n_) return;
  done_cv_.wait(lk, [&] { return state_[i] == 2; });
}

void Workers::RunOrWait(size_t i) {
  std::unique_lock<std::mutex> lk(mu_);
  if (i >= n_) return;
  if (state_[i] == 0) {
    runTaken(lk, i);
    return;
  }
  done_cv_.wait(lk, [&] { return state_[i] == 2; });
}

void Workers::WaitAll() {
  std::unique_lock<std::mutex> lk(mu_);
  done_cv_.wait(lk, [&] {
    while (next_ < n_ && state_[next_] != 0) ++next_;
    return next_ >= n_ && running_ == 0;
  });
}

void Workers::Cancel() {
  std::unique_lock<std::mutex> lk(mu_);
  // Skipped items are marked done so that a Wait on them returns.
  for (size_t i = next_; i < n_; ++i) {
    if (state_[i] == 0) state_[i] = 2;
  }
  next_ = n_;
  done_cv_.wait(lk, [&] { return running_ == 0; });
  done_cv_.notify_all();
}

void Workers::loop() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    // Past the items the callers ran themselves.
    work_cv_.wait(lk, [&] {
      while (next_ < n_ && state_[next_] != 0) ++next_;
      return stop_ || next_ < n_;
    });
    if (stop_) return;
    runTaken(lk, next_++);
  }
}

void Workers::runTaken(std::unique_lock<std::mutex>& lk, size_t i) {
  state_[i] = 1;
  ++running_;
  // The item was claimed and running_ raised before unlocking; Cancel waits on running_, so Run
  // cannot replace the batch while fn runs.
  const auto fn = fn_;
  lk.unlock();
  (*fn)(i);
  lk.lock();
  state_[i] = 2;
  --running_;
  done_cv_.notify_all();
}

}  // namespace zyx::chain::testutil::nodeapp
