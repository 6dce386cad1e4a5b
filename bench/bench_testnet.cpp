// Throughput of a 4-validator loopback testnet of `zyx` nodes over the test
// chain application: 400 funded accounts each send 40 sequential bank
// transfers (16,000 transactions) with broadcast_tx_async over 8 kept-alive
// connections (one per sending node when there are more), paced at 1,500
// tx/s. The report gives the committed tx/s, block times, submit-to-commit
// latency and each process's CPU and memory; the goal is at least 1,000
// committed tx/s (exit code 1 below it).
//
// A report program, not a Google Benchmark (its own main; any argument is
// ignored). The connections go to the nodes in turn, so each node takes the
// transactions of an equal share of the accounts. Without the built test
// application the nodes run the built-in kvstore and the transactions are
// key=value texts (an engine-only figure, said in the report). The
// environment changes the run:
//   ZYX_BENCH_TESTNET_TXS    total transactions (spread over the 400
//                            accounts); when set the goal is not checked
//   ZYX_BENCH_TESTNET_RATE   offered tx/s (0: unpaced)
//   ZYX_BENCH_TESTNET_NODES  how many of the nodes take transactions (1..all)
//   ZYX_BENCH_TESTNET_VALIDATORS  how many validators (4 by default; each
//                            with its application process)
//   ZYX_BENCH_TESTNET_EVENT_INTERVAL_MS  the nodes' create_empty_events_interval
//   ZYX_BENCH_TESTNET_FLUSH_MS  the nodes' flush_throttle_timeout (each
//                            message to a peer waits this long after an idle
//                            spell before it is written)
//   ZYX_BENCH_TESTNET_KEEP=1 keeps the nodes' homes and logs
//   ZYX_BENCH_TESTNET_SPLIT=1 turns the nodes' transaction-path trace on
//                            (the "latency" module at debug), keeps the
//                            run's directory with the transactions' submit
//                            and commit times (transactions.tsv) and prints
//                            where each committed transfer's time went, per
//                            stage, with bench/latency_split.py
//   ZYX, ZYXAPP              other programs than this build's
// The logs stay in the run's directory when the run fails.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "chain/app/app.h"
#include "chain/e2e/loadgen/runner.h"
#include "chain/e2e/loadgen/txgen.h"
#include "chain/e2e/testnet.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "libs/time/time.h"

namespace {

namespace fs = std::filesystem;
namespace e2e = zyx::chain::e2e;
namespace lg = zyx::chain::e2e::loadgen;
using namespace std::chrono_literals;

constexpr int kAccounts = 400;
constexpr int kPerAccount = 40;
constexpr double kGoal = 1000;
constexpr const char* kDenom = "zyx";
constexpr const char* kFunds = "1000000000zyx";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::vector<std::vector<uint8_t>>> KVStoreTxs(int accounts, int per_account) {
  std::vector<std::vector<std::vector<uint8_t>>> txs(static_cast<size_t>(accounts));
  for (int a = 0; a < accounts; ++a) {
    for (int k = 0; k < per_account; ++k) {
      const std::string kv = "acc" + std::to_string(a) + "-" + std::to_string(k) + "=" + std::to_string(k);
      txs[static_cast<size_t>(a)].emplace_back(kv.begin(), kv.end());
    }
  }
  return txs;
}

// The programs of this build, or those named by $ZYX and $ZYXAPP; no test
// application is an empty path.
e2e::Programs FindPrograms() {
  e2e::Programs p;
  p.zyx = Env("ZYX").empty() ? ZYX_BINARY : Env("ZYX");
  p.zyxapp = Env("ZYXAPP").empty() ? ZYXAPP_BINARY : Env("ZYXAPP");
  if (!p.zyxapp.empty() && !fs::exists(p.zyxapp)) p.zyxapp.clear();
  return p;
}

int Fail(const std::string& what, e2e::Testnet* net = nullptr) {
  std::cerr << "bench_testnet: " << what << "\n";
  if (net != nullptr) std::cerr << net->AllTails(20) << "bench_testnet: logs under " << net->guard().Dir() << "\n";
  return 1;
}

}  // namespace

int main() {
  const std::string count = Env("ZYX_BENCH_TESTNET_TXS");
  const int total = count.empty() ? kAccounts * kPerAccount : std::max(std::atoi(count.c_str()), 1);
  const int per_account = (total + kAccounts - 1) / kAccounts;
  lg::RunOptions opts;
  const bool split = Env("ZYX_BENCH_TESTNET_SPLIT") == "1";
  if (const std::string rate = Env("ZYX_BENCH_TESTNET_RATE"); !rate.empty()) opts.rate = std::atof(rate.c_str());

  zyx::chain::testutil::nodeapp::Startup();  // the chain's codecs and address prefixes
  const auto cdc = zyx::chain::app::MakeCodec();
  cdc->Seal();
  const e2e::Programs programs = FindPrograms();
  if (!fs::exists(programs.zyx)) return Fail("no program " + programs.zyx);
  const bool kvstore = programs.zyxapp.empty();
  auto accounts = lg::MakeAccounts(kAccounts, "bench-testnet");

  std::string dir = (fs::temp_directory_path() / "zyx-bench-testnet-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return Fail("mkdtemp failed");
  int code = 0;
  {
    e2e::Guard guard(dir);
    e2e::Options options;
    options.app = kvstore ? "kvstore" : "zyxapp";
    if (const std::string v = Env("ZYX_BENCH_TESTNET_VALIDATORS"); !v.empty())
      options.validators = std::clamp(std::atoi(v.c_str()), 1, 64);
    for (const auto& a : accounts) options.accounts.push_back({a.address.String(), kFunds});
    const std::string interval = Env("ZYX_BENCH_TESTNET_EVENT_INTERVAL_MS");
    const std::string flush = Env("ZYX_BENCH_TESTNET_FLUSH_MS");
    options.tune = [interval, flush, split](int, zyx::vestragraph::config::Config& cfg) {
      if (!flush.empty()) cfg.P2P->FlushThrottleTimeout = std::atoll(flush.c_str()) * zyx::time::kMillisecond;
      if (split) {
        const bool modules = cfg.LogLevel.find(':') != std::string::npos;
        cfg.LogLevel = std::string(zyx::vestragraph::types::kLatencyModule) + ":debug," +
                       (modules ? cfg.LogLevel : "*:" + cfg.LogLevel);
      }
      // No fixed profiling port: a run beside the end-to-end test must not clash (perf samples instead).
      cfg.ProfListenAddress = "";
      // The application's check state starts again from the committed state at each commit; the
      // mempool's recheck replays what is still pending, so an account's next sequence is accepted.
      cfg.Mempool->Recheck = true;
      if (!interval.empty()) {
        cfg.Consensus->CreateEmptyEventsInterval = std::atoll(interval.c_str()) * zyx::time::kMillisecond;
      }
    };
    e2e::Testnet net(programs, guard, dir + "/net", options, e2e::FindFreePorts(options.validators));
    if (auto err = net.Generate()) return Fail(err.Text());
    if (auto err = net.StartAll()) return Fail(err.Text(), &net);
    if (auto err = net.WaitHeights(3, 60s)) return Fail(err.Text(), &net);

    int senders = net.Size();
    if (const std::string n = Env("ZYX_BENCH_TESTNET_NODES"); !n.empty())
      senders = std::clamp(std::atoi(n.c_str()), 1, net.Size());
    for (int i = 0; i < senders; ++i) opts.nodes.push_back(net.RPC(i));
    // Connection c goes to node c mod |nodes|: with more senders than connections, some nodes would take none.
    opts.connections = std::max(opts.connections, senders);
    for (int i = 0; i < net.Size(); ++i) {
      opts.processes.push_back({"node" + std::to_string(i), net.Node(i)->Pid()});
      if (net.App(i) != nullptr) opts.processes.push_back({"app" + std::to_string(i), net.App(i)->Pid()});
    }

    std::vector<std::vector<std::vector<uint8_t>>> txs;
    if (kvstore) {
      txs = KVStoreTxs(kAccounts, per_account);
    } else {
      if (auto err = lg::FetchAccounts(net.RPC(0), accounts)) return Fail(err.Text(), &net);
      lg::TransferSpec spec;
      spec.chain_id = options.chain_id;
      spec.amount = zyx::sdk::types::NewCoins({zyx::sdk::types::NewInt64Coin(kDenom, 1)});
      auto signed_txs = lg::SignedTransfers(*cdc, spec, accounts, per_account);
      if (signed_txs.err) return Fail(signed_txs.err.Text(), &net);
      txs = std::move(signed_txs.value);
    }

    auto report = lg::Run(opts, txs);
    if (report.err) return Fail(report.err.Text(), &net);
    std::cout << "bench_testnet: " << net.Size() << " validators running " << options.app
              << (kvstore ? " (no test application built: engine only)" : "") << "; " << opts.connections
              << " connections to " << opts.nodes.size() << " node(s), offered " << opts.rate
              << " tx/s. A shared machine: rates are noisy, CPU per process is the steadier figure.\n";
    report.value.Print(std::cout);
    if (split) {
      std::ofstream out(dir + "/transactions.tsv", std::ios::trunc);
      size_t i = 0;
      for (const auto& account : txs) {
        for (const auto& tx : account) {
          out << zyx::vestragraph::types::TraceTxID(tx) << '\t' << report.value.submitted_at[i] << '\t'
              << report.value.committed_at[i] << '\n';
          ++i;
        }
      }
    }
    for (const auto& [name, exit_code] : net.StopAll()) {
      if (exit_code != 0) {
        std::cout << "bench_testnet: " << name << " exited with " << exit_code << "\n";
        code = 1;
      }
    }
    if (count.empty()) {
      const double tps = report.value.tps.value_or(0);
      if (tps < kGoal || report.value.committed < report.value.transactions) {
        std::cout << "bench_testnet: below the goal of " << kGoal
                  << " committed tx/s with every transaction committed\n";
        code = 1;
      }
    }
    if (code != 0) std::cout << "bench_testnet: logs in " << dir << "\n";
  }
  if (split) {
    const std::string cmd = std::string("python3 ") + ZYX_LATENCY_SPLIT + " " + dir;
    std::cout << "bench_testnet: " << cmd << "\n" << std::flush;
    if (std::system(cmd.c_str()) != 0) code = 1;
  }
  if (code == 0 && !split && Env("ZYX_BENCH_TESTNET_KEEP") != "1") {
    std::error_code ec;
    fs::remove_all(dir, ec);  // best effort: a temporary directory
  }
  return code;
}
