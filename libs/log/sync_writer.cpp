// The buffered writer behind NewSyncWriter. Serving threads used to write
// each line to the descriptor under one lock, so every line cost a system
// call and the threads queued on the lock behind it; now a line costs a
// copy, and one thread per writer makes the system calls, a whole batch at
// a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libs/log/writer.h"

namespace zyx::log {
namespace {

// What a buffer holds before writers wait: large enough that a burst of
// lines never waits on the descriptor, small enough not to matter.
constexpr size_t kBufferBytes = 1 << 20;
// How long the flusher lets lines gather after a batch.
constexpr auto kGatherPause = std::chrono::milliseconds(1);

// The flusher thread of the writer on whose behalf it runs, so that a
// flush asked from it (a panic inside the underlying writer) does not wait
// for itself.
thread_local const void* current_flusher = nullptr;

class BufferedWriter final : public Writer {
 public:
  BufferedWriter(WriterPtr w, size_t capacity);
  ~BufferedWriter() override;

  errors::Error Write(std::string_view bytes) override;
  int Fd() const override { return w_->Fd(); }
  void Flush();

 private:
  void Run();

  const WriterPtr w_;
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable has_data_, has_room_, written_cv_;
  std::string pending_;   // taken whole by the flusher
  uint64_t queued_ = 0;   // bytes ever queued
  uint64_t written_ = 0;  // bytes ever handed to w_ and back
  bool idle_ = false;     // the flusher waits for data
  bool stop_ = false;
  int flushes_ = 0;        // Flush calls waiting
  int room_waiters_ = 0;   // writers waiting for room
  errors::Error failure_;  // of w_, for the next Write
  std::thread thread_;
};

// Every live buffered writer, for FlushWriters. Never destroyed: exit-time
// flushes run after static destructors may have begun.
struct Registry {
  std::mutex mu;  // over writers; held while they flush
  std::vector<BufferedWriter*> writers;
  std::mutex standard_mu;
  WriterPtr standard[3];  // the shared writers of descriptors 1 and 2
};
Registry& TheRegistry() {
  static Registry* r = new Registry;
  return *r;
}

std::terminate_handler previous_terminate = nullptr;

void FlushThenTerminate() {
  FlushWriters();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

// The exits flush: a normal exit (std::exit, a return from main) and a
// terminate. Installed with the first buffered writer, not at start-up.
void InstallExitFlush() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(FlushWriters);
    previous_terminate = std::set_terminate(FlushThenTerminate);
  });
}

BufferedWriter::BufferedWriter(WriterPtr w, size_t capacity) : w_(std::move(w)), capacity_(capacity) {
  InstallExitFlush();
  thread_ = std::thread([this] { Run(); });
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> l(r.mu);
  r.writers.push_back(this);
}

BufferedWriter::~BufferedWriter() {
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> l(r.mu);
    std::erase(r.writers, this);
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  has_data_.notify_one();
  thread_.join();  // the flusher writes what is left before it stops
}

errors::Error BufferedWriter::Write(std::string_view bytes) {
  std::unique_lock<std::mutex> l(mu_);
  // A record larger than the whole buffer waits for an empty one and goes
  // alone: records are never split.
  auto room = [&] { return pending_.empty() || pending_.size() + bytes.size() <= capacity_; };
  if (!room()) {
    ++room_waiters_;
    has_data_.notify_one();  // the flusher's pause ends
    has_room_.wait(l, room);
    --room_waiters_;
  }
  pending_.append(bytes);
  queued_ += bytes.size();
  // One wake-up for the first line the idle flusher gets, after the lock
  // is given back (the woken thread needs it).
  const bool wake = idle_;
  idle_ = false;
  errors::Error failure = std::move(failure_);
  failure_ = {};
  l.unlock();
  if (wake) has_data_.notify_one();
  return failure;
}

void BufferedWriter::Flush() {
  std::unique_lock<std::mutex> l(mu_);
  if (current_flusher == this) return;
  const uint64_t target = queued_;
  ++flushes_;
  has_data_.notify_one();  // no pause before these lines go out
  written_cv_.wait(l, [&] { return written_ >= target; });
  --flushes_;
}

void BufferedWriter::Run() {
  current_flusher = this;
  std::string batch;
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    if (pending_.empty()) {
      if (stop_) return;
      idle_ = true;
      has_data_.wait(l, [&] { return !pending_.empty() || stop_; });
      idle_ = false;
      continue;
    }
    batch.swap(pending_);
    has_room_.notify_all();
    l.unlock();
    errors::Error err = w_->Write(batch);
    l.lock();
    written_ += batch.size();
    batch.clear();
    if (err) failure_ = std::move(err);
    written_cv_.notify_all();
    // Lines that come meanwhile gather for the next batch: a busy server
    // logging from many threads then costs a write and a wake-up per batch,
    // not per line. A flush, a full buffer or the stop end the pause.
    has_data_.wait_for(l, kGatherPause, [&] { return stop_ || flushes_ > 0 || room_waiters_ > 0; });
  }
}

}  // namespace

WriterPtr NewSyncWriter(WriterPtr w) {
  const int fd = w->Fd();
  if (fd != STDOUT_FILENO && fd != STDERR_FILENO) return std::make_shared<BufferedWriter>(std::move(w), kBufferBytes);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> l(r.standard_mu);
  WriterPtr& shared = r.standard[fd];
  // Lives as long as the process (no deleter): its thread may still be
  // writing the last lines while the process exits.
  if (!shared) shared = WriterPtr(new BufferedWriter(std::move(w), kBufferBytes), [](Writer*) {});
  return shared;
}

void FlushWriters() {
  // Under the lock, so that no writer is destroyed meanwhile (its
  // destructor leaves the list first, and flushes anyway).
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> l(r.mu);
  for (BufferedWriter* w : r.writers) w->Flush();
}

}  // namespace zyx::log
