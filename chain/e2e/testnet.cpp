/*
 * Starts and drives a local multi-node test network made of child processes on loopback ports.
 * FindFreePorts picks the port plan, Generate turns it into a home, genesis and config per node,
 * StartAll launches the applications and then the nodes, and the height waits poll the nodes over
 * HTTP. Guard owns the Child objects and Testnet keeps bare pointers to them, so those are good
 * only while the guard lives. A child's end is recorded when Wait looks for it, and Running, Stop
 * and Kill go through Wait. Generate has to succeed before StartAll, which relies on the homes it
 * wrote.
 */
#include "chain/e2e/testnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/config/toml.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "libs/bech32/bech32.h"
#include "libs/encoding/hex.h"

namespace zyx::chain::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so callers
// cannot tell the two apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The last `lines` lines of `text`.
std::string LastLines(const std::string& text, size_t lines) {
  size_t at = text.size();
  // A final newline ends the last line rather than starting an empty one, so it is stepped over.
  // With "a\nb\nc\n" and lines = 2, at goes 5, 3, 1 and the result is "b\nc\n".
  if (at > 0 && text[at - 1] == '\n') --at;
  for (size_t n = 0; n < lines && at > 0; ++n) {
    const size_t nl = text.rfind('\n', at - 1);
    if (nl == std::string::npos) return text;
    at = nl;
  }
  return at == 0 ? text : text.substr(at + 1);
}

// Whether a fresh TCP socket can bind (bind) or connect (connect) to
// 127.0.0.1:port.
template <typename Op>
bool OnLoopbackPort(int port, Op op) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // With no descriptor to be had, the port counts as neither free nor accepting.
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A successful bind reserves nothing, since the socket is closed before returning. Holding a
  // range against other test programs is the job of ClaimDecades.
  const bool ok = op(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

bool PortFree(int port) { return OnLoopbackPort(port, ::bind); }

bool Accepts(int port) { return OnLoopbackPort(port, ::connect); }

// Claims the ports of decades first..last (port / 10) against the other
// test programs on the machine, which may pick ports at the same moment:
// two runs that both found a range free before either listened would start
// their nodes on the same ports and connect to each other's applications.
// A claim is a lock on a file per decade; the kernel drops it when this
// process ends, killed or not. A claim is kept for the process's life, so
// its later plans take other decades. A decade whose file cannot be opened
// (another user's) is not claimed and not refused. False when another
// process holds one of them.
bool ClaimDecades(int first, int last) {
  static std::mutex mu;
  static std::vector<int> held;  // never closed: the claims last as long as the process
  const std::lock_guard<std::mutex> lock(mu);
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec) / "zyx-e2e-ports";
  fs::create_directories(dir, ec);
  std::vector<int> fds;
  bool taken = false;
  for (int d = first; d <= last && !taken; ++d) {
    // O_CLOEXEC matters here: a child that inherited the descriptor would keep the lock alive
    // after this process has ended.
    const int fd = ::open((dir / std::to_string(d)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // The lock belongs to this one open of the file, so a decade held by an earlier call in the
    // same process is refused as well. LOCK_NB makes that an immediate refusal instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      taken = true;
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  if (taken) {
    // Claims are all or nothing: closing the files gives back the decades locked before the
    // refused one.
    for (const int fd : fds) ::close(fd);
    return false;
  }
  held.insert(held.end(), fds.begin(), fds.end());
  return true;
}

std::string Loopback(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

}  // namespace

// ---- Child

Child::Child(std::string name, std::vector<std::string> argv, std::vector<std::string> env, const std::string& dir,
             int stop_signal, const std::string& in)
    : name_(std::move(name)),
      out_path_(dir + "/" + name_ + ".out"),
      err_path_(dir + "/" + name_ + ".err"),
      stop_signal_(stop_signal) {
  // Without input the child reads end of file at once and cannot wait on the test's own stdin.
  std::string in_path = "/dev/null";
  if (!in.empty()) {
    in_path = dir + "/" + name_ + ".in";
    // The temporary stream is flushed and closed at the end of this statement, so the whole input
    // is on disk before the child opens it.
    std::ofstream(in_path, std::ios::binary) << in;
  }
  // These hold pointers into argv and env, which must stay unchanged until posix_spawn returns.
  // Both lists end with a null pointer, as exec requires.
  std::vector<char*> args, envp;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  // Output is truncated at spawn, so two children of the same name in one directory would
  // overwrite each other's files. Guard::Spawn keeps the names apart.
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a terminal's Ctrl-C reaches the test, whose guard
  // then stops the child in order, not every child at once.
  posix_spawnattr_setflags(
      &attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  // Group 0 means a new group whose id is the child's pid, which is what lets kill(-pid_) reach
  // the child and its descendants in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no signal blocked and default handling for all of them, so signals the
  // test blocks or ignores still work on the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // args includes the closing null, so a size above 1 means there is a program to run. posix_spawn
  // does not search PATH, so argv[0] has to be a path.
  if (args.size() > 1 && ::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The failure goes to the child's stderr file, where Err and Tail show it like output of the
  // program itself.
  if (pid_ <= 0) std::ofstream(err_path_, std::ios::app) << "could not spawn " << (argv.empty() ? "" : argv[0]) << "\n";
}

Child::~Child() {
  if (Running()) static_cast<void>(Stop());  // the code is of no interest once the owner goes
}

// More than a query: if the child has ended, Wait reaps it here and records its exit code. A child
// that never started is not running.
bool Child::Running() { return Wait(0ms) < 0 && pid_ > 0; }

// Polls every 10 ms until the child ends or the limit passes. A negative result means no exit code
// is known yet, and a later call may still get one.
int Child::Wait(std::chrono::milliseconds limit) {
  // Once the child is reaped its pid may be given to another process, so the recorded code is
  // returned without touching the pid again.
  if (exit_code_ >= 0 || pid_ <= 0) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at without reaping it: while the child is not reaped its
    // process group cannot be anyone else's, so what it left running in
    // the group is killed before the child is let go of.
    siginfo_t info{};
    // WNOHANG makes waitid return 0 for a child still running too. si_pid then stays 0, so
    // comparing it with pid_ tells the cases apart.
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      // Death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137. Both forms
      // are non-negative, which leaves negative values free to mean "not ended".
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (r < 0 && errno != EINTR) return -1;
    // The deadline is checked after the look, so a limit of 0 still looks once; Running depends on
    // that.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

// Asks with the child's own stop signal first and kills the group only when the grace period runs
// out.
int Child::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return exit_code_;
  Signal(stop_signal_);
  if (Wait(grace) >= 0) return exit_code_;
  return Kill();
}

int Child::Kill() {
  if (!Running()) return exit_code_;
  ::kill(-pid_, SIGKILL);  // the whole group: the child and anything it started
  // SIGKILL cannot be caught or ignored, so the long limit is only an upper bound on waiting for
  // the kernel to end the child.
  return Wait(std::chrono::hours(1));
}

void Child::Signal(int sig) const {
  // Goes to the child alone, not its group, so the program can shut down its own helpers. Nothing
  // is sent after the child is reaped, when the pid might be someone else's.
  if (pid_ > 0 && exit_code_ < 0) ::kill(pid_, sig);
}

std::string Child::Out() const { return ReadFile(out_path_); }
std::string Child::Err() const { return ReadFile(err_path_); }

std::string Child::Tail(size_t lines) const {
  // The exit code is the last one recorded. Tail does not look at the child, so one that has just
  // ended can still show as without a code.
  std::string s = "---- " + name_ + " (pid " + std::to_string(pid_) + ", exit " + std::to_string(exit_code_) + ")\n";
  const std::string out = LastLines(Out(), lines), err = LastLines(Err(), lines);
  if (!out.empty()) s += "[stdout]\n" + out + "\n";
  if (!err.empty()) s += "[stderr]\n" + err + "\n";
  return s;
}

bool Child::WaitForText(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Sampled before the files are read: a child that writes the text and exits in between is
    // still found. Sampling afterwards could miss its last output.
    const bool ended = !Running();
    if (Out().find(text) != std::string::npos || Err().find(text) != std::string::npos) return true;
    if (ended || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// ---- Guard

Guard::Guard(std::string dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

// Stopping everything here lets the children share one grace period. Left to their own destructors
// they would be stopped one after another, each with its own.
Guard::~Guard() { static_cast<void>(StopAll()); }  // codes only matter to callers of StopAll

Child& Guard::Spawn(const std::string& name, std::vector<std::string> argv, std::vector<std::string> env,
                    int stop_signal, const std::string& in) {
  // Repeated names get a number: the second "node0" becomes "node0-2". That keeps the output of a
  // restarted child beside that of the earlier one.
  const int n = ++uses_[name];
  const std::string unique = n == 1 ? name : name + "-" + std::to_string(n);
  // Each child lives in its own allocation, so the returned reference stays valid when the vector
  // grows.
  children_.push_back(std::make_unique<Child>(unique, std::move(argv), std::move(env), dir_, stop_signal, in));
  return *children_.back();
}

Outcome Guard::Run(const std::string& name, std::vector<std::string> argv, std::vector<std::string> env,
                   const std::string& in, std::chrono::milliseconds limit) {
  Child& c = Spawn(name, std::move(argv), std::move(env), SIGTERM, in);
  Outcome o;
  o.code = c.Wait(limit);
  // o.code keeps the negative value from Wait even though Kill obtains a real code, so a timeout
  // cannot be mistaken for an exit.
  if (o.code < 0) static_cast<void>(c.Kill());  // a run past its limit counts as -1
  // Read only after the child has ended or been killed, so the output is no longer growing.
  o.out = c.Out();
  o.err = c.Err();
  return o;
}

// Null entries are allowed, as for slots never started. Children that had already ended are left
// out of the result, so the map holds only codes from this stop.
std::map<std::string, int> StopTogether(const std::vector<Child*>& children) {
  std::vector<Child*> running;
  for (Child* c : children) {
    if (c != nullptr && c->Running()) running.push_back(c);
  }
  // All are signalled before any is waited for, so they shut down side by side.
  for (Child* c : running) c->Signal(c->StopSignal());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::map<std::string, int> codes;
  for (Child* c : running) {
    // One deadline serves all: if the first child takes 7 s, the next has 3 s left. Once it has
    // passed, the rest get a limit of 0, which still collects those already ended, and the others
    // are killed.
    const auto left = std::max(std::chrono::steady_clock::duration(0), deadline - std::chrono::steady_clock::now());
    int code = c->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    if (code < 0) code = c->Kill();
    codes[c->Name()] = code;
  }
  return codes;
}

std::map<std::string, int> Guard::StopAll() { return StopTogether(Children()); }

std::string Guard::Tails(const std::vector<std::string>& names, size_t lines) const {
  std::string s;
  for (const auto& c : children_) {
    // An empty list selects every child. Names are compared with the numbered form, so "node0"
    // does not match "node0-2".
    if (names.empty() || std::find(names.begin(), names.end(), c->Name()) != names.end()) s += c->Tail(lines);
  }
  return s;
}

std::vector<Child*> Guard::Children() const {
  std::vector<Child*> out;
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

// ---- Ports

std::vector<int> Ports::All() const {
  std::vector<int> all;
  for (int i = 0; i < nodes; i++) all.insert(all.end(), {P2P(i), RPC(i), GRPC(i), ABCI(i)});
  all.insert(all.end(), {Rest(), RestWebsocket()});
  return all;
}

int Ports::Duplicate() const {
  std::set<int> seen;
  for (int p : All()) {
    if (!seen.insert(p).second) return p;
  }
  // 0 stands for "no duplicate", which lets the caller use the result directly as a condition.
  return 0;
}

namespace {

// The kernel's range of ephemeral ports, as /proc gives it (its default
// when unreadable).
std::pair<int, int> EphemeralPorts() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  int high = 0;
  if (in >> low >> high && low > 0 && high >= low) return {low, high};
  return {32768, 60999};
}

}  // namespace

Ports FindFreePorts(int nodes) {
  const auto planned = [nodes](int b) {
    Ports p{b, nodes};
    // A plan that named a port twice would start two servers on it.
    if (const int twice = p.Duplicate()) throw std::logic_error("port " + std::to_string(twice) + " planned twice");
    return p;
  };
  // Below the kernel's ephemeral range (or above it), where no outgoing
  // connection or bind to port 0 meanwhile takes a planned port.
  const int span = 10 * nodes + 2;
  const auto [ephemeralLow, ephemeralHigh] = EphemeralPorts();
  int lo = 10000;
  // The span is kept clear of the ephemeral range. With 4 nodes it is 42, so for a range starting
  // at 32768 the bases stay below 32726 and the last port below 32768.
  int hi = ephemeralLow - span;
  // Fewer than 2000 possible bases is treated as too little room, and the space above the
  // ephemeral range is tried instead.
  if (hi - lo < 2000) {
    lo = ephemeralHigh + 1;
    hi = 65536 - span;
  }
  if (hi - lo < 2000) {  // no room outside it: anywhere, as a last resort
    lo = 20000;
    hi = 49800;
  }
  for (int attempt = 0; attempt < 500; attempt++) {
    // Bases spread by pid and attempt, so runs side by side rarely try the
    // same ones.
    const int base = lo + static_cast<int>((static_cast<long>(::getpid()) * 7919 + attempt * 104729L) % (hi - lo));
    // Rounded down to a multiple of 10 so that a plan begins on a decade, the unit ClaimDecades
    // locks: 20352 becomes 20350.
    const Ports p = planned(base - base % 10);
    const auto all = p.All();
    // The claim comes last because it is kept for the life of the process; claiming first would
    // use up decades whose ports turn out to be busy. For base 20350 and 4 nodes it covers decades
    // 2035 to 2039.
    if (std::all_of(all.begin(), all.end(), PortFree) && ClaimDecades(p.base / 10, (p.base + 10 * nodes + 1) / 10)) {
      return p;
    }
  }
  // After 500 attempts the lowest plan is returned without a port test or a claim, so callers
  // still have to handle a server that cannot listen.
  return planned(lo - lo % 10);
}

// ---- Genesis

std::string AppState(const std::vector<GenesisValidator>& validators, const std::vector<FundedAccount>& accounts) {
  json accs = json::array();
  for (const auto& a : accounts) accs.push_back({{"address", a.address}, {"coins", a.coins}});
  json vals = json::array();
  for (const auto& v : validators) {
    // Tokens are 100 times the voting power, written as a string: power 10 becomes "1000". The
    // operator address must already be filled in, which Generate does before calling.
    vals.push_back({{"operator", v.operator_address}, {"tokens", std::to_string(v.power * 100)}, {"moniker", v.name}});
  }
  return json{{"accounts", accs}, {"validators", vals}}.dump();
}

// ---- Testnet

Testnet::Testnet(Programs programs, Guard& guard, std::string dir, Options options, Ports ports)
    : programs_(std::move(programs)),
      guard_(guard),
      dir_(std::move(dir)),
      options_(std::move(options)),
      ports_(ports),
      nodes_(static_cast<size_t>(options_.validators), nullptr),
      apps_(static_cast<size_t>(options_.validators), nullptr) {}

std::string Testnet::Home(int i) const { return dir_ + "/node" + std::to_string(i); }
std::string Testnet::RPC(int i) const { return Loopback(ports_.RPC(i)); }
std::string Testnet::GRPC(int i) const { return Loopback(ports_.GRPC(i)); }
std::string Testnet::HTTP(int i) const { return "http://127.0.0.1:" + std::to_string(ports_.RPC(i)); }

std::vector<std::string> Testnet::Env() const {
  // This is the child's whole environment; other variables of the test process are not passed on.
  // HOME points into the guard's directory, away from the user's own files.
  std::vector<std::string> env = {"HOME=" + guard_.Dir(), "PATH=/usr/bin:/bin"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = ::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  env.insert(env.end(), options_.env.begin(), options_.env.end());
  return env;
}

errors::Error Testnet::RewriteConfig(int slot, const std::string& home) const {
  // The slot selects the ports and is checked against the port plan, not the validator count. A
  // plan with room to spare can therefore serve an additional node with a home of its own.
  if (slot < 0 || slot >= ports_.nodes) {
    return errors::Error::New(
        "node slot " + std::to_string(slot) + " is outside the port plan's " + std::to_string(ports_.nodes));
  }
  const std::string path = home + "/config/config.toml";
  auto cfg = vestragraph::config::DefaultConfig();
  if (auto err = vestragraph::config::ReadConfigFile(path, cfg)) return errors::WrapPrefix(path, err);
  cfg.P2P->ListenAddress = Loopback(ports_.P2P(slot));
  cfg.RPC->ListenAddress = Loopback(ports_.RPC(slot));
  cfg.RPC->GRPCListenAddress = Loopback(ports_.GRPC(slot));
  // Any app other than zyxapp is handed to the node as its proxy app setting, and StartApp then
  // starts no process for it.
  cfg.ProxyApp = options_.app == "zyxapp" ? Loopback(ports_.ABCI(slot)) : options_.app;
  cfg.ABCI = "socket";
  cfg.TxIndex->IndexAllKeys = true;
  cfg.FastSync->Version = options_.fastsync_version;
  // `zyx node` serves its profiling pages on 127.0.0.1:6060 itself (the
  // first node started gets the port; the others log that it is taken): no
  // second profiling server from the configuration.
  cfg.ProfListenAddress = "";
  cfg.Instrumentation->Prometheus = false;
  // A block-mode send waits for its block: on a loaded machine four
  // validators make one every few seconds and a transaction takes several,
  // so the default ten seconds is a speed bound the runs do not check.
  cfg.RPC->TimeoutBroadcastTxCommit = 30 * time::kSecond;
  // Runs after all the settings above, so a test can override any of them before the file is
  // written.
  if (options_.tune) options_.tune(slot, cfg);
  vestragraph::config::WriteConfigFile(path, cfg);
  return {};
}

errors::Error Testnet::Generate() {
  const int v = options_.validators;
  Outcome r = guard_.Run(
      "testnet",
      {programs_.zyx, "testnet", "--v", std::to_string(v), "--o", dir_, "--populate-persistent-peers",
       "--populate-p2p-ip-port", "--p2p-port", std::to_string(ports_.P2P(0)), "--starting-rpc-ip-port",
       std::to_string(ports_.RPC(0)), "--home", guard_.Dir() + "/zyxd"},
      Env());
  // Also covers a run that hit its time limit, which reports a negative code.
  if (r.code != 0) {
    return errors::Error::New("zyx testnet exited " + std::to_string(r.code) + ": " + r.out + r.err);
  }
  // Cleared so that a second Generate does not append to the validators of the first.
  validators_.clear();
  json genesis;
  try {
    genesis = json::parse(ReadFile(Home(0) + "/config/genesis.json"));
    for (const auto& jv : genesis.at("validators")) {
      GenesisValidator gv;
      gv.address = jv.at("address").get<std::string>();
      gv.pub_key_type = jv.at("pub_key").at("type").get<std::string>();
      gv.pub_key_value = jv.at("pub_key").at("value").get<std::string>();
      // Power is a string in the JSON. A malformed number makes stoll throw, which the same catch
      // turns into an error along with missing fields.
      gv.power = std::stoll(jv.at("power").get<std::string>());
      gv.name = jv.value("name", "");
      validators_.push_back(std::move(gv));
    }
  } catch (const std::exception& e) {
    return errors::Error::New(std::string("genesis.json of node0: ") + e.what());
  }
  for (auto& gv : validators_) {
    auto bytes = encoding::HexDecode(gv.address);
    if (bytes.err) return errors::WrapPrefix("validator address " + gv.address, bytes.err);
    // The operator address is the validator's own address bytes in bech32 form. This has to
    // precede building the app state, which reads operator_address.
    auto op = bech32::ConvertAndEncode("zyxvaloper", bytes.value);
    if (op.err) return op.err;
    gv.operator_address = op.value;
  }
  genesis["chain_id"] = options_.chain_id;
  // For another app without a callback, the app_state from the generated genesis is left as it is.
  if (options_.app == "zyxapp" || options_.app_state) {
    const std::string state = options_.app_state ? options_.app_state(validators_, options_.accounts)
                                                 : AppState(validators_, options_.accounts);
    try {
      genesis["app_state"] = json::parse(state);
    } catch (const std::exception& e) {
      return errors::Error::New(std::string("app_state: ") + e.what());
    }
  }
  const std::string text = genesis.dump(2) + "\n";
  for (int i = 0; i < v; i++) {
    // Every home gets the same text, because nodes must agree on the genesis to form one chain.
    std::ofstream(Home(i) + "/config/genesis.json", std::ios::binary | std::ios::trunc) << text;
    if (auto err = RewriteConfig(i, Home(i))) return err;
  }
  return {};
}

errors::Error Testnet::StartApp(int i) {
  if (options_.app != "zyxapp") return {};
  const std::string name = "app" + std::to_string(i);
  Child& c = guard_.Spawn(
      name, {programs_.zyxapp, "--addr", Loopback(ports_.ABCI(i)), "--log", guard_.Dir() + "/" + name + ".log"}, Env());
  // Stored before waiting, so an application that never serves can still be reached by Tails and
  // StopAll.
  apps_[static_cast<size_t>(i)] = &c;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // A connection that is accepted, and closed at once, is the sign of readiness. On a timeout the
  // child is left running for the guard to stop.
  while (!Accepts(ports_.ABCI(i))) {
    if (!c.Running())
      return errors::Error::New(c.Name() + " ended before serving, exit " + std::to_string(c.ExitCode()));
    if (std::chrono::steady_clock::now() >= deadline) return errors::Error::New(c.Name() + " does not serve ABCI");
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

errors::Error Testnet::StartNode(int i, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {programs_.zyx, "node", "--home", Home(i)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Child& c = guard_.Spawn("node" + std::to_string(i), std::move(argv), Env());
  // A restart replaces the pointer but does not stop the earlier child, which the guard still
  // owns. Success means only that the process was spawned; use WaitHeight to learn that it works.
  nodes_[static_cast<size_t>(i)] = &c;
  if (!c.Started()) return errors::Error::New("could not spawn " + c.Name());
  return {};
}

errors::Error Testnet::StartAll() {
  for (int i = 0; i < Size(); i++) {
    // Applications must accept connections before any node starts, since the node configs point at
    // their addresses. After an error, whatever already started keeps running until it is stopped.
    if (auto err = StartApp(i)) return err;
  }
  for (int i = 0; i < Size(); i++) {
    if (auto err = StartNode(i)) return err;
  }
  return {};
}

// Null until the slot is started. An index outside the validators throws, including a negative
// one, which becomes a huge size_t.
Child* Testnet::Node(int i) const { return nodes_.at(static_cast<size_t>(i)); }
Child* Testnet::App(int i) const { return apps_.at(static_cast<size_t>(i)); }

errors::Result<std::string> Testnet::Get(int i, const std::string& path) const {
  auto r = sdk::client::lcd::testclient::Get(HTTP(i) + path);
  if (r.err) return r.err;
  if (r.value.status != 200) {
    return errors::Error::New("GET " + path + ": status " + std::to_string(r.value.status) + ": " + r.value.body);
  }
  return r.value.body;
}

errors::Result<int64_t> Testnet::Height(int i) const {
  auto body = Get(i, "/status");
  if (body.err) return body.err;
  try {
    const json j = json::parse(body.value);
    // Accepts both a reply wrapped in a JSON-RPC "result" and a bare one.
    const json& info = j.contains("result") ? j.at("result").at("sync_info") : j.at("sync_info");
    return std::stoll(info.at("latest_block_height").get<std::string>());
  } catch (const std::exception& e) {
    return errors::Error::New(std::string("/status: ") + e.what() + ": " + body.value);
  }
}

errors::Error Testnet::WaitHeight(int i, int64_t h, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  errors::Result<int64_t> last;
  for (;;) {
    last = Height(i);
    // A failed query counts as "not yet", because a node just started does not answer at first.
    // The last error is kept for the timeout message.
    if (last.ok() && last.value >= h) return {};
    Child* c = Node(i);
    // An ended node fails the wait at once instead of using up the limit.
    if (c != nullptr && !c->Running()) {
      return errors::Error::New("node" + std::to_string(i) + " ended, exit " + std::to_string(c->ExitCode()));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return errors::Error::New("node" + std::to_string(i) + " not at height " + std::to_string(h) +
                                " in time: " + (last.ok() ? "height " + std::to_string(last.value) : last.err.Text()));
    }
    std::this_thread::sleep_for(100ms);
  }
}

errors::Error Testnet::WaitHeights(int64_t h, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < Size(); i++) {
    Child* c = Node(i);
    // Skips slots never started and nodes whose end is already recorded. ExitCode does not look at
    // the process, so a node that died unnoticed is not skipped and WaitHeight reports its end.
    if (c == nullptr || c->ExitCode() >= 0) continue;
    // The limit is shared by all nodes. When it is spent, each remaining node still gets one
    // query, so those already at the height pass.
    const auto left = std::max(std::chrono::steady_clock::duration(0), deadline - std::chrono::steady_clock::now());
    if (auto err = WaitHeight(i, h, std::chrono::duration_cast<std::chrono::milliseconds>(left))) return err;
  }
  return {};
}

std::map<std::string, int> Testnet::StopAll() {
  // Nodes stop before applications, so a node does not lose its application while still shutting
  // down. Each group has its own ten-second grace period.
  auto codes = StopTogether(nodes_);
  codes.merge(StopTogether(apps_));
  return codes;
}

std::string Testnet::Tails(int i, size_t lines) const {
  std::string s;
  if (Child* a = App(i)) s += a->Tail(lines);
  if (Child* n = Node(i)) s += n->Tail(lines);
  return s;
}

std::string Testnet::AllTails(size_t lines) const {
  std::string s;
  for (int i = 0; i < Size(); i++) s += Tails(i, lines);
  return s;
}

}  // namespace zyx::chain::e2e
