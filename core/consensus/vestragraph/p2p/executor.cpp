#include "core/consensus/vestragraph/p2p/executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zyx::vestragraph::p2p::detail {

namespace {
// Idle workers kept beyond this many leave.
constexpr int kMaxIdleWorkers = 8;
}  // namespace

struct Executor::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  int idle = 0;
  bool stopping = false;
};

namespace {

void Work(const std::shared_ptr<Executor::State>& s) {
  std::unique_lock<std::mutex> lk(s->mu);
  for (;;) {
    while (s->tasks.empty()) {
      if (s->stopping || s->idle >= kMaxIdleWorkers) return;
      ++s->idle;
      s->cv.wait(lk);
      --s->idle;
    }
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    lk.unlock();
    try {
      task();
    } catch (...) {
      // A task reports through its own channel; nothing may end the worker.
    }
    task = nullptr;  // its captures go before the lock is taken again
    lk.lock();
  }
}

}  // namespace

Executor::Executor() : s_(std::make_shared<State>()) {}

Executor::~Executor() {
  std::lock_guard<std::mutex> lk(s_->mu);
  s_->stopping = true;
  s_->cv.notify_all();
}

void Executor::Run(std::function<void()> task) {
  std::unique_lock<std::mutex> lk(s_->mu);
  s_->tasks.push_back(std::move(task));
  // Every queued task needs an idle worker of its own.
  if (s_->idle >= static_cast<int>(s_->tasks.size())) {
    s_->cv.notify_one();
    return;
  }
  lk.unlock();
  std::thread([s = s_] { Work(s); }).detach();
}

std::shared_ptr<Executor> SharedExecutor() {
  static const auto executor = std::make_shared<Executor>();
  return executor;
}

}  // namespace zyx::vestragraph::p2p::detail
