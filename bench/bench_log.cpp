// The logger: a record dropped by the level filter against one formatted
// into a line; and eight serving threads writing their lines to a pipe
// through the synchronised writer against the lock-per-write writer it
// replaced (each write a system call under one lock), the anchor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "libs/log/cv_logger.h"
#include "libs/log/filter.h"

namespace {

using namespace zyx;

class NullWriter final : public log::Writer {
 public:
  errors::Error Write(std::string_view b) override {
    benchmark::DoNotOptimize(b.data());
    return {};
  }
};

log::LocalTime Fixed() { return {2026, 12, 14, 18, 40, 5, 123}; }

void BM_FilteredOutRecord(benchmark::State& state) {
  log::Logger l = log::NewFilter(log::NewCVLogger(std::make_shared<NullWriter>(), Fixed), {log::AllowError()})
                      .With({"module", "consensus"});
  for (auto _ : state) l.Debug("Served request", {"height", 42, "round", 7});
}
BENCHMARK(BM_FilteredOutRecord);

void BM_FormattedRecord(benchmark::State& state) {
  log::Logger l = log::NewFilter(log::NewCVLogger(std::make_shared<NullWriter>(), Fixed), {log::AllowDebug()})
                      .With({"module", "consensus"});
  for (auto _ : state) l.Debug("Served request", {"height", 42, "round", 7});
}
BENCHMARK(BM_FormattedRecord);

// A pipe whose far end a thread drains, as a supervisor reads a node's
// standard output.
struct DrainedPipe {
  int fds[2] = {-1, -1};
  std::thread reader;
  DrainedPipe() {
    if (::pipe(fds) != 0) std::abort();
    reader = std::thread([fd = fds[0]] {
      char buf[1 << 16];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~DrainedPipe() {
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
  }
};

// The writer before: every record one write under one lock.
class LockedWriter final : public log::Writer {
 public:
  explicit LockedWriter(log::WriterPtr w) : w_(std::move(w)) {}
  errors::Error Write(std::string_view b) override {
    std::lock_guard<std::mutex> l(mu_);
    return w_->Write(b);
  }

 private:
  std::mutex mu_;
  log::WriterPtr w_;
};

// eth_chainId's debug line, from each of the benchmark's threads.
template <bool Buffered>
void BM_EightThreadsWriting(benchmark::State& state) {
  static DrainedPipe* pipe = nullptr;
  static log::Logger logger;
  if (state.thread_index() == 0) {
    pipe = new DrainedPipe;
    log::WriterPtr fd = log::NewFdWriter(pipe->fds[1]);
    log::WriterPtr w = Buffered ? log::NewSyncWriter(fd) : std::make_shared<LockedWriter>(fd);
    logger = log::NewCVLogger(w, Fixed).With({"module", "json-rpc", "namespace", "eth"});
  }
  for (auto _ : state) logger.Debug("eth_chainId", {});
  if (state.thread_index() == 0) {
    logger = log::Logger();  // the buffered writer's last owner waits for the rest
    delete pipe;
  }
}
BENCHMARK_TEMPLATE(BM_EightThreadsWriting, false)
    ->Name("BM_EightThreadsWriting/locked_anchor")
    ->Threads(8)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_EightThreadsWriting, true)->Name("BM_EightThreadsWriting/buffered")->Threads(8)->UseRealTime();

}  // namespace
