// The consensus core's one-shot alarm. The core schedules a timeout after
// every attempt to create a self event; the ticker holds one pending timeout,
// replaced only by a request that is not older by (event index, round, step),
// and hands expired ones back on Chan().
//
//   auto t = NewTimeoutTicker({300 * time::kMillisecond, -1, 0, 0});
//   (void)t->Start();
//   t->ScheduleTimeout({d, index, round, RoundStepNewEvent});
//   ... select on t->Chan() ...
//
// One routine waits on the requests, the pending deadline and the quit
// signal; expired timeouts wait in the routine's own list until the core
// takes them, so none is lost and no thread is started per expiry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/sync/queue.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::consensus {

using RoundStepType = uint8_t;
inline constexpr RoundStepType RoundStepNewEvent = 1;
inline constexpr size_t tickTockBufferSize = 10;

struct timeoutInfo {
  time::Duration Duration{};
  int64_t Index = 0;
  int64_t Round = 0;
  RoundStepType Step = 0;

  // "%v ; %d/%d %v": duration, index, round, step.
  std::string String() const;
  friend bool operator==(const timeoutInfo&, const timeoutInfo&) = default;
};

class TimeoutTicker {
 public:
  virtual ~TimeoutTicker() = default;
  virtual sync::Queue<timeoutInfo> Chan() const = 0;
  // Waits while tickTockBufferSize requests are not yet taken.
  virtual void ScheduleTimeout(timeoutInfo ti) = 0;
  virtual void SetLogger(log::Logger l) = 0;
  virtual errors::Error Start() = 0;
  virtual errors::Error Stop() = 0;
};

std::unique_ptr<TimeoutTicker> NewTimeoutTicker(timeoutInfo initTi);

}  // namespace zyx::vestragraph::consensus
