// timer::ThrottleTimer: turns bursts of change notices into at most one
// wake-up per period.
//
// `Set` arms the timer unless it is armed already; when the period passes,
// one item is handed over on `Ch`, but only to a receiver waiting at that
// moment (a blocked Receive or a Select with a receive case on it). With no
// receiver waiting the timer re-arms itself and tries again a period later.
// Further `Set` calls before the delivery neither add nor delay anything.
// `Unset` cancels a pending firing; after `Stop` nothing is delivered.
//
//   timer::ThrottleTimer flush("flush", std::chrono::milliseconds(100));
//   ... flush.Set();             // on every write
//   ... flush.Ch.Receive();      // in the sending loop, or in a Select
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "libs/sync/queue.h"
#include "libs/sync/signal.h"
#include "libs/sync/timer.h"

namespace zyx::timer {

// The item of `Ch`: a wake-up without payload.
struct Tick {};

class ThrottleTimer {
 public:
  // A timer that is not armed.
  ThrottleTimer(std::string name, std::chrono::nanoseconds dur);
  ThrottleTimer(const ThrottleTimer&) = delete;
  ThrottleTimer& operator=(const ThrottleTimer&) = delete;

  void Set();
  void Unset();
  // Ends the timer; true when a firing was still pending. A second Stop
  // returns false and does nothing more.
  bool Stop();

  const std::string Name;
  const sync::Queue<Tick> Ch{0};

 private:
  void Fire();

  sync::Signal quit_;
  const std::chrono::nanoseconds dur_;
  std::mutex mtx_;
  bool is_set_ = false;
  sync::Timer timer_;  // last: destroyed (and its thread joined) first
};

// Stop of a timer that may be missing: false for none.
bool Stop(ThrottleTimer* t);

}  // namespace zyx::timer
