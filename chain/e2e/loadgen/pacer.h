// Pacing of the senders: one schedule shared by every connection, a fixed
// rate of send slots, and a back-off when the node says its mempool is full.
//
//   Pacer p(1500);                       // transactions a second
//   auto at = p.Reserve(now);            // sleep until `at`, then send
//   if (IsMempoolFull(err)) p.OnFull(now), retry the same transaction;
//   else p.OnAccepted();
//
// Slots follow each other at 1/rate; a sender that falls behind gets its
// slot at once, but no more than `burst` slots pile up while nobody asks.
// A full mempool holds every slot back by the back-off delay, which starts
// at `backoff_min`, doubles with each refusal in a row up to `backoff_max`
// and starts again after an accepted transaction. Times come from the
// caller, so the schedule is tested without a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace zyx::chain::e2e::loadgen {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::nanoseconds;

  struct Options {
    int burst = 8;
    Duration backoff_min = std::chrono::milliseconds(20);
    Duration backoff_max = std::chrono::seconds(1);
  };

  // A rate of 0 or less sends without pacing.
  explicit Pacer(double rate) : Pacer(rate, Options{}) {}
  Pacer(double rate, Options opts);

  // The time the caller's transaction may go out; takes the slot.
  Clock::time_point Reserve(Clock::time_point now);
  // The node refused a transaction for a full mempool at `now`: no slot
  // before now + the returned delay.
  Duration OnFull(Clock::time_point now);
  void OnAccepted();

  int64_t FullRefusals() const;

 private:
  mutable std::mutex mu_;
  Duration interval_{0};
  Options opts_;
  bool started_ = false;
  Clock::time_point next_{};
  Duration backoff_{0};
  int64_t refusals_ = 0;
};

// Whether a broadcast's error is the node's "mempool is full" refusal.
bool IsMempoolFull(std::string_view error_text);

}  // namespace zyx::chain::e2e::loadgen
