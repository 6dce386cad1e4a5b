// Where the transport and the switch take time from: filter time limits,
// reconnect waits and start times. The real clock by default; tests use
// ManualClock and move time by hand, so a 5 s limit or an hour of back-off
// takes no real time.
//
//   auto alarm = clock->After(5s);               // alarm.C closes 5 s from now
//   if (!clock->Sleep(5s, sw.Quit())) return;    // false: quit came first
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/sync/signal.h"

namespace zyx::vestragraph::p2p {

// A one-shot alarm: C closes when the time has come. Dropping the alarm
// (every copy of hold) cancels it.
struct Alarm {
  sync::Signal C;
  std::shared_ptr<void> hold;
};

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual Alarm After(std::chrono::nanoseconds d) = 0;
  // Waits d; false when quit closed first.
  virtual bool Sleep(std::chrono::nanoseconds d, const sync::Signal& quit) = 0;
};

using ClockPtr = std::shared_ptr<Clock>;

// The steady clock.
ClockPtr RealClock();

// Time that moves only by Advance. Alarms and sleeps whose moment has come
// fire inside Advance, in the order of their moments (an alarm before a sleep
// of the same moment).
class ManualClock final : public Clock {
 public:
  TimePoint Now() override;
  Alarm After(std::chrono::nanoseconds d) override;
  bool Sleep(std::chrono::nanoseconds d, const sync::Signal& quit) override;

  void Advance(std::chrono::nanoseconds d);
  // Blocks until at least n alarms and sleeps are pending (false after 10 s
  // of real time).
  bool WaitPending(size_t n);
  // Blocks until an alarm or sleep for the moment `at` is pending.
  bool WaitPendingAt(TimePoint at);
  size_t Pending();

 private:
  struct Waiter {
    TimePoint at;
    bool sleep;
    sync::Signal fire;
    std::weak_ptr<void> alive;  // alarms: dropped when cancelled
  };
  void Add(Waiter w);
  size_t LiveLocked(const std::function<bool(const Waiter&)>& pred) const;

  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::nanoseconds offset_{0};
  std::vector<Waiter> waiters_;
};

}  // namespace zyx::vestragraph::p2p
