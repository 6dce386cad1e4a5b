// A local testnet of real processes on 127.0.0.1, for the end-to-end run and
// the throughput benchmark: the built `zyx` writes the node homes, the
// launcher rewrites their config.toml and genesis.json, starts one
// application and one node per validator and watches their /status heights.
//
//   e2e::Guard guard(dir);                        // stops every child it spawned
//   e2e::Options opt;                             // 4 validators, chain id "8", zyxapp
//   opt.accounts.push_back({"zyx1...", "1000000000zyx"});
//   e2e::Testnet net(programs, guard, dir + "/net", opt, e2e::FindFreePorts(5));
//   if (auto err = net.Generate()) ...;           // zyx testnet + rewrites
//   if (auto err = net.StartAll()) ...;           // apps, then nodes
//   if (auto err = net.WaitHeights(3, 60s)) ...;
//   net.Node(2)->Kill(); ...; net.StartNode(2);
//   auto codes = net.StopAll();                   // nodes, then apps; exit codes
//
// Every child runs in its own process group with its standard output and
// error in files under the guard's directory ("<name>.out", "<name>.err");
// `Tail` shows the end of both for failure messages. A child is stopped by
// its stop signal (SIGTERM for nodes and applications, SIGINT for
// rest-server), and by SIGKILL of its process group when it has not ended
// 10 s later; once it has ended, whatever is left in its group is killed
// too, so nothing it started outlives it.
//
// Ports, from a base found free: node i takes p2p base + 10 i, RPC + 1,
// gRPC + 2, ABCI + 3; rest-server takes the two after the last node's block
// (REST and JSON-RPC, then websocket), so no plan names a port twice. Every `zyx node` serves its profiling pages on
// 127.0.0.1:6060: node 0, started first, has the port.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::config {
struct Config;
}  // namespace zyx::vestragraph::config

namespace zyx::chain::e2e {

// The built programs the launcher and the tests spawn (absolute paths).
struct Programs {
  std::string zyx;
  std::string zyxapp;
  std::string zyxcli;
  std::string node;  // Node.js, for ethers scripts
};

// A program running as a child process in its own process group.
class Child {
 public:
  // `argv[0]` is the program's path; `env` the whole environment. Standard
  // input reads `in` (from a file beside the logs), or /dev/null when empty.
  Child(std::string name, std::vector<std::string> argv, std::vector<std::string> env, const std::string& dir,
        int stop_signal = SIGTERM, const std::string& in = "");
  ~Child();  // Stop() when still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const std::string& Name() const { return name_; }
  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  // Whether it still runs (an ended child is reaped here).
  bool Running();
  // The exit code (128 + n after signal n) once it has ended within
  // `limit`; -1 while it still runs (or never started).
  int Wait(std::chrono::milliseconds limit);
  // The stop signal, up to `grace` for it to end, then Kill(); the
  // exit code. An ended child gives its code again.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // SIGKILL to its process group, reaped; the exit code (137).
  int Kill();
  void Signal(int sig) const;
  int StopSignal() const { return stop_signal_; }
  // The exit code, -1 while it runs.
  int ExitCode() const { return exit_code_; }

  std::string OutPath() const { return out_path_; }
  std::string ErrPath() const { return err_path_; }
  std::string Out() const;
  std::string Err() const;
  // The last `lines` lines of standard output and error, headed by the name.
  std::string Tail(size_t lines = 30) const;
  // Waits until standard output or error holds `text` (false after `limit`
  // or once the child has ended without it).
  bool WaitForText(const std::string& text, std::chrono::milliseconds limit);

 private:
  std::string name_;
  std::string out_path_, err_path_;
  int stop_signal_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

// Sends each running child its stop signal at once, waits up to 10 s for
// them all and SIGKILLs the groups of those still running; exit codes by name.
std::map<std::string, int> StopTogether(const std::vector<Child*>& children);

// What a program run to its end gave.
struct Outcome {
  int code = -1;  // -1: it did not end in time (it was killed)
  std::string out, err;
};

// Owns every child it spawns, in one directory for their logs; stops those
// still running when it goes (every exit path of a test): all get their stop
// signal at once, SIGKILL to the group of those still running 10 s later.
class Guard {
 public:
  explicit Guard(std::string dir);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  const std::string& Dir() const { return dir_; }
  // A new child; a name used before gets a suffix ("node2", "node2-2").
  Child& Spawn(const std::string& name, std::vector<std::string> argv, std::vector<std::string> env,
               int stop_signal = SIGTERM, const std::string& in = "");
  // Spawns and waits for the end (at most `limit`, then killed).
  Outcome Run(const std::string& name, std::vector<std::string> argv, std::vector<std::string> env,
              const std::string& in = "", std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Stops every running child as the destructor does; their exit codes by
  // name (children that had ended already are not listed).
  std::map<std::string, int> StopAll();
  // The tails of the named children's logs (all children when empty).
  std::string Tails(const std::vector<std::string>& names = {}, size_t lines = 30) const;
  std::vector<Child*> Children() const;

 private:
  std::string dir_;
  std::vector<std::unique_ptr<Child>> children_;
  std::map<std::string, int> uses_;
};

// The loopback ports of a testnet, from its base, for node slots 0 ..
// nodes - 1 (a slot beyond them would take the rest-server's ports).
struct Ports {
  int base = 0;
  int nodes = 0;
  int P2P(int i) const { return base + 10 * i; }
  int RPC(int i) const { return base + 10 * i + 1; }
  int GRPC(int i) const { return base + 10 * i + 2; }
  int ABCI(int i) const { return base + 10 * i + 3; }
  int Rest() const { return base + 10 * nodes; }
  int RestWebsocket() const { return base + 10 * nodes + 1; }
  // Every port of the plan: each slot's four in order, then the rest-server's two.
  std::vector<int> All() const;
  // The first port the plan names twice, or 0 when none is.
  int Duplicate() const;
};

// A base whose ports for `nodes` nodes and the rest-server are all free on
// 127.0.0.1 now, outside the kernel's ephemeral ports (which any outgoing
// connection may take before a node listens).
Ports FindFreePorts(int nodes);

// A validator of the generated genesis document.
struct GenesisValidator {
  std::string address;        // upper-case hex, 20 bytes
  std::string pub_key_type;   // amino name ("tendermint/PubKeyEd25519")
  std::string pub_key_value;  // base64
  int64_t power = 0;
  std::string name;  // the node's directory name
  // The validator's operator, bech32 "zyxvaloper...": its consensus
  // address bytes under the operator prefix.
  std::string operator_address;
};

// An account the genesis funds.
struct FundedAccount {
  std::string address;  // bech32 "zyx1..."
  std::string coins;    // coins text, "1000zyx,5stake"
};

struct Options {
  int validators = 4;
  std::string chain_id = "8";
  // "zyxapp": one zyxapp process per node, served on the node's ABCI port;
  // any other value is a built-in application the node runs in process
  // ("kvstore").
  std::string app = "zyxapp";
  std::vector<FundedAccount> accounts;
  std::string fastsync_version = "v0";
  // The genesis app_state (JSON text); by default zyxapp's: the funded
  // accounts and the validators' operators (AppState). Not written for a
  // built-in application.
  std::function<std::string(const std::vector<GenesisValidator>&, const std::vector<FundedAccount>&)> app_state;
  // Last changes to node i's configuration before it is written.
  std::function<void(int, vestragraph::config::Config&)> tune;
  // Extra environment entries for every child ("KEY=value").
  std::vector<std::string> env;
};

// zyxapp's genesis app_state for these validators and accounts: the
// accounts with their coins, and per validator its operator with 100
// tokens per unit of power, its name as moniker.
std::string AppState(const std::vector<GenesisValidator>& validators, const std::vector<FundedAccount>& accounts);

class Testnet {
 public:
  // The node homes go to `dir` ("node0", ...); children are spawned by `guard`.
  Testnet(Programs programs, Guard& guard, std::string dir, Options options, Ports ports);

  int Size() const { return options_.validators; }
  const Ports& ports() const { return ports_; }
  const Programs& programs() const { return programs_; }
  const Options& options() const { return options_; }
  Guard& guard() { return guard_; }
  std::string Home(int i) const;
  std::string RPC(int i) const;   // "tcp://127.0.0.1:<port>"
  std::string GRPC(int i) const;  // "tcp://127.0.0.1:<port>"
  std::string HTTP(int i) const;  // "http://127.0.0.1:<rpc port>"
  // Valid after Generate.
  const std::vector<GenesisValidator>& Validators() const { return validators_; }
  // The environment every child gets (HOME is the guard's directory).
  std::vector<std::string> Env() const;

  // `zyx testnet --v N -o dir --populate-persistent-peers
  // --populate-p2p-ip-port --p2p-port base --starting-rpc-ip-port base+1`,
  // then every config.toml (laddrs on 127.0.0.1, grpc_laddr, proxy_app,
  // index_all_keys, fastsync version, no prof_laddr) and every genesis.json
  // (chain_id, app_state) rewritten alike.
  errors::Error Generate();
  // Rewrites node i's config.toml as Generate does, for a home given by
  // `home` and the ports of `slot` (a fifth node sharing a home's keys).
  errors::Error RewriteConfig(int slot, const std::string& home) const;

  // zyxapp for node i (nothing for a built-in application); waits until
  // its ABCI port accepts connections.
  errors::Error StartApp(int i);
  // `zyx node --home <home i>`, with `extra` arguments.
  errors::Error StartNode(int i, const std::vector<std::string>& extra = {});
  // Every application, then every node.
  errors::Error StartAll();
  // The current child of node i / its application (nullptr before a start).
  Child* Node(int i) const;
  Child* App(int i) const;

  // GET http://127.0.0.1:<rpc i><path>: the body of a 200 answer.
  errors::Result<std::string> Get(int i, const std::string& path) const;
  // The latest block height of node i's /status.
  errors::Result<int64_t> Height(int i) const;
  // Until node i's height is at least `h`; the error names the node and its
  // last height.
  errors::Error WaitHeight(int i, int64_t h, std::chrono::milliseconds limit) const;
  // Until every node whose child runs is at height `h` or above.
  errors::Error WaitHeights(int64_t h, std::chrono::milliseconds limit) const;

  // Stops every node, then every application; exit codes by child name.
  std::map<std::string, int> StopAll();
  // The tails of node i's and its application's logs.
  std::string Tails(int i, size_t lines = 30) const;
  std::string AllTails(size_t lines = 30) const;

 private:
  Programs programs_;
  Guard& guard_;
  std::string dir_;
  Options options_;
  Ports ports_;
  std::vector<GenesisValidator> validators_;
  std::vector<Child*> nodes_, apps_;
};

}  // namespace zyx::chain::e2e
