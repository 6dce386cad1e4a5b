// A small fixed pool of worker threads that runs posted tasks in order of
// posting. Subscribers handed events by callback run on one, so thousands
// of filters need no thread each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zyx::chain::gateway::ethereum::rpc::pubsub {

class Executor {
 public:
  explicit Executor(size_t threads);
  // Runs what is queued, then joins the workers.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues the task; tasks posted after the destructor began are dropped.
  void Post(std::function<void()> task);
  size_t Threads() const { return workers_.size(); }

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::pubsub
