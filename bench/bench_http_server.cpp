// The HTTP JSON-RPC server on a trivial method over 8 keep-alive loopback
// connections, against nginx answering the same body with `return 200` to
// the same POST, and the transport question behind it: a thread per
// connection against an Asio event loop with a small worker pool, both raw
// Beast servers of the same fixed answer (bench/support/raw_echo.h). Each
// pair runs in alternating rounds of one run with the same load client
// (bench/support/http_load.h), so on a loaded machine read the ratio, not
// the absolute rates.
//
// Counters per side: requests per second and the server's CPU time per
// request (a server in this process: the process's CPU time beyond the
// client threads and the benchmark thread; a server in a child process: all
// threads of it and of its children, from the scheduler's accounting).
//
// Against nginx both servers run as child processes, so that neither shares
// an address space with the client (threads of one process wake each other
// more cheaply): ours is this program run again with
// ZYX_BENCH_SERVE_RPC_ECHO=<port>, nginx (Debian's /usr/sbin/nginx, or
// ZYX_BENCH_NGINX) gets a configuration generated in a temporary directory:
// master process and ZYX_BENCH_NGINX_WORKERS workers (default 4, or as many
// as ZYX_BENCH_SERVER_CPUS lists) sharing the port (reuseport), 127.0.0.1
// only, access log off, pid and error log in that directory. Without nginx
// that benchmark is skipped.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "bench/support/echo_rpc_server.h"
#include "bench/support/http_load.h"
#include "bench/support/raw_echo.h"

namespace {

using namespace zyx::bench;

constexpr int kConns = 8;
constexpr int kPerConn = 250;

EchoRPCServer& Ours() {
  static EchoRPCServer* s = new EchoRPCServer();  // lives for the whole run
  return *s;
}

EventLoopEcho& EventLoop(int workers) {
  static std::map<int, EventLoopEcho*> loops;  // one per size, for the whole run
  auto& l = loops[workers];
  if (l == nullptr) l = new EventLoopEcho(workers);
  return *l;
}

ThreadPerConnEcho& ThreadPerConn() {
  static ThreadPerConnEcho* s = new ThreadPerConnEcho();
  return *s;
}

int64_t ReadSchedNs(const std::string& path) {
  std::ifstream f(path);
  int64_t ns = 0;
  f >> ns;
  return ns;
}

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool Answers(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A server in a child process (pinned as servers are) on a free loopback
// port, with a temporary directory of its own; ended with the benchmark.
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
  static std::unique_ptr<ChildServer> Start(const CommandOf& command_of, int children) {
    // A port found free may be taken before the server binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto s = std::unique_ptr<ChildServer>(new ChildServer());
      if (s->Launch(command_of, children)) return s;
    }
    return nullptr;
  }
  ~ChildServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  uint16_t Port() const { return port_; }

  // CPU time so far of each process (the server, then its children), all
  // their threads.
  std::vector<int64_t> ProcessCpuNs() const {
    std::vector<int64_t> ns;
    for (int pid : pids_) {
      int64_t sum = 0;
      std::error_code ec;
      for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        sum += ReadSchedNs(t.path() / "schedstat");
      }
      ns.push_back(sum);
    }
    return ns;
  }
  int64_t CpuNs() const {
    int64_t sum = 0;
    for (int64_t n : ProcessCpuNs()) sum += n;
    return sum;
  }

 private:
  ChildServer() = default;

  bool Launch(const CommandOf& command_of, int children) {
    char tmpl[] = "/tmp/zyx-bench-server-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    port_ = FreePort();
    if (port_ == 0) return false;
    const Command cmd = command_of(port_, dir_);
    std::vector<char*> argv, envp;
    for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (const auto& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    cpu_set_t cpus;
    const bool pin = CpuSetFromEnv("ZYX_BENCH_SERVER_CPUS", &cpus);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // The server goes when the benchmark goes, however it ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      if (pin) ::sched_setaffinity(0, sizeof cpus, &cpus);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    // Gone when the port was taken.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (Answers(port_) && FindChildren(children)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool FindChildren(int want) {
    pids_ = {pid_};
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream f(e.path() / "stat");
      std::string line;
      std::getline(f, line);
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      int ppid = 0;
      rest >> state >> ppid;
      if (ppid == pid_) pids_.push_back(std::stoi(name));
    }
    return static_cast<int>(pids_.size()) - 1 >= want;
  }

  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::vector<int> pids_;
};

// nginx answering every request with the echo answer: master and
// ZYX_BENCH_NGINX_WORKERS workers (default 4, or as many as
// ZYX_BENCH_SERVER_CPUS lists), the listening socket split among them
// (reuseport), so the kernel spreads the connections.
std::unique_ptr<ChildServer> StartNginx() {
  std::string bin = std::getenv("ZYX_BENCH_NGINX") != nullptr ? std::getenv("ZYX_BENCH_NGINX") : "/usr/sbin/nginx";
  if (::access(bin.c_str(), X_OK) != 0) return nullptr;
  int workers = static_cast<int>(CpusFromEnv("ZYX_BENCH_SERVER_CPUS").size());
  if (const char* w = std::getenv("ZYX_BENCH_NGINX_WORKERS")) workers = std::atoi(w);
  if (workers <= 0) workers = 4;
  return ChildServer::Start(
      [&](uint16_t port, const std::string& d) {
        std::ofstream conf(d + "/nginx.conf");
        conf << "daemon off;\nmaster_process on;\nworker_processes " << workers << ";\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log off;\n  keepalive_requests 100000000;\n  default_type application/json;\n"
             << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
             << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
             << "  scgi_temp_path " << d << "/scgi;\n"
             << "  server {\n    listen 127.0.0.1:" << port << " reuseport;\n"
             << "    location / { return 200 '" << kEchoAnswer << "'; }\n  }\n}\n";
        return ChildServer::Command{{bin, "-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"}, {}};
      },
      workers);
}

// Our echo server alone in a child process: this program run again with
// ZYX_BENCH_SERVE_RPC_ECHO=<port> (see main).
std::unique_ptr<ChildServer> StartOurs() {
  return ChildServer::Start(
      [](uint16_t port, const std::string&) {
        return ChildServer::Command{{"/proc/self/exe"}, {"ZYX_BENCH_SERVE_RPC_ECHO=" + std::to_string(port)}};
      },
      0);
}

// One side of a comparison: its connections and what it cost.
struct Side {
  explicit Side(std::vector<std::unique_ptr<BareConn>> c) : conns(std::move(c)) {}
  std::vector<std::unique_ptr<BareConn>> conns;
  int64_t server_cpu_ns = 0;
  int64_t requests = 0;
  bool failed = false;

  // A round against a server in this process.
  void RoundInProcess(const std::string& req) {
    const int64_t p0 = ProcessCpuNs(), m0 = ThreadCpuNs();
    int64_t client = 0;
    failed |= !Drive(conns, req, kPerConn, &client);
    server_cpu_ns += (ProcessCpuNs() - p0) - (ThreadCpuNs() - m0) - client;
    requests += kConns * kPerConn;
  }
  // A round against another process that reports its own CPU time.
  template <class CpuOf>
  void RoundOutside(const std::string& req, CpuOf cpu) {
    const int64_t c0 = cpu();
    failed |= !Drive(conns, req, kPerConn);
    server_cpu_ns += cpu() - c0;
    requests += kConns * kPerConn;
  }
};

// Rates and CPU per request of the two sides; AlternateRounds' "ratio" is
// ours' time over the anchor's (at most 1.0: as fast or faster).
void Report(benchmark::State& state, const char* ours, const char* raw, const Side& a, const Side& b) {
  const double per_round = kConns * kPerConn;
  state.counters[std::string(ours) + "_req/s"] = per_round * 1e6 / state.counters["ours_us"];
  state.counters[std::string(raw) + "_req/s"] = per_round * 1e6 / state.counters["raw_us"];
  if (a.requests > 0) state.counters[std::string(ours) + "_cpu_us/req"] = a.server_cpu_ns / 1e3 / a.requests;
  if (b.requests > 0) state.counters[std::string(raw) + "_cpu_us/req"] = b.server_cpu_ns / 1e3 / b.requests;
}

const std::string& EchoRequest() {
  static const std::string req = PostRequest(R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})");
  return req;
}

void BM_JSONRPCServerVsNginx(benchmark::State& state) {
  // Both servers run in processes of their own, so that neither shares an
  // address space with the client; stopped at exit.
  static std::unique_ptr<ChildServer> nginx = StartNginx();
  static std::unique_ptr<ChildServer> ours_process = StartOurs();
  if (!nginx) {
    state.SkipWithError("nginx could not be started (install it with scripts/install-deps)");
    return;
  }
  if (!ours_process) {
    state.SkipWithError("our server could not be started in a child process");
    return;
  }
  const std::string& req = EchoRequest();
  Side ours{Connect(ours_process->Port(), kConns)};
  Side ng{Connect(nginx->Port(), kConns)};
  const std::vector<int64_t> w0 = nginx->ProcessCpuNs();
  AlternateRounds(
      state, [&] { ours.RoundOutside(req, [&] { return ours_process->CpuNs(); }); },
      [&] { ng.RoundOutside(req, [&] { return nginx->CpuNs(); }); });
  if (ours.failed || ng.failed) state.SkipWithError("a request failed");
  Report(state, "ours", "nginx", ours, ng);
  // The kernel spreads the connections over the workers by their ports:
  // how many workers did a fair share (an eighth or more) of the work.
  const std::vector<int64_t> w1 = nginx->ProcessCpuNs();
  int busy = 0;
  for (size_t i = 1; i < w0.size() && i < w1.size(); ++i) {
    if (ng.server_cpu_ns > 0 && (w1[i] - w0[i]) * kConns >= ng.server_cpu_ns) ++busy;
  }
  state.counters["nginx_workers_busy"] = busy;
}
BENCHMARK(BM_JSONRPCServerVsNginx)->UseRealTime()->Unit(benchmark::kMillisecond);

// The transport alone: the same raw Beast answer from a thread per
// connection and from an event loop of 1, 2 or 4 workers ("ratio" is the
// thread-per-connection time over the event loop's).
void BM_ThreadPerConnVsEventLoop(benchmark::State& state) {
  const std::string& req = EchoRequest();
  Side tpc{Connect(ThreadPerConn().Port(), kConns)};
  Side loop{Connect(EventLoop(static_cast<int>(state.range(0))).Port(), kConns)};
  AlternateRounds(state, [&] { tpc.RoundInProcess(req); }, [&] { loop.RoundInProcess(req); });
  if (tpc.failed || loop.failed) state.SkipWithError("a request failed");
  Report(state, "threads", "loop", tpc, loop);
}
BENCHMARK(BM_ThreadPerConnVsEventLoop)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// Our whole server against the raw thread-per-connection echo: what the
// handler chain and our transport add to a bare answer.
void BM_JSONRPCServerVsRawEcho(benchmark::State& state) {
  const std::string& req = EchoRequest();
  Side ours{Connect(PortOf(Ours().listener->Addr()), kConns)};
  Side raw{Connect(ThreadPerConn().Port(), kConns)};
  AlternateRounds(state, [&] { ours.RoundInProcess(req); }, [&] { raw.RoundInProcess(req); });
  if (ours.failed || raw.failed) state.SkipWithError("a request failed");
  Report(state, "ours", "raw", ours, raw);
}
BENCHMARK(BM_JSONRPCServerVsRawEcho)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Run with ZYX_BENCH_SERVE_RPC_ECHO=<port>, the program only serves our echo
// server on that port until it is ended.
int main(int argc, char** argv) {
  if (const char* port = std::getenv("ZYX_BENCH_SERVE_RPC_ECHO")) {
    new zyx::bench::EchoRPCServer(nullptr, std::atoi(port));  // serves until the process ends
    while (true) ::pause();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
