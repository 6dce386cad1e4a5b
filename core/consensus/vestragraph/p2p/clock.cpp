/*
 * Supplies time in two ways: the steady clock with real timers, and a hand-moved offset with a
 * list of waiters. On the manual clock, After and Sleep add a waiter under mu_, and Advance moves
 * the offset, takes the due waiters off the list and closes their signals. A waiter holds just a
 * weak reference to its owner, so a dropped alarm or an ended sleep stops counting as pending
 * while its entry stays listed until due.
 */
#include "core/consensus/vestragraph/p2p/clock.h"

#include <algorithm>

#include "libs/sync/select.h"
#include "libs/sync/timer.h"

namespace zyx::vestragraph::p2p {

namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  Alarm After(std::chrono::nanoseconds d) override {
    sync::Signal fired;
    auto timer = std::make_shared<sync::Timer>([fired] { fired.Close(); });
    timer->Reset(d);
    // The timer travels as hold, so it lives as long as some copy of the alarm does.
    return {fired, timer};
  }
  bool Sleep(std::chrono::nanoseconds d, const sync::Signal& quit) override { return !quit.WaitFor(d); }
};

}  // namespace

ClockPtr RealClock() {
  static const ClockPtr clock = std::make_shared<SteadyClock>();
  return clock;
}

Clock::TimePoint ManualClock::Now() {
  std::lock_guard<std::mutex> lk(mu_);
  return TimePoint{} + offset_;
}

void ManualClock::Add(Waiter w) {
  std::lock_guard<std::mutex> lk(mu_);
  waiters_.push_back(std::move(w));
  cv_.notify_all();
}

Alarm ManualClock::After(std::chrono::nanoseconds d) {
  Alarm a{sync::Signal(), std::make_shared<int>(0)};
  const TimePoint at = Now() + d;
  // A zero or negative wait fires at once and is never listed, so Pending does not count it.
  if (d <= std::chrono::nanoseconds(0)) {
    a.C.Close();
    return a;
  }
  Add({at, false, a.C, a.hold});
  return a;
}

bool ManualClock::Sleep(std::chrono::nanoseconds d, const sync::Signal& quit) {
  if (d <= std::chrono::nanoseconds(0)) return !quit.IsClosed();
  sync::Signal fired;
  auto alive = std::make_shared<int>(0);
  Add({Now() + d, true, fired, alive});
  sync::Select sel;
  const int iFired = sel.Wait(fired);
  sel.Wait(quit);
  const bool ok = sel.Run() == iFired;
  alive.reset();  // a quit sleep is no longer pending
  return ok;
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  std::vector<Waiter> due;
  {
    std::lock_guard<std::mutex> lk(mu_);
    offset_ += d;
    const TimePoint now = TimePoint{} + offset_;
    // Future waiters move to the front and the tail from split is due; a waiter for exactly now is
    // due too.
    auto split = std::stable_partition(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.at > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(waiters_.end()));
    waiters_.erase(split, waiters_.end());
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const Waiter& a, const Waiter& b) { return a.at != b.at ? a.at < b.at : !a.sleep && b.sleep; });
  // Closed after mu_ is released, so a woken thread can call the clock again straight away.
  for (const auto& w : due) w.fire.Close();
}

size_t ManualClock::LiveLocked(const std::function<bool(const Waiter&)>& pred) const {
  return static_cast<size_t>(
      std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return !w.alive.expired() && pred(w); }));
}

size_t ManualClock::Pending() {
  std::lock_guard<std::mutex> lk(mu_);
  return LiveLocked([](const Waiter&) { return true; });
}

bool ManualClock::WaitPending(size_t n) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(
      lk, std::chrono::seconds(10), [&] { return LiveLocked([](const Waiter&) { return true; }) >= n; });
}

bool ManualClock::WaitPendingAt(TimePoint at) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(
      lk, std::chrono::seconds(10), [&] { return LiveLocked([&](const Waiter& w) { return w.at == at; }) > 0; });
}

}  // namespace zyx::vestragraph::p2p
