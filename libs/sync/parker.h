// sync::Parker: one thread sleeps until another lets it go, on the kernel's
// wait queue for one word (Linux futex) and nothing else. A thread that
// waits for a state guarded by some mutex it has let go parks on its own
// parker; whoever changes that state unparks it after letting the mutex go.
//
// Unlike a condition variable it takes no mutex on waking, so the woken
// thread does not queue on a lock its waker may still hold, and an unpark
// of a thread that is not parked costs no system call.
//
// An unpark before the park is kept (one, however many came): the park
// then returns at once. A park may also return for an unpark meant for an
// earlier wait, so the parked thread checks its state again and parks
// again if it must; a parker is for one thread to park on.
#pragma once

#include <atomic>
#include <cstdint>

namespace zyx::sync {

class Parker {
 public:
  // Returns once unparked (at once if an unpark came since the last park).
  void Park();
  // Lets the parked thread go, or the next park return at once.
  void Unpark();

 private:
  static constexpr int32_t kEmpty = 0;
  static constexpr int32_t kNotified = 1;
  static constexpr int32_t kParked = -1;
  std::atomic<int32_t> state_{kEmpty};
};

}  // namespace zyx::sync
