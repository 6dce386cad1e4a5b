// The anchors of the HTTP benchmarks: servers in child processes (nginx, or
// this program run again), the two sides of a comparison with what each
// cost, and our server against nginx answering the very same bytes.
//
// Against nginx a server runs in a child process (pinned as servers are) on
// a free loopback port with a temporary directory of its own: Debian's
// /usr/sbin/nginx (or ZYX_BENCH_NGINX) with a generated configuration,
// master process and ZYX_BENCH_NGINX_WORKERS workers (default 4, or as many
// as ZYX_BENCH_SERVER_CPUS lists) sharing the port (reuseport), 127.0.0.1
// only, access log off, `return 200` of the answer. nginx is no dependency
// of the product: `scripts/install-deps bench` installs it, and without it
// these comparisons are skipped.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/http_load.h"

namespace zyx::bench {

// A server in a child process, ended (SIGTERM) with the benchmark.
class ChildServer {
 public:
  // The command line and the extra environment for the port and directory.
  struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env;
  };
  using CommandOf = std::function<Command(uint16_t port, const std::string& dir)>;

  // Ready once it answers and has started `children` processes of its own
  // (nginx's workers); empty when it cannot be started.
  static std::unique_ptr<ChildServer> Start(const CommandOf& command_of, int children);
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  uint16_t Port() const { return port_; }
  // CPU time so far of each process (the server, then its children), all
  // their threads.
  std::vector<int64_t> ProcessCpuNs() const;
  int64_t CpuNs() const;
  // Context switches so far of all their threads.
  int64_t Switches() const;

 private:
  ChildServer() = default;
  bool Launch(const CommandOf& command_of, int children);
  bool FindChildren(int want);

  std::string dir_;
  uint16_t port_ = 0;
  int pid_ = -1;
  std::vector<int> pids_;
};

// nginx answering every request with `answer` (status 200,
// "application/json"); empty without nginx or for an answer with a '$'.
std::unique_ptr<ChildServer> StartNginx(const std::string& answer);

// The connections of a comparison against nginx, and requests per round on each.
inline constexpr int kAnchorConns = 8;
inline constexpr int kAnchorPerConn = 250;

// One side of a comparison: its connections and what it cost.
struct Side {
  explicit Side(std::vector<std::unique_ptr<BareConn>> c, int per = kAnchorPerConn)
      : conns(std::move(c)), per_conn(per) {}
  std::vector<std::unique_ptr<BareConn>> conns;
  int per_conn;
  int64_t server_cpu_ns = 0;
  int64_t server_switches = 0;  // counted when the round can tell them
  int64_t requests = 0;
  bool failed = false;

  // A round against a server in this process: its CPU time is the process's
  // beyond the client threads and the calling thread.
  void RoundInProcess(const std::string& req);
  // A round against another process that reports its own CPU time (and
  // its context switches, when `switches` is given).
  void RoundOutside(const std::string& req, const std::function<int64_t()>& cpu,
                    const std::function<int64_t()>& switches = {});
};

// Rates, CPU and context switches per request of the two sides of AlternateRounds (bench/ratio.h:
// "ratio" is ours' time over the anchor's, at most 1.0 when as fast or faster).
void Report(benchmark::State& state, const char* ours, const char* raw, const Side& a, const Side& b);

// Our server in this process, on `port`, against nginx answering the bytes
// ours answered to `req` first, in alternating rounds over kAnchorConns
// keep-alive connections each; counters "<name>_req/s", "nginx_req/s",
// their CPU and context switches per request, "ratio" and "answer_bytes".
void OursVsNginx(benchmark::State& state, uint16_t port, const std::string& req, const char* name);

}  // namespace zyx::bench
