// Load for HTTP servers on loopback, shared by the server benchmarks:
// keep-alive connections of a bare blocking socket client, each driven by its
// own thread; the CPU time those client threads spent (a server in the same
// process used what the process spent beyond it); optional pinning of servers
// and client to separate cores; and a minimal thread-per-connection Beast
// server that answers a fixed body (the raw anchor).
//
// Pinning: ZYX_BENCH_SERVER_CPUS and ZYX_BENCH_CLIENT_CPUS take CPU lists
// ("0-3", "4,5,6,7"); unset, nothing is pinned.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zyx::bench {

// The JSON-RPC answer of the trivial method, which the raw anchors send as is.
inline constexpr const char* kEchoAnswer = "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 0,\n  \"result\": \"5\"\n}";

inline std::string PostRequest(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline uint16_t PortOf(const std::string& addr) {
  return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

inline int64_t CpuNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
inline int64_t ProcessCpuNs() { return CpuNs(CLOCK_PROCESS_CPUTIME_ID); }
inline int64_t ThreadCpuNs() { return CpuNs(CLOCK_THREAD_CPUTIME_ID); }

// The CPUs of a list in the environment variable; empty when unset or broken.
inline std::vector<int> CpusFromEnv(const char* name) {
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

// The CPU set of the list in the variable; false when it is unset.
inline bool CpuSetFromEnv(const char* env_name, cpu_set_t* set) {
  const std::vector<int> cpus = CpusFromEnv(env_name);
  if (cpus.empty()) return false;
  CPU_ZERO(set);
  for (int c : cpus) CPU_SET(c, set);
  return true;
}

// Pins the calling thread (and the threads and processes it starts later)
// to the CPUs of the variable; nothing when it is unset.
inline void PinTo(const char* env_name) {
  cpu_set_t set;
  if (CpuSetFromEnv(env_name, &set)) sched_setaffinity(0, sizeof set, &set);
}
inline void PinServer() { PinTo("ZYX_BENCH_SERVER_CPUS"); }
inline void PinClient() { PinTo("ZYX_BENCH_CLIENT_CPUS"); }

// A keep-alive connection of a bare blocking socket client.
class BareConn {
 public:
  explicit BareConn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~BareConn() { ::close(fd_); }
  BareConn(const BareConn&) = delete;
  BareConn& operator=(const BareConn&) = delete;

  // Sends the request and reads one answer (its head and Content-Length
  // bytes of body); false on any failure.
  bool RoundTrip(const std::string& req) {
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
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      const size_t at = buf_.find(name);
      if (at != std::string::npos && at < head_end) len = std::stoul(buf_.substr(at + std::strlen(name)));
    }
    const size_t total = head_end + 4 + len;
    while (buf_.size() < total) {
      if (!Fill()) return false;
    }
    buf_.erase(0, total);
    return true;
  }

 private:
  bool Fill() {
    char tmp[4096];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

inline std::vector<std::unique_ptr<BareConn>> Connect(uint16_t port, int n) {
  std::vector<std::unique_ptr<BareConn>> conns;
  for (int i = 0; i < n; ++i) conns.push_back(std::make_unique<BareConn>(port));
  return conns;
}

// `per_conn` requests on each connection at once, one thread per connection;
// false when one failed. Adds the CPU time the client threads spent to
// `*client_cpu_ns` when given.
inline bool Drive(std::vector<std::unique_ptr<BareConn>>& conns, const std::string& req, int per_conn,
                  int64_t* client_cpu_ns = nullptr) {
  std::atomic<bool> ok{true};
  std::atomic<int64_t> cpu{0};
  std::vector<std::thread> ts;
  for (auto& c : conns) {
    ts.emplace_back([&c, &req, &ok, &cpu, per_conn] {
      PinClient();
      const int64_t t0 = ThreadCpuNs();
      for (int i = 0; i < per_conn && ok; ++i) {
        if (!c->RoundTrip(req)) ok = false;
      }
      cpu += ThreadCpuNs() - t0;
    });
  }
  for (auto& t : ts) t.join();
  if (client_cpu_ns != nullptr) *client_cpu_ns += cpu;
  return ok;
}

// A raw Beast server on 127.0.0.1: one blocking thread per connection, the
// fixed answer to every request. Lives for the whole run.
class ThreadPerConnEcho {
 public:
  ThreadPerConnEcho() {
    thread_ = std::thread([this] {
      PinServer();
      while (true) {
        boost::asio::ip::tcp::socket sock(io_);
        boost::beast::error_code ec;
        acceptor_.accept(sock, ec);
        if (ec) return;
        sock.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        std::thread([s = std::move(sock)]() mutable { Serve(s); }).detach();
      }
    });
    thread_.detach();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(Port()); }

 private:
  static void Serve(boost::asio::ip::tcp::socket& s) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buf;
    while (true) {
      http::request<http::string_body> req;
      boost::beast::error_code ec;
      http::read(s, buf, req, ec);
      if (ec) return;
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = kEchoAnswer;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(s, res, ec);
      if (ec) return;
    }
  }
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

}  // namespace zyx::bench
