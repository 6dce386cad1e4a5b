/*
 * Records where the process spends its CPU time and writes that, or the allocator's counters, to a
 * file in a given directory. StartCPU opens the file, hands a buffer to the signal handler and
 * arms a timer; the handler stores one address per signal until StopCPU withdraws the buffer,
 * counts equal addresses and writes the result. The mutex guards one Profiler's run, while gInUse
 * keeps a second Profiler off the process-wide timer and signal. WriteHeap shares only the file
 * rules and can run during a CPU profile.
 */
#include "core/consensus/vestragraph/rpc/core/profiler.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "libs/format/format.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::rpc::core {

namespace {

constexpr int kSampleHz = 100;
// The hours are CPU time summed over all threads, so four busy threads fill the buffer in about a
// quarter of that. At 8 bytes an address it takes 8 MiB.
constexpr size_t kMaxSamples = 1 << 20;  // about three hours at 100 Hz

// The signal handler's only state: a fixed buffer filled without locks.
std::atomic<uintptr_t*> gSamples{nullptr};
// Keeps counting after the buffer is full, so it can exceed kMaxSamples and readers must cap it.
std::atomic<size_t> gNext{0};
// One CPU profile per process: the timer and the handler are process-wide.
std::atomic<bool> gInUse{false};

// Runs inside a signal, possibly on several threads at once, so it may not lock or allocate. The
// atomic increment gives each call a slot of its own.
void OnSigprof(int, siginfo_t*, void* uc) {
  uintptr_t* buf = gSamples.load(std::memory_order_acquire);
  if (buf == nullptr) return;
  const size_t i = gNext.fetch_add(1, std::memory_order_relaxed);
  if (i >= kMaxSamples) return;
  uintptr_t pc = 0;
#if defined(__x86_64__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(uc)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(uc)->uc_mcontext.pc);
#else
  (void)uc;
#endif
  buf[i] = pc;
}

errors::Error WriteAllFd(int fd, std::string_view data, const std::string& path) {
  // A write may take only part of the data, so the rest is tried again; one interrupted by a
  // signal before writing anything is repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os::PathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// dir/name, made 0600 or emptied, never through a symbolic link.
errors::Result<int> CreateProfileFile(const std::string& dir, const std::string& name, std::string* path) {
  if (auto err = CheckProfileName(name)) return err;
  if (auto err = os::EnsureDir(dir, 0700)) return err;
  // The file is opened relative to this descriptor, so a directory swapped in under the same path
  // meanwhile has no effect. O_NOFOLLOW covers only the last part of a path, which suffices for a
  // name without slashes.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return os::PathError("open", dir, errno);
  *path = dir + "/" + name;
  const int fd = ::openat(dfd, name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Saved before close, which may overwrite errno.
  const int openErr = errno;
  ::close(dfd);
  if (fd < 0) return os::PathError("open", *path, openErr);
  return fd;
}

// Words are written in the machine's own size and byte order.
void PutWord(std::string& out, uintptr_t w) { out.append(reinterpret_cast<const char*>(&w), sizeof(w)); }

}  // namespace

errors::Error CheckProfileName(const std::string& name) {
  // Two dots are refused anywhere, so "a..b" fails too. A zero byte is refused because c_str()
  // would end there and "a\0b" would open "a".
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return format::Errorf("invalid profile file name %q: a plain file name is required", name);
  }
  return {};
}

struct Profiler::Run {
  int fd = -1;
  std::string path;
  std::vector<uintptr_t> samples;
  // The SIGPROF action found at the start, put back by StopCPU.
  struct sigaction previous{};
};

Profiler::Profiler() = default;

Profiler::~Profiler() {
  // A run left going would have the handler write into a buffer that is freed with this object.
  if (run_) static_cast<void>(StopCPU());  // nobody is left to hear of a failure
}

errors::Error Profiler::StartCPU(const std::string& dir, const std::string& name) {
  std::lock_guard<std::mutex> lk(mtx_);
  // An object with a run of its own stops at the first test and leaves gInUse alone; otherwise the
  // exchange claims the process-wide slot, which the failure paths below must give back.
  if (run_ || gInUse.exchange(true)) return errors::Error::New("cpu profiling already in use");
  auto run = std::make_unique<Run>();
  auto fd = CreateProfileFile(dir, name, &run->path);
  if (fd.err) {
    gInUse.store(false);
    return fd.err;
  }
  run->fd = fd.value;
  // Allocated in full up front, because the handler cannot grow it.
  run->samples.assign(kMaxSamples, 0);

  // The index and the buffer are set before the timer is armed, so the first signal finds both
  // ready.
  gNext.store(0);
  gSamples.store(run->samples.data(), std::memory_order_release);
  struct sigaction sa{};
  sa.sa_sigaction = OnSigprof;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  struct itimerval tv{};
  // 1000000 / 100 gives 10000 microseconds, one signal for each 10 ms of CPU time.
  tv.it_interval.tv_usec = 1000000 / kSampleHz;
  tv.it_value = tv.it_interval;
  if (::sigaction(SIGPROF, &sa, &run->previous) != 0 || ::setitimer(ITIMER_PROF, &tv, nullptr) != 0) {
    const int err = errno;
    gSamples.store(nullptr);
    ::close(run->fd);
    gInUse.store(false);
    return format::Errorf("start cpu profile: %s", os::ErrnoText(err));
  }
  run_ = std::move(run);
  return {};
}

errors::Error Profiler::StopCPU() {
  std::lock_guard<std::mutex> lk(mtx_);
  if (!run_) {
    // Before any profile was finished there is no path to name; after one, a further stop reports
    // that file as already closed.
    if (closed_.empty()) return errors::Error::New("invalid argument");
    return format::Errorf("close %s: file already closed", closed_);
  }
  // The timer goes off before the old action is restored, because the default action of SIGPROF
  // ends the process.
  struct itimerval off{};
  static_cast<void>(::setitimer(ITIMER_PROF, &off, nullptr));  // turning a timer off does not fail
  // Samples may still arrive until the handler is gone; it checks the buffer.
  gSamples.store(nullptr, std::memory_order_release);
  static_cast<void>(::sigaction(SIGPROF, &run_->previous, nullptr));  // restoring a handler we read back

  const size_t n = std::min(gNext.load(), kMaxSamples);
  // Equal addresses are merged into one count, and the map puts them out in ascending order.
  std::map<uintptr_t, uintptr_t> counts;
  for (size_t i = 0; i < n; ++i) ++counts[run_->samples[i]];
  std::string out;
  // The fourth word is the sampling period in microseconds, derived from the same constant as the
  // timer.
  for (uintptr_t w : {uintptr_t{0}, uintptr_t{3}, uintptr_t{0}, uintptr_t{1000000 / kSampleHz}, uintptr_t{0}}) {
    PutWord(out, w);
  }
  // An address met 250 times becomes the words 250, 1 and the address, about 2.5 s of CPU time.
  for (const auto& [pc, count] : counts) {
    PutWord(out, count);
    PutWord(out, 1);
    PutWord(out, pc);
  }
  for (uintptr_t w : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0}}) PutWord(out, w);
  // The memory map lets a reader match the raw addresses to the loaded binaries. If it cannot be
  // read, the profile is written without it.
  if (auto maps = os::ReadFile("/proc/self/maps"); !maps.err) out += maps.value;

  errors::Error err = WriteAllFd(run_->fd, out, run_->path);
  // The file is closed even after a failed write, and the first error is the one reported.
  if (::close(run_->fd) != 0 && !err) err = os::PathError("close", run_->path, errno);
  closed_ = run_->path;
  run_.reset();
  // Given up last, when the file is closed and the buffer freed, so the next start finds nothing
  // of this run in use.
  gInUse.store(false);
  return err;
}

errors::Error Profiler::WriteHeap(const std::string& dir, const std::string& name) {
  std::string path;
  auto fd = CreateProfileFile(dir, name, &path);
  if (fd.err) return fd.err;
  // These are totals kept by the allocator, not a list of allocations or their callers.
  const struct mallinfo2 mi = ::mallinfo2();
  const std::string text = format::Sprintf(
      "heap profile: allocator counters\n"
      "arena: %d\nordblks: %d\nsmblks: %d\nhblks: %d\nhblkhd: %d\n"
      "usmblks: %d\nfsmblks: %d\nuordblks: %d\nfordblks: %d\nkeepcost: %d\n",
      mi.arena, mi.ordblks, mi.smblks, mi.hblks, mi.hblkhd, mi.usmblks, mi.fsmblks, mi.uordblks, mi.fordblks,
      mi.keepcost);
  errors::Error err = WriteAllFd(fd.value, text, path);
  if (::close(fd.value) != 0 && !err) err = os::PathError("close", path, errno);
  return err;
}

}  // namespace zyx::vestragraph::rpc::core
