// The node's routes on loopback: broadcast_tx_sync over HTTP from 8 client
// threads against the in-process key-value application (target: at least
// 5,000 requests/s), and 100 websocket subscribers each receiving 100 events
// a second (target: no event dropped).
//
// BM_StatusVsNginx and BM_ABCIQueryVsNginx: "/status" and "/abci_query"
// over 8 kept-alive connections against nginx answering the same bytes
// (bench/support/nginx.h), with the server's CPU per request. The query
// goes to the key-value application over the ABCI socket client, the
// application served by the ABCI test server in this process; "app_us/req"
// is the application's own Query on the same key, timed alone in the same
// run; "app_side_us/req" is the CPU of the test server's connection thread
// a query (its socket reads and writes, decoding, the application), and
// "node_own_us/req" the node's CPU a request without it. The node logs its
// info line for each query as a node does, through the log writer, here
// into /dev/null. BM_ABCIQueryEVMBalanceVsNginx is the same for the test
// chain application's EVM balance of an account, asked as the gateway asks
// it ("custom/evm/balance/0x...", no data, the latest height), so its
// app_side and app_us are the chain application's share of such a query.
// BM_ABCIQueryEVMBalanceCounted asks that balance a fixed number of times
// (ZYX_BENCH_QUERIES) on one connection, without nginx, for instruction
// counts under callgrind.
// BM_ABCIQuerySocketClient is the socket client's QuerySync alone, from 8
// threads. The node's benchmarks against nginx also split the node's CPU
// by thread role ("zyx-http-loop_us/req", "zyx-abci-recv_us/req", ...: the
// CPU of the process's threads of that name over the whole comparison, per
// request the node served, with its kernel share and its context switches
// a request, "zyx-abci-recv_switches/req" ...), so a run shows where the
// node's own part goes and how often each role sleeps and is woken. The
// nodes and the applications they query are started on the CPUs of
// ZYX_BENCH_SERVER_CPUS, where nginx's workers run. With ZYX_BENCH_ABCI_UNIX
// set, the node reaches the application over a unix socket rather than
// loopback TCP (the default, as a node's "tcp://" proxy_app): what the
// socket costs the node apart from the rest.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "bench/ratio.h"
#include "bench/support/http_load.h"
#include "bench/support/nginx.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "core/abci/client/socket_client.h"
#include "core/abci/testserver/server.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"
#include "libs/json/json.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"
#include "libs/sync/select.h"

namespace {

using namespace zyx;
namespace cv = ::zyx::vestragraph::types;
namespace rpc = ::zyx::vestragraph::rpc;
using rpc::core::testnode::T;
using rpc::core::testnode::TestNode;

// What `make` gives, made with the calling thread pinned as servers are
// (ZYX_BENCH_SERVER_CPUS): the threads it starts (a node's server loops, an
// application's) serve on the servers' CPUs, as nginx's workers do, and the
// node sizes its loops to them. The calling thread's CPUs are given back.
template <class Make>
auto OnServerCpus(Make make) {
  cpu_set_t before;
  const bool saved = ::sched_getaffinity(0, sizeof before, &before) == 0;
  ::zyx::bench::PinServer();
  auto out = make();
  if (saved) ::sched_setaffinity(0, sizeof before, &before);
  return out;
}

TestNode* SharedNode() {
  static TestNode* node = OnServerCpus([] {
    auto* n = new TestNode();  // lives for the process: its servers outlast every benchmark
    n->StartServers();
    return n;
  });
  return node;
}

// What each of this process's threads whose names start with "zyx-" (the
// node's and the ABCI client's roles) has used so far, by thread id: its
// name, CPU time, the part of it in the kernel, and context switches
// (voluntary, a thread that slept: a hand-off or a wait, and forced). A
// thread that has ended is not in it.
struct RoleUse {
  std::string name;
  int64_t cpu_ns = 0;
  int64_t sys_ticks = 0, all_ticks = 0;  // clock ticks, from stat
  int64_t switches = 0;
};
std::map<std::string, RoleUse> RoleUses() {
  std::map<std::string, RoleUse> out;  // by thread id
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    if (name.rfind("zyx-", 0) != 0) continue;
    RoleUse& use = out[e->d_name];
    use.name = name;
    int64_t run_ns = 0;  // the first field: time on the CPU, in nanoseconds
    if (std::ifstream(task + "/schedstat") >> run_ns) use.cpu_ns += run_ns;
    // stat: "pid (comm) state ..." then utime and stime, the 14th and 15th
    // fields; the name may hold spaces, so counted from its ')'.
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    if (const size_t close = stat.rfind(')'); close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 2));
      std::string skip;
      for (int i = 3; i < 14; ++i) fields >> skip;
      int64_t utime = 0, stime = 0;
      if (fields >> utime >> stime) {
        use.sys_ticks += stime;
        use.all_ticks += utime + stime;
      }
    }
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        use.switches += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  ::closedir(dir);
  return out;
}

// Runs the comparison `run` and splits the node's CPU by role, per request
// it served ("node_req/s" over the time of its rounds, "ours_us"): its CPU
// ("<role>_us/req"), the kernel's share of it ("<role>_sys_share", from
// clock ticks: rough for a role of little CPU) and its context switches
// ("<role>_switches/req"), and all the roles' switches
// ("roles_switches/req"). The roles' figures cover both sides' rounds,
// when the node itself idles.
template <class Run>
void WithRoleSplit(benchmark::State& state, Run run) {
  const auto before = RoleUses();
  run();
  const auto after = RoleUses();
  // "ours_us" is the time of one iteration's round: the CPU read here is
  // that of every iteration.
  const double requests =
      state.counters.count("node_req/s") != 0 && state.counters.count("ours_us") != 0
          ? state.counters["node_req/s"] * state.counters["ours_us"] / 1e6 * static_cast<double>(state.iterations())
          : 0;
  if (requests <= 0) return;
  // Each thread's use over the run, summed by role. A thread is compared
  // with itself, by its id: one that ended during the run is left out (its
  // CPU is no longer readable), rather than taken off its role's figure,
  // which made a role negative when an earlier node's threads ended.
  std::map<std::string, RoleUse> used;
  for (const auto& [tid, use] : after) {
    const auto was = before.find(tid);
    const RoleUse zero;
    const RoleUse& from = was == before.end() || was->second.name != use.name ? zero : was->second;
    RoleUse& sum = used[use.name];
    sum.cpu_ns += use.cpu_ns - from.cpu_ns;
    sum.switches += use.switches - from.switches;
    sum.sys_ticks += use.sys_ticks - from.sys_ticks;
    sum.all_ticks += use.all_ticks - from.all_ticks;
  }
  int64_t all_switches = 0;
  for (const auto& [name, use] : used) {
    state.counters[name + "_us/req"] = static_cast<double>(use.cpu_ns) / 1e3 / requests;
    state.counters[name + "_switches/req"] = static_cast<double>(use.switches) / requests;
    all_switches += use.switches;
    if (use.all_ticks > 0) {
      state.counters[name + "_sys_share"] = static_cast<double>(use.sys_ticks) / static_cast<double>(use.all_ticks);
    }
  }
  // The node's own, without the application's serving thread that "node_switches/req" holds.
  state.counters["roles_switches/req"] = static_cast<double>(all_switches) / requests;
}

void BM_BroadcastTxSyncHTTP(benchmark::State& state) {
  TestNode* node = SharedNode();
  auto client = errors::Must(rpc::client::NewHTTP(node->Addr(), "/websocket"));
  static std::atomic<uint64_t> next{0};
  for (auto _ : state) {
    auto res = client->BroadcastTxSync(T("bench-" + std::to_string(next.fetch_add(1))));
    if (res.err) {
      state.SkipWithError(res.err.Text().c_str());
      break;
    }
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) node->mempool->Flush();
}
BENCHMARK(BM_BroadcastTxSyncHTTP)->Threads(8)->UseRealTime()->MinTime(2.0);

namespace zb = ::zyx::bench;

void BM_StatusVsNginx(benchmark::State& state) {
  TestNode* node = SharedNode();
  WithRoleSplit(state, [&] {
    zb::OursVsNginx(state, zb::PortOf(node->listener->Addr()),
                    zb::PostRequest(R"({"jsonrpc":"2.0","id":1,"method":"status","params":{}})"), "node");
  });
}
BENCHMARK(BM_StatusVsNginx)->UseRealTime()->Unit(benchmark::kMillisecond);

// A node whose queries reach an application over the ABCI socket client:
// the key-value application (the benchmarks ask for the key "name", hex
// 6E616D65) or the test chain application (an EVM balance).
struct SocketQueryNode {
  TestNode node;
  std::shared_ptr<abci::types::Application> served;
  abci::testserver::Server app;
  abci::client::ClientPtr client;

  // Serves `a`, or the node's own key-value application when it is null.
  explicit SocketQueryNode(std::shared_ptr<abci::types::Application> a)
      : served(a ? std::move(a) : node.app), app(served) {
    if (std::getenv("ZYX_BENCH_ABCI_UNIX") != nullptr) {
      std::string dir = (std::filesystem::temp_directory_path() / "zyx-bench-abci-XXXXXX").string();
      if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      // The nodes live for the process: their directories go at the exit.
      static std::vector<std::string> made;
      if (made.empty()) {
        std::atexit([] {
          std::error_code ec;
          for (const auto& d : made) std::filesystem::remove_all(d, ec);
        });
      }
      made.push_back(dir);
      errors::Must(app.StartUnix(dir + "/app.sock"));
    } else {
      errors::Must(app.Start());
    }
    client = abci::client::NewSocketClient(app.Addr(), true);
    errors::Must(client->Start());
    node.env->ProxyAppQuery = vestragraph::proxy::NewAppConnQuery(client);
    // The node's own logger: every query's info line formatted and written.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // open for the process, as the node
    node.env->Logger = log::NewCVLogger(log::NewSyncWriter(log::NewFdWriter(null_fd))).With({"module", "rpc"});
    node.StartServers();
  }
};

SocketQueryNode& QueryNode() {
  static auto* n = OnServerCpus([] { return new SocketQueryNode(nullptr); });  // lives for the process, as SharedNode
  return *n;
}

abci::types::RequestQuery NameQuery() {
  abci::types::RequestQuery q;
  q.Data = {'n', 'a', 'm', 'e'};
  return q;
}

// Runs the query over HTTP against nginx, with the application's share:
// "app_side_us/req" from the test server's threads, "app_us/req" the
// application's Query alone.
void QueryVsNginx(benchmark::State& state, SocketQueryNode& n, const std::string& params,
                  const abci::types::RequestQuery& q) {
  const int64_t served0 = static_cast<int64_t>(n.app.Served()), app0 = n.app.ServingCpuNs();
  WithRoleSplit(state, [&] {
    zb::OursVsNginx(
        state, zb::PortOf(n.node.listener->Addr()),
        zb::PostRequest(R"({"jsonrpc":"2.0","id":1,"method":"abci_query","params":)" + params + "}"), "node");
  });
  // Each query is a Query and its Flush at the test server.
  const int64_t queries = (static_cast<int64_t>(n.app.Served()) - served0) / 2;
  if (queries > 0 && state.counters.count("node_cpu_us/req") != 0) {
    const double app_side = static_cast<double>(n.app.ServingCpuNs() - app0) / 1e3 / static_cast<double>(queries);
    state.counters["app_side_us/req"] = app_side;
    state.counters["node_own_us/req"] = state.counters["node_cpu_us/req"] - app_side;
  }
  constexpr int kAppCalls = 20000;
  const int64_t t0 = zb::ThreadCpuNs();
  for (int i = 0; i < kAppCalls; ++i) benchmark::DoNotOptimize(n.served->Query(q));
  state.counters["app_us/req"] = static_cast<double>(zb::ThreadCpuNs() - t0) / 1e3 / kAppCalls;
}

void BM_ABCIQueryVsNginx(benchmark::State& state) {
  QueryVsNginx(state, QueryNode(), R"({"data":"6E616D65"})", NameQuery());
}
BENCHMARK(BM_ABCIQueryVsNginx)->UseRealTime()->Unit(benchmark::kMillisecond);

// The test chain application at height 1, one account holding 1000000zyx:
// the EVM balance as the gateway asks for it (no data, the latest height).
constexpr const char* kEVMAccount = "0x1234567890123456789012345678901234567890";

SocketQueryNode& EVMQueryNode() {
  static auto* n = OnServerCpus([] {
    namespace nodeapp = ::zyx::chain::testutil::nodeapp;
    nodeapp::Startup();
    auto app = std::make_shared<nodeapp::App>();
    abci::types::RequestInitChain init;
    init.ChainId = "8";
    const std::string state =
        std::string(R"({"accounts":[{"address":")") + kEVMAccount + R"(","coins":"1000000zyx"}]})";
    init.AppStateBytes = std::vector<uint8_t>(state.begin(), state.end());
    app->InitChain(init);
    abci::types::RequestBeginBlock begin;
    begin.Header.ChainID = "8";
    begin.Header.Height = 1;
    begin.Hash = std::vector<uint8_t>(32, 0xB1);
    app->BeginBlock(begin);
    abci::types::RequestEndBlock end;
    end.Height = 1;
    app->EndBlock(end);
    app->Commit();
    return new SocketQueryNode(app);  // lives for the process, as SharedNode
  });
  return *n;
}

abci::types::RequestQuery EVMBalanceQuery() {
  abci::types::RequestQuery q;
  q.Path = std::string("custom/evm/balance/") + kEVMAccount;
  return q;
}

void BM_ABCIQueryEVMBalanceVsNginx(benchmark::State& state) {
  auto& n = EVMQueryNode();
  const auto probe = n.served->Query(EVMBalanceQuery());
  if (probe.Code != 0) {
    state.SkipWithError(("the EVM balance query failed: " + probe.Log).c_str());
    return;
  }
  QueryVsNginx(
      state, n, std::string(R"({"path":"custom/evm/balance/)") + kEVMAccount + R"(","data":""})", EVMBalanceQuery());
}
BENCHMARK(BM_ABCIQueryEVMBalanceVsNginx)->UseRealTime()->Unit(benchmark::kMillisecond);

// A fixed number of the same EVM balance queries, one after another on one
// kept-alive connection, without nginx: a run for instruction counts
// (valgrind --tool=callgrind --separate-threads=yes), whose per-query
// figure is the difference of two runs of different counts divided by
// the difference of the counts, so start-up and the first query's room
// cancel out. ZYX_BENCH_QUERIES sets the count (2000 when unset).
void BM_ABCIQueryEVMBalanceCounted(benchmark::State& state) {
  auto& n = EVMQueryNode();
  const char* env = std::getenv("ZYX_BENCH_QUERIES");
  const int count = env != nullptr ? std::atoi(env) : 2000;
  const std::string req = zb::PostRequest(std::string(R"({"jsonrpc":"2.0","id":1,"method":"abci_query","params":)") +
                                          R"({"path":"custom/evm/balance/)" + kEVMAccount + R"(","data":""}})");
  zb::BareConn conn(zb::PortOf(n.node.listener->Addr()));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      if (!conn.RoundTrip(req)) {
        state.SkipWithError("a query failed");
        return;
      }
    }
  }
  state.counters["queries"] = count;
}
BENCHMARK(BM_ABCIQueryEVMBalanceCounted)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The query answer's result text alone, for the EVM balance answer above,
// as the HTTP writer asks for it: laid out by the codec (arg 0, what the
// node does) and, for scale, compact and then re-indented (arg 1, the two
// passes whose bytes the one pass must give).
void BM_ABCIQueryResultText(benchmark::State& state) {
  const amino::Codec& cdc = *SharedNode()->cdc;
  rpc::core::types::ResultABCIQuery res;
  res.Response = EVMQueryNode().served->Query(EVMBalanceQuery());
  const bool two_passes = state.range(0) == 1;
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (two_passes) {
      auto compact = amino::json::MarshalJSON(cdc, res);
      if (compact.err || json::AppendIndent(out, compact.value, "  ", "  ", true)) state.SkipWithError("no text");
    } else if (!amino::json::AppendJSONLaidOut(cdc, out, res, "  ", "  ", true)) {
      state.SkipWithError("no one-pass text");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ABCIQueryResultText)->Arg(0)->Arg(1);

void BM_ABCIQuerySocketClient(benchmark::State& state) {
  auto& n = QueryNode();
  for (auto _ : state) {
    auto r = n.client->QuerySync(NameQuery());
    if (r.err || !r.value) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(r.value.get());
  }
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ABCIQuerySocketClient)->Threads(1)->Threads(8)->UseRealTime();

// Each iteration publishes 100 Tx events over one second and waits until
// every subscriber holds all of them.
void BM_WebsocketFanOut100x100PerSecond(benchmark::State& state) {
  constexpr int kSubscribers = 100;
  constexpr int kEvents = 100;
  TestNode* node = SharedNode();
  std::vector<std::shared_ptr<rpc::lib::client::WSClient>> clients;
  for (int i = 0; i < kSubscribers; ++i) {
    auto c = errors::Must(rpc::lib::client::NewWSClient(node->Addr(), "/websocket"));
    c->SetCodec(node->cdc);
    errors::Must(c->OnStart());
    errors::Must(c->Call(sync::Context::Background(), "subscribe",
                         {{"query", rpc::lib::types::Param::Of(std::string("cv.event = 'Tx'"))}}));
    if (!c->ResponsesCh().Receive()) {  // the subscribe answer
      state.SkipWithError("no subscribe answer");
      return;
    }
    clients.push_back(std::move(c));
  }

  int64_t dropped = 0;
  for (auto _ : state) {
    std::atomic<int64_t> received{0};
    std::vector<std::thread> readers;
    for (auto& c : clients) {
      readers.emplace_back([&received, c] {
        for (int got = 0; got < kEvents; ++got) {
          sync::Select sel;
          std::optional<rpc::lib::types::RPCResponse> r;
          sel.Receive(c->ResponsesCh(), r);
          sel.Timeout(std::chrono::seconds(5));
          if (sel.Run() == sync::Select::kTimedOut || !r || r->Error) return;
          received.fetch_add(1);
        }
      });
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));  // pacing: 100 a second
      cv::EventDataTx ev;
      ev.TxResult.Height = i + 1;
      errors::Must(node->bus->PublishEventTx(ev));
    }
    for (auto& t : readers) t.join();
    dropped += int64_t{kSubscribers} * kEvents - received.load();
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  for (auto& c : clients) static_cast<void>(c->Stop());  // teardown: the clients are discarded
}
BENCHMARK(BM_WebsocketFanOut100x100PerSecond)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
