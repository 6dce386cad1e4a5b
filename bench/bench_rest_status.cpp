// The REST server's node-status route "/syncing" in front of a fake node:
// requests per second with 1, 4 and 8 client threads, each on its own
// kept-alive connection. Every request is one node "status" call.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/client/lcd/rest_server.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "framework/chain-app/client/rpc/rpc.h"
#include "framework/chain-app/client/rpc/testchain/testchain.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/config.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace {

using namespace zyx;
using namespace zyx::sdk::client;

// One process-wide Setup joins a fake node, the fake chain installed on it and a REST server; the
// benchmark threads share it and add only a client each. Its constructor works in order: codecs
// and address settings, node and chain, the context pointing at that node, then the server on its
// own thread. It returns only once the server reports a listen address, so base is complete before
// any request is sent.
struct Setup {
  std::unique_ptr<vestragraph::rpc::client::testnode::FakeNode> node;
  std::unique_ptr<rpc::testchain::FakeChain> chain;
  std::unique_ptr<lcd::RestServer> server;
  std::thread serving;
  std::string base;

  Setup() {
    crypto::ed25519::RegisterCodec();
    crypto::encoding::amino::RegisterCodec();
    sdk::codec::RegisterCodec();
    sdk::types::RegisterAddressConfig();
    node = vestragraph::rpc::client::testnode::FakeNode::Start();
    chain = std::make_unique<rpc::testchain::FakeChain>(4);
    chain->Install(*node);
    auto ctx = context::CLIContext{}.WithNodeURI(node->Remote());
    ctx.TrustNode = true;
    // The codec is borrowed from sdk::codec, so this pointer's deleter does nothing; the default
    // one would delete an object it does not own.
    ctx.Codec = std::shared_ptr<const amino::Codec>(&sdk::codec::Cdc(), [](const amino::Codec*) {});
    server = std::make_unique<lcd::RestServer>(ctx, log::Logger());
    rpc::RegisterRPCRoutes(server->CliCtx, server->Mux);
    // Port 0 lets the system pick a free port, so the address must be read back from the server.
    serving = std::thread([this] { (void)server->Start("tcp://127.0.0.1:0", 1000, 10, 10, false); });
    while (server->ListenAddr().empty()) std::this_thread::yield();
    base = "http://" + server->ListenAddr();
  }
};

// Threads arriving together wait here while one of them runs the constructor.
Setup& TheSetup() {
  static Setup* s = new Setup();  // serves until the process ends
  return *s;
}

void BM_RestSyncing(benchmark::State& state) {
  const std::string url = TheSetup().base + "/syncing";
  lcd::testclient::Client client;
  for (auto _ : state) {
    auto res = client.Do("GET", url);
    if (res.err || res.value.status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(res.value.body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time, since much of each request's work runs outside the client threads.
BENCHMARK(BM_RestSyncing)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
