// flowrate::Monitor: measures the data rate of one transfer and can hold it
// below a given rate.
//
// Rates are sampled on a coarse clock (20 ms steps) and smoothed by an
// exponential moving average whose weight grows with the sample's length, so
// an idle gap counts as one long sample of low rate. `Limit` says how many
// bytes may go now, optionally blocking until the current sample has room.
// Every operation holds the monitor's lock; a blocking Limit releases it
// while it waits. After `Done`, nothing changes any more.
#pragma once

#include <cstdint>
#include <mutex>

#include "libs/errors/errors.h"
#include "libs/flowrate/util.h"

namespace zyx::flowrate {

// A snapshot; rates in bytes per second, rounded.
struct Status {
  TimePoint Start;
  int64_t Bytes = 0;
  int64_t Samples = 0;
  int64_t InstRate = 0;
  int64_t CurRate = 0;
  int64_t AvgRate = 0;
  int64_t PeakRate = 0;
  int64_t BytesRem = 0;
  flowrate::Duration Duration{0};
  flowrate::Duration Idle{0};
  flowrate::Duration TimeRem{0};
  Percent Progress;
  bool Active = false;

  bool operator==(const Status&) const = default;
};

class Monitor {
 public:
  // A sample period of `sample_rate` rounded to 20 ms (100 ms when that is
  // not positive) and an averaging window of `window_size` (1 s when not
  // positive). `clock` defaults to the wall clock.
  Monitor(flowrate::Duration sample_rate, flowrate::Duration window_size, Clock* clock = nullptr);

  // Counts n bytes moved; returns n.
  int64_t Update(int64_t n);
  // Update(n), passing err through.
  errors::Result<int64_t> IO(int64_t n, errors::Error err);
  // Seeds the moving average with a first estimate.
  void SetREMA(double rema);
  // The expected size of the transfer (negative counts as 0).
  void SetTransferSize(int64_t bytes);
  // Ends the transfer; returns its total bytes.
  int64_t Done();
  flowrate::Status Status();
  // How many of `want` bytes may go now at `rate` bytes per second; with
  // `block`, first waits until the current sample has room.
  int64_t Limit(int64_t want, int64_t rate, bool block);

 private:
  flowrate::Duration Now() const { return ClockValue(clock_->NowNanos()); }
  flowrate::Duration UpdateLocked(int64_t n);
  void ResetLocked(flowrate::Duration sample_time);
  flowrate::Duration WaitNextSample(std::unique_lock<std::mutex>& lk, flowrate::Duration now);

  Clock* const clock_;
  std::mutex mu_;
  bool active_ = true;
  flowrate::Duration start_{0};
  int64_t bytes_ = 0;
  int64_t samples_ = 0;
  double r_sample_ = 0;
  double r_ema_ = 0;
  double r_peak_ = 0;
  double r_window_ = 0;
  int64_t s_bytes_ = 0;
  flowrate::Duration s_last_{0};
  flowrate::Duration s_rate_{0};
  int64_t t_bytes_ = 0;
  flowrate::Duration t_last_{0};
};

}  // namespace zyx::flowrate
