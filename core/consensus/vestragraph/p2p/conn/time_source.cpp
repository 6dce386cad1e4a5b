/*
 * Supplies tickers, one-shot timers and a flow-rate clock in two forms. The real form wraps the
 * sync library's ticker and timer and the wall clock. The manual form keeps its tickers and shots
 * in one shared State, where Tick and Fire look them up by name and the handles mark them stopped.
 * State is also the manual clock, which moves only when something sleeps on it. One mutex guards
 * the lists and stopped flags; queues and actions are used after it is released.
 */
#include "core/consensus/vestragraph/p2p/conn/time_source.h"

#include <atomic>

#include "libs/sync/timer.h"

namespace zyx::vestragraph::p2p::conn {

namespace {

class RealTicker final : public Ticker {
 public:
  explicit RealTicker(std::chrono::nanoseconds period) : t_(period) {}
  const sync::Queue<TickTime>& C() const override { return t_.C(); }
  void Stop() override { t_.Stop(); }

 private:
  sync::Ticker t_;
};

class RealOneShot final : public OneShot {
 public:
  // The timer gets its action first and is armed by Reset, so the countdown starts as the object
  // is built.
  RealOneShot(std::chrono::nanoseconds after, std::function<void()> fire) : t_(std::move(fire)) { t_.Reset(after); }
  void Stop() override { t_.Stop(); }

 private:
  sync::Timer t_;
};

class RealTimeSource final : public TimeSource {
 public:
  // The name matters only to the manual source; here the period alone decides.
  std::unique_ptr<Ticker> NewTicker(std::string_view, std::chrono::nanoseconds period) override {
    return std::make_unique<RealTicker>(period);
  }
  std::unique_ptr<OneShot> AfterFunc(std::string_view, std::chrono::nanoseconds after,
                                     std::function<void()> fire) override {
    return std::make_unique<RealOneShot>(after, std::move(fire));
  }
  flowrate::Clock& FlowClock() override { return flowrate::WallClock(); }
};

}  // namespace

std::shared_ptr<TimeSource> RealTime() {
  // A function-local static is initialised once even with concurrent first calls, so all callers
  // share one source.
  static const std::shared_ptr<TimeSource> real = std::make_shared<RealTimeSource>();
  return real;
}

// Held by shared_ptr from both ManualTime and its handles, so a handle can still be stopped or
// destroyed after the ManualTime itself is gone.
struct ManualTime::State : flowrate::Clock {
  struct TickerEntry {
    std::string name;
    sync::Queue<TickTime> c{1};
    // Entries stay in the list once stopped; this flag is what makes Tick pass over them.
    bool stopped = false;
  };
  struct ShotEntry {
    std::string name;
    std::function<void()> fire;
    bool stopped = false;
  };

  std::mutex mu;
  std::vector<std::shared_ptr<TickerEntry>> tickers;
  std::vector<std::shared_ptr<ShotEntry>> shots;
  // The two clock values are atomics outside mu, so reading or sleeping on the clock does not
  // contend with the lists.
  std::atomic<int64_t> now{0};
  std::atomic<int64_t> slept{0};

  int64_t NowNanos() override { return flowrate::ClockZeroNanos() + now.load(); }
  // Returns at once. A sleep of 5 ms moves both now and slept by 5,000,000, so the next NowNanos
  // is that much later.
  void Sleep(flowrate::Duration d) override {
    now.fetch_add(d.count());
    slept.fetch_add(d.count());
  }
};

namespace {

class ManualTicker final : public Ticker {
 public:
  ManualTicker(std::shared_ptr<ManualTime::State> s, std::shared_ptr<ManualTime::State::TickerEntry> e)
      : s_(std::move(s)), e_(std::move(e)) {}
  // Dropping the handle is enough to take the ticker out of later Tick calls.
  ~ManualTicker() override { Stop(); }
  const sync::Queue<TickTime>& C() const override { return e_->c; }
  void Stop() override {
    std::lock_guard<std::mutex> lk(s_->mu);
    e_->stopped = true;
  }

 private:
  std::shared_ptr<ManualTime::State> s_;
  std::shared_ptr<ManualTime::State::TickerEntry> e_;
};

class ManualShot final : public OneShot {
 public:
  ManualShot(std::shared_ptr<ManualTime::State> s, std::shared_ptr<ManualTime::State::ShotEntry> e)
      : s_(std::move(s)), e_(std::move(e)) {}
  // Destroying the handle cancels a pending shot, so the owner must keep it for as long as the
  // action is wanted.
  ~ManualShot() override { Stop(); }
  void Stop() override {
    std::lock_guard<std::mutex> lk(s_->mu);
    e_->stopped = true;
  }

 private:
  std::shared_ptr<ManualTime::State> s_;
  std::shared_ptr<ManualTime::State::ShotEntry> e_;
};

}  // namespace

ManualTime::ManualTime() : state_(std::make_shared<State>()) {}
ManualTime::~ManualTime() = default;

// The period is ignored, since ticks come from Tick alone. Several tickers may share a name, and
// one Tick reaches them all.
std::unique_ptr<Ticker> ManualTime::NewTicker(std::string_view name, std::chrono::nanoseconds) {
  auto e = std::make_shared<State::TickerEntry>();
  e->name = std::string(name);
  std::lock_guard<std::mutex> lk(state_->mu);
  state_->tickers.push_back(e);
  return std::make_unique<ManualTicker>(state_, e);
}

std::unique_ptr<OneShot> ManualTime::AfterFunc(std::string_view name, std::chrono::nanoseconds,
                                               std::function<void()> fire) {
  auto e = std::make_shared<State::ShotEntry>();
  e->name = std::string(name);
  e->fire = std::move(fire);
  std::lock_guard<std::mutex> lk(state_->mu);
  state_->shots.push_back(e);
  return std::make_unique<ManualShot>(state_, e);
}

// The reference points into the shared state and is valid only while this ManualTime or one of its
// handles lives.
flowrate::Clock& ManualTime::FlowClock() { return *state_; }

bool ManualTime::Tick(const std::string& name) {
  std::vector<sync::Queue<TickTime>> qs;
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    for (const auto& e : state_->tickers) {
      if (e->name == name && !e->stopped) qs.push_back(e->c);
    }
  }
  for (const auto& q : qs) q.TrySend(std::chrono::steady_clock::now());
  // True means that a running ticker had the name, not that the tick was stored: a full queue
  // drops it.
  return !qs.empty();
}

bool ManualTime::Fire(const std::string& name) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    for (auto& e : state_->shots) {
      if (e->name == name && !e->stopped) {
        // Marked under the lock before running, so a shot fires at most once: a second Fire
        // returns false, and Pending is already false inside the action.
        e->stopped = true;
        due.push_back(e->fire);
      }
    }
  }
  // Run without the lock, because an action may call AfterFunc or Stop, which take the same
  // non-recursive mutex and would deadlock.
  for (auto& f : due) f();
  return !due.empty();
}

bool ManualTime::Pending(const std::string& name) {
  std::lock_guard<std::mutex> lk(state_->mu);
  for (const auto& e : state_->shots) {
    if (e->name == name && !e->stopped) return true;
  }
  return false;
}

std::chrono::nanoseconds ManualTime::SleptTotal() const { return std::chrono::nanoseconds(state_->slept.load()); }

}  // namespace zyx::vestragraph::p2p::conn
