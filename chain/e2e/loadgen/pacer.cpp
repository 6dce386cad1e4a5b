/*
 * Hands out send times from one mutex-guarded next slot, which Reserve advances and OnFull pushes
 * back, while OnAccepted resets only the back-off delay.
 */
#include "chain/e2e/loadgen/pacer.h"

#include <algorithm>

namespace zyx::chain::e2e::loadgen {

Pacer::Pacer(double rate, Options opts) : opts_(opts) {
  // Cut to whole nanoseconds: 1500 a second gives 666666. Without a positive rate the interval
  // stays zero.
  if (rate > 0) interval_ = Duration(static_cast<int64_t>(1e9 / rate));
  opts_.burst = std::max(opts_.burst, 1);
  backoff_ = opts_.backoff_min;
}

Pacer::Clock::time_point Pacer::Reserve(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!started_) {
    started_ = true;
    next_ = now;
  }
  // Idle time earns at most `burst` slots ahead of now.
  next_ = std::max(next_, now - interval_ * (opts_.burst - 1));
  const Clock::time_point slot = next_;
  next_ += interval_;
  return slot;
}

Pacer::Duration Pacer::OnFull(Clock::time_point now) {
  std::lock_guard lock(mu_);
  ++refusals_;
  const Duration delay = backoff_;
  next_ = std::max(next_, now + delay);
  // Otherwise a first Reserve after this refusal would set next_ to its own time and lose the
  // delay.
  started_ = true;
  backoff_ = std::min(backoff_ * 2, opts_.backoff_max);
  return delay;
}

void Pacer::OnAccepted() {
  std::lock_guard lock(mu_);
  backoff_ = opts_.backoff_min;
}

int64_t Pacer::FullRefusals() const {
  std::lock_guard lock(mu_);
  return refusals_;
}

bool IsMempoolFull(std::string_view error_text) { return error_text.find("mempool is full") != std::string_view::npos; }

}  // namespace zyx::chain::e2e::loadgen
