// Where a connection and its peer take their periodic ticks, their one-shot
// timers and the flow-rate clock from: the real ones by default; tests use
// ManualTime and fire each by hand, so keep-alive and rate behaviour is
// checked in milliseconds.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/flowrate/util.h"
#include "libs/sync/queue.h"

namespace zyx::vestragraph::p2p::conn {

using TickTime = std::chrono::steady_clock::time_point;

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Holds one tick; a tick that finds the last one untaken is dropped.
  virtual const sync::Queue<TickTime>& C() const = 0;
  // No tick is sent after Stop returns.
  virtual void Stop() = 0;
};

class OneShot {
 public:
  virtual ~OneShot() = default;
  // The action does not run after Stop returns (unless it already began).
  virtual void Stop() = 0;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // `name` says what the ticker is for ("ping", "stats", "metrics").
  virtual std::unique_ptr<Ticker> NewTicker(std::string_view name, std::chrono::nanoseconds period) = 0;
  // Runs `fire` once, `after` from now, on a thread of its own.
  virtual std::unique_ptr<OneShot> AfterFunc(std::string_view name, std::chrono::nanoseconds after,
                                             std::function<void()> fire) = 0;
  virtual flowrate::Clock& FlowClock() = 0;
};

// The wall clock, sync::Ticker and sync::Timer.
std::shared_ptr<TimeSource> RealTime();

// Tickers and timers that move only when told. The flow-rate clock starts
// at 0 and its Sleep advances it at once (SleptTotal adds up the sleeps).
class ManualTime final : public TimeSource {
 public:
  ManualTime();
  ~ManualTime() override;
  std::unique_ptr<Ticker> NewTicker(std::string_view name, std::chrono::nanoseconds period) override;
  std::unique_ptr<OneShot> AfterFunc(std::string_view name, std::chrono::nanoseconds after,
                                     std::function<void()> fire) override;
  flowrate::Clock& FlowClock() override;

  // Sends a tick on every running ticker of that name; false when none.
  bool Tick(const std::string& name);
  // Runs the pending one-shots of that name on the calling thread; false
  // when none is pending.
  bool Fire(const std::string& name);
  // Whether a one-shot of that name is pending.
  bool Pending(const std::string& name);
  std::chrono::nanoseconds SleptTotal() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zyx::vestragraph::p2p::conn
