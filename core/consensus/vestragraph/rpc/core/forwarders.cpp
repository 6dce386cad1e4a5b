/*
 * Runs each task on its own thread and keeps the thread until it is joined, with a shared flag
 * telling Start which ones have finished.
 */
#include "core/consensus/vestragraph/rpc/core/forwarders.h"

#include <utility>

namespace zyx::vestragraph::rpc::core {

Forwarders::~Forwarders() {
  std::list<Task> tasks;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

void Forwarders::Start(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Task> finished;
  std::lock_guard<std::mutex> lk(mtx_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // Taken first, since after the splice `it` belongs to the finished list.
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  for (auto& t : finished) t.thread.join();
  tasks_.push_back(Task{std::thread([task = std::move(task), hook = BeforeFirstForTesting, done] {
                          if (hook) hook();
                          task();
                          // Set last, so joining a flagged thread waits only for its exit.
                          done->store(true);
                        }),
                        done});
}

}  // namespace zyx::vestragraph::rpc::core
