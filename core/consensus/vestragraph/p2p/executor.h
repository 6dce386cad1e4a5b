// Short tasks of the transport and the switch (filters, handshake halves,
// broadcast sends) on reused threads. A task never waits for a free worker:
// when none is idle a new one starts, so a task that blocks delays no other
// and every time limit keeps its meaning. Idle workers stay for reuse (a few
// at most); workers hold the executor's state, not the executor, so a task
// may outlive its owner.
#pragma once

#include <functional>
#include <memory>

namespace zyx::vestragraph::p2p::detail {

class Executor {
 public:
  Executor();
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void Run(std::function<void()> task);

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// The executor the package's transports and switches share.
std::shared_ptr<Executor> SharedExecutor();

}  // namespace zyx::vestragraph::p2p::detail
