// The event loops' monitor: it hands on a loop whose handler waits, and
// it sleeps while there is nothing for it to do (an idle server, a server
// whose kept-alive connections are far from their read deadline).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/event_loops.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

namespace zyx::vestragraph::rpc::lib::server::monitor_test {
namespace {

using Clock = std::chrono::steady_clock;

std::set<std::string> Tids() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

std::string Comm(const std::string& tid) {
  std::ifstream in("/proc/self/task/" + tid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The times a thread of this process has been switched out so far: every
// wake-up of a sleeping thread ends in one.
int64_t Switches(const std::string& tid) {
  std::ifstream in("/proc/self/task/" + tid + "/status");
  int64_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      n += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
  }
  return n;
}

// A server of one handler on one loop (every connection shares it), with
// its monitor's thread.
class OneLoopServer {
 public:
  OneLoopServer(Handler h, Config cfg) : handler_(std::move(h)), cfg_(cfg) {
    auto ln = Listen("tcp://127.0.0.1:0", cfg_);
    if (ln.err) throw ln.err;
    listener_ = std::move(ln.value);
    const auto before = Tids();
    thread_ = std::thread([this] { (void)detail::ServeOnLoops(*listener_, handler_, cfg_, nullptr, 1); });
    while (watch_.empty()) {
      for (const auto& tid : Tids()) {
        if (before.count(tid) == 0 && Comm(tid) == "zyx-http-watch") watch_ = tid;
      }
      std::this_thread::yield();
    }
  }
  ~OneLoopServer() {
    listener_->Close();
    thread_.join();
  }
  uint16_t Port() const {
    return static_cast<uint16_t>(std::atoi(listener_->Addr().substr(listener_->Addr().rfind(':') + 1).c_str()));
  }
  const std::string& Watch() const { return watch_; }

 private:
  Handler handler_;
  Config cfg_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
  std::string watch_;
};

int Dial(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The next answer's body on a kept-alive connection (answers here are
// short and come whole), nothing if none comes within `timeout_ms`.
std::optional<std::string> ReadBody(int fd, int timeout_ms = 10000) {
  std::string got;
  while (true) {
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      if (at != std::string::npos && at < end) {
        const size_t n = static_cast<size_t>(std::atoll(got.c_str() + at + 16));
        if (got.size() >= end + 4 + n) return got.substr(end + 4, n);
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    got.append(buf, static_cast<size_t>(n));
  }
}

bool Send(int fd, const std::string& path) {
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
  return ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
}

std::optional<std::string> Ask(int fd, const std::string& path) {
  if (!Send(fd, path)) return std::nullopt;
  return ReadBody(fd);
}

void EchoPath(ResponseWriter& w, types::HTTPRequest& r) { (void)w.Write(r.Path); }

// How often the monitor wakes over a quiet stretch, once what came before
// has settled.
int64_t WakesWhileQuiet(const OneLoopServer& s) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int64_t before = Switches(s.Watch());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return Switches(s.Watch()) - before;
}

// Idle, the monitor sleeps: with no connection, with kept-alive ones far
// from their read deadline (the default's 10 s), after a busy stretch, and
// with no read deadline at all. A monitor that looked on a timer would
// wake a few times a second here at the least.
TEST(LoopMonitor, SleepsWhileTheServerIsIdle) {
  Config no_deadline = DefaultConfig();
  no_deadline.ReadTimeout = std::chrono::nanoseconds(0);
  for (const Config& cfg : {DefaultConfig(), no_deadline}) {
    SCOPED_TRACE(cfg.ReadTimeout.count() > 0 ? "read deadline" : "no read deadline");
    OneLoopServer s(&EchoPath, cfg);
    EXPECT_LE(WakesWhileQuiet(s), 1) << "no connection";
    const int fd = Dial(s.Port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Ask(fd, "/a"), "/a");
    EXPECT_LE(WakesWhileQuiet(s), 1) << "one kept-alive connection";
    const auto busy_until = Clock::now() + std::chrono::milliseconds(50);
    while (Clock::now() < busy_until) ASSERT_EQ(Ask(fd, "/b"), "/b");
    EXPECT_LE(WakesWhileQuiet(s), 1) << "after a busy stretch";
    ::close(fd);
    EXPECT_LE(WakesWhileQuiet(s), 1) << "the connection gone";
  }
}

// A kept-alive connection still meets its read deadline though the
// monitor sleeps until that deadline: one that sends half a request is
// ended, and so is one that sends nothing after its answer; a connection
// that keeps asking is not.
TEST(LoopMonitor, EndsConnectionsAtTheirReadDeadline) {
  Config cfg = DefaultConfig();
  cfg.ReadTimeout = std::chrono::milliseconds(200);
  OneLoopServer s(&EchoPath, cfg);
  const int silent = Dial(s.Port());
  ASSERT_EQ(Ask(silent, "/a"), "/a");
  const int half = Dial(s.Port());
  ASSERT_EQ(::send(half, "GET /h HTTP/1.1\r\n", 17, MSG_NOSIGNAL), 17);
  const int active = Dial(s.Port());
  // Past the deadline and a tenth of the time-out more (the monitor's
  // slack), the active connection asking every 50 ms throughout.
  const auto until = Clock::now() + std::chrono::milliseconds(400);
  while (Clock::now() < until) {
    ASSERT_EQ(Ask(active, "/k"), "/k");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const int fd : {silent, half}) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1) << "still open past its deadline";
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "ended by the server";
  }
  for (const int fd : {silent, half, active}) ::close(fd);
}

// A handler that waits gives its loop up after it has run a millisecond,
// also when it starts in the middle of a busy stretch of short handlers
// (when the monitor's looks have grown apart): another connection of the
// same loop is answered while it still waits, and not before it has
// waited the millisecond.
TEST(LoopMonitor, HandsOnTheLoopOfAHandlerThatWaits) {
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false, gate = false;
  Clock::time_point wait_began;
  std::atomic<int64_t> waited_ns{-1};
  Config no_deadline = DefaultConfig();
  no_deadline.ReadTimeout = std::chrono::nanoseconds(0);  // nothing else ends a stall
  OneLoopServer s(
      [&](ResponseWriter& w, types::HTTPRequest& r) {
        std::unique_lock lock(mu);
        if (r.Path == "/wait") {
          waiting = true;
          wait_began = Clock::now();
          cv.notify_all();
          cv.wait(lock, [&] { return gate; });
        } else if (r.Path == "/other" && waiting) {
          waited_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wait_began).count();
        }
        lock.unlock();
        (void)w.Write(r.Path);
      },
      no_deadline);
  const int busy = Dial(s.Port()), waiter = Dial(s.Port()), other = Dial(s.Port());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      std::lock_guard lock(mu);
      waiting = gate = false;
    }
    waited_ns = -1;
    const auto busy_until = Clock::now() + std::chrono::milliseconds(30);
    while (Clock::now() < busy_until) ASSERT_EQ(Ask(busy, "/short"), "/short");
    ASSERT_TRUE(Send(waiter, "/wait"));
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting; }));
    }
    EXPECT_EQ(Ask(other, "/other"), "/other") << "the loop was not handed on";
    EXPECT_EQ(Ask(busy, "/short"), "/short");
    EXPECT_GE(waited_ns.load(), 1'000'000) << "handed on before the handler had run a millisecond";
    {
      std::lock_guard lock(mu);
      gate = true;
    }
    cv.notify_all();
    EXPECT_EQ(ReadBody(waiter), "/wait");
  }
  for (const int fd : {busy, waiter, other}) ::close(fd);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server::monitor_test
