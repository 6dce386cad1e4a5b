// Throughput of the text encodings on address- and transaction-sized input:
// hex, base64 and bech32, each way.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "libs/bech32/bech32.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"

namespace {

// The bytes depend on n alone, so an encoder and its decoder work on the same data in every run.
std::vector<uint8_t> Input(int64_t n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  // The cast keeps the low 8 bits: 17, 148, then 279 - 256 = 23. As 131 is odd, 256 consecutive
  // bytes take every value once before the pattern repeats.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + 17);
  return v;
}

void BM_HexEncode(benchmark::State& state) {
  const auto in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zyx::encoding::HexEncode(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexEncode)->Arg(20)->Arg(1024)->Arg(64 << 10);

void BM_HexDecode(benchmark::State& state) {
  // Encoded before the loop, so only decoding is timed.
  const auto text = zyx::encoding::HexEncode(Input(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zyx::encoding::HexDecode(text));
  // Counts decoded bytes, not the text's two digits per byte, so the rate compares directly with
  // encoding.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexDecode)->Arg(20)->Arg(1024)->Arg(64 << 10);

void BM_Base64Encode(benchmark::State& state) {
  const auto in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zyx::encoding::Base64::Std().Encode(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// No size is a multiple of 3, so each input ends in a partial group: 20 = 6 * 3 + 2.
BENCHMARK(BM_Base64Encode)->Arg(20)->Arg(1024)->Arg(64 << 10);

void BM_Base64Decode(benchmark::State& state) {
  const auto text = zyx::encoding::Base64::Std().Encode(Input(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zyx::encoding::Base64::Std().Decode(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(20)->Arg(1024)->Arg(64 << 10);

// 20 bytes: an account address; 37 bytes: a public key's amino form.
void BM_Bech32Encode(benchmark::State& state) {
  const auto in = Input(state.range(0));
  // The time includes regrouping into 5-bit symbols: 20 bytes fill exactly 32, while 37 bytes (296
  // bits) need 60, the last one padded.
  for (auto _ : state) benchmark::DoNotOptimize(zyx::bech32::ConvertAndEncode("zyx", in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Bech32Encode)->Arg(20)->Arg(37);

void BM_Bech32Decode(benchmark::State& state) {
  const auto text = zyx::bech32::ConvertAndEncode("zyx", Input(state.range(0))).value;
  for (auto _ : state) benchmark::DoNotOptimize(zyx::bech32::DecodeAndConvert(text));
  // Payload bytes again, without prefix, separator or checksum.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Bech32Decode)->Arg(20)->Arg(37);

}  // namespace
