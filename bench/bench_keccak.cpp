// The Keccak-f[1600] permutation alone (one STROBE step, one Keccak-256
// block) and Keccak-256 of a 32-byte word and of 4 KiB. Target: about
// 500 ns a permutation in Release, at least four times the earlier
// loop-and-modulo form (about 2.3 us).
#include <benchmark/benchmark.h>

#include <vector>

#include "libs/crypto/keccak/keccak.h"

namespace {

using namespace zyx::crypto::keccak;

void BM_KeccakF1600(benchmark::State& state) {
  KeccakState st{};
  for (auto _ : state) {
    KeccakF1600(st);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_KeccakF1600);

void BM_Keccak256(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xab);
  for (auto _ : state) benchmark::DoNotOptimize(Keccak256(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(4096);

}  // namespace
