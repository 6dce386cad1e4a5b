// Internal to libs/sync: the rendezvous record of one blocked thread.
//
// A thread that blocks in a Select (a plain blocking Send, Receive or Wait is
// a Select of one case) enqueues one Waiter on every object it waits on and
// sleeps on the waiter's condition variable. The first partner that can
// complete one of its cases claims the waiter under the waiter's mutex,
// completes the case (hands over the value) and wakes it; every later claim
// fails, so a waiter completes exactly one case. The waiter itself "claims"
// the timeout the same way, so a hand-over and a timeout never both happen.
//
// Lock order: an object's mutex, then a waiter's mutex. A waiter never takes
// an object's mutex while it holds its own.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zyx::sync::detail {

struct Waiter {
  static constexpr int kWaiting = -1;
  static constexpr int kTimedOut = -2;

  std::mutex mu;
  std::condition_variable cv;
  int fired = kWaiting;  // the completed case, kTimedOut, or kWaiting
  bool ok = false;       // the fired case delivered or received a value

  // Claims the waiter for case `index`. `complete` runs under the waiter's
  // mutex before the waiter wakes. False when it was already claimed.
  template <class F>
  bool Claim(int index, F&& complete) {
    std::lock_guard<std::mutex> lk(mu);
    if (fired != kWaiting) return false;
    fired = index;
    complete();
    cv.notify_one();
    return true;
  }
};

// One enqueued case of a waiter on some object.
struct WaitEntry {
  Waiter* waiter;
  int index;
};

}  // namespace zyx::sync::detail
