/*
 * Runs a server as a child process, waits until it is usable, and compares its cost with that of a
 * server in this process. ChildServer forks and executes the command, then polls until the port
 * accepts and the wanted child processes exist; the process ids found there are what the CPU and
 * switch counts later read from /proc. OursVsNginx asks our server for its answer, starts an nginx
 * that returns it, and lets AlternateRounds call the two Side round methods. Report comes last,
 * because it reads the counters that AlternateRounds sets.
 */
#include "bench/support/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bench/ratio.h"

extern char** environ;

namespace zyx::bench {

namespace {

// The first number in schedstat is the time spent on a CPU, in nanoseconds. A thread that ended
// before its file was opened counts as 0.
int64_t ReadSchedNs(const std::string& path) {
  std::ifstream f(path);
  int64_t ns = 0;
  f >> ns;
  return ns;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The socket
// is closed so that the child can bind the port, which is not reserved meanwhile; 0 means failure.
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

// A completed TCP connect is enough; no request is sent.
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

}  // namespace

std::unique_ptr<ChildServer> ChildServer::Start(const CommandOf& command_of, int children) {
  // A port found free may be taken before the server binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each attempt has its own object, so the destructor of a failed one ends its child and
    // removes its directory before the next try.
    auto s = std::unique_ptr<ChildServer>(new ChildServer());
    if (s->Launch(command_of, children)) return s;
  }
  return nullptr;
}

ChildServer::~ChildServer() {
  // pid_ is -1 when nothing was started or the child was already reaped, and kill with -1 would
  // signal every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting for the child lets it finish with its files before the directory is removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// Sums over the threads present now, for the processes found when the server became ready. The
// order is that of pids_, the server first.
std::vector<int64_t> ChildServer::ProcessCpuNs() const {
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

int64_t ChildServer::Switches() const {
  int64_t sum = 0;
  for (int pid : pids_) {
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream f(t.path() / "status");
      std::string line;
      while (std::getline(f, line)) {
        // rfind with position 0 tests for a prefix, so the first name does not also match inside
        // "nonvoluntary_ctxt_switches:".
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
          sum += std::stoll(line.substr(line.find(':') + 1));
        }
      }
    }
  }
  return sum;
}

int64_t ChildServer::CpuNs() const {
  int64_t sum = 0;
  for (int64_t n : ProcessCpuNs()) sum += n;
  return sum;
}

bool ChildServer::Launch(const CommandOf& command_of, int children) {
  char tmpl[] = "/tmp/zyx-bench-server-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return false;
  dir_ = tmpl;
  port_ = FreePort();
  if (port_ == 0) return false;
  const Command cmd = command_of(port_, dir_);
  // Both arrays are built before the fork, because the child of a threaded program should not
  // allocate before execve. They point into cmd, which must live until then.
  std::vector<char*> argv, envp;
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  cpu_set_t cpus;
  const bool pin = CpuSetFromEnv("ZYX_BENCH_SERVER_CPUS", &cpus);
  // Taken before the fork so that the child can tell whether its parent is still the same.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // The server goes when the benchmark goes, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that ended before prctl took effect would send no signal; the changed parent id
    // reveals that case.
    if (::getppid() != parent) ::_exit(1);
    // Affinity survives execve and is inherited, so the server's own children are pinned too while
    // the benchmark is not.
    if (pin) ::sched_setaffinity(0, sizeof cpus, &cpus);
    // Only input and output go to /dev/null; stderr stays, so startup errors remain visible.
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
      // The child is reaped and its pid may be reused, so the destructor must not signal it.
      pid_ = -1;
      return false;
    }
    if (Answers(port_) && FindChildren(children)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After the timeout pid_ is still set, and the destructor ends the slow child.
  return false;
}

// Rebuilds pids_ on each poll, with direct children only, so a repeated call adds no duplicates.
bool ChildServer::FindChildren(int want) {
  pids_ = {pid_};
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string line;
    std::getline(f, line);
    // The command name stands in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one: "42 (nginx) S 7" leaves "S 7", state S and parent 7.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid_) pids_.push_back(std::stoi(name));
  }
  // The server itself is not counted: 4 wanted workers need 5 entries.
  return static_cast<int>(pids_.size()) - 1 >= want;
}

std::unique_ptr<ChildServer> StartNginx(const std::string& answer) {
  if (answer.find('$') != std::string::npos) return nullptr;  // nginx would read a variable
  std::string quoted;
  for (char c : answer) {
    // Inside nginx's single quotes a backslash or quote needs a backslash before it: it's becomes
    // it\'s.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  std::string bin = std::getenv("ZYX_BENCH_NGINX") != nullptr ? std::getenv("ZYX_BENCH_NGINX") : "/usr/sbin/nginx";
  if (::access(bin.c_str(), X_OK) != 0) return nullptr;
  // The CPU list sets the number, the worker variable overrides it, and a result of 0 or less,
  // which atoi also gives for text, becomes 4.
  int workers = static_cast<int>(CpusFromEnv("ZYX_BENCH_SERVER_CPUS").size());
  if (const char* w = std::getenv("ZYX_BENCH_NGINX_WORKERS")) workers = std::atoi(w);
  if (workers <= 0) workers = 4;
  return ChildServer::Start(
      [&](uint16_t port, const std::string& d) {
        std::ofstream conf(d + "/nginx.conf");
        // With the daemon off the master stays the forked process, so pid_ is the parent of the
        // workers. The high keepalive limit stops nginx from closing a connection between
        // requests, which RoundTrip would report as a failure.
        conf << "daemon off;\nmaster_process on;\nworker_processes " << workers << ";\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log off;\n  keepalive_requests 100000000;\n  default_type application/json;\n"
             << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
             << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
             << "  scgi_temp_path " << d << "/scgi;\n"
             << "  server {\n    listen 127.0.0.1:" << port << " reuseport;\n"
             << "    location / { return 200 '" << quoted << "'; }\n  }\n}\n";
        return ChildServer::Command{{bin, "-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"}, {}};
      },
      workers);
}

void Side::RoundInProcess(const std::string& req) {
  const int64_t p0 = ProcessCpuNs(), m0 = ThreadCpuNs();
  const int64_t ps0 = ProcessSwitches(), ms0 = ThreadSwitches();
  int64_t client = 0, client_switches = 0;
  failed |= !Drive(conns, req, per_conn, &client, &client_switches);
  // If the process used 900, this thread 20 and the clients 500, the server gets 380. Whatever
  // else the process does during the round is counted as the server's.
  server_cpu_ns += (ProcessCpuNs() - p0) - (ThreadCpuNs() - m0) - client;
  server_switches += (ProcessSwitches() - ps0) - (ThreadSwitches() - ms0) - client_switches;
  requests += static_cast<int64_t>(conns.size()) * per_conn;
}

void Side::RoundOutside(const std::string& req, const std::function<int64_t()>& cpu,
                        const std::function<int64_t()>& switches) {
  // Without a switches function the count stays 0, and Report leaves that counter out.
  const int64_t c0 = cpu(), s0 = switches ? switches() : 0;
  failed |= !Drive(conns, req, per_conn);
  server_cpu_ns += cpu() - c0;
  if (switches) server_switches += switches() - s0;
  requests += static_cast<int64_t>(conns.size()) * per_conn;
}

void Report(benchmark::State& state, const char* ours, const char* raw, const Side& a, const Side& b) {
  // Taken from side a but used for both rates, so the sides need equal connections and requests
  // per round. 8 connections of 250 make 2000; at 50000 us a round that is 40000 requests per
  // second.
  const double per_round = static_cast<double>(a.conns.size()) * a.per_conn;
  state.counters[std::string(ours) + "_req/s"] = per_round * 1e6 / state.counters["ours_us"];
  state.counters[std::string(raw) + "_req/s"] = per_round * 1e6 / state.counters["raw_us"];
  if (a.requests > 0) state.counters[std::string(ours) + "_cpu_us/req"] = a.server_cpu_ns / 1e3 / a.requests;
  if (b.requests > 0) state.counters[std::string(raw) + "_cpu_us/req"] = b.server_cpu_ns / 1e3 / b.requests;
  for (const auto& [name, side] : {std::pair{ours, &a}, std::pair{raw, &b}}) {
    if (side->requests > 0 && side->server_switches > 0) {
      state.counters[std::string(name) + "_switches/req"] =
          static_cast<double>(side->server_switches) / static_cast<double>(side->requests);
    }
  }
}

void OursVsNginx(benchmark::State& state, uint16_t port, const std::string& req, const char* name) {
  std::string answer;
  {
    // The block closes this connection before timing starts, and the body it received becomes
    // nginx's answer.
    BareConn probe(port);
    if (!probe.RoundTrip(req, &answer)) {
      state.SkipWithError("our server did not answer");
      return;
    }
  }
  static std::map<std::string, std::unique_ptr<ChildServer>> nginxes;  // one per answer, ended at exit
  // A repeated run with the same answer reuses its nginx; a failed start leaves an empty entry
  // that is tried again.
  auto& nginx = nginxes[answer];
  if (!nginx) nginx = StartNginx(answer);
  if (!nginx) {
    state.SkipWithError("nginx could not be started (install it with scripts/install-deps bench)");
    return;
  }
  Side ours{Connect(port, kAnchorConns)};
  Side ng{Connect(nginx->Port(), kAnchorConns)};
  AlternateRounds(
      state, [&] { ours.RoundInProcess(req); },
      [&] { ng.RoundOutside(req, [&] { return nginx->CpuNs(); }, [&] { return nginx->Switches(); }); });
  if (ours.failed || ng.failed) state.SkipWithError("a request failed");
  Report(state, name, "nginx", ours, ng);
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}

}  // namespace zyx::bench
