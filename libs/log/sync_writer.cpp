// The buffered writer behind NewSyncWriter. Serving threads used to write
// each line to the descriptor under one lock, so every line cost a system
// call and the threads queued on the lock behind it; then into one shared
// buffer, whose lock and memory still went from core to core with every
// line. Now each thread copies its lines into a buffer of its own (a lock
// only the flusher also takes), and one thread per writer makes the system
// calls, a whole batch at a time. While lines keep coming the flusher
// wakes on its own timer and writers never wake it (a wake-up is a system
// call on the serving thread's path); only the first line after a quiet
// spell, a buffer past its fill mark, a full buffer and a flush do.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libs/log/writer.h"
#include "libs/sync/thread_name.h"

namespace zyx::log {
namespace {

// What a thread's buffer holds before it waits: large enough that a burst
// of lines never waits on the descriptor, small enough not to matter.
constexpr size_t kBufferBytes = 1 << 20;
// How long the flusher lets lines gather between passes: the most a line
// waits while the process keeps logging. Each pass is a timed sleep, whose
// timer is the dearest part of a pass on a virtual machine (a node logging
// a line per query spent more on 200 passes a second than on its queries'
// lines); 20 passes a second keep that small, and a line still shows
// within a twentieth of a second.
constexpr auto kGatherPause = std::chrono::milliseconds(50);
// Passes in a row that find nothing before the flusher sleeps without a
// timer, to be woken by the next line (written at once then): a quiet
// process does not tick.
constexpr int kEmptyPassesBeforeSleep = 4;

// The flusher thread of the writer on whose behalf it runs, so that a
// flush asked from it (a panic inside the underlying writer) does not wait
// for itself.
thread_local const void* current_flusher = nullptr;

// The lines one thread has queued on one writer, in order. Only that
// thread appends; the flusher takes them.
struct Segment {
  std::mutex mu;
  std::condition_variable has_room;
  std::string pending;
  int room_waiters = 0;
};
using SegmentPtr = std::shared_ptr<Segment>;

// This thread's segments, by writer. The list is freed after the thread's
// thread-local objects are destroyed (their destructors may still log), by
// a thread-specific key's destructor; a line written later still goes
// through the writer's shared segment.
struct SegmentRef {
  uint64_t writer_id;
  SegmentPtr segment;
};
using SegmentRefs = std::vector<SegmentRef>;
thread_local SegmentRefs* thread_segments = nullptr;
thread_local bool thread_ended = false;

pthread_key_t SegmentsKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    if (pthread_key_create(&k, [](void* refs) {
          delete static_cast<SegmentRefs*>(refs);
          thread_segments = nullptr;
          thread_ended = true;
        }) != 0)
      std::abort();
    return k;
  }();
  return key;
}

std::atomic<uint64_t> next_writer_id{1};

class BufferedWriter final : public Writer {
 public:
  BufferedWriter(WriterPtr w, size_t capacity);
  ~BufferedWriter() override;

  errors::Error Write(std::string_view bytes) override;
  int Fd() const override { return w_->Fd(); }
  void Flush();

 private:
  Segment& SegmentOfThisThread();
  void Append(Segment& seg, std::string_view bytes);
  // Moves every segment's lines into `batch`; true when any had some.
  bool Take(std::string& batch);
  void Run();

  const WriterPtr w_;
  const size_t capacity_;  // of each segment
  const uint64_t id_ = next_writer_id.fetch_add(1);
  const SegmentPtr shared_ = std::make_shared<Segment>();  // for threads without one of their own
  std::mutex mu_;                                          // over what follows; taken before a segment's, never after
  std::condition_variable has_data_, flushed_cv_;
  std::vector<SegmentPtr> segments_;
  std::vector<SegmentPtr> snapshot_;  // the flusher's copy of segments_
  std::atomic<bool> idle_{false};     // the flusher sleeps until a writer wakes it
  bool hurry_ = false;                // a segment passed its fill mark: no pause
  std::atomic<bool> failed_{false};   // failure_ holds an error
  bool stop_ = false;
  uint64_t flush_requests_ = 0;  // Flush calls so far
  uint64_t flushed_ = 0;         // the requests answered by a finished pass
  int room_waiters_ = 0;         // writers waiting for room
  errors::Error failure_;        // of w_, for the next Write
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

Segment& BufferedWriter::SegmentOfThisThread() {
  if (thread_ended) return *shared_;
  if (thread_segments == nullptr) {
    thread_segments = new SegmentRefs;
    (void)pthread_setspecific(SegmentsKey(), thread_segments);
  }
  SegmentRefs& refs = *thread_segments;
  for (const SegmentRef& ref : refs)
    if (ref.writer_id == id_) return *ref.segment;
  // Segments of writers gone (only this thread holds them) leave the list.
  std::erase_if(refs, [](const SegmentRef& ref) { return ref.segment.use_count() == 1; });
  auto seg = std::make_shared<Segment>();
  {
    std::lock_guard<std::mutex> l(mu_);
    segments_.push_back(seg);
  }
  refs.push_back({id_, seg});
  return *seg;
}

void BufferedWriter::Append(Segment& seg, std::string_view bytes) {
  std::unique_lock<std::mutex> l(seg.mu);
  // A record larger than a whole segment waits for an empty one and goes
  // alone: records are never split.
  auto room = [&] { return seg.pending.empty() || seg.pending.size() + bytes.size() <= capacity_; };
  if (room()) {
    const size_t mark = capacity_ / 2;
    const bool passes_mark = seg.pending.size() < mark && seg.pending.size() + bytes.size() >= mark;
    seg.pending.append(bytes);
    if (!passes_mark) return;
    // A burst: its lines go before the buffer fills and makes this thread
    // wait.
    l.unlock();
    {
      std::lock_guard<std::mutex> g(mu_);
      hurry_ = true;
    }
    has_data_.notify_one();
    return;
  }
  l.unlock();
  {
    std::lock_guard<std::mutex> g(mu_);
    ++room_waiters_;
    idle_.store(false);
  }
  has_data_.notify_one();  // the flusher's pause ends
  l.lock();
  ++seg.room_waiters;
  seg.has_room.wait(l, room);
  --seg.room_waiters;
  seg.pending.append(bytes);
  l.unlock();
  std::lock_guard<std::mutex> g(mu_);
  --room_waiters_;
}

errors::Error BufferedWriter::Write(std::string_view bytes) {
  Append(SegmentOfThisThread(), bytes);
  // Against the flusher's check before it sleeps: it sees this line, or
  // this thread sees it asleep and wakes it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (idle_.load(std::memory_order_relaxed)) {
    {
      std::lock_guard<std::mutex> l(mu_);
      idle_.store(false);
    }
    has_data_.notify_one();
  }
  if (!failed_.load(std::memory_order_acquire)) return {};
  std::lock_guard<std::mutex> l(mu_);
  errors::Error failure = std::move(failure_);
  failure_ = {};
  failed_.store(false);
  return failure;
}

void BufferedWriter::Flush() {
  std::unique_lock<std::mutex> l(mu_);
  if (current_flusher == this) return;
  const uint64_t ticket = ++flush_requests_;
  idle_.store(false);
  has_data_.notify_one();  // no pause before these lines go out
  flushed_cv_.wait(l, [&] { return flushed_ >= ticket; });
}

bool BufferedWriter::Take(std::string& batch) {
  bool any = false;
  for (const SegmentPtr& seg : snapshot_) {
    std::lock_guard<std::mutex> g(seg->mu);
    if (seg->pending.empty()) continue;
    any = true;
    batch.append(seg->pending);
    seg->pending.clear();
    if (seg->pending.capacity() > 64 * 1024) std::string().swap(seg->pending);  // after a burst
    if (seg->room_waiters > 0) seg->has_room.notify_all();
  }
  return any;
}

void BufferedWriter::Run() {
  sync::NameThread("zyx-log");
  current_flusher = this;
  std::string batch;
  std::unique_lock<std::mutex> l(mu_);
  int empty_passes = 0;
  for (;;) {
    hurry_ = false;
    const uint64_t requests = flush_requests_;
    const bool stopping = stop_;
    // Segments whose thread has ended and whose lines are out leave.
    snapshot_.clear();
    std::erase_if(segments_, [&](const SegmentPtr& seg) {
      if (seg.use_count() != 1) return false;
      std::lock_guard<std::mutex> g(seg->mu);
      return seg->pending.empty();
    });
    snapshot_ = segments_;
    snapshot_.push_back(shared_);  // last: an ended thread's latest lines
    l.unlock();
    const bool wrote = Take(batch);
    errors::Error err;
    if (wrote) err = w_->Write(batch);
    batch.clear();
    l.lock();
    if (err) {
      failure_ = std::move(err);
      failed_.store(true, std::memory_order_release);
    }
    if (requests > flushed_) {
      flushed_ = requests;
      flushed_cv_.notify_all();
    }
    if (stopping) return;
    empty_passes = wrote ? 0 : empty_passes + 1;
    if (empty_passes < kEmptyPassesBeforeSleep) {
      // Lines that come meanwhile gather for the next batch: a busy server
      // logging from many threads then costs a write and a wake-up per
      // batch, not per line, and its threads make no wake-up calls. A
      // flush, a buffer past its mark, a full one or the stop end the
      // pause.
      has_data_.wait_for(
          l, kGatherPause, [&] { return stop_ || flush_requests_ > flushed_ || room_waiters_ > 0 || hurry_; });
      continue;
    }
    // Nothing came: sleep until a writer wakes us (see Write).
    idle_.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool pending = false;
    for (const SegmentPtr& seg : segments_) {  // with those registered since the pass began
      std::lock_guard<std::mutex> g(seg->mu);
      if (!seg->pending.empty()) pending = true;
    }
    {
      std::lock_guard<std::mutex> g(shared_->mu);
      if (!shared_->pending.empty()) pending = true;
    }
    if (pending) {
      idle_.store(false);
      empty_passes = 0;
      continue;
    }
    has_data_.wait(l, [&] { return !idle_.load() || stop_ || flush_requests_ > flushed_; });
    idle_.store(false);
    empty_passes = 0;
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
