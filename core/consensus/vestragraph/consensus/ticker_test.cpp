/*
 * Drives the ticker through its public interface against the real clock. The fixture starts a
 * ticker whose initial timeout is 300 ms at -1/0 step 0 and stops it afterwards; the tests
 * schedule timeouts and read Chan() through receiveWithin. That something does not arrive is shown
 * by waiting a bounded time, so those tests take at least that long.
 */
#include "core/consensus/vestragraph/consensus/ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "libs/sync/select.h"

namespace zyx::vestragraph::consensus {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

timeoutInfo ti(int64_t ms, int64_t index, int64_t round, RoundStepType step) {
  return timeoutInfo{ms * time::kMillisecond, index, round, step};
}

// Gives nullopt when nothing arrives within d, so one comparison checks both that a timeout came
// and which one it was.
std::optional<timeoutInfo> receiveWithin(const TimeoutTicker& t, milliseconds d) {
  sync::Select sel;
  std::optional<timeoutInfo> out;
  sel.Receive(t.Chan(), out);
  sel.Timeout(d);
  if (sel.Run() == sync::Select::kTimedOut) return std::nullopt;
  return out;
}

class TickerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(ticker->Start()); }
  void TearDown() override { (void)ticker->Stop(); }  // a test may have stopped it already
  std::unique_ptr<TimeoutTicker> ticker = NewTimeoutTicker(ti(300, -1, 0, 0));
};

TEST(TimeoutInfo, Text) {
  EXPECT_EQ(ti(300, -1, 0, 0).String(), "300ms ; -1/0 0");
  EXPECT_EQ(ti(1500, 4, 2, RoundStepNewEvent).String(), "1.5s ; 4/2 1");
}

// Round 1 is above the initial round 0 at the same index -1, so the request is not older.
TEST_F(TickerTest, TheFirstRequestAfterTheInitialOneIsAccepted) {
  ticker->ScheduleTimeout(ti(5, -1, 1, RoundStepNewEvent));
  EXPECT_EQ(receiveWithin(*ticker, milliseconds(5000)), ti(5, -1, 1, RoundStepNewEvent));
}

TEST_F(TickerTest, ADurationOfZeroExpiresAtOnce) {
  ticker->ScheduleTimeout(ti(0, 0, 1, RoundStepNewEvent));
  EXPECT_EQ(receiveWithin(*ticker, milliseconds(5000)), ti(0, 0, 1, RoundStepNewEvent));
}

TEST_F(TickerTest, OlderRequestsAreIgnoredAndThePendingOneKeepsItsTime) {
  struct Case {
    const char* name;
    timeoutInfo ignored;
  };
  // The ignored requests have a duration of 0: if one were accepted it would expire at once,
  // failing both the value check and the 60 ms check.
  const std::vector<Case> cases = {
      {"lower index, higher round", ti(0, 4, 9, RoundStepNewEvent)},
      {"same index, lower round", ti(0, 5, 2, RoundStepNewEvent)},
      {"same index, round and step", ti(0, 5, 3, RoundStepNewEvent)},
  };
  for (const auto& c : cases) {
    auto t = NewTimeoutTicker(ti(300, -1, 0, 0));
    ASSERT_FALSE(t->Start());
    const auto start = Clock::now();
    t->ScheduleTimeout(ti(60, 5, 3, RoundStepNewEvent));
    t->ScheduleTimeout(c.ignored);
    auto got = receiveWithin(*t, milliseconds(5000));
    EXPECT_EQ(got, ti(60, 5, 3, RoundStepNewEvent)) << c.name;
    // Only a lower bound is checked, since a busy machine can make the expiry later but not
    // earlier.
    EXPECT_GE(Clock::now() - start, milliseconds(60)) << c.name;
    // The equal request is ignored after the expiry too.
    t->ScheduleTimeout(ti(0, 5, 3, RoundStepNewEvent));
    EXPECT_EQ(receiveWithin(*t, milliseconds(100)), std::nullopt) << c.name;
    ASSERT_FALSE(t->Stop());
  }
}

TEST_F(TickerTest, AnAcceptedRequestReplacesThePendingOne) {
  ticker->ScheduleTimeout(ti(40, 1, 1, RoundStepNewEvent));
  // Taken before the second request is sent, so its 80 ms cannot start earlier than this point.
  const auto accepted = Clock::now();
  ticker->ScheduleTimeout(ti(80, 1, 2, RoundStepNewEvent));
  EXPECT_EQ(receiveWithin(*ticker, milliseconds(5000)), ti(80, 1, 2, RoundStepNewEvent));
  EXPECT_GE(Clock::now() - accepted, milliseconds(80));
  EXPECT_EQ(receiveWithin(*ticker, milliseconds(100)), std::nullopt);
}

TEST_F(TickerTest, ExpiriesWaitForABusyReceiverWhileRequestsKeepComing) {
  // Far more requests than either queue holds, none taken meanwhile: the
  // routine keeps accepting them, and what expired arrives in order, the last
  // request among it.
  constexpr int kRequests = 3 * tickTockBufferSize;
  for (int r = 1; r <= kRequests; ++r) ticker->ScheduleTimeout(ti(0, 1, r, RoundStepNewEvent));
  int64_t last = 0;
  while (last < kRequests) {
    auto got = receiveWithin(*ticker, milliseconds(5000));
    ASSERT_TRUE(got);
    // Rounds must rise but may skip: a request that arrives before the previous deadline has fired
    // replaces it, and the replaced round never expires.
    EXPECT_GT(got->Round, last);
    last = got->Round;
  }
  EXPECT_EQ(receiveWithin(*ticker, milliseconds(50)), std::nullopt);
}

TEST_F(TickerTest, NothingIsDeliveredWithoutARequest) {
  // 350 ms is longer than the initial 300 ms, so an initial timeout that was armed by Start would
  // show up here.
  EXPECT_EQ(receiveWithin(*ticker, milliseconds(350)), std::nullopt);
}

TEST_F(TickerTest, StopEndsTheRoutineAndSchedulingNeverHangsAfterIt) {
  ticker->ScheduleTimeout(ti(10000, 1, 1, RoundStepNewEvent));
  ASSERT_FALSE(ticker->Stop());
  // Twenty requests exceed the queue's ten places; with the routine gone, a send that waited only
  // for room would block forever.
  for (size_t i = 0; i < 2 * tickTockBufferSize; ++i) ticker->ScheduleTimeout(ti(0, 2, int64_t(i), RoundStepNewEvent));
  EXPECT_TRUE(ticker->Stop());  // already stopped
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
