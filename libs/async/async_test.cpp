/*
 * Exercises Parallel and the result set it returns: task order, early return on abort, failures
 * and an empty batch. Tasks are small lambdas whose outcome is fixed. Where timing matters, a
 * Signal holds one task back, so the early return is checked without sleeping.
 */
#include "libs/async/async.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "libs/sync/signal.h"

namespace zyx::async {
namespace {

TEST(Parallel, CollectsValuesInTaskOrder) {
  auto [set, ok] = Parallel({
      [](int) { return TaskOutcome{1, false, {}}; },
      [](int i) { return TaskOutcome{i + 1, false, {}}; },
  });
  EXPECT_TRUE(ok);
  // Parallel has already collected both results, so this call must leave them as they are.
  set.Wait();
  EXPECT_EQ(std::any_cast<int>(set.FirstValue()), 1);
  EXPECT_FALSE(set.FirstError());
  auto [r1, ok1] = set.LatestResult(1);
  EXPECT_TRUE(ok1);
  EXPECT_EQ(std::any_cast<int>(r1.Value), 2);
  // Index 2 is one past the last task, which gives an empty result and false.
  auto [r2, ok2] = set.LatestResult(2);
  EXPECT_FALSE(ok2);
  EXPECT_FALSE(r2.Value.has_value());
  EXPECT_FALSE(r2.Error);
  EXPECT_EQ(set.Channels().size(), 2u);
}

TEST(Parallel, AbortReturnsEarlyAndWaitCollectsTheRest) {
  // The task captures a copy, and closing this one must wake it, so copies share their state.
  sync::Signal release;
  auto [set, ok] = Parallel({
      [release](int) {
        release.Wait();
        return TaskOutcome{std::string("late"), false, {}};
      },
      [](int) { return TaskOutcome{{}, true, errors::Error::New("stop")}; },
  });
  // Task 0 cannot have finished: it waits for `release`.
  EXPECT_FALSE(ok);
  set.Reap();  // never blocks
  EXPECT_FALSE(set.LatestResult(0).second);
  // Task 0 comes first in order but has not been collected, so the search passes over it and finds
  // the error of task 1.
  EXPECT_EQ(set.FirstError().Text(), "stop");
  EXPECT_FALSE(set.FirstValue().has_value());
  release.Close();
  set.Wait();
  EXPECT_TRUE(set.LatestResult(0).second);
  // The late value is visible only now, because FirstValue reads stored results and not the
  // queues.
  EXPECT_EQ(std::any_cast<std::string>(set.FirstValue()), "late");
  set.Wait();  // drained and closed: returns at once
}

TEST(Parallel, FailuresOfTasks) {
  struct Case {
    const char* name;
    Task task;
    bool want_ok;
    std::string want_error;
  };
  // Only the first two rows are fatal: they make ok false and put "panic in task " before the
  // text. An errors::Error leaves ok true and its text unchanged, whether thrown or returned.
  const std::vector<Case> cases = {
      {"panic", [](int) -> TaskOutcome { throw errors::Panic("boom"); }, false, "panic in task boom"},
      {"foreign exception", [](int) -> TaskOutcome { throw std::out_of_range("index 9"); }, false,
       "panic in task index 9"},
      {"thrown error is an ordinary error", [](int) -> TaskOutcome { throw errors::Error::New("bad peer"); }, true,
       "bad peer"},
      {"returned error", [](int) { return TaskOutcome{{}, false, errors::Error::New("eof")}; }, true, "eof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The task under test has index 1, next to a healthy one whose value 7 must survive the
    // failure.
    auto [set, ok] = Parallel({[](int) { return TaskOutcome{7, false, {}}; }, c.task});
    set.Wait();
    EXPECT_EQ(ok, c.want_ok);
    auto [r, got] = set.LatestResult(1);
    EXPECT_TRUE(got);
    EXPECT_FALSE(r.Value.has_value());
    EXPECT_EQ(r.Error.Text(), c.want_error);
    EXPECT_EQ(r.Error.HasStack(), !c.want_ok) << "a fatal failure carries the call stack";
    EXPECT_EQ(std::any_cast<int>(set.FirstValue()), 7);
  }
}

TEST(Parallel, NoTasks) {
  // With nothing to wait for, no flag is read and the failure count stays 0, so ok remains true.
  auto [set, ok] = Parallel({});
  EXPECT_TRUE(ok);
  EXPECT_FALSE(set.FirstValue().has_value());
}

}  // namespace
}  // namespace zyx::async
