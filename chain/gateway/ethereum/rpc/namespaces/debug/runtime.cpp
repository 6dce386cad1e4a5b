/*
 * Collects CPU samples on a SIGPROF timer and reports them as text, and answers the memory, thread
 * and settings calls of the debug namespace. StartCPUProfile publishes a buffer and arms the
 * timer, OnProf fills one slot per tick, and StopCPUProfile disarms the timer and formats what was
 * kept. Sampler and trace state are process-wide, each with its own mutex for starting and
 * stopping. Reports are written only at stop, so a descriptor given to a start call must stay open
 * until the stop call returns.
 */
#include "chain/gateway/ethereum/rpc/namespaces/debug/runtime.h"

#include <dirent.h>
#include <execinfo.h>
#include <malloc.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/json/json.h"
#include "libs/os/os.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::runtime {

namespace {

constexpr int kSampleHz = 100;
// The limit counts CPU time, not wall time: 6000 samples at 100 Hz last 60 seconds with one busy
// thread, but only about 15 seconds with four.
constexpr size_t kMaxSamples = 6000;
// Deeper stacks lose their outermost callers. The handler's own two frames use up part of the 64,
// leaving 62 for the interrupted code.
constexpr int kMaxFrames = 64;

struct Sample {
  std::array<void*, kMaxFrames> frames;
  std::atomic<int> depth{0};  // set last: 0 while the sample is being written
};

// The sampler's state; the signal handler reads only these atomics and
// the preallocated samples.
struct Sampler {
  // The signal handler must not take this lock: it could interrupt the very thread that holds it
  // and wait forever.
  std::mutex mu;  // starts and stops
  bool running = false;
  int fd = -1;
  std::unique_ptr<Sample[]> samples;
  // Doubles as the handler's on/off switch: null means that a tick records nothing.
  std::atomic<Sample*> buffer{nullptr};
  // Counts claimed slots and keeps rising past kMaxSamples, so readers have to clamp it.
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> dropped{0};
};

Sampler& TheSampler() {
  static Sampler* s = new Sampler();  // lives as long as the process; the handler may still read it
  return *s;
}

void OnProf(int, siginfo_t*, void*) {
  // The signal can land between a failed call and the code that reads its errno, so the handler
  // must leave errno as it found it.
  const int saved = errno;
  Sampler& s = TheSampler();
  Sample* buf = s.buffer.load(std::memory_order_acquire);
  if (buf != nullptr) {
    // Handlers may run on several threads at once; the atomic increment gives each its own slot.
    // Relaxed order is enough because the frames are published through depth.
    const size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
    if (i < kMaxSamples) {
      const int n = ::backtrace(buf[i].frames.data(), kMaxFrames);
      // The release store pairs with the acquire load in SymbolisedProfile: a reader that sees a
      // non-zero depth also sees the frames written before it.
      buf[i].depth.store(n > 0 ? n : 1, std::memory_order_release);
    } else {
      s.dropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
  errno = saved;
}

// Loops because write may accept only part of the text: if 4 of 10 bytes go out, the next round
// starts at offset 4. After an error, the bytes already written stay in the file.
errors::Error WriteAll(int fd, const std::string& text, const std::string& what) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os::PathError("write", what, errno);
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

std::string SymbolisedProfile(const Sampler& s) {
  // Keyed by the return addresses, so identical stacks merge into one entry with a count.
  std::map<std::vector<void*>, uint64_t> stacks;
  const size_t kept = std::min(s.next.load(), kMaxSamples);
  size_t complete = 0;
  for (size_t i = 0; i < kept; ++i) {
    const int depth = s.samples[i].depth.load(std::memory_order_acquire);
    // The slot was claimed but its handler has not finished. It is left out, so the reported
    // sample count can be lower than kept.
    if (depth == 0) continue;
    ++complete;
    // Frame 0 and 1 are the handler and the signal trampoline.
    const int skip = depth > 2 ? 2 : 0;
    // With a depth of 10 this keeps frames 2 to 9, eight in all; a depth of 2 or less is kept
    // whole.
    stacks[std::vector<void*>(s.samples[i].frames.begin() + skip, s.samples[i].frames.begin() + depth)]++;
  }
  // Holds pointers to the map's keys, which stay valid only while stacks is alive and its entries
  // are not erased.
  std::vector<std::pair<uint64_t, const std::vector<void*>*>> order;
  for (const auto& [frames, count] : stacks) order.emplace_back(count, &frames);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  std::string out =
      "cpu profile: 1 sample every " + std::to_string(1000000 / kSampleHz) + " microseconds of cpu time\n";
  out += "samples: " + std::to_string(complete) + " dropped: " + std::to_string(s.dropped.load()) + "\n";
  for (const auto& [count, frames] : order) {
    out += std::to_string(count) + " " + std::to_string(frames->size()) + "\n";
    // The result is one allocation holding both the array and the strings, so a single free
    // releases it. If it is null, each frame prints as "?" and the free does nothing.
    char** names = ::backtrace_symbols(frames->data(), static_cast<int>(frames->size()));
    for (size_t i = 0; i < frames->size(); ++i) {
      out += "    #" + std::to_string(i) + " " + (names != nullptr ? names[i] : "?") + "\n";
    }
    std::free(names);  // NOLINT: backtrace_symbols allocates with malloc
  }
  return out;
}

struct Trace {
  std::mutex mu;
  bool running = false;
  int fd = -1;
};
Trace& TheTrace() {
  static Trace t;
  return t;
}

// Atomics let the setters and getters run on different threads without a lock.
std::atomic<int64_t> g_block_rate{0};
std::atomic<int64_t> g_mutex_fraction{0};
std::atomic<int64_t> g_gc_percent{100};

// An unreadable file gives the same empty string as an empty one. Stacks relies on this when a
// thread ends between the listing and the read.
std::string ReadSmallFile(const std::string& path) {
  auto text = os::ReadFile(path);
  if (text.err) return "";
  while (!text.value.empty() && (text.value.back() == '\n' || text.value.back() == ' ')) text.value.pop_back();
  return text.value;
}

}  // namespace

errors::Error StartCPUProfile(int fd) {
  Sampler& s = TheSampler();
  std::lock_guard g(s.mu);
  if (s.running) return errors::Error::New("cpu profiling already in use");
  // The first backtrace loads the unwinder; do it here, not in the handler.
  std::array<void*, 4> warm{};
  static_cast<void>(::backtrace(warm.data(), static_cast<int>(warm.size())));
  s.samples.reset(new Sample[kMaxSamples]);
  s.next = 0;
  s.dropped = 0;
  s.fd = fd;
  // Published before the handler is installed and the timer armed, so the first tick already finds
  // cleared slots and counters.
  s.buffer.store(s.samples.get(), std::memory_order_release);

  struct sigaction sa{};
  sa.sa_sigaction = OnProf;
  // SA_SIGINFO selects the three-argument handler form. SA_RESTART lets many interrupted system
  // calls resume instead of failing with EINTR throughout the process.
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGPROF, &sa, nullptr) != 0) {
    s.buffer.store(nullptr);
    return errors::Error::New("sigaction: " + os::ErrnoText(errno));
  }
  struct itimerval tv{};
  // Gives 10000 microseconds. tv_usec must stay below 1000000, so a rate of 1 Hz would need tv_sec
  // instead.
  tv.it_interval.tv_usec = 1000000 / kSampleHz;
  tv.it_value = tv.it_interval;
  if (::setitimer(ITIMER_PROF, &tv, nullptr) != 0) {
    s.buffer.store(nullptr);
    return errors::Error::New("setitimer: " + os::ErrnoText(errno));
  }
  s.running = true;
  return {};
}

// Ticks are shut off before the samples are formatted. The running flag is cleared before the
// write, so a failed write still ends the profile, and the lock is held throughout, so a new start
// waits for the report.
errors::Error StopCPUProfile() {
  Sampler& s = TheSampler();
  std::lock_guard g(s.mu);
  if (!s.running) return {};
  struct itimerval off{};
  static_cast<void>(::setitimer(ITIMER_PROF, &off, nullptr));  // turning the timer off cannot fail here
  // A tick already on its way is ignored rather than ending the process.
  struct sigaction ign{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  static_cast<void>(::sigaction(SIGPROF, &ign, nullptr));  // SIG_IGN on a valid signal cannot fail
  s.buffer.store(nullptr, std::memory_order_release);
  s.running = false;
  const std::string text = SymbolisedProfile(s);
  // The samples stay allocated until the next start: a handler that read
  // the buffer before it was cleared may still be writing one.
  return WriteAll(s.fd, text, "cpu profile");
}

errors::Error StartTrace(int fd) {
  Trace& t = TheTrace();
  std::lock_guard g(t.mu);
  if (t.running) return errors::Error::New("tracing is already enabled");
  t.running = true;
  t.fd = fd;
  return {};
}

errors::Error StopTrace() {
  Trace& t = TheTrace();
  std::lock_guard g(t.mu);
  if (!t.running) return {};
  t.running = false;
  return WriteAll(t.fd, "execution trace: 0 records\n", "execution trace");
}

int64_t ProfileCount(const std::string&) { return 0; }

// The path serves only to name the file in a write error; the output goes to fd.
errors::Error WriteProfile(const std::string& name, int fd, const std::string& path) {
  std::string text = name + " profile: " + std::to_string(ProfileCount(name)) + " records\n";
  if (name == "heap") {
    const struct mallinfo2 mi = ::mallinfo2();
    text += "# arena " + std::to_string(mi.arena) + "\n";
    text += "# mmapped " + std::to_string(mi.hblkhd) + "\n";
    text += "# in_use " + std::to_string(mi.uordblks) + "\n";
    text += "# free " + std::to_string(mi.fordblks) + "\n";
    text += "# releasable " + std::to_string(mi.keepcost) + "\n";
  }
  return WriteAll(fd, text, path);
}

void SetBlockProfileRate(int64_t rate) { g_block_rate = rate; }
int64_t BlockProfileRate() { return g_block_rate.load(); }
void SetMutexProfileFraction(int64_t rate) { g_mutex_fraction = rate; }
int64_t MutexProfileFraction() { return g_mutex_fraction.load(); }
// Swaps in one atomic step, so concurrent callers each get the value they replaced: a first call
// with 50 returns 100, the next returns 50.
int64_t SetGCPercent(int64_t percent) { return g_gc_percent.exchange(percent); }
void FreeOSMemory() { static_cast<void>(::malloc_trim(0)); }  // the answer only says whether memory was released

std::string GcStatsJSON() {
  return R"({"LastGC":"0001-01-01T00:00:00Z","NumGC":0,"PauseTotal":0,"Pause":null,"PauseEnd":null,)"
         R"("PauseQuantiles":null})";
}

std::string MemStatsJSON() {
  const struct mallinfo2 mi = ::mallinfo2();
  // The arena figures exclude blocks mapped separately, so those are added to both sums. With
  // arena 1000, mapped 200 and in use 600, Alloc is 800 and Sys is 1200.
  const uint64_t in_use = mi.uordblks + mi.hblkhd;
  const uint64_t sys = mi.arena + mi.hblkhd;
  std::string out = "{";
  auto put = [&out](const char* key, uint64_t v) {
    // The text starts as a lone brace, so a length above 1 means a key is already there and a
    // comma is due.
    if (out.size() > 1) out += ',';
    json::AppendQuoted(out, key);
    out += ':';
    json::AppendUint(out, v);
  };
  put("Alloc", in_use);
  put("TotalAlloc", in_use);
  put("Sys", sys);
  put("Lookups", 0);
  put("Mallocs", 0);
  put("Frees", 0);
  put("HeapAlloc", in_use);
  put("HeapSys", sys);
  put("HeapIdle", mi.fordblks);
  put("HeapInuse", in_use);
  put("HeapReleased", mi.keepcost);
  put("HeapObjects", 0);
  put("NextGC", 0);
  put("LastGC", 0);
  put("PauseTotalNs", 0);
  put("NumGC", 0);
  put("NumForcedGC", 0);
  return out + "}";
}

std::string Stacks() {
  std::string out;
  const long self = ::syscall(SYS_gettid);
  std::vector<long> tids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      tids.push_back(std::atol(e->d_name));
    }
    ::closedir(d);
  }
  // Directory order is not specified; sorting the numbers keeps the listing in a stable order.
  std::sort(tids.begin(), tids.end());
  for (long tid : tids) {
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    const std::string name = ReadSmallFile(dir + "/comm");
    // The state is the field after the parenthesised name.
    const std::string stat = ReadSmallFile(dir + "/stat");
    // Searches from the end because a thread name may itself contain a parenthesis. In "12 (a) b)
    // S 1" the last one is followed by a space and then the state S.
    const size_t close = stat.rfind(')');
    const std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
    out += "thread " + std::to_string(tid) + " [" + name + "]: " + state + (tid == self ? " (current)" : "") + "\n";
    if (tid != self) continue;
    // Creating an error captures the stack of the thread that creates it, which is why only the
    // calling thread gets frames. The error itself is discarded.
    const auto frames = errors::Error::NewWithStack("stacks").StackFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
      out += "    #" + std::to_string(i) + " " + (frames[i].function.empty() ? "?" : frames[i].function);
      if (!frames[i].file.empty()) out += " at " + frames[i].file + ":" + std::to_string(frames[i].line);
      out += "\n";
    }
  }
  return out;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::runtime
