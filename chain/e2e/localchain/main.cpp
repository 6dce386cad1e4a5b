// zyx-local-chain: a local chain on 127.0.0.1 for trying the client, made and
// run by the end-to-end launcher (chain/e2e/testnet.h), in one folder.
//
//   zyx-local-chain start [--dir D] [--validators N] [--accounts a,b] [--chain-id 8] [--coins C]
//   zyx-local-chain up    [the same]     # start in the background; returns once the first block is made
//   zyx-local-chain stop  [--dir D]
//
// `start` makes a key per account name with `zyxcli keys` (keyring "test",
// client home D/cli), runs `zyx testnet` and then the launcher's rewrites
// (loopback ports found free, one zyxapp per node, gRPC, indexing of every
// event key, the decimal chain id, the funded accounts in the genesis
// app_state), starts every application and node, waits for the first block
// and prints what to use. It runs until SIGINT (Ctrl-C) or SIGTERM and then
// stops every child. Everything it writes and starts stays in D (default
// ./local-chain); its children get an environment of their own, so no
// VL_... setting of the caller's (VL_HOME among them) reaches them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "chain/e2e/testnet.h"

namespace {

namespace fs = std::filesystem;
namespace e2e = zyx::chain::e2e;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: zyx-local-chain start|up|stop [--dir <folder>] [--validators <n>] [--accounts <name,...>]\n"
    "                       [--chain-id <decimal>] [--coins <coins>]\n"
    "  start  makes and runs a local chain in the folder until Ctrl-C or SIGTERM\n"
    "  up     the same in the background: returns once the first block is made\n"
    "  stop   stops the chain that runs in the folder\n"
    "  --dir         the folder that holds everything (default ./local-chain)\n"
    "  --validators  how many validator nodes, 1 to 10 (default 4)\n"
    "  --accounts    names of keys to make and fund (keyring test), e.g. alice,bob\n"
    "  --chain-id    a decimal chain id of at most 10 digits (default 8)\n"
    "  --coins       what each account holds at genesis (default 100000000000000000000000zyx)\n";

struct Args {
  std::string cmd;
  std::string dir = "local-chain";
  int validators = 4;
  std::vector<std::string> accounts;
  std::string chain_id = "8";
  std::string coins = "100000000000000000000000zyx";
};

int Fail(const std::string& why) {
  std::cerr << "zyx-local-chain: " << why << "\n";
  return 1;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A key name the keyring and a shell line take as it is.
bool PlainName(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The parsed command line, or the text of what is wrong with it.
std::string Parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_value = true;
      }
    }
    auto take = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help" || arg == "help") {
      a.cmd = "help";
      return "";
    } else if (arg == "--dir") {
      if (!take() || value.empty()) return "--dir needs a folder";
      a.dir = value;
    } else if (arg == "--validators" || arg == "-n") {
      if (!take() || !AllDigits(value) || value.size() > 2) return "--validators needs a number from 1 to 10";
      a.validators = std::stoi(value);
      if (a.validators < 1 || a.validators > 10) return "--validators needs a number from 1 to 10";
    } else if (arg == "--accounts") {
      if (!take()) return "--accounts needs names, e.g. alice,bob";
      std::stringstream ss(value);
      for (std::string name; std::getline(ss, name, ',');) {
        if (!PlainName(name)) return "account name \"" + name + "\": letters, digits, - and _ only";
        a.accounts.push_back(name);
      }
    } else if (arg == "--chain-id") {
      // The gateway takes only a decimal chain id for Ethereum's
      // EIP-155 signatures.
      if (!take() || !AllDigits(value) || value.size() > 10) return "--chain-id needs a decimal of 1 to 10 digits";
      a.chain_id = value;
    } else if (arg == "--coins") {
      if (!take() || value.empty()) return "--coins needs coins, e.g. 1000zyx";
      a.coins = value;
    } else if (a.cmd.empty() && (arg == "start" || arg == "up" || arg == "stop")) {
      a.cmd = arg;
    } else {
      return "unknown argument " + arg;
    }
  }
  if (a.cmd.empty()) return "start, up or stop?";
  return "";
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ProgramDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// The pid in the folder's pid file when that process is a running local
// chain; 0 otherwise.
pid_t RunningChain(const fs::path& dir) {
  const std::string text = Slurp(dir / "local-chain.pid");
  const std::string digits = text.substr(0, text.find('\n'));
  if (!AllDigits(digits) || digits.size() > 9) return 0;
  const pid_t pid = static_cast<pid_t>(std::stol(digits));
  if (pid <= 0 || ::kill(pid, 0) != 0) return 0;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || exe.filename() != "zyx-local-chain") return 0;  // a later process got the pid
  return pid;
}

// Makes the folder ready for a new chain: an earlier chain's files go, any
// other content stops us (the folder may be the user's own).
std::string PrepareDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (const pid_t pid = RunningChain(dir)) {
      return "a local chain runs in " + dir.string() + " already (pid " + std::to_string(pid) +
             "): zyx-local-chain stop --dir " + dir.string();
    }
    const bool ours = fs::exists(dir / "local-chain.pid", ec) || fs::exists(dir / "local-chain.info", ec);
    if (!ours && !fs::is_empty(dir, ec)) {
      return dir.string() + " is not empty and holds no local chain: name another folder with --dir";
    }
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
  }
  fs::create_directories(dir, ec);
  if (ec) return "cannot make " + dir.string() + ": " + ec.message();
  return "";
}

std::string Quote(const std::string& s) {
  for (char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("/._-:,=+@", c) != nullptr;
    if (!plain) {
      std::string out = "'";
      for (char d : s) out += d == '\'' ? std::string("'\\''") : std::string(1, d);
      return out + "'";
    }
  }
  return s;
}

// Runs the chain; `ready` gets the text to print once the first block is
// made (or the error). Returns the exit code.
int Run(const Args& a, const fs::path& dir, const std::function<void(bool ok, const std::string&)>& ready) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // taken by sigwait below; children get a clear mask

  std::ofstream(dir / "local-chain.pid") << ::getpid() << "\n";
  const std::string bin = ProgramDir();
  e2e::Programs programs{bin + "/zyx", bin + "/zyxapp", bin + "/zyxcli", ""};
  for (const std::string& p : {programs.zyx, programs.zyxapp, programs.zyxcli}) {
    if (::access(p.c_str(), X_OK) != 0) {
      ready(false, p + " is missing: build first (make build)");
      return 1;
    }
  }
  const std::string cli_home = (dir / "cli").string();
  int code = 0;
  {
    e2e::Guard guard((dir / "logs").string());
    const std::vector<std::string> cli_env = {"HOME=" + guard.Dir(), "PATH=/usr/bin:/bin"};
    auto cli = [&](const std::string& name, std::vector<std::string> args) {
      args.insert(args.begin(), programs.zyxcli);
      args.insert(args.end(), {"--home", cli_home});
      return guard.Run("cli-" + name, std::move(args), cli_env, "", 60s);
    };
    auto fail = [&](const std::string& why) {
      ready(false, why + "\n(the logs are in " + guard.Dir() + ")");
      return 1;
    };

    e2e::Options opt;
    opt.validators = a.validators;
    opt.chain_id = a.chain_id;
    std::vector<std::pair<std::string, std::string>> keys;  // name, address
    if (auto r = cli("config-keyring", {"config", "keyring-backend", "test"}); r.code != 0) {
      return fail("zyxcli config: " + r.out + r.err);
    }
    for (const auto& name : a.accounts) {
      // The new key's words go to the log of this step (a test keyring's
      // keys are for trials only); its address comes from `keys show`.
      if (const auto r = cli("keys-add-" + name, {"keys", "add", name}); r.code != 0) {
        return fail("zyxcli keys add " + name + ": " + r.out + r.err);
      }
      const auto r = cli("keys-show-" + name, {"keys", "show", name, "-a"});
      std::string address = r.out.substr(0, r.out.find('\n'));
      if (r.code != 0 || address.empty()) return fail("zyxcli keys show " + name + ": " + r.out + r.err);
      keys.emplace_back(name, address);
      opt.accounts.push_back({address, a.coins});
    }

    e2e::Testnet net(programs, guard, (dir / "net").string(), opt, e2e::FindFreePorts(a.validators));
    if (auto err = net.Generate()) return fail("making the chain: " + err.Text());
    if (auto err = net.StartAll()) return fail("starting the chain: " + err.Text() + "\n" + net.AllTails(10));
    if (auto err = net.WaitHeights(1, 90s)) return fail("no first block: " + err.Text() + "\n" + net.AllTails(10));
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"node", net.RPC(0)}, {"chain-id", a.chain_id}}) {
      if (auto r = cli("config-" + key, {"config", key, value}); r.code != 0) {
        return fail("zyxcli config " + key + ": " + r.out + r.err);
      }
    }

    const auto& p = net.ports();
    const std::string gateway = "http://127.0.0.1:" + std::to_string(p.Rest());
    const std::string rest_flags =
        "--laddr tcp://127.0.0.1:" + std::to_string(p.Rest()) +
        " --wsaddr tcp://127.0.0.1:" + std::to_string(p.RestWebsocket()) + " --node " + net.RPC(0) + " --grpc-node " +
        net.GRPC(0) + " --chain-id " + a.chain_id + " --trust-node --home " + Quote(cli_home);
    const std::string cli_flags =
        "--home " + Quote(cli_home) + " --node " + net.RPC(0) + " --chain-id " + a.chain_id + " --keyring-backend test";
    // For scripts: `. <folder>/env`.
    {
      std::ofstream env(dir / "env");
      env << "# the local chain in " << dir.string() << "\n"
          << "ZYX_CHAIN_ID=" << a.chain_id << "\n"
          << "ZYX_NODE=" << net.RPC(0) << "\n"
          << "ZYX_GRPC_NODE=" << net.GRPC(0) << "\n"
          << "ZYX_CLI_HOME=" << Quote(cli_home) << "\n"
          << "ZYX_CLI_FLAGS=" << Quote(cli_flags) << "\n"
          << "ZYX_REST_FLAGS=" << Quote(rest_flags) << "\n"
          << "ZYX_GATEWAY=" << gateway << "\n";
    }
    std::ostringstream info;
    info << "local chain " << a.chain_id << ": " << a.validators << " validator" << (a.validators == 1 ? "" : "s")
         << " on 127.0.0.1, first block made; everything is in " << dir.string() << "\n"
         << "  node RPC     " << net.RPC(0) << "  (" << net.HTTP(0) << "/status)\n"
         << "  zyxcli flags " << cli_flags << "\n"
         << "               (the client home " << cli_home << " holds them as settings: --home alone will do)\n";
    for (const auto& [name, address] : keys) {
      info << "  account      " << name << " " << address << " holds " << a.coins << "\n";
    }
    info << "  rest-server  zyxcli rest-server " << rest_flags << "\n"
         << "  ethers       new JsonRpcProvider(\"" << gateway << "\") once rest-server runs\n"
         << "  settings     . " << Quote((dir / "env").string()) << "  (ZYX_NODE, ZYX_CLI_FLAGS, ZYX_REST_FLAGS, "
         << "ZYX_GATEWAY, ...)\n"
         << "  logs         " << guard.Dir() << "\n"
         << "  stop         Ctrl-C where it runs, or: scripts/local-chain stop --dir " << Quote(dir.string()) << "\n";
    std::ofstream(dir / "local-chain.info") << info.str();
    ready(true, info.str());

    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::cout << "zyx-local-chain: stopping (" << (sig == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
    for (const auto& [name, exit_code] : net.StopAll()) {
      // A node or application stopped by its signal ends with 0.
      if (exit_code != 0) {
        std::cout << "zyx-local-chain: " << name << " exited " << exit_code << std::endl;
        code = 1;
      }
    }
    static_cast<void>(guard.StopAll());
  }
  std::error_code ec;
  fs::remove(dir / "local-chain.pid", ec);
  std::cout << "zyx-local-chain: stopped" << std::endl;
  return code;
}

// Waits for a process that is not our child to end, up to `limit`.
bool WaitGone(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return r == 1;
}

int Stop(const fs::path& dir) {
  const pid_t pid = RunningChain(dir);
  if (pid == 0) return Fail("no local chain runs in " + dir.string());
  if (::kill(pid, SIGTERM) != 0) return Fail("cannot signal pid " + std::to_string(pid) + ": " + std::strerror(errno));
  // The chain stops its nodes, then their applications (10 s each at most).
  if (!WaitGone(pid, 60s)) return Fail("pid " + std::to_string(pid) + " still runs after 60 s");
  std::cout << "zyx-local-chain: the chain in " << dir.string() << " stopped\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (const std::string err = Parse(argc, argv, a); !err.empty()) {
    std::cerr << "zyx-local-chain: " << err << "\n" << kUsage;
    return 2;
  }
  if (a.cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(fs::absolute(a.dir, ec), ec);
  if (a.cmd == "stop") return Stop(dir);
  if (const std::string err = PrepareDir(dir); !err.empty()) return Fail(err);

  if (a.cmd == "start") {
    return Run(a, dir, [](bool ok, const std::string& text) {
      (ok ? std::cout : std::cerr) << (ok ? "" : "zyx-local-chain: ") << text << std::flush;
      if (!ok) std::cerr << "\n";
    });
  }

  // up: the chain runs in a child of its own session, its output in the
  // folder; we print what it reports once its first block is made.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    ::close(pipefd[0]);
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log_fd = ::open((dir / "local-chain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (log_fd >= 0) {
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
    }
    int report = pipefd[1];
    const int rc = Run(a, dir, [&report](bool ok, const std::string& text) {
      const std::string msg = (ok ? "ok\n" : "error\n") + text;
      for (size_t off = 0; off < msg.size();) {
        const ssize_t n = ::write(report, msg.data() + off, msg.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(report);
      report = -1;
      std::cout << text << std::flush;
    });
    std::_Exit(rc);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(pipefd[0]);
  if (got.rfind("ok\n", 0) == 0) {
    std::cout << got.substr(3) << std::flush;
    return 0;
  }
  ::waitpid(child, nullptr, 0);
  if (got.rfind("error\n", 0) == 0) return Fail(got.substr(6));
  return Fail("the chain ended before its first block; see " + (dir / "local-chain.log").string());
}
