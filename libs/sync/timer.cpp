/*
 * Runs an action on a worker thread that sleeps until a shared due time; periodic ticks come from
 * an action that re-arms its own timer. Arming and disarming change the due time under the state's
 * mutex and wake the worker to look again. A ticker locks its own mutex before the timer's, so the
 * worker must hold neither when it starts the action.
 */
#include "libs/sync/timer.h"

#include <condition_variable>
#include <optional>
#include <thread>

#include "libs/sync/thread_name.h"

namespace zyx::sync {

struct Timer::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> due;
  bool quit = false;
  std::function<void()> action;
  std::thread worker;
};

namespace {

void RunTimer(const std::shared_ptr<Timer::State>& s) {
  sync::NameThread("zyx-timer");
  std::unique_lock<std::mutex> lk(s->mu);
  while (!s->quit) {
    if (!s->due) {
      s->cv.wait(lk);
      continue;
    }
    const auto due = *s->due;
    if (Timer::Clock::now() < due) {
      s->cv.wait_until(lk, due);
      continue;  // re-read: the timer may have been re-armed or stopped
    }
    // Cleared before the action runs, so that a re-arm made by the action is kept.
    s->due.reset();
    lk.unlock();
    s->action();
    lk.lock();
  }
}

}  // namespace

Timer::Timer(std::function<void()> action) : state_(std::make_shared<State>()) {
  state_->action = std::move(action);
  // The thread shares the state, so it stays valid even when the Timer is
  // destroyed from inside its own action.
  state_->worker = std::thread([s = state_] { RunTimer(s); });
}

Timer::~Timer() {
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->quit = true;
    state_->due.reset();
  }
  state_->cv.notify_all();
  // A thread cannot join itself, so destruction from inside the action detaches; the loop then
  // sees quit and ends.
  if (state_->worker.get_id() == std::this_thread::get_id()) {
    state_->worker.detach();
  } else {
    state_->worker.join();
  }
}

bool Timer::Reset(std::chrono::nanoseconds after) { return ResetAt(Clock::now() + after); }

bool Timer::ResetAt(Clock::time_point when) {
  std::lock_guard<std::mutex> lk(state_->mu);
  const bool was = state_->due.has_value();
  state_->due = when;
  state_->cv.notify_all();
  return was;
}

bool Timer::Stop() {
  std::lock_guard<std::mutex> lk(state_->mu);
  const bool was = state_->due.has_value();
  state_->due.reset();
  state_->cv.notify_all();
  return was;
}

Ticker::Ticker(std::chrono::nanoseconds period)
    : period_(period > std::chrono::nanoseconds(0) ? period : std::chrono::nanoseconds(1)), timer_([this] { Tick(); }) {
  std::lock_guard<std::mutex> lk(mu_);
  next_ = Timer::Clock::now() + period_;
  timer_.ResetAt(next_);
}

Ticker::~Ticker() { Stop(); }

void Ticker::Tick() {
  std::lock_guard<std::mutex> lk(mu_);
  if (stopped_) return;
  c_.TrySend(Timer::Clock::now());
  const auto now = Timer::Clock::now();
  next_ += period_;
  // With a period of 10 and next_ at 100, a tick handled at 125 computes 110, already past, and so
  // moves to 135.
  if (next_ <= now) next_ = now + period_;  // skip missed ticks
  timer_.ResetAt(next_);
}

// Taking mu_ waits out a tick in progress; a later one sees stopped_ and neither sends nor
// re-arms.
void Ticker::Stop() {
  std::lock_guard<std::mutex> lk(mu_);
  stopped_ = true;
  timer_.Stop();
}

}  // namespace zyx::sync
