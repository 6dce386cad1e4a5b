// sync::Signal: a one-shot event without payload.
//
// A Signal starts open (not closed); `Close` closes it once (closing again is
// harmless) and wakes every thread waiting on it, now and later: once closed,
// every wait returns at once. A Signal is a handle: copies share one event,
// so it can be handed out and stored freely. It can also be waited on
// together with queues and a timeout through sync::Select.
#pragma once

#include <chrono>
#include <memory>

namespace zyx::sync {

class Select;

class Signal {
 public:
  // A fresh, not yet closed signal.
  Signal();

  // Closes the signal and wakes every waiter. Closing twice is harmless.
  void Close() const;
  bool IsClosed() const;
  // Blocks until the signal is closed.
  void Wait() const;
  // Blocks until the signal is closed or `timeout` passed; true when closed.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

  // Same event (copies of one signal).
  bool operator==(const Signal& other) const { return core_ == other.core_; }

  struct Core;

 private:
  friend class Select;
  std::shared_ptr<Core> core_;
};

}  // namespace zyx::sync
