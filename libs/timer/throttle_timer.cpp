#include "libs/timer/throttle_timer.h"

#include "libs/sync/select.h"

namespace zyx::timer {

ThrottleTimer::ThrottleTimer(std::string name, std::chrono::nanoseconds dur)
    : Name(std::move(name)), dur_(dur), timer_([this] { Fire(); }) {}

void ThrottleTimer::Set() {
  std::lock_guard<std::mutex> lk(mtx_);
  if (is_set_) return;
  is_set_ = true;
  timer_.Reset(dur_);
}

void ThrottleTimer::Unset() {
  std::lock_guard<std::mutex> lk(mtx_);
  is_set_ = false;
  timer_.Stop();
}

bool ThrottleTimer::Stop() {
  quit_.Close();
  std::lock_guard<std::mutex> lk(mtx_);
  return timer_.Stop();
}

// Runs on the timer's thread; never blocks while holding the lock.
void ThrottleTimer::Fire() {
  std::lock_guard<std::mutex> lk(mtx_);
  if (quit_.IsClosed()) return;  // nothing is delivered once Stop began
  sync::Select sel;
  const int deliver = sel.Send(Ch, Tick{});
  sel.Wait(quit_);
  const int fired = sel.Poll();
  if (fired == deliver) {
    is_set_ = false;
  } else if (fired == sync::Select::kNone) {
    timer_.Reset(dur_);  // nobody waiting: retry a period later
  }
}

bool Stop(ThrottleTimer* t) { return t != nullptr && t->Stop(); }

}  // namespace zyx::timer
