/*
 * Checks the flow-rate monitor and the rounding helpers under it against worked numbers. Apart
 * from a last smoke test in real time, the monitors run on clocks that move by hand or when a
 * blocked Limit sleeps, so the expected rates and times are exact. The usual course is to count
 * bytes with Update, move the clock and compare the resulting Status. The order matters: bytes go
 * to the sample that is open, and it closes once the coarse 20 ms clock has moved by the sample
 * period.
 */
#include "libs/flowrate/flowrate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace zyx::flowrate {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when told to (or when a blocked Limit sleeps).
class FakeClock final : public Clock {
 public:
  // Starts on a 20 ms boundary relative to the monitor's reference point.
  FakeClock() : now_(ClockZeroNanos() + 1'000'000'000'000) {}
  int64_t NowNanos() override { return now_.load(); }
  void Sleep(Duration d) override {
    // Returns at once but moves the time, so a waiting Limit finds its next sample; slept_ leaves
    // out the time added by Advance.
    now_ += d.count();
    slept_ += d.count();
  }
  void Advance(Duration d) { now_ += d.count(); }
  Duration slept() const { return Duration(slept_.load()); }

 private:
  std::atomic<int64_t> now_;
  std::atomic<int64_t> slept_{0};
};

TEST(FlowrateUtil, RoundingAndPercent) {
  struct RoundCase {
    Duration in, want;
  };
  // Half a step is added before a truncating division: 25 ms gives 35 / 20 = 1 step, 30 ms gives
  // 40 / 20 = 2 steps, and -15 ms gives -5 / 20 = 0.
  for (const auto& c :
       std::vector<RoundCase>{{0ms, 0ms}, {9ms, 0ms}, {10ms, 20ms}, {25ms, 20ms}, {30ms, 40ms}, {-15ms, 0ms}}) {
    EXPECT_EQ(ClockRound(c.in), c.want) << c.in.count();
  }
  EXPECT_EQ(Round(0.5), 1);
  EXPECT_EQ(Round(0.4), 0);
  EXPECT_EQ(Round(2.5), 3);
  struct PercentCase {
    double x, total;
    uint32_t want;
    const char* text;
  };
  for (const auto& c : std::vector<PercentCase>{
           {1, 2, 50000, "50.000%"},
           {12345, 100000, 12345, "12.345%"},
           {5, 100000, 5, "0.005%"},
           {-1, 10, 0, "0.000%"},
           {1, 0, 0, "0.000%"},
           {1e12, 1, 4294967295u, "4294967.295%"}}) {
    const Percent p = PercentOf(c.x, c.total);
    EXPECT_EQ(p.value, c.want);
    EXPECT_EQ(p.String(), c.text);
  }
  EXPECT_DOUBLE_EQ(Percent{12345}.Float(), 12.345);
}

TEST(Monitor, SamplePeriodFromNew) {
  struct Case {
    Duration sample_rate;
    int64_t want_limit;  // Limit(500, 1000, false): rate × period
  };
  // At 1000 B/s the allowance in bytes equals the period in milliseconds. Zero and negative
  // periods fall back to 100 ms; 25 ms and 30 ms are rounded to 20 ms and 40 ms.
  for (const auto& c : std::vector<Case>{{0ms, 100}, {-5ms, 100}, {25ms, 20}, {30ms, 40}, {100ms, 100}}) {
    FakeClock clock;
    Monitor m(c.sample_rate, 0ms, &clock);
    EXPECT_EQ(m.Limit(500, 1000, false), c.want_limit) << c.sample_rate.count();
  }
}

TEST(Monitor, LimitPerSample) {
  struct Case {
    int64_t want, rate;
    int64_t counted;  // bytes already in the sample
    int64_t expect;
  };
  // The allowance is 1000 B/s × 0.1 s = 100 bytes less what the sample already holds, and 150
  // counted bytes still give 0. A want of 0 or less comes back unchanged, and a rate of 0 means no
  // limit.
  for (const auto& c : std::vector<Case>{
           {500, 1000, 0, 100},
           {500, 1000, 60, 40},
           {500, 1000, 100, 0},
           {500, 1000, 150, 0},
           {30, 1000, 0, 30},
           {500, 4, 0, 1},  // 0.4 rounds to 0, raised to one byte per sample
           {500, 5, 0, 1},
           {0, 1000, 0, 0},
           {-3, 1000, 0, -3},
           {500, 0, 0, 500},
       }) {
    FakeClock clock;
    Monitor m(100ms, 1s, &clock);
    m.Update(c.counted);
    EXPECT_EQ(m.Limit(c.want, c.rate, false), c.expect) << c.want << " " << c.rate << " " << c.counted;
  }
}

TEST(Monitor, BlockingLimitWaitsForTheNextSample) {
  FakeClock clock;
  Monitor m(100ms, 1s, &clock);
  // Uses up the whole allowance of 100 bytes, so the next Limit has to sleep through a full
  // period.
  m.Update(100);
  EXPECT_EQ(m.Limit(500, 1000, true), 100);
  EXPECT_EQ(clock.slept(), 100ms);
  EXPECT_EQ(m.Status().Samples, 1);
}

TEST(Monitor, SamplesCloseOnTheCoarseClock) {
  FakeClock clock;
  Monitor m(100ms, 1s, &clock);
  m.Update(50);
  clock.Advance(89ms);  // rounds to 80 ms: still the first sample
  m.Update(50);
  Status s = m.Status();
  EXPECT_EQ(s.Samples, 0);
  EXPECT_EQ(s.InstRate, 0);
  EXPECT_EQ(s.Duration, 0ms);
  // The last Update and this Status both fall on coarse 80 ms.
  EXPECT_EQ(s.Idle, 80ms - 80ms);

  clock.Advance(2ms);  // 91 ms rounds to 100 ms: the sample closes
  s = m.Status();
  EXPECT_EQ(s.Samples, 1);
  EXPECT_EQ(s.Bytes, 100);
  EXPECT_EQ(s.InstRate, 1000);
  EXPECT_EQ(s.CurRate, 1000) << "the first sample is the average";
  EXPECT_EQ(s.PeakRate, 1000);
  EXPECT_EQ(s.AvgRate, 1000);
  EXPECT_EQ(s.Duration, 100ms);
  EXPECT_EQ(s.Idle, 20ms);

  // A second, longer and faster sample is blended in by its length.
  clock.Advance(200ms);
  // 291 ms rounds to 300 ms, so this sample lasts 200 ms and its rate is 900 / 0.2 = 4500.
  m.Update(900);
  s = m.Status();
  EXPECT_EQ(s.Samples, 2);
  EXPECT_EQ(s.InstRate, 4500);
  // The old average is weighted by exp(-length / window), here 0.2 s over 1 s: 4500 - 0.8187 ×
  // 3500 = 1634.
  EXPECT_EQ(s.CurRate, Round(4500 + std::exp(-0.2) * (1000 - 4500)));
  EXPECT_EQ(s.PeakRate, 4500);
  EXPECT_EQ(s.AvgRate, Round(1000 / 0.3));
  EXPECT_EQ(s.Duration, 300ms);
}

TEST(Monitor, TransferSizeProgressAndTimeRem) {
  FakeClock clock;
  Monitor m(100ms, 1s, &clock);
  m.SetTransferSize(200);
  m.Update(100);
  clock.Advance(100ms);
  Status s = m.Status();
  EXPECT_EQ(s.Progress.value, 50000u);
  EXPECT_EQ(s.Progress.String(), "50.000%");
  EXPECT_EQ(s.BytesRem, 100);
  EXPECT_EQ(s.TimeRem, 100ms) << "100 bytes left at 1000 B/s";

  m.SetTransferSize(-1);
  s = m.Status();
  EXPECT_EQ(s.Progress.value, 0u);
  EXPECT_EQ(s.BytesRem, 0);
  EXPECT_EQ(s.TimeRem, 0ms);

  // Very slow with a large remainder: capped at 999h59m59s.
  Monitor slow(100ms, 1s, &clock);
  slow.SetTransferSize(int64_t{1} << 60);
  // 1 byte in 100 ms is 10 B/s, against 2^60 bytes to send.
  slow.Update(1);
  clock.Advance(100ms);
  EXPECT_EQ(slow.Status().TimeRem, kTimeRemLimit);

  // A seeded average is blended with the first sample.
  Monitor seeded(100ms, 1s, &clock);
  seeded.SetREMA(2000);
  seeded.Update(100);
  clock.Advance(100ms);
  s = seeded.Status();
  // The seed counts as a sample, so the first real one is the second and is blended: 1000 + 0.9048
  // × 1000 = 1905.
  EXPECT_EQ(s.Samples, 2);
  EXPECT_EQ(s.CurRate, Round(1000 + std::exp(-0.1) * (2000 - 1000)));
}

TEST(Monitor, DoneFreezesEverything) {
  FakeClock clock;
  Monitor m(100ms, 1s, &clock);
  m.SetTransferSize(1000);
  m.Update(100);
  clock.Advance(100ms);
  m.Status();  // closes the first sample
  m.Update(30);
  EXPECT_EQ(m.Done(), 130) << "the open sample is counted";
  clock.Advance(1s);
  // After Done, Limit hands back want without waiting, and Update and IO pass their values through
  // uncounted, so Bytes stays 130.
  EXPECT_EQ(m.Limit(500, 1000, true), 500);
  EXPECT_EQ(m.Update(70), 70);
  auto r = m.IO(5, errors::Error::New("eof"));
  EXPECT_EQ(r.value, 5);
  EXPECT_EQ(r.err.Text(), "eof");
  const Status s = m.Status();
  EXPECT_FALSE(s.Active);
  EXPECT_EQ(s.Bytes, 130);
  EXPECT_EQ(s.Idle, 0ms);
  EXPECT_EQ(s.InstRate, 0);
  EXPECT_EQ(s.CurRate, 0);
  EXPECT_EQ(s.TimeRem, 0ms);
  // 130 bytes over the 100 ms up to Done; the second that passed afterwards is left out.
  EXPECT_EQ(s.AvgRate, 1300);
  EXPECT_EQ(s.PeakRate, 1000);
  clock.Advance(5s);
  EXPECT_EQ(m.Status(), s);
}

TEST(Monitor, DoneEndsABlockedLimit) {
  // A sleeping Limit wakes to find the transfer ended and returns want.
  class DoneOnSleep final : public Clock {
   public:
    int64_t NowNanos() override { return now_; }
    void Sleep(Duration d) override {
      now_ += d.count();
      // Runs inside Limit's wait on the same thread, so Limit must hold no lock here that Done
      // needs.
      if (m) m->Done();
    }
    int64_t now_ = ClockZeroNanos();
    Monitor* m = nullptr;
  } clock;
  Monitor m(100ms, 1s, &clock);
  clock.m = &m;
  // Ten samples' worth at 1000 B/s, so Limit has to sleep. The 300 it then returns exceeds one
  // sample's 100, which shows that the rate no longer applies.
  m.Update(1000);
  EXPECT_EQ(m.Limit(300, 1000, true), 300);
}

TEST(Monitor, RealClockSmoke) {
  Monitor m(20ms, 1s);
  const auto start = std::chrono::steady_clock::now();
  int64_t sent = 0;
  while (sent < 600) sent += m.Update(m.Limit(600 - sent, 10000, true));  // 200 bytes a sample
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms) << "three samples' worth cannot pass in less than two";
  const Status s = m.Status();
  EXPECT_TRUE(s.Active);
  EXPECT_GE(s.Samples, 2);
  EXPECT_EQ(m.Done(), 600);
}

}  // namespace
}  // namespace zyx::flowrate
