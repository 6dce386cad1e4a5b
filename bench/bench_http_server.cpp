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
// ZYX_BENCH_SERVE_RPC_ECHO=<port>, nginx as bench/support/nginx.h starts it.
// Without nginx that benchmark is skipped.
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
#include "bench/support/nginx.h"
#include "bench/support/raw_echo.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"

namespace {

using namespace zyx::bench;

constexpr int kConns = 8;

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

// Our echo server alone in a child process: this program run again with
// ZYX_BENCH_SERVE_RPC_ECHO=<port> (see main).
std::unique_ptr<ChildServer> StartOurs() {
  return ChildServer::Start(
      [](uint16_t port, const std::string&) {
        return ChildServer::Command{{"/proc/self/exe"}, {"ZYX_BENCH_SERVE_RPC_ECHO=" + std::to_string(port)}};
      },
      0);
}

const std::string& EchoRequest() {
  static const std::string req = PostRequest(R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})");
  return req;
}

void BM_JSONRPCServerVsNginx(benchmark::State& state) {
  // Both servers run in processes of their own, so that neither shares an
  // address space with the client; stopped at exit.
  static std::unique_ptr<ChildServer> nginx = StartNginx(kEchoAnswer);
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

// The echo request's reading: the full reading (0) and the one pass of the
// common shape that the server tries first (1), on the same text.
void BM_JSONRPCRequestRead(benchmark::State& state) {
  namespace types = zyx::vestragraph::rpc::lib::types;
  const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})";
  const bool one_pass = state.range(0) == 1;
  types::RPCRequest req;
  for (auto _ : state) {
    const bool ok = one_pass ? types::ReadCommonRequest(body, req) : !types::UnmarshalRequestInFull(body, req);
    if (!ok) {
      state.SkipWithError("the request was not read");
      break;
    }
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_JSONRPCRequestRead)->Arg(0)->Arg(1);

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
