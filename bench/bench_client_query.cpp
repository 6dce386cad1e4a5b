// A proof-checked store query end to end against a fake node on loopback:
// the abci_query call, the commit fetched and certified by the light client
// (trusted after the first round), and the IAVL and multistore proof
// checked against the certified application hash.
#include <benchmark/benchmark.h>

// First: the store headers name crypto:: relative to zyx::sdk.
#include "framework/chain-app/client/context/testapp/app.h"

#include "core/abci/types/responses.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/client/context/context.h"
#include "libs/testsupport/testsupport.h"

namespace {

using namespace zyx::sdk::client::context;  // NOLINT

void BM_ProvedStoreQuery(benchmark::State& state) {
  const testapp::App app(static_cast<int>(state.range(0)));
  testapp::Node node(app);
  node.OnQuery([&](const testapp::QueryParams& q) { return node.Answer(app.Honest(q.data, 3)); });
  zyx::vestragraph::lite::testing::TempDir home;
  CLIContext ctx = CLIContext{}.WithClient(node.Client()).WithChainID(testapp::kChainID).WithHomeDir(home.path());
  auto verifier = CreateVerifier(ctx, kVerifierCacheSize);
  if (verifier.err) {
    state.SkipWithError(verifier.err.Text().c_str());
    return;
  }
  ctx = ctx.WithVerifier(verifier.value);
  const auto key = testapp::B("k010");
  for (auto _ : state) {
    auto got = ctx.QueryStore(key, "bank");
    if (got.err) {
      state.SkipWithError(got.err.Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(got.value.value);
  }
}
BENCHMARK(BM_ProvedStoreQuery)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
