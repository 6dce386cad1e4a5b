/*
 * Completes one of several queue or signal cases, waiting if none is ready. Go first tries the
 * cases under their objects' locks. If all fail, it puts one stack-based Waiter on every object's
 * list, releases the locks and sleeps until a partner fires the waiter or the deadline passes. It
 * then takes the waiter off the lists again before returning the index of the case that fired.
 */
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
  // Closing is only observed, not consumed, so trying this case changes nothing.
  bool TryNow(bool& ok) override {
    ok = core_->closed;
    return core_->closed;
  }
  void Enqueue(detail::Waiter* w, int index) override { core_->selects.push_back({w, index}); }
  void Dequeue(detail::Waiter* w) override { core_->Dequeue(w); }

 private:
  std::shared_ptr<Signal::Core> core_;
};

std::minstd_rand& OrderRng() {
  // One generator per thread needs no lock; mixing in its address gives threads that start on the
  // same clock tick different seeds.
  thread_local std::minstd_rand rng(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ reinterpret_cast<uintptr_t>(&rng)));
  return rng;
}

// A few ints or pointers kept on the stack, more on the heap.
template <class T, size_t N>
class SmallBuf {
 public:
  explicit SmallBuf(size_t n) : n_(n) {
    if (n > N) heap_.resize(n);
  }
  T* data() { return n_ > N ? heap_.data() : local_; }
  T* begin() { return data(); }
  T* end() { return data() + n_; }
  size_t size() const { return n_; }
  void shrink(size_t n) { n_ = n; }

 private:
  size_t n_;
  T local_[N];
  std::vector<T> heap_;
};

// Every distinct object mutex of the cases, locked in address order so that
// two Selects over the same objects never deadlock.
class LockAll {
 public:
  template <class At>
  LockAll(size_t n, At at) : mus_(n) {
    for (size_t i = 0; i < n; ++i) mus_.data()[i] = at(i)->Mutex();
    std::sort(mus_.begin(), mus_.end());
    mus_.shrink(static_cast<size_t>(std::unique(mus_.begin(), mus_.end()) - mus_.begin()));
    Lock();
  }
  // Go's early returns leave the unlocking to this destructor; locked_ stops a second unlock after
  // an explicit one.
  ~LockAll() {
    if (locked_) Unlock();
  }
  void Lock() {
    for (auto* m : mus_) m->lock();
    locked_ = true;
  }
  void Unlock() {
    for (size_t i = mus_.size(); i-- > 0;) mus_.data()[i]->unlock();
    locked_ = false;
  }

 private:
  SmallBuf<std::mutex*, 8> mus_;
  bool locked_ = false;
};

}  // namespace

Select::~Select() {
  for (size_t i = 0; i < n_; ++i) {
    const Slot& s = i < kInlineCases ? inline_[i] : more_[i - kInlineCases];
    // A case built inside room_ gets only its destructor call, because its storage belongs to the
    // Select.
    if (s.heap) {
      delete s.c;
    } else {
      s.c->~Case();
    }
  }
}

void* Select::Room(size_t size, size_t align) {
  // Rounds up to the alignment: with 20 bytes used and align 8, start is 24. On a null return
  // used_ is unchanged.
  const size_t start = (used_ + align - 1) / align * align;
  if (align > alignof(std::max_align_t) || start + size > kRoomBytes) return nullptr;
  used_ = start + size;
  return room_ + start;
}

int Select::Add(Case* c, bool heap) {
  if (n_ < kInlineCases) {
    inline_[n_] = Slot{c, heap};
  } else {
    more_.push_back(Slot{c, heap});
  }
  return static_cast<int>(n_++);
}

int Select::Wait(const Signal& s) { return Emplace<SignalCase>(s.core_); }

// The clock starts at this call, so time spent before Run counts against the timeout.
void Select::Timeout(std::chrono::nanoseconds timeout) { Deadline(std::chrono::steady_clock::now() + timeout); }

void Select::Deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

int Select::Run() { return Go(true); }

int Select::Poll() { return Go(false); }

int Select::Go(bool block) {
  ok_ = false;
  if (block && n_ == 0 && !deadline_) throw errors::Panic("sync: Select with no case and no timeout blocks forever");

  LockAll locks(n_, [this](size_t i) { return at(i); });
  // Fair choice among ready cases: they are tried in a fresh random order.
  SmallBuf<int, kInlineCases> order(n_);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), OrderRng());
  for (int i : order) {
    bool ok = false;
    // A successful TryNow has already carried out the operation. As the deadline is checked only
    // after this loop, a ready case wins over an expired deadline.
    if (at(static_cast<size_t>(i))->TryNow(ok)) {
      ok_ = ok;
      return i;
    }
  }
  if (!block) return kNone;
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) return kTimedOut;

  detail::Waiter w;
  // Still under the locks of the failed attempts, so no partner can arrive unseen between trying
  // and enlisting.
  for (size_t i = 0; i < n_; ++i) at(i)->Enqueue(&w, static_cast<int>(i));
  locks.Unlock();
  {
    std::unique_lock<std::mutex> lk(w.mu);
    auto fired = [&w] { return w.fired != detail::Waiter::kWaiting; };
    if (deadline_) {
      w.cv.wait_until(lk, *deadline_, fired);
    } else {
      w.cv.wait(lk, fired);
    }
    // Still kWaiting here means that the deadline passed before a partner fired the waiter.
    if (w.fired == detail::Waiter::kWaiting) w.fired = detail::Waiter::kTimedOut;
  }
  // No partner can reach the waiter any more once it is off every list.
  locks.Lock();
  for (size_t i = 0; i < n_; ++i) at(i)->Dequeue(&w);
  locks.Unlock();
  if (w.fired == detail::Waiter::kTimedOut) return kTimedOut;
  // Set by the partner: true when a queue moved a value, false when Close woke the waiter.
  ok_ = w.ok;
  return w.fired;
}

}  // namespace zyx::sync
