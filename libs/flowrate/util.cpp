/*
 * Supplies the time grid the flow-rate monitor measures on and the rounding of the figures it
 * reports. Wall-clock times are snapped to 20 ms steps and expressed relative to one reference
 * point, which is fixed when first asked for and then shared by the whole process. Adding that
 * point back turns such a value into a time again.
 */
#include "libs/flowrate/util.h"

#include <cmath>
#include <mutex>
#include <thread>

namespace zyx::flowrate {

namespace {

class SystemClock final : public Clock {
 public:
  int64_t NowNanos() override {
    return std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void Sleep(Duration d) override { std::this_thread::sleep_for(d); }
};

int64_t RoundToClockRate(int64_t ns) {
  const int64_t r = kClockRate.count();
  const int64_t q = ns / r, rem = ns % r;
  // Halfway upward, also for times before 1970.
  int64_t base = q * r;
  // Division truncates toward zero, so a negative remainder first needs a step down: -30 ms starts
  // from -40 ms, lies 10 ms above it and goes up to -20 ms.
  if (rem < 0) {
    base -= r;
    return (rem + r) * 2 >= r ? base + r : base;
  }
  return rem * 2 >= r ? base + r : base;
}

}  // namespace

Clock& WallClock() {
  // Allocated once and not deleted, so it stays usable while other static objects are destroyed.
  static SystemClock* clock = new SystemClock();
  return *clock;
}

int64_t ClockZeroNanos() {
  static const int64_t zero = RoundToClockRate(WallClock().NowNanos());
  return zero;
}

Duration ClockValue(int64_t wall_nanos) { return Duration(RoundToClockRate(wall_nanos) - ClockZeroNanos()); }

TimePoint ClockToTime(Duration v) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Duration(ClockZeroNanos()) + v));
}

Duration ClockRound(Duration d) {
  const int64_t r = kClockRate.count();
  return Duration((d.count() + r / 2) / r * r);
}

int64_t Round(double x) {
  const double f = std::floor(x);
  return static_cast<int64_t>(x - f >= 0.5 ? f + 1 : f);
}

std::string Percent::String() const {
  std::string frac = std::to_string(value % 1000);
  // The zeros keep three decimals: a value of 5 gives 0.005%.
  return std::to_string(value / 1000) + "." + std::string(3 - frac.size(), '0') + frac + "%";
}

Percent PercentOf(double x, double total) {
  if (x < 0 || total <= 0) return {};
  const double p = static_cast<double>(Round(x / total * 100000));
  if (p > 4294967295.0) return {4294967295u};
  return {static_cast<uint32_t>(p)};
}

}  // namespace zyx::flowrate
