/*
 * Runs each task of a batch on a detached thread and gathers the results. A thread puts its result
 * into a one-slot queue of its own, closes it, and then sends a flag to a queue shared by the
 * batch. Parallel reads those flags until all have come or one asks to abort, and moves the result
 * queues into a TaskResultSet. Reap and Wait move results from the queues into stored slots, and
 * the lookups read only those slots.
 */
#include "libs/async/async.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace zyx::async {

// The size must come from chz_, as chz has been moved from by then. This relies on chz_ being
// declared before results_.
TaskResultSet::TaskResultSet(std::vector<TaskResultCh> chz) : chz_(std::move(chz)), results_(chz_.size()) {}

std::pair<TaskResult, bool> TaskResultSet::LatestResult(size_t index) const {
  if (index >= results_.size()) return {TaskResult{}, false};
  return {results_[index].result, results_[index].OK};
}

TaskResultSet& TaskResultSet::Reap() {
  for (size_t i = 0; i < chz_.size(); ++i) {
    if (auto r = chz_[i].TryReceive()) results_[i] = {std::move(*r), true};
  }
  return *this;
}

TaskResultSet& TaskResultSet::Wait() {
  for (size_t i = 0; i < chz_.size(); ++i) {
    // A queue already drained and closed yields nothing, so a result stored earlier stays in place
    // and Wait can be repeated.
    if (auto r = chz_[i].Receive()) results_[i] = {std::move(*r), true};
  }
  return *this;
}

std::any TaskResultSet::FirstValue() const {
  for (const auto& r : results_)
    if (r.result.Value.has_value()) return r.result.Value;
  return {};
}

errors::Error TaskResultSet::FirstError() const {
  for (const auto& r : results_)
    if (r.result.Error) return r.result.Error;
  return {};
}

namespace {

errors::Error PanicInTask(const std::string& failure) {
  return errors::Error::NewWithStack("panic in task " + failure);
}

}  // namespace

std::pair<TaskResultSet, bool> Parallel(std::vector<Task> tasks) {
  const size_t n = tasks.size();
  std::vector<TaskResultCh> chz;
  chz.reserve(n);
  for (size_t i = 0; i < n; ++i) chz.emplace_back(1);
  sync::Queue<bool> done(n);
  // Shared ownership is needed because threads may outlive this call after an early return.
  auto failed = std::make_shared<std::atomic<int>>(0);

  for (size_t i = 0; i < n; ++i) {
    // Every send below finds room: one result per queue, one flag per task.
    std::thread([task = std::move(tasks[i]), ch = chz[i], done, failed, index = static_cast<int>(i)] {
      TaskResult result;
      bool abort = false;
      // Starts as true, so only a normal return or a thrown errors::Error clears it.
      bool fatal = true;
      try {
        TaskOutcome out = task(index);
        result = {std::move(out.value), std::move(out.err)};
        abort = out.abort;
        fatal = false;
      } catch (const errors::Panic& p) {
        result = {{}, PanicInTask(p.Message())};
      } catch (const errors::Error& e) {
        result = {{}, e};  // an ordinary error, only thrown instead of returned
        fatal = false;
      } catch (const std::exception& e) {
        result = {{}, PanicInTask(e.what())};
      } catch (...) {
        result = {{}, PanicInTask("unknown failure")};
      }
      // The order matters: the count and the result must be in place before the flag is sent,
      // because Parallel checks the count and reaps once it has the flags.
      if (fatal) failed->fetch_add(1);
      ch.TrySend(std::move(result));
      ch.Close();
      // A fatal failure sends false, so it does not cut the wait short; the count makes ok false
      // afterwards.
      done.TrySend(fatal ? false : abort);
    }).detach();
  }

  bool ok = true;
  for (size_t i = 0; i < n; ++i) {
    if (done.Receive().value_or(false)) {
      ok = false;
      break;
    }
  }
  if (failed->load() != 0) ok = false;
  TaskResultSet set(std::move(chz));
  set.Reap();
  return {std::move(set), ok};
}

}  // namespace zyx::async
