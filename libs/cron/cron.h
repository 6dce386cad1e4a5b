// A small job scheduler with six-field schedules (a leading seconds field):
//
//   "0 */1 * * * ?"     second 0 of every minute
//   "30 0 9 * * 1-5"    09:00:30 on weekdays
//
// Fields: second (0-59), minute (0-59), hour (0-23), day of month (1-31),
// month (1-12), day of week (0-6, Sunday 0). Each is "*" or "?" (any), a
// number, a range "a-b", any of these with a step ("*/5", "10-40/10",
// "5/15" from 5 to the field's end), or a comma list of them. When both
// day fields are restricted a day matching either one counts, as cron does.
// Times are local times.
//
// The scheduler runs each due job on a thread of its own and never runs one
// job twice at once: a run that falls due while the previous one is still
// going is skipped and reported ("skip") through the scheduler's log. Its
// clock is injectable, so tests move time by hand:
//
//   auto clock = std::make_shared<cron::ManualClock>(start);
//   cron::Scheduler s(clock, [](std::string_view msg) { ... });
//   (void)s.AddJob("0 * * * * ?", job);
//   s.Start();
//   clock->WaitForSleeper();            // the scheduler waits for its next run
//   clock->Advance(std::chrono::seconds(60));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/sync/signal.h"

namespace zyx::cron {

using TimePoint = std::chrono::system_clock::time_point;

class Schedule {
 public:
  // "expected exactly 6 fields, found %d: %s" for a wrong field count; a
  // bad term names the field and the term.
  static errors::Result<Schedule> Parse(std::string_view spec);
  // The first activation strictly after `t` (whole seconds, local time);
  // TimePoint::max() when there is none within five years (31 February).
  TimePoint Next(TimePoint t) const;

 private:
  uint64_t second_ = 0, minute_ = 0, hour_ = 0, dom_ = 0, month_ = 0, dow_ = 0;
  bool dom_any_ = false, dow_any_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Blocks until Now() reaches `when` (true) or `stop` closes (false).
  virtual bool SleepUntil(TimePoint when, const sync::Signal& stop) = 0;
};
// The wall clock.
std::shared_ptr<Clock> SystemClock();

// A clock that moves only when told.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint start);
  TimePoint Now() override;
  bool SleepUntil(TimePoint when, const sync::Signal& stop) override;
  void Advance(std::chrono::nanoseconds d);
  void Set(TimePoint t);
  // Waits until a thread sleeps towards a time after Now() (the scheduler
  // has handled everything due); false after `limit`.
  bool WaitForSleeper(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void Move(TimePoint t, std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_;
  sync::Signal changed_;  // closed (and replaced) whenever the time moves
  int sleepers_ = 0;      // threads waiting for a time after now_
};

class Scheduler {
 public:
  // `info` receives the scheduler's informational messages ("skip").
  Scheduler(std::shared_ptr<Clock> clock, std::function<void(std::string_view)> info);
  ~Scheduler();  // Stop
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Before Start only; a schedule that does not parse is the error.
  // `after`, when given, is called once each run is over, when the next
  // due time would start a new run rather than skip it.
  errors::Error AddJob(std::string_view spec, std::function<void()> job, std::function<void()> after = {});
  void Start();
  // Ends the loop and waits for running jobs.
  void Stop();

  struct Entry;

 private:
  void Loop();
  void Dispatch(Entry& e);

  std::shared_ptr<Clock> clock_;
  std::function<void(std::string_view)> info_;
  std::vector<std::unique_ptr<Entry>> entries_;
  sync::Signal stop_;
  std::thread loop_;
};

// A line writer in the form of the standard log: `prefix`, the local date
// "year/month/day hour:minute:second ", the message and a line feed unless
// it ends with one. Dates come from `clock`; one write per line.
class LineLog {
 public:
  LineLog(int fd, std::string prefix, std::shared_ptr<Clock> clock);
  void Print(std::string_view msg) const;
  // The date part for `t`, "2006/01/02 15:04:05 ".
  static std::string Stamp(TimePoint t);

 private:
  int fd_;
  std::string prefix_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace zyx::cron
