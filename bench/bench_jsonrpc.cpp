// JSON-RPC requests per second over loopback with several client threads:
// the whole stack (client, server, handlers, a trivial method) beside a raw
// Beast server that answers a fixed body to the same client transport, so
// the framework's own cost shows as the gap between the two. The server
// alone: 8 keep-alive connections of a bare socket client, against ours and
// the raw server in alternating rounds.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "bench/support/echo_rpc_server.h"
#include "bench/support/http_load.h"
#include "bench/support/raw_echo.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "libs/ethereum/hexutil.h"
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"

namespace {

using namespace zyx::vestragraph::rpc::lib;

struct RPCNode {
  std::shared_ptr<server::WebsocketManager> wm;
  zyx::bench::EchoRPCServer rpc{[this](zyx::bench::EchoRPCServer& s) {
    wm = server::NewWebsocketManager(s.funcs, s.cdc);
    s.mux.Handle("/websocket", wm->AsHandler());
  }};
  std::unique_ptr<server::Listener>& listener = rpc.listener;
  std::shared_ptr<client::JSONRPCClient> client =
      zyx::errors::Must(client::NewJSONRPCClient("tcp://" + listener->Addr()));
};

RPCNode& Node() {
  static RPCNode* node = new RPCNode();  // lives for the whole run
  return *node;
}

// The raw Beast server and an HTTP client transport to it.
struct RawEcho {
  zyx::bench::ThreadPerConnEcho server;
  std::shared_ptr<client::HTTPClient> transport =
      zyx::errors::Must(client::DefaultHTTPClient("tcp://" + server.Addr()));
  std::string url = "http://" + server.Addr();
};

RawEcho& Raw() {
  static RawEcho* raw = new RawEcho();
  return *raw;
}

void BM_JSONRPCEcho(benchmark::State& state) {
  auto& node = Node();
  for (auto _ : state) {
    int64_t out = 0;
    auto err = node.client->Call("echo", {{"v", types::Param::Of(int64_t{5})}}, client::Into(&out));
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JSONRPCEcho)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// One websocket client, one call in flight: the round trip of a call and
// its answer through the writer, the server's read and write loops and the
// reader.
void BM_WebsocketEcho(benchmark::State& state) {
  auto& node = Node();
  auto c = zyx::errors::Must(client::NewWSClient("tcp://" + node.listener->Addr(), "/websocket"));
  if (auto err = c->Start()) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  const auto ctx = zyx::sync::Context::Background();
  for (auto _ : state) {
    if (auto err = c->Call(ctx, "echo", {{"v", types::Param::Of(int64_t{5})}})) state.SkipWithError(err.Text().c_str());
    auto resp = c->ResponsesCh().Receive();
    if (!resp) state.SkipWithError("responses closed");
    benchmark::DoNotOptimize(resp);
  }
  state.SetItemsProcessed(state.iterations());
  (void)c->Stop();
}
BENCHMARK(BM_WebsocketEcho)->UseRealTime();

void BM_RawBeastEcho(benchmark::State& state) {
  auto& raw = Raw();
  client::HTTPPost post;
  post.url = raw.url;
  post.body = R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})";
  post.headers = {{"Content-Type", "text/json"}};
  for (auto _ : state) {
    auto a = raw.transport->Post(post);
    if (a.err) state.SkipWithError(a.err.Text().c_str());
    benchmark::DoNotOptimize(a.value.body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawBeastEcho)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

using zyx::bench::BareConn;
using zyx::bench::PortOf;

constexpr int kConns = 8;
constexpr int kPerConn = 250;

bool Drive(std::vector<std::unique_ptr<BareConn>>& conns, const std::string& req) {
  return zyx::bench::Drive(conns, req, kPerConn);
}

void BM_JSONRPCServerVsRawEcho(benchmark::State& state) {
  const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})";
  const std::string req = zyx::bench::PostRequest(body);
  std::vector<std::unique_ptr<BareConn>> ours, raw;
  for (int i = 0; i < kConns; ++i) {
    ours.push_back(std::make_unique<BareConn>(PortOf(Node().listener->Addr())));
    raw.push_back(std::make_unique<BareConn>(PortOf(Raw().url)));
  }
  zyx::bench::AlternateRounds(
      state,
      [&] {
        if (!Drive(ours, req)) state.SkipWithError("a request to our server failed");
      },
      [&] {
        if (!Drive(raw, req)) state.SkipWithError("a request to the raw server failed");
      });
  const double per_round = kConns * kPerConn;
  state.counters["ours_req/s"] = per_round * 1e6 / state.counters["ours_us"];
  state.counters["raw_req/s"] = per_round * 1e6 / state.counters["raw_us"];
}
BENCHMARK(BM_JSONRPCServerVsRawEcho)->UseRealTime()->Unit(benchmark::kMillisecond);

// The Ethereum JSON-RPC server answering "eth_chainId" (the target: at
// least 20k requests/s over the 8 connections), beside the raw echo.
struct EthNode {
  zyx::chain::gateway::ethereum::rpc::Server rpc;
  std::unique_ptr<server::Listener> listener;
  std::thread thread;

  EthNode() {
    namespace erpc = zyx::chain::gateway::ethereum::rpc;
    erpc::Service eth;
    eth.push_back({"chainId", 0, 0, [](erpc::CallContext&, const erpc::Args&) -> zyx::errors::Result<std::string> {
                     return zyx::ethereum::hexutil::Uint64JSON(8);
                   }});
    zyx::errors::Must(rpc.RegisterName("eth", eth));
    listener = zyx::errors::Must(server::Listen("tcp://127.0.0.1:0", server::DefaultConfig()));
    thread = std::thread([this] {
      (void)server::StartHTTPServer(*listener, rpc.HTTPHandler(), zyx::log::Logger(), server::DefaultConfig());
    });
  }
};

EthNode& Eth() {
  static EthNode* node = new EthNode();  // lives for the whole run
  return *node;
}

void BM_EthChainIdVsRawEcho(benchmark::State& state) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})";
  const std::string req = zyx::bench::PostRequest(body);
  std::vector<std::unique_ptr<BareConn>> ours, raw;
  for (int i = 0; i < kConns; ++i) {
    ours.push_back(std::make_unique<BareConn>(PortOf(Eth().listener->Addr())));
    raw.push_back(std::make_unique<BareConn>(PortOf(Raw().url)));
  }
  zyx::bench::AlternateRounds(
      state,
      [&] {
        if (!Drive(ours, req)) state.SkipWithError("a request to the Ethereum server failed");
      },
      [&] {
        if (!Drive(raw, req)) state.SkipWithError("a request to the raw server failed");
      });
  const double per_round = kConns * kPerConn;
  state.counters["ours_req/s"] = per_round * 1e6 / state.counters["ours_us"];
  state.counters["raw_req/s"] = per_round * 1e6 / state.counters["raw_us"];
}
BENCHMARK(BM_EthChainIdVsRawEcho)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
