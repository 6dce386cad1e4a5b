#include "libs/cron/cron.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "libs/sync/queue.h"
#include "libs/sync/signal.h"

namespace zyx::cron {
namespace {

// A local time as a time point.
TimePoint Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(Schedule, ParseRefusals) {
  struct Case {
    const char* spec;
    const char* err;
  };
  const Case cases[] = {
      {"* * * * *", "expected exactly 6 fields, found 5: * * * * *"},
      {"0 */1 * * * ? *", "expected exactly 6 fields, found 7: 0 */1 * * * ? *"},
      {"60 * * * * ?", "second 60 out of range [0, 59] in \"60\""},
      {"0 * * 0 * ?", "day of month 0 out of range [1, 31] in \"0\""},
      {"0 * * * 13 ?", "month 13 out of range [1, 12] in \"13\""},
      {"0 * * * * 7", "day of week 7 out of range [0, 6] in \"7\""},
      {"x * * * * ?", "invalid second \"x\" in \"x\""},
      {"0 */0 * * * ?", "step 0 out of range [1, 60] in \"*/0\""},
      {"0 30-10 * * * ?", "minute range \"30-10\" ends before it starts"},
      {"0 1,,2 * * * ?", "invalid minute \"\" in \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    auto s = Schedule::Parse(c.spec);
    ASSERT_TRUE(s.err);
    EXPECT_EQ(std::string(s.err.what()), c.err);
  }
}

TEST(Schedule, NextActivations) {
  struct Case {
    const char* spec;
    TimePoint from, want;
  };
  const Case cases[] = {
      // Second 0 of every minute: strictly after, also from a second 0.
      {"0 */1 * * * ?", Local(2026, 12, 16, 15, 44, 44), Local(2026, 12, 16, 15, 45, 0)},
      {"0 */1 * * * ?", Local(2026, 12, 16, 15, 45, 0), Local(2026, 12, 16, 15, 46, 0)},
      {"0 */1 * * * ?", Local(2026, 12, 31, 23, 59, 30), Local(2027, 1, 1, 0, 0, 0)},
      {"*/15 * * * * ?", Local(2026, 1, 1, 0, 0, 16), Local(2026, 1, 1, 0, 0, 30)},
      {"5/20 * * * * ?", Local(2026, 1, 1, 0, 0, 46), Local(2026, 1, 1, 0, 1, 5)},
      {"30 0 9 * * 1-5", Local(2026, 12, 18, 10, 0, 0), Local(2026, 12, 21, 9, 0, 30)},  // Friday to Monday
      {"0 0 0 29 2 ?", Local(2026, 3, 1, 0, 0, 0), Local(2028, 2, 29, 0, 0, 0)},
      // Both day fields restricted: either matches (the 13th or a Friday).
      {"0 0 0 13 * 5", Local(2026, 12, 1, 0, 0, 0), Local(2026, 12, 4, 0, 0, 0)},
      {"0 0 0 1,15 * ?", Local(2026, 12, 2, 0, 0, 0), Local(2026, 12, 15, 0, 0, 0)},
      {"0 0 0 31 2 ?", Local(2026, 1, 1, 0, 0, 0), TimePoint::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    auto s = Schedule::Parse(c.spec);
    ASSERT_FALSE(s.err) << s.err.what();
    EXPECT_EQ(s.value.Next(c.from), c.want);
  }
  // A fraction of a second counts as that second.
  auto s = Schedule::Parse("0 */1 * * * ?");
  ASSERT_FALSE(s.err);
  EXPECT_EQ(s.value.Next(Local(2026, 1, 1, 0, 0, 59) + std::chrono::milliseconds(999)), Local(2026, 1, 1, 0, 1, 0));
}

TEST(Scheduler, RunsAtDueSecondsAndSkipsAnOverlappingRun) {
  auto clock = std::make_shared<ManualClock>(Local(2026, 12, 16, 15, 44, 44));
  std::mutex mu;
  std::vector<std::string> infos;
  std::vector<TimePoint> runs;
  sync::Signal release, first_started;
  Scheduler s(clock, [&](std::string_view m) {
    std::lock_guard lock(mu);
    infos.emplace_back(m);
  });
  ASSERT_FALSE(s.AddJob("0 */1 * * * ?", [&] {
    {
      std::lock_guard lock(mu);
      runs.push_back(clock->Now());
    }
    first_started.Close();
    release.Wait();  // the first run is still going at the next minute
  }));
  EXPECT_TRUE(s.AddJob("nope", [] {}));
  s.Start();
  ASSERT_TRUE(clock->WaitForSleeper());
  clock->Set(Local(2026, 12, 16, 15, 44, 59));
  ASSERT_TRUE(clock->WaitForSleeper());
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(runs.empty());
  }
  clock->Set(Local(2026, 12, 16, 15, 45, 0));
  first_started.Wait();
  ASSERT_TRUE(clock->WaitForSleeper());
  clock->Set(Local(2026, 12, 16, 15, 46, 0));
  ASSERT_TRUE(clock->WaitForSleeper());
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], Local(2026, 12, 16, 15, 45, 0));
    EXPECT_EQ(infos, std::vector<std::string>{"skip"});
  }
  release.Close();
  s.Stop();
}

// A run's `after` hook comes once the run is over for the scheduler: a
// minute set right after it starts the next run instead of skipping it.
TEST(Scheduler, ARunReportedOverIsNotSkippedAtTheNextDueTime) {
  auto clock = std::make_shared<ManualClock>(Local(2026, 12, 16, 15, 44, 59));
  std::mutex mu;
  std::vector<std::string> infos;
  sync::Queue<int> over(8);
  Scheduler s(clock, [&](std::string_view m) {
    std::lock_guard lock(mu);
    infos.emplace_back(m);
  });
  ASSERT_FALSE(s.AddJob("0 */1 * * * ?", [] {}, [&] { over.Send(1); }));
  s.Start();
  for (int minute = 45; minute < 50; ++minute) {
    ASSERT_TRUE(clock->WaitForSleeper());
    clock->Set(Local(2026, 12, 16, 15, minute, 0));
    ASSERT_TRUE(over.Receive().has_value()) << "no run at 15:" << minute;
  }
  s.Stop();
  std::lock_guard lock(mu);
  EXPECT_TRUE(infos.empty());
}

TEST(LineLog, Stamp) {
  EXPECT_EQ(LineLog::Stamp(Local(2026, 1, 2, 3, 4, 5) + std::chrono::milliseconds(700)), "2026/01/02 03:04:05 ");
}

}  // namespace
}  // namespace zyx::cron
