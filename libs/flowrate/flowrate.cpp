/*
 * Measures a transfer's speed by gathering bytes into a current sample and closing it on the first
 * call made after the sample period has passed. No timer runs: updates, status queries, limit
 * checks and the final call all go through the same locked step, which turns a finished sample
 * into rates and adds its bytes to the total. Ending the transfer freezes that step and releases
 * blocked callers.
 */
#include "libs/flowrate/flowrate.h"

#include <algorithm>
#include <cmath>

namespace zyx::flowrate {

namespace {

double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

Monitor::Monitor(Duration sample_rate, Duration window_size, Clock* clock) : clock_(clock ? clock : &WallClock()) {
  s_rate_ = ClockRound(sample_rate);
  // Tested after rounding, so a tiny positive period that rounds to zero also gets the default. A
  // positive period keeps the divisor in UpdateLocked above zero.
  if (s_rate_ <= Duration(0)) s_rate_ = 5 * kClockRate;
  if (window_size <= Duration(0)) window_size = std::chrono::seconds(1);
  r_window_ = Seconds(window_size);
  const Duration now = Now();
  start_ = s_last_ = t_last_ = now;
}

Duration Monitor::UpdateLocked(int64_t n) {
  if (!active_) return Duration(0);
  const Duration now = Now();
  // Calls with n = 0 only poll the clock, so they must not end the idle time.
  if (n > 0) t_last_ = now;
  s_bytes_ += n;
  if (now - s_last_ >= s_rate_) {
    const double t = Seconds(now - s_last_);
    r_sample_ = static_cast<double>(s_bytes_) / t;
    r_peak_ = std::max(r_peak_, r_sample_);
    if (samples_ > 0) {
      // With a 1 s window, a 0.1 s sample keeps exp(-0.1), about 90%, of the old average; a 1 s
      // sample keeps about 37%.
      r_ema_ = r_sample_ + std::exp(-t / r_window_) * (r_ema_ - r_sample_);
    } else {
      r_ema_ = r_sample_;
    }
    ResetLocked(now);
  }
  return now;
}

void Monitor::ResetLocked(Duration sample_time) {
  bytes_ += s_bytes_;
  ++samples_;
  s_bytes_ = 0;
  s_last_ = sample_time;
}

int64_t Monitor::Update(int64_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  UpdateLocked(n);
  return n;
}

errors::Result<int64_t> Monitor::IO(int64_t n, errors::Error err) { return {Update(n), std::move(err)}; }

void Monitor::SetREMA(double rema) {
  std::lock_guard<std::mutex> lk(mu_);
  r_ema_ = rema;
  // Counting the seed as a sample makes the first real one blend with it instead of replacing it.
  ++samples_;
}

void Monitor::SetTransferSize(int64_t bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  t_bytes_ = std::max<int64_t>(bytes, 0);
}

int64_t Monitor::Done() {
  std::lock_guard<std::mutex> lk(mu_);
  const Duration now = UpdateLocked(0);
  if (s_bytes_ > 0) ResetLocked(now);
  active_ = false;
  // UpdateLocked returns 0 once inactive, so a zero here makes Idle 0 as well.
  t_last_ = Duration(0);
  return bytes_;
}

Status Monitor::Status() {
  std::lock_guard<std::mutex> lk(mu_);
  const Duration now = UpdateLocked(0);
  flowrate::Status s;
  s.Active = active_;
  s.Start = ClockToTime(start_);
  // Ends at the last closed sample, matching bytes_, which leaves out bytes still pending.
  s.Duration = s_last_ - start_;
  s.Idle = now - t_last_;
  s.Bytes = bytes_;
  s.Samples = samples_;
  s.PeakRate = Round(r_peak_);
  s.BytesRem = std::max<int64_t>(t_bytes_ - bytes_, 0);
  s.Progress = PercentOf(static_cast<double>(bytes_), static_cast<double>(t_bytes_));
  if (s.Duration > Duration(0)) {
    const double r_avg = static_cast<double>(s.Bytes) / Seconds(s.Duration);
    s.AvgRate = Round(r_avg);
    if (s.Active) {
      s.InstRate = Round(r_sample_);
      s.CurRate = Round(r_ema_);
      if (s.BytesRem > 0) {
        const double t_rate = 0.8 * r_ema_ + 0.2 * r_avg;
        if (t_rate > 0) {
          double ns = static_cast<double>(s.BytesRem) / t_rate * 1e9;
          // Capped while still a double, since a very low rate could exceed what int64_t holds.
          ns = std::min(ns, static_cast<double>(kTimeRemLimit.count()));
          s.TimeRem = ClockRound(Duration(static_cast<int64_t>(ns)));
        }
      }
    }
  }
  return s;
}

int64_t Monitor::Limit(int64_t want, int64_t rate, bool block) {
  if (want < 1 || rate < 1) return want;
  std::unique_lock<std::mutex> lk(mu_);
  // At 1000 bytes per second and a 100 ms period, each sample may carry 100 bytes.
  int64_t limit = Round(static_cast<double>(rate) * Seconds(s_rate_));
  if (limit < 1) limit = 1;  // one byte per sample is always allowed
  Duration now = UpdateLocked(0);
  if (block) {
    while (s_bytes_ >= limit && active_) now = WaitNextSample(lk, now);
  }
  limit -= s_bytes_;
  if (limit > want || !active_) limit = want;
  return std::max<int64_t>(limit, 0);
}

// Needs lk held and returns with it held. Another thread may close the sample or end the transfer
// during the sleep, so both are checked again after relocking.
Duration Monitor::WaitNextSample(std::unique_lock<std::mutex>& lk, Duration now) {
  const Duration last = s_last_;
  while (s_last_ == last && active_) {
    Duration d = last + s_rate_ - now;
    if (d < std::chrono::milliseconds(5)) d = std::chrono::milliseconds(5);
    lk.unlock();
    clock_->Sleep(d);
    lk.lock();
    now = UpdateLocked(0);
  }
  return now;
}

}  // namespace zyx::flowrate
