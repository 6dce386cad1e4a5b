// sync::Timer: a one-shot timer that runs an action on a thread of its own,
// and sync::Ticker: a periodic tick on a queue.
//
// A Timer is made stopped; `Reset` arms (or re-arms) it, `Stop` disarms it.
// When it expires the action runs on the timer's thread, without any lock of
// the timer held, so the action may call Reset (to fire again) or Stop. The
// destructor disarms the timer and waits for a running action to finish
// (unless it is itself called from the action). The action must not own the
// Timer (that would be a cycle).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "libs/sync/queue.h"

namespace zyx::sync {

class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Timer(std::function<void()> action);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Arms the timer to fire `after` from now; true when it was armed already.
  bool Reset(std::chrono::nanoseconds after);
  bool ResetAt(Clock::time_point when);
  // Disarms the timer; true when it was armed (a firing was pending).
  bool Stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Sends the tick's time on `C()` every period. The queue holds one tick; a
// tick that finds the previous one untaken is dropped, so a slow reader
// skips ticks rather than falling behind.
class Ticker {
 public:
  explicit Ticker(std::chrono::nanoseconds period);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  const Queue<Timer::Clock::time_point>& C() const { return c_; }
  // No tick is sent after Stop returns.
  void Stop();

 private:
  void Tick();

  const std::chrono::nanoseconds period_;
  Queue<Timer::Clock::time_point> c_{1};
  std::mutex mu_;
  bool stopped_ = false;
  Timer::Clock::time_point next_;
  Timer timer_;  // last: destroyed (and joined) first
};

}  // namespace zyx::sync
