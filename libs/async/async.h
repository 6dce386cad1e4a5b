// async::Parallel: run a few tasks at once, each on a thread of its own, and
// collect their results.
//
// A task gets its index and returns a value (or none), an abort flag and an
// error. `Parallel` waits until every task has finished, or returns early at
// the first task that asks to abort (the others keep running; their results
// can be collected later with `Reap` or `Wait`). A task that throws an
// errors::Error reports it as its result's Error; one that fails fatally
// (errors::Panic or any other exception) does not end the process: its
// result's Error is "panic in task " followed by the failure, with the call
// stack, and `Parallel`'s ok is false.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/sync/queue.h"

namespace zyx::async {

// What a task returns. An empty `value` is none.
struct TaskOutcome {
  std::any value;
  bool abort = false;
  errors::Error err;
};

using Task = std::function<TaskOutcome(int index)>;

struct TaskResult {
  std::any Value;  // empty: none
  errors::Error Error;
};

// One task's results; in Parallel it holds one result and is then closed.
using TaskResultCh = sync::Queue<TaskResult>;

class TaskResultSet {
 public:
  struct Collected {
    TaskResult result;
    bool OK = false;  // a result was collected
  };

  explicit TaskResultSet(std::vector<TaskResultCh> chz);

  const std::vector<TaskResultCh>& Channels() const { return chz_; }
  // The stored result of task `index` and whether one was collected; an
  // empty result and false for an index past the tasks.
  std::pair<TaskResult, bool> LatestResult(size_t index) const;
  // Collects the results that are ready now; never blocks.
  TaskResultSet& Reap();
  // Collects every result, blocking until each task has finished.
  TaskResultSet& Wait();
  // The first (in task order) collected non-empty Value / Error, or none.
  std::any FirstValue() const;
  errors::Error FirstError() const;

 private:
  std::vector<TaskResultCh> chz_;
  std::vector<Collected> results_;
};

// Returns the result set (reaped once) and ok: false when a task aborted or
// failed fatally.
std::pair<TaskResultSet, bool> Parallel(std::vector<Task> tasks);

}  // namespace zyx::async
