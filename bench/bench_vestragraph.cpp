// The DAG algorithm end to end: seeded replicas of n validators, each
// inserting every event (signature verification, block signatures,
// coordinates) and running all stages after each insertion, until every
// replica has decided a number of rounds. Reported per replica insertion,
// on one core.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"

namespace {

namespace simulator = zyx::vestragraph::consensus::graph::simulator;

void BM_InsertAndRunStages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int64_t rounds = state.range(1);
  int64_t inserted = 0, events = 0, decided = 0, blocks = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    simulator::Network net(simulator::Config{.validators = n, .seed = seed++});
    if (auto err = net.RunUntilDecidedRounds(rounds)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    for (int r = 0; r < n; ++r) {
      const auto rep = net.Report(r);
      inserted += rep.inserted;
      decided += rep.lastConsensusRound;
      blocks += static_cast<int64_t>(rep.blocks.size());
    }
    events += net.EventsCreated();
  }
  state.counters["inserts/s"] = benchmark::Counter(static_cast<double>(inserted), benchmark::Counter::kIsRate);
  state.counters["decided_rounds/s"] = benchmark::Counter(static_cast<double>(decided), benchmark::Counter::kIsRate);
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  state.counters["events/round"] =
      benchmark::Counter(static_cast<double>(events) / static_cast<double>(rounds), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InsertAndRunStages)
    ->Args({4, 50})
    ->Args({7, 30})
    ->Args({16, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
