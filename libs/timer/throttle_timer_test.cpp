#include "libs/timer/throttle_timer.h"

#include <gtest/gtest.h>

#include <thread>

#include "libs/sync/select.h"

namespace zyx::timer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPeriod = 30ms;

// Receives one tick within `within`; false when none came.
bool TickWithin(const ThrottleTimer& t, std::chrono::nanoseconds within) {
  std::optional<Tick> tick;
  sync::Select sel;
  const int got = sel.Receive(t.Ch, tick);
  sel.Timeout(within);
  return sel.Run() == got;
}

TEST(ThrottleTimer, BurstGivesOneTickAPeriodLater) {
  ThrottleTimer t("burst", kPeriod);
  const auto start = Clock::now();
  t.Set();
  t.Set();
  t.Set();
  ASSERT_TRUE(TickWithin(t, 10 * kPeriod));
  EXPECT_GE(Clock::now() - start, kPeriod);
  EXPECT_FALSE(TickWithin(t, 3 * kPeriod)) << "three Sets in one period give one tick";
  t.Set();
  EXPECT_TRUE(TickWithin(t, 10 * kPeriod)) << "the next Set starts a new period";
  t.Stop();
}

TEST(ThrottleTimer, WithoutReceiverItReArmsEachPeriod) {
  ThrottleTimer t("late", kPeriod);
  t.Set();
  // Nobody waits through the first firings; the time passing is the point.
  std::this_thread::sleep_for(kPeriod * 5 / 2);
  // The missed firings left no tick behind: nothing is ready at once. (When
  // the later firing comes is the machine's: on a loaded one the second can
  // run as late as this, so the check is on readiness, not on the clock.)
  std::optional<Tick> early;
  sync::Select now;
  now.Receive(t.Ch, early);
  EXPECT_EQ(now.Poll(), sync::Select::kNone) << "a missed firing was kept for a later receiver";
  EXPECT_TRUE(TickWithin(t, 10 * kPeriod)) << "a later firing delivers";
  EXPECT_FALSE(t.Ch.TrySend(Tick{})) << "no receiver is left behind";
  t.Stop();
}

TEST(ThrottleTimer, UnsetCancelsAndSetArmsAgain) {
  ThrottleTimer t("unset", kPeriod);
  t.Set();
  t.Unset();
  EXPECT_FALSE(TickWithin(t, 3 * kPeriod));
  t.Set();
  EXPECT_TRUE(TickWithin(t, 10 * kPeriod));
  t.Stop();
}

TEST(ThrottleTimer, NothingAfterStop) {
  ThrottleTimer t("stop", kPeriod);
  EXPECT_FALSE(t.Stop()) << "not armed";
  ThrottleTimer u("stop-pending", kPeriod);
  u.Set();
  EXPECT_TRUE(Stop(&u)) << "a firing was pending";
  EXPECT_FALSE(TickWithin(u, 3 * kPeriod));
  u.Set();
  EXPECT_FALSE(TickWithin(u, 3 * kPeriod)) << "a Set after Stop delivers nothing";
  EXPECT_FALSE(u.Stop());
  EXPECT_FALSE(Stop(nullptr));
}

}  // namespace
}  // namespace zyx::timer
