// `eth_chainId` through the assembled rest-server (the router with every
// route, CORS off) in front of a fake node. The answer needs no node call,
// so this measures the HTTP server, the router and the JSON-RPC dispatch.
//
// BM_EthChainIdThroughRestServer: requests per second of the libcurl test
// client with 1, 4 and 8 client threads, each on its own kept-alive
// connection.
// BM_EthChainIdVsRawEcho: 8 kept-alive connections of the bare socket
// client (bench/support/http_load.h), the assembled server against the raw
// thread-per-connection echo in alternating rounds; "rest_req/s" is the
// figure to hold against the target, "ratio" what the whole chain costs
// over a bare answer on a loaded machine.
// BM_GatewayVsNginx/0..2: `eth_chainId`, `net_version` and `eth_blockNumber`
// (which asks the fake node, in this process, for the chain's height) over 8
// kept-alive connections against nginx answering the same bytes
// (bench/support/nginx.h), with the CPU per request of each side.
// The gateway's log lines go to ZYX_BENCH_SERVER_LOG or /dev/null
// (bench/support/server_output.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "bench/ratio.h"
#include "bench/support/http_load.h"
#include "bench/support/nginx.h"
#include "bench/support/raw_echo.h"
#include "bench/support/server_output.h"
#include "chain/cmd/zyxcli/startup.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "chain/rpc/rest_server.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/client/lcd/rest_server.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "libs/cli/registry.h"

namespace {

using namespace zyx;

struct Setup {
  std::unique_ptr<vestragraph::rpc::client::testnode::FakeNode> node;
  std::unique_ptr<sdk::client::lcd::RestServer> server;
  std::thread serving;
  std::string base;

  Setup() {
    zyxcli::Startup();
    node = vestragraph::rpc::client::testnode::FakeNode::Start();
    node->Answer("status", chain::gateway::ethereum::rpc::testing_support::StatusAnswer("8", 20));
    node->Answer("blockchain", chain::gateway::ethereum::rpc::testing_support::ChainInfoAnswer(20));
    auto& cfg = cli::Config();
    cfg.Set("node", node->Remote());
    cfg.Set("keyring-backend", "test");
    cfg.Set("home", "/nonexistent-bench-home");
    cfg.Set(chain::rpc::kFlagRPCAPI, "web3,eth,net");  // the command's default: net_version is served
    auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(node->Remote()).WithCodec(zyxcli::AppCodec());
    ctx.TrustNode = true;
    server = std::make_unique<sdk::client::lcd::RestServer>(ctx, log::Logger());
    if (errors::Error err = chain::rpc::RegisterRoutes(*server)) throw err;
    serving = std::thread([this] { (void)server->Start("tcp://127.0.0.1:0", 1000, 10, 10, false); });
    while (server->ListenAddr().empty()) std::this_thread::yield();
    base = "http://" + server->ListenAddr() + "/";
  }
};

Setup& TheSetup() {
  static Setup* s = new Setup();  // serves until the process ends
  return *s;
}

void BM_EthChainIdThroughRestServer(benchmark::State& state) {
  const std::string url = TheSetup().base;
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})";
  sdk::client::lcd::testclient::Client client;
  for (auto _ : state) {
    auto res = client.Do("POST", url, {{"Content-Type", "application/json"}}, body);
    if (res.err || res.value.status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(res.value.body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EthChainIdThroughRestServer)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

constexpr int kConns = 8;
constexpr int kPerConn = 250;

zyx::bench::ThreadPerConnEcho& RawEcho() {
  static auto* s = new zyx::bench::ThreadPerConnEcho();  // lives for the whole run
  return *s;
}

void BM_EthChainIdVsRawEcho(benchmark::State& state) {
  namespace zb = zyx::bench;
  const std::string req = zb::PostRequest(R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})");
  auto ours = zb::Connect(zb::PortOf(TheSetup().server->ListenAddr()), kConns);
  auto raw = zb::Connect(RawEcho().Port(), kConns);
  bool ok = true;
  zb::AlternateRounds(
      state, [&] { ok &= zb::Drive(ours, req, kPerConn); }, [&] { ok &= zb::Drive(raw, req, kPerConn); });
  if (!ok) state.SkipWithError("a request failed");
  const double per_round = kConns * kPerConn;
  state.counters["rest_req/s"] = per_round * 1e6 / state.counters["ours_us"];
  state.counters["raw_req/s"] = per_round * 1e6 / state.counters["raw_us"];
}
BENCHMARK(BM_EthChainIdVsRawEcho)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GatewayVsNginx(benchmark::State& state) {
  static const char* const kMethods[] = {"eth_chainId", "net_version", "eth_blockNumber"};
  const char* method = kMethods[state.range(0)];
  state.SetLabel(method);
  zyx::bench::OursVsNginx(
      state, zyx::bench::PortOf(TheSetup().server->ListenAddr()),
      zyx::bench::PostRequest(std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + R"(","params":[]})"),
      "gateway");
}
BENCHMARK(BM_GatewayVsNginx)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The gateway's debug lines (one per `eth_chainId`) go aside, so the report
// (a CSV with --benchmark_format=csv) stays clean.
int main(int argc, char** argv) {
  zyx::bench::SetServerOutputAside();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
