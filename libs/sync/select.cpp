#include "libs/sync/select.h"

#include <algorithm>
#include <numeric>
#include <random>

#include "libs/errors/errors.h"
#include "libs/sync/signal_core.h"

namespace zyx::sync {

namespace {

class SignalCase final : public Select::Case {
 public:
  explicit SignalCase(std::shared_ptr<Signal::Core> core) : core_(std::move(core)) {}
  std::mutex* Mutex() override { return &core_->mu; }
  bool TryNow(bool& ok) override {
    ok = core_->closed;
    return core_->closed;
  }
  void Enqueue(detail::Waiter* w, int index) override { core_->selects.push_back({w, index}); }
  void Dequeue(detail::Waiter* w) override { core_->Dequeue(w); }

 private:
  std::shared_ptr<Signal::Core> core_;
};

// Fair choice among ready cases: they are tried in a fresh random order.
std::vector<int> RandomOrder(size_t n) {
  thread_local std::minstd_rand rng(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ reinterpret_cast<uintptr_t>(&rng)));
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// Every distinct object mutex of the cases, locked in address order so that
// two Selects over the same objects never deadlock.
class LockAll {
 public:
  explicit LockAll(const std::vector<std::unique_ptr<Select::Case>>& cases) {
    for (const auto& c : cases) mus_.push_back(c->Mutex());
    std::sort(mus_.begin(), mus_.end());
    mus_.erase(std::unique(mus_.begin(), mus_.end()), mus_.end());
    Lock();
  }
  ~LockAll() {
    if (locked_) Unlock();
  }
  void Lock() {
    for (auto* m : mus_) m->lock();
    locked_ = true;
  }
  void Unlock() {
    for (auto it = mus_.rbegin(); it != mus_.rend(); ++it) (*it)->unlock();
    locked_ = false;
  }

 private:
  std::vector<std::mutex*> mus_;
  bool locked_ = false;
};

}  // namespace

int Select::Add(std::unique_ptr<Case> c) {
  cases_.push_back(std::move(c));
  return static_cast<int>(cases_.size()) - 1;
}

int Select::Wait(const Signal& s) { return Add(std::make_unique<SignalCase>(s.core_)); }

void Select::Timeout(std::chrono::nanoseconds timeout) { Deadline(std::chrono::steady_clock::now() + timeout); }

void Select::Deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

int Select::Run() { return Go(true); }

int Select::Poll() { return Go(false); }

int Select::Go(bool block) {
  ok_ = false;
  if (block && cases_.empty() && !deadline_)
    throw errors::Panic("sync: Select with no case and no timeout blocks forever");

  LockAll locks(cases_);
  for (int i : RandomOrder(cases_.size())) {
    bool ok = false;
    if (cases_[i]->TryNow(ok)) {
      ok_ = ok;
      return i;
    }
  }
  if (!block) return kNone;
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) return kTimedOut;

  detail::Waiter w;
  for (size_t i = 0; i < cases_.size(); ++i) cases_[i]->Enqueue(&w, static_cast<int>(i));
  locks.Unlock();
  {
    std::unique_lock<std::mutex> lk(w.mu);
    auto fired = [&w] { return w.fired != detail::Waiter::kWaiting; };
    if (deadline_) {
      w.cv.wait_until(lk, *deadline_, fired);
    } else {
      w.cv.wait(lk, fired);
    }
    if (w.fired == detail::Waiter::kWaiting) w.fired = detail::Waiter::kTimedOut;
  }
  // No partner can reach the waiter any more once it is off every list.
  locks.Lock();
  for (const auto& c : cases_) c->Dequeue(&w);
  locks.Unlock();
  if (w.fired == detail::Waiter::kTimedOut) return kTimedOut;
  ok_ = w.ok;
  return w.fired;
}

}  // namespace zyx::sync
