#include "libs/sync/parker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zyx::sync {
namespace {

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the futex word is the atomic itself");

int32_t* Word(std::atomic<int32_t>& a) { return reinterpret_cast<int32_t*>(&a); }

}  // namespace

void Parker::Park() {
  // kNotified -> kEmpty takes the kept unpark; kEmpty -> kParked sleeps.
  if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
  for (;;) {
    // Sleeps only while the word still says parked; a wake, a signal or a
    // spurious return all look again.
    ::syscall(SYS_futex, Word(state_), FUTEX_WAIT_PRIVATE, kParked, nullptr, nullptr, 0);
    int32_t notified = kNotified;
    if (state_.compare_exchange_strong(notified, kEmpty, std::memory_order_acquire)) return;
  }
}

void Parker::Unpark() {
  if (state_.exchange(kNotified, std::memory_order_release) == kParked) {
    ::syscall(SYS_futex, Word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

}  // namespace zyx::sync
