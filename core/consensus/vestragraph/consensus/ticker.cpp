/*
 * Runs a one-shot alarm on a single thread that waits on requests, a pending deadline and the
 * delivery of expired timeouts. ScheduleTimeout queues a request on tickChan_; timeoutRoutine
 * compares it with the last accepted one and arms the deadline; an expiry goes through a local
 * list to tockChan_, the queue Chan() returns. The accepted timeout, the deadline and the list are
 * locals of the routine and so need no lock. Nothing expires before Start.
 */
#include "core/consensus/vestragraph/consensus/ticker.h"

#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include "libs/format/format.h"
#include "libs/service/service.h"
#include "libs/sync/select.h"
#include "libs/sync/signal.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::consensus {

std::string timeoutInfo::String() const {
  return format::Sprintf("%v ; %d/%d %v", Duration.String(), Index, Round, int(Step));
}

namespace {

// True when next must be ignored against the current timeout.
bool olderThan(const timeoutInfo& next, const timeoutInfo& cur) {
  if (next.Index < cur.Index) return true;
  if (next.Index == cur.Index && next.Round < cur.Round) return true;
  // A repeat of the current request counts as old: after 5/3 step 1, another 5/3 step 1 is
  // dropped. A current step of 0 turns this test off, so a request for the initial index and round
  // still passes.
  return next.Index == cur.Index && next.Round == cur.Round && cur.Step > 0 && next.Step <= cur.Step;
}

class timeoutTicker final : public TimeoutTicker, public service::BaseService {
 public:
  explicit timeoutTicker(timeoutInfo initTi)
      : BaseService(log::NewNopLogger(), "TimeoutTicker"),
        initTi_(initTi),
        tickChan_(tickTockBufferSize),
        tockChan_(tickTockBufferSize) {}

  ~timeoutTicker() override {
    (void)BaseService::Stop();  // a ticker dropped while running ends its routine; not running is fine too
    // Destroying a joinable std::thread terminates the process, and the routine uses this object's
    // queues, so it must have ended before the members go.
    if (routine_.joinable()) routine_.join();
  }

  sync::Queue<timeoutInfo> Chan() const override { return tockChan_; }
  void ScheduleTimeout(timeoutInfo ti) override {
    // Ends at the stop as well: nobody takes requests any more.
    sync::Select sel;
    sel.Send(tickChan_, ti);
    sel.Wait(Quit());
    (void)sel.Run();
  }
  void SetLogger(log::Logger l) override { BaseService::SetLogger(std::move(l)); }
  errors::Error Start() override { return BaseService::Start(); }
  errors::Error Stop() override {
    auto err = BaseService::Stop();
    // A thread cannot join itself, so a Stop made from the routine skips the join.
    if (routine_.joinable() && routine_.get_id() != std::this_thread::get_id()) routine_.join();
    return err;
  }

  errors::Error OnStart() override {
    routine_ = std::thread([this] { timeoutRoutine(); });
    return {};
  }

 private:
  void timeoutRoutine() {
    sync::NameThread("zyx-ticker");
    Logger.Debug("Starting timeout routine");
    // Keeps the last accepted request even after its expiry, so that a late repeat is still
    // refused.
    timeoutInfo ti = initTi_;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // the pending timeout's
    std::deque<timeoutInfo> expired;                                // not yet taken by the core
    const sync::Signal quit = Quit();
    for (;;) {
      sync::Select sel;
      std::optional<timeoutInfo> req;
      const int tick = sel.Receive(tickChan_, req);
      const int stop = sel.Wait(quit);
      int tock = -3;  // no such case unless one is added
      if (!expired.empty()) tock = sel.Send(tockChan_, expired.front());
      // The deadline is an absolute time, so going round the loop for other events does not
      // lengthen the wait.
      if (deadline) sel.Deadline(*deadline);
      const int fired = sel.Run();
      if (fired == stop) return;
      if (fired == tock) {
        // Removed only once the send has gone through, which keeps untaken expiries in order.
        expired.pop_front();
      } else if (fired == tick) {
        if (!sel.Ok() || !req) return;
        Logger.Debug("Received tick", {"old_ti", ti.String(), "new_ti", req->String()});
        if (olderThan(*req, ti)) continue;
        ti = *req;
        deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ti.Duration.Nanoseconds());
        Logger.Debug("Scheduled timeout",
                     {"dur", ti.Duration.String(), "eventIndex", ti.Index, "round", ti.Round, "step", int(ti.Step)});
      } else if (fired == sync::Select::kTimedOut) {
        // Without the reset the next round would time out at once and queue the same timeout
        // again.
        deadline.reset();
        Logger.Debug("Timed out",
                     {"dur", ti.Duration.String(), "eventIndex", ti.Index, "round", ti.Round, "step", int(ti.Step)});
        expired.push_back(ti);
      }
    }
  }

  const timeoutInfo initTi_;
  sync::Queue<timeoutInfo> tickChan_;
  sync::Queue<timeoutInfo> tockChan_;
  std::thread routine_;
};

}  // namespace

std::unique_ptr<TimeoutTicker> NewTimeoutTicker(timeoutInfo initTi) { return std::make_unique<timeoutTicker>(initTi); }

}  // namespace zyx::vestragraph::consensus
