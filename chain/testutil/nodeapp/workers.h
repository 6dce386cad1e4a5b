// A few worker threads that run one numbered batch of work at a time: the
// application's checks of a block's transactions made ahead of the block.
//
//   Workers w(3);
//   w.Run(n, [&](size_t i) { ... });   // starts i = 0, 1, ... on the threads
//   w.Wait(i);                         // item i has run (or was skipped)
//   w.RunOrWait(i);                    // runs item i here when no thread took it yet
//   w.Cancel();                        // skips what has not started, waits for the rest
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zyx::chain::testutil::nodeapp {

class Workers {
 public:
  explicit Workers(size_t threads);
  ~Workers();  // cancels the batch and joins the threads
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts fn(0) .. fn(n - 1), taken by the threads lowest index first. A
  // batch still running is cancelled first. fn must not throw.
  void Run(size_t n, std::function<void(size_t)> fn);
  // Blocks until item i of the batch has run or was skipped; i at or past
  // the batch's size returns at once.
  void Wait(size_t i);
  // The same, but an item no thread has taken yet runs on the caller's
  // thread: never later than running it here (on a loaded machine the
  // threads may lag behind the caller).
  void RunOrWait(size_t i);
  void WaitAll();
  // Items not yet started are skipped; returns once none runs.
  void Cancel();

 private:
  void loop();
  // Runs item i, waiting (state 0) under lk, with lk released meanwhile.
  void runTaken(std::unique_lock<std::mutex>& lk, size_t i);

  std::mutex mu_;
  std::condition_variable work_cv_;  // a batch or the stop
  std::condition_variable done_cv_;  // an item finished
  std::shared_ptr<const std::function<void(size_t)>> fn_;
  size_t n_ = 0;
  size_t next_ = 0;
  size_t running_ = 0;
  // By item: 0 waiting, 1 taken (by a thread or RunOrWait's caller), 2 done
  // or skipped.
  std::vector<uint8_t> state_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zyx::chain::testutil::nodeapp
