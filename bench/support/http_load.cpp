/*
 * Drives an HTTP server over loopback with blocking sockets and measures what the driving itself
 * costs. Drive gives each connection a thread that pins itself, repeats RoundTrip and adds its own
 * CPU time and switches to shared atomics before it ends. RoundTrip sends one request, then reads
 * through Fill into buf_, which stays with the connection between calls. A connection therefore
 * serves one thread at a time.
 */
#include "bench/support/http_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zyx::bench {

namespace {

// The seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
int64_t CpuNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Pid 0 means the calling thread, so the thread to be pinned must call this itself.
void PinTo(const char* env_name) {
  cpu_set_t set;
  if (CpuSetFromEnv(env_name, &set)) sched_setaffinity(0, sizeof set, &set);
}

}  // namespace

std::string PostRequest(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

uint16_t PortOf(const std::string& addr) { return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))); }

int64_t ProcessCpuNs() { return CpuNs(CLOCK_PROCESS_CPUTIME_ID); }
int64_t ThreadCpuNs() { return CpuNs(CLOCK_THREAD_CPUTIME_ID); }

namespace {
int64_t Switches(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<int64_t>(ru.ru_nvcsw) + static_cast<int64_t>(ru.ru_nivcsw);
}
}  // namespace

int64_t ProcessSwitches() { return Switches(RUSAGE_SELF); }
int64_t ThreadSwitches() { return Switches(RUSAGE_THREAD); }

// Splits at commas and expands ranges: "0-2,5" gives 0, 1, 2, 5. One part that is no number
// empties the whole result, so a broken list pins nothing rather than half of what was meant.
std::vector<int> CpusFromEnv(const char* name) {
  std::vector<int> cpus;
  const char* v = std::getenv(name);
  if (v == nullptr) return cpus;
  std::string s(v);
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    const std::string part = s.substr(at, end - at);
    const size_t dash = part.find('-');
    try {
      const int lo = std::stoi(part.substr(0, dash));
      const int hi = dash == std::string::npos ? lo : std::stoi(part.substr(dash + 1));
      for (int c = lo; c <= hi; ++c) cpus.push_back(c);
    } catch (...) {
      return {};
    }
    at = end + 1;
  }
  return cpus;
}

// A broken list gives false too, as CpusFromEnv returns it empty; `*set` is then left untouched.
bool CpuSetFromEnv(const char* env_name, cpu_set_t* set) {
  const std::vector<int> cpus = CpusFromEnv(env_name);
  if (cpus.empty()) return false;
  CPU_ZERO(set);
  for (int c : cpus) CPU_SET(c, set);
  return true;
}

void PinServer() { PinTo("ZYX_BENCH_SERVER_CPUS"); }
void PinClient() { PinTo("ZYX_BENCH_CLIENT_CPUS"); }

BareConn::BareConn(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

BareConn::~BareConn() { ::close(fd_); }

bool BareConn::RoundTrip(const std::string& req, std::string* body) {
  // send may take only part of the request, so off advances by what it took. MSG_NOSIGNAL makes a
  // closed peer an error here instead of a SIGPIPE that would end the process.
  for (size_t off = 0; off < req.size();) {
    const ssize_t n = ::send(fd_, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  size_t head_end;
  while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return false;
  }
  size_t len = 0;
  // Only a match inside the head counts, so the same text in a body is ignored. Without the header
  // len stays 0 and the answer ends at its head.
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    const size_t at = buf_.find(name);
    if (at != std::string::npos && at < head_end) len = std::stoul(buf_.substr(at + std::strlen(name)));
  }
  // The 4 is the blank-line separator: a head of 60 bytes and a body of 5 make 69.
  const size_t total = head_end + 4 + len;
  while (buf_.size() < total) {
    if (!Fill()) return false;
  }
  if (body != nullptr) body->assign(buf_, head_end + 4, len);
  // Bytes beyond this answer stay for the next call.
  buf_.erase(0, total);
  return true;
}

bool BareConn::Fill() {
  char tmp[4096];
  const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  // 0 means the peer closed the connection, which fails the round trip just as an error does.
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

std::vector<std::unique_ptr<BareConn>> Connect(uint16_t port, int n) {
  std::vector<std::unique_ptr<BareConn>> conns;
  for (int i = 0; i < n; ++i) conns.push_back(std::make_unique<BareConn>(port));
  return conns;
}

bool Drive(std::vector<std::unique_ptr<BareConn>>& conns, const std::string& req, int per_conn, int64_t* client_cpu_ns,
           int64_t* client_switches) {
  std::atomic<bool> ok{true};
  std::atomic<int64_t> cpu{0}, switches{0};
  std::vector<std::thread> ts;
  for (auto& c : conns) {
    ts.emplace_back([&c, &req, &ok, &cpu, &switches, per_conn] {
      // Counted from the thread's start: its start and its move to the
      // client's CPUs are the client's cost, not the server's.
      PinClient();
      // A failure on one connection clears ok, and the other threads stop before their next
      // request.
      for (int i = 0; i < per_conn && ok; ++i) {
        if (!c->RoundTrip(req)) ok = false;
      }
      cpu += ThreadCpuNs();
      switches += ThreadSwitches();
    });
  }
  // The threads hold references to locals of this function, and the totals are complete only after
  // the last join.
  for (auto& t : ts) t.join();
  if (client_cpu_ns != nullptr) *client_cpu_ns += cpu;
  if (client_switches != nullptr) *client_switches += switches;
  return ok;
}

}  // namespace zyx::bench
