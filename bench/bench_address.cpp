// Address texts and the hash behind their checksums: bech32 encode and
// decode of a 20-byte account address, the EIP-55 hex text, and Keccak-256
// of a 32-byte word and of a 4 KiB block.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/keccak.h"

namespace {

using namespace zyx::sdk::types;

AccAddress Sample() {
  std::vector<uint8_t> b(20);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 7);
  return AccAddress(b);
}

void BM_AccAddress_String(benchmark::State& state) {
  const AccAddress a = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(a.String());
}
BENCHMARK(BM_AccAddress_String);

void BM_AccAddress_FromBech32(benchmark::State& state) {
  const std::string text = Sample().String();
  for (auto _ : state) benchmark::DoNotOptimize(AccAddressFromBech32(text));
}
BENCHMARK(BM_AccAddress_FromBech32);

void BM_AccAddress_HexString(benchmark::State& state) {
  const AccAddress a = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(HexString(a));
}
BENCHMARK(BM_AccAddress_HexString);

void BM_Keccak256(benchmark::State& state) {
  const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xA5);
  for (auto _ : state) benchmark::DoNotOptimize(Keccak256(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
