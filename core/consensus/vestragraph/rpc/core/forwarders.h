// The subscription routes' forwarding tasks: one thread each, joined when
// they end (the finished ones at the next start, the rest when the set is
// destroyed, which waits until each has seen its subscription or
// connection end).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zyx::vestragraph::rpc::core {

class Forwarders {
 public:
  Forwarders() = default;
  ~Forwarders();
  Forwarders(const Forwarders&) = delete;
  Forwarders& operator=(const Forwarders&) = delete;

  void Start(std::function<void()> task);
  // Test seam: run by each task before it takes its first message.
  std::function<void()> BeforeFirstForTesting;

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mtx_;
  std::list<Task> tasks_;
};

}  // namespace zyx::vestragraph::rpc::core
