/*
 * Worker threads share one locked queue: Post appends a task and wakes one worker, which takes the
 * oldest and runs it. Tasks start in posting order but can overlap when there is more than one
 * worker.
 */
#include "chain/gateway/ethereum/rpc/pubsub/executor.h"

#include <utility>

namespace zyx::chain::gateway::ethereum::rpc::pubsub {

Executor::Executor(size_t threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

Executor::~Executor() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void Executor::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Executor::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping and drained
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the lock released, so a task may itself call Post.
    task();
  }
}

}  // namespace zyx::chain::gateway::ethereum::rpc::pubsub
