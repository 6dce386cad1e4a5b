#include "libs/sync/parker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zyx::sync {
namespace {

// Unparks made before a park are kept as one: the first park returns at
// once, the next sleeps until a later unpark.
TEST(Parker, UnparksBeforeTheParkAreKeptAsOne) {
  Parker p;
  p.Unpark();
  p.Unpark();
  p.Park();  // the kept unpark: returns at once
  std::atomic<bool> parked_returned{false};
  std::thread t([&] {
    p.Park();
    parked_returned = true;
  });
  // Nothing lets it go yet; a sleep only gives a faulty park time to return.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(parked_returned.load());
  p.Unpark();
  t.join();
  EXPECT_TRUE(parked_returned.load());
}

// Threads hand a turn round a ring, each parking until the turn is its own
// under a shared mutex, the way its users wait: a lost unpark would stop
// the ring (the test would not end), a wrong early return would be seen as
// a turn taken out of order.
TEST(Parker, RingOfHandOversLosesNoWake) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::mutex mu;
  int turn = 0;  // whose it is, under mu
  int taken = 0;
  bool out_of_order = false;
  std::vector<Parker> parkers(kThreads);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        std::unique_lock lk(mu);
        while (turn != i) {
          lk.unlock();
          parkers[i].Park();
          lk.lock();
        }
        if (taken % kThreads != i) out_of_order = true;
        ++taken;
        turn = (i + 1) % kThreads;
        lk.unlock();
        parkers[(i + 1) % kThreads].Unpark();
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_FALSE(out_of_order);
  EXPECT_EQ(taken, kThreads * kRounds);
}

}  // namespace
}  // namespace zyx::sync
