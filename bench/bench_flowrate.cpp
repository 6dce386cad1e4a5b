// Monitor.Limit and Update per packet, as the multiplexed connection calls
// them for every packet it sends.
#include <benchmark/benchmark.h>

#include <chrono>

#include "libs/flowrate/flowrate.h"

namespace {

using namespace std::chrono_literals;

void BM_LimitPerPacket(benchmark::State& state) {
  zyx::flowrate::Monitor m(100ms, 1s);
  for (auto _ : state) {
    // A rate high enough never to block: measures the bookkeeping.
    const int64_t n = m.Limit(1024, int64_t{1} << 40, true);
    benchmark::DoNotOptimize(m.Update(n));
  }
}
BENCHMARK(BM_LimitPerPacket);

void BM_Status(benchmark::State& state) {
  zyx::flowrate::Monitor m(100ms, 1s);
  m.Update(1000);
  for (auto _ : state) benchmark::DoNotOptimize(m.Status());
}
BENCHMARK(BM_Status);

}  // namespace
