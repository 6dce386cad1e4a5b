// The buffered writer of NewSyncWriter: whole records in order per thread,
// none lost, writers held back by a full buffer, everything out before the
// process ends (exit, an uncaught panic, os::Exit).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/log/buf_writer_test.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"
#include "libs/os/os.h"
#include "libs/testsupport/child_process.h"

extern char** environ;

namespace zyx::log {
namespace {

using testing_support::BufWriter;

LocalTime Stamp() { return LocalTime{2026, 12, 14, 18, 40, 5, 123}; }

// Checks that `out` holds, for each of `threads` threads, the records
// "t=<t> i=<i>" for i = 0 .. per_thread - 1 in order, each line whole.
void ExpectAllInOrder(const std::string& out, int threads, int per_thread) {
  std::map<int, int> next;
  std::istringstream in(out);
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("I[", 0) != 0) continue;  // not a record (the child's test banner)
    ++lines;
    int t = -1, i = -1;
    const size_t at = line.find(" t=");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, " t=%d i=%d", &t, &i), 2) << line;
    // A torn write would split a record or run two into one line.
    ASSERT_EQ(line.find("I[", 1), std::string::npos) << line;
    ASSERT_NE(line.find(" pad=x"), std::string::npos) << line;
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    next[t] = i + 1;
  }
  EXPECT_EQ(lines, threads * per_thread);
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], per_thread) << "thread " << t;
}

void WriteRecords(const Logger& l, int t, int n) {
  for (int i = 0; i < n; ++i) l.Info("record", {"t", t, "i", i, "pad", "x"});
}

TEST(SyncWriter, RecordsStayWholeAndInOrderPerThread) {
  auto w = std::make_shared<BufWriter>();
  {
    WriterPtr sync = NewSyncWriter(w);
    // Two loggers over the one writer: a thread's records keep their order
    // across both.
    Logger a = NewCVLogger(sync, Stamp), b = NewCVLogger(sync, Stamp).With({"other", 1});
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) (i % 2 ? b : a).Info("record", {"t", t, "i", i, "pad", "x"});
      });
    for (auto& t : ts) t.join();
  }  // the last owner waits for the rest
  ExpectAllInOrder(w->out, 8, 500);
}

// Writes its thread's last record when the thread ends.
struct LogsAtThreadEnd {
  const Logger* logger = nullptr;
  int t = 0, i = 0;
  ~LogsAtThreadEnd() {
    if (logger != nullptr) WriteRecordAt(*logger, t, i);
  }
  static void WriteRecordAt(const Logger& l, int t, int i) { l.Info("record", {"t", t, "i", i, "pad", "x"}); }
};
thread_local LogsAtThreadEnd logs_at_thread_end;

// Threads that come and go, each through several writers made and dropped
// on the way, and each with a last record from a thread-local object's
// destructor as the thread ends: every record is out, in order per thread.
TEST(SyncWriter, ThreadsThatEndKeepTheirRecords) {
  auto w = std::make_shared<BufWriter>();
  {
    WriterPtr sync = NewSyncWriter(w);
    Logger l = NewCVLogger(sync, Stamp);
    constexpr int kThreads = 16, kPerThread = 50;
    for (int round = 0; round < 2; ++round) {
      std::vector<std::thread> ts;
      for (int t = round * kThreads / 2; t < (round + 1) * kThreads / 2; ++t)
        ts.emplace_back([&, t] {
          logs_at_thread_end = {&l, t, kPerThread - 1};
          for (int i = 0; i < kPerThread - 1; ++i) {
            if (i % 10 == 0) {
              auto other = std::make_shared<BufWriter>();
              NewCVLogger(NewSyncWriter(other), Stamp).Info("elsewhere", {});
            }
            LogsAtThreadEnd::WriteRecordAt(l, t, i);
          }
        });
      for (auto& t : ts) t.join();
    }
    FlushWriters();
    std::lock_guard<std::mutex> g(w->mu);
    ExpectAllInOrder(w->out, kThreads, kPerThread);
  }
}

TEST(SyncWriter, FlushWritersReturnsWhenEverythingIsOut) {
  auto w = std::make_shared<BufWriter>();
  WriterPtr sync = NewSyncWriter(w);
  WriteRecords(NewCVLogger(sync, Stamp), 0, 1000);
  FlushWriters();
  std::lock_guard<std::mutex> l(w->mu);
  ExpectAllInOrder(w->out, 1, 1000);
}

// Holds every write until opened.
class GatedWriter final : public Writer {
 public:
  errors::Error Write(std::string_view b) override {
    std::unique_lock<std::mutex> l(mu);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
    out.append(b);
    return {};
  }
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  std::string out;
};

TEST(SyncWriter, AFullBufferMakesWritersWaitAndLosesNothing) {
  auto gate = std::make_shared<GatedWriter>();
  std::string out;
  {
    WriterPtr sync = NewSyncWriter(gate);
    Logger l = NewCVLogger(sync, Stamp);
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // 4 MiB of records: more than the buffer holds while the
    // descriptor is stuck.
    const std::string big(4 << 10, 'b');
    std::thread writer([&] {
      for (int i = 0; i < 1024; ++i) l.Info("record", {"t", 0, "i", i, "big", big, "pad", "x"});
      std::lock_guard<std::mutex> g(mu);
      done = true;
      cv.notify_all();
    });
    {
      std::unique_lock<std::mutex> g(gate->mu);
      gate->cv.wait(g, [&] { return gate->entered; });
    }
    {
      // A bound on a wait that must not end, not a speed goal: a writer
      // that dropped or grew without limit would be done at once.
      std::unique_lock<std::mutex> g(mu);
      EXPECT_FALSE(cv.wait_for(g, std::chrono::milliseconds(200), [&] { return done; }));
    }
    {
      std::lock_guard<std::mutex> g(gate->mu);
      gate->open = true;
    }
    gate->cv.notify_all();
    writer.join();
  }
  std::string lines;
  std::istringstream in(gate->out);
  for (std::string line; std::getline(in, line);) {
    const size_t big = line.find(" big=");
    ASSERT_NE(big, std::string::npos);
    const size_t end = line.find(' ', big + 1);
    ASSERT_EQ(end - big - 5, size_t{4 << 10}) << "torn record";
    lines += line.substr(0, big) + line.substr(end) + "\n";
  }
  ExpectAllInOrder(lines, 1, 1024);
}

// Counts the records it gets and says so.
class CountingWriter final : public Writer {
 public:
  errors::Error Write(std::string_view b) override {
    std::lock_guard<std::mutex> l(mu);
    for (char c : b) lines += c == '\n';
    cv.notify_all();
    return {};
  }
  std::mutex mu;
  std::condition_variable cv;
  int lines = 0;
};

// With no flush asked, each record still goes out on its own: written
// while the flusher sleeps, while it pauses after a batch, and from threads
// that come and go.
TEST(SyncWriter, RecordsGoOutWithoutAFlush) {
  auto w = std::make_shared<CountingWriter>();
  WriterPtr sync = NewSyncWriter(w);
  for (int i = 1; i <= 300; ++i) {
    auto write = [&] { ASSERT_FALSE(sync->Write("line\n")); };
    if (i % 3 == 0) {
      std::thread(write).join();
    } else {
      write();
    }
    if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(1500));  // the flusher falls asleep
    std::unique_lock<std::mutex> l(w->mu);
    // A bound on a wait that must end, not a speed goal: a lost wake-up
    // would leave the record in the buffer.
    ASSERT_TRUE(w->cv.wait_for(l, std::chrono::seconds(20), [&] { return w->lines == i; })) << "record " << i;
  }
}

// The flusher pauses between batches, stops ticking after a quiet spell
// and is then woken by the next record: whatever the gap before a record,
// it goes out without a flush.
TEST(SyncWriter, RecordsGoOutAfterAnyQuietSpell) {
  const struct {
    const char* name;
    std::chrono::microseconds gap;
  } cases[] = {
      {"back to back", std::chrono::microseconds(0)},
      {"within a pause", std::chrono::microseconds(1500)},
      {"across a pause", std::chrono::microseconds(7000)},
      {"after the flusher stopped ticking", std::chrono::microseconds(40000)},
  };
  auto w = std::make_shared<CountingWriter>();
  WriterPtr sync = NewSyncWriter(w);
  int written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(c.gap);  // the gap is what is tested
      auto write = [&] { ASSERT_FALSE(sync->Write("line\n")); };
      if (i % 2 == 1) {
        std::thread(write).join();
      } else {
        write();
      }
      ++written;
      std::unique_lock<std::mutex> l(w->mu);
      // A bound on a wait that must end, not a speed goal.
      ASSERT_TRUE(w->cv.wait_for(l, std::chrono::seconds(20), [&] { return w->lines == written; })) << "record " << i;
    }
  }
}

// Many threads with records of seeded sizes (some large enough to pass a
// buffer's fill mark or fill it), seeded pauses and flushes between them:
// every record is out once, whole, in order per thread.
TEST(SyncWriter, SeededThreadsKeepEveryRecordInOrder) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  constexpr int kThreads = 12, kPerThread = 200;
  auto w = std::make_shared<BufWriter>();
  {
    WriterPtr sync = NewSyncWriter(w);
    Logger l = NewCVLogger(sync, Stamp);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        std::mt19937_64 rng(seed + static_cast<uint64_t>(t));
        for (int i = 0; i < kPerThread; ++i) {
          const uint64_t r = rng() % 100;
          size_t pad = 1 + rng() % 64;
          if (r < 3) pad = (96 << 10) + rng() % (300 << 10);  // a burst toward the fill mark and past it
          if (r == 3) pad = (1 << 20) + 1;                    // larger than a whole buffer
          l.Info("record", {"t", t, "i", i, "pad", std::string(pad, 'x')});
          if (r >= 4 && r < 8) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
          if (r == 8) FlushWriters();
        }
      });
    for (auto& t : ts) t.join();
    FlushWriters();
    std::lock_guard<std::mutex> g(w->mu);
    ExpectAllInOrder(w->out, kThreads, kPerThread);
  }
}

TEST(SyncWriter, AFailureOfTheWriterReachesTheNextWrite) {
  auto w = std::make_shared<BufWriter>();
  w->fail = true;
  WriterPtr sync = NewSyncWriter(w);
  EXPECT_FALSE(sync->Write("first\n"));  // queued; its failure comes later
  FlushWriters();
  errors::Error err = sync->Write("second\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "disk full");
}

TEST(SyncWriter, StandardOutputIsOneWriter) {
  EXPECT_EQ(NewSyncWriter(Stdout()), NewSyncWriter(NewFdWriter(1)));
  EXPECT_EQ(NewSyncWriter(Stderr()).get(), NewSyncWriter(Stderr()).get());
  EXPECT_NE(NewSyncWriter(Stdout()), NewSyncWriter(Stderr()));
  EXPECT_EQ(NewSyncWriter(Stdout())->Fd(), 1);
}

constexpr const char* kChildVar = "ZYX_LOG_FATAL_CHILD";

// The child: 8 threads log through standard output's writer, then the
// process ends the way the mode names. Lines still buffered must be out.
TEST(SyncWriterChild, Run) {
  const char* mode = std::getenv(kChildVar);
  if (mode == nullptr) GTEST_SKIP() << "run by ExitsWriteTheBufferedLinesFirst";
  Logger l = NewCVLogger(NewSyncWriter(Stdout()), Stamp);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) ts.emplace_back([&, t] { WriteRecords(l, t, 2000); });
  for (auto& t : ts) t.join();
  const std::string m = mode;
  if (m == "exit") std::exit(3);
  if (m == "os-exit") os::Exit("last words");
  if (m == "panic") std::thread([] { throw errors::Panic("unrecoverable"); }).join();
  std::_Exit(99);
}

TEST(SyncWriter, ExitsWriteTheBufferedLinesFirst) {
  const struct {
    const char* mode;
    int code;
    const char* last;  // the text after the records, if any
  } cases[] = {
      {"exit", 3, nullptr},
      {"os-exit", 1, "last words"},
      {"panic", 128 + SIGABRT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildVar) + "=" + c.mode);
    testsupport::ChildProcess child({"/proc/self/exe", "--gtest_filter=SyncWriterChild.Run"}, env);
    EXPECT_EQ(child.Wait(), c.code);
    const std::string out = child.Stdout();
    ExpectAllInOrder(out, 8, 2000);
    if (c.last != nullptr) {
      const std::string tail = std::string(c.last) + "\n";
      EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    }
  }
}

}  // namespace
}  // namespace zyx::log
