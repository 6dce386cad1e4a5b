// The DAG algorithm end to end: seeded replicas of n validators, each
// inserting every event (signature verification, block signatures,
// coordinates) and running all stages after each insertion, until every
// replica has decided a number of rounds. Reported per replica insertion,
// on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/common/flat_lru.h"
#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"
#include "core/consensus/vestragraph/types/round.h"

namespace {

namespace simulator = zyx::vestragraph::consensus::graph::simulator;

void BM_InsertAndRunStages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int64_t rounds = state.range(1);
  int64_t inserted = 0, events = 0, decided = 0, blocks = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    // Making the replicas (keys, genesis, empty caches) and freeing them
    // are not insertions: only the run is timed.
    state.PauseTiming();
    auto net = std::make_unique<simulator::Network>(simulator::Config{.validators = n, .seed = seed++});
    state.ResumeTiming();
    if (auto err = net->RunUntilDecidedRounds(rounds)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    state.PauseTiming();
    for (int r = 0; r < n; ++r) {
      const auto rep = net->Report(r);
      inserted += rep.inserted;
      decided += rep.lastConsensusRound;
      blocks += static_cast<int64_t>(rep.blocks.size());
    }
    events += net->EventsCreated();
    net.reset();
    state.ResumeTiming();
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

// The strong-seeing cache as the division uses it: a look-up of a new
// triple (nearly every one is), then its answer added to a full cache,
// which evicts the least recently used. Argument: the cache size. The keys
// come from a seeded pool ten times the size, so nearly every look-up
// misses and the entries are spread in memory as in a long run.
void BM_RelationCacheMissThenAdd(benchmark::State& state) {
  namespace graph = zyx::vestragraph::consensus::graph;
  const auto size = state.range(0);
  std::mt19937_64 rng(7);
  std::vector<graph::TreKey> pool(static_cast<size_t>(size) * 10);
  for (auto& k : pool) {
    for (auto* bytes : {k.x.data(), k.y.data(), k.z.bytes.data()}) {
      for (size_t i = 0; i < 32; i += 8) {
        const uint64_t w = rng();
        std::memcpy(bytes + i, &w, sizeof w);
      }
    }
  }
  zyx::vestragraph::common::FlatLRU<graph::TreKey, bool, graph::TreKeyHash> cache(size);
  size_t at = 0;
  for (const auto& k : pool) cache.Add(k, true);  // full before timing
  for (auto _ : state) {
    const auto& k = pool[at];
    at = (at + 7919) % pool.size();
    auto [v, ok] = cache.Get(k);
    if (!ok) cache.Add(k, (at & 1) != 0);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RelationCacheMissThenAdd)->Arg(10000)->Arg(100000);

// Building one frame for 32 participants: the events received in one round
// of a linear 32-validator DAG (each event on the one before it) and a root
// of up to 11 events for each participant. A frame is built once and then
// stored, so every iteration stores a copy of a processed round's record
// under a new round number and builds that round's frame.
void BM_GetFrame32(benchmark::State& state) {
  constexpr int kValidators = 32;
  std::vector<uint8_t> seeds;
  for (int i = 1; i <= kValidators; ++i) seeds.push_back(static_cast<uint8_t>(i));
  zyx::vestragraph::consensus::graph::testing::Dag d(seeds, 10000);
  std::string prev;
  for (int k = 0; k < kValidators * 14; ++k) {
    const std::string name = "e" + std::to_string(k);
    if (auto err = d.Add(name, static_cast<uint8_t>(k % kValidators + 1), prev)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    prev = name;
  }
  const auto last = d.g->LastConsensusRound();
  if (!last || d.committed.empty()) {
    state.SkipWithError("no round was processed");
    return;
  }
  const int64_t source = d.committed.back()->RoundReceived();
  auto record = d.store->GetRound(source);
  if (record.err) {
    state.SkipWithError(record.err.Text().c_str());
    return;
  }
  int64_t round = d.store->LastRound() + 1000;
  size_t events = 0, roots = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    if (auto err = d.store->SetRound(round, std::make_shared<zyx::vestragraph::types::RoundInfo>(*record.value))) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    state.ResumeTiming();
    auto frame = d.g->GetFrame(round);
    if (frame.err) {
      state.SkipWithError(frame.err.Text().c_str());
      return;
    }
    events = frame.value->Events.size();
    roots = frame.value->Roots.size();
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["roots"] = static_cast<double>(roots);
}
BENCHMARK(BM_GetFrame32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
