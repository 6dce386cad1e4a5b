// The coarse clock of the flow-rate monitor, its rounding rules and the
// Percent type.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zyx::flowrate {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::system_clock::time_point;

// The clock's resolution.
inline constexpr Duration kClockRate = std::chrono::milliseconds(20);
// The largest TimeRem reported: 999h59m59s.
inline constexpr Duration kTimeRemLimit = std::chrono::seconds(999 * 3600 + 59 * 60 + 59);

// The source of time: wall-clock nanoseconds since 1970 and a way to wait.
// Production uses WallClock(); tests pass a clock of their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowNanos() = 0;
  virtual void Sleep(Duration d) = 0;
};
Clock& WallClock();

// The reference point of clock values: the wall-clock time of the first use
// of the monitor in this process, rounded to kClockRate.
int64_t ClockZeroNanos();
// Wall-clock nanoseconds rounded to the nearest kClockRate (halves upward),
// minus the reference point.
Duration ClockValue(int64_t wall_nanos);
TimePoint ClockToTime(Duration v);
// (d + 10 ms) / 20 ms * 20 ms, truncating toward zero.
Duration ClockRound(Duration d);
// Halfway values upward: ceil when the fractional part is at least 0.5.
int64_t Round(double x);

// A share in thousandths of a percent (100000 is 100 %).
struct Percent {
  uint32_t value = 0;
  double Float() const { return value * 0.001; }
  // "12.345%"
  std::string String() const;
  bool operator==(const Percent&) const = default;
};
// 0 when x < 0 or total <= 0; else x / total * 100000 rounded, capped at the
// largest 32-bit value.
Percent PercentOf(double x, double total);

}  // namespace zyx::flowrate
