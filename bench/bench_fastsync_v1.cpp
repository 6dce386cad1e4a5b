// Fast sync, second variant: 1,000 small kvstore blocks synced between two
// nodes on loopback, from the first status to the hand-over. The source
// chain is made beforehand, untimed. Target: at least 100 blocks/s.
#include <benchmark/benchmark.h>

#include "core/consensus/vestragraph/blockchain/v1/reactor_test.h"

namespace {

using zyx::vestragraph::blockchain::v1::testing_support::Chain;
using zyx::vestragraph::blockchain::v1::testing_support::SyncPair;

void BM_FastSyncV1Blocks(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto pair = std::make_unique<SyncPair>([blocks](Chain& c, size_t) { c.Grow(blocks); }, 1, false);
    state.ResumeTiming();
    pair->ConnectAll();
    if (!pair->cons->done.WaitFor(std::chrono::minutes(5))) state.SkipWithError("no hand-over within 5 minutes");
    state.PauseTiming();
    pair.reset();
    state.ResumeTiming();
  }
  // The block at the source's height is not applied by fast sync.
  state.counters["blocks/s"] = benchmark::Counter(
      static_cast<double>(blocks - 1) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FastSyncV1Blocks)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
