// Cost of the message formatter on the shapes the system's messages take:
// a decoder error with a byte dump, a quoted query text, a log-sized line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/time/time.h"

namespace {

// The argument sets the length of the dumped byte vector. The vector and the error are built
// before the loop, so only the formatting is timed.
void BM_SprintfDecoderError(benchmark::State& state) {
  const std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0xAB);
  const zyx::errors::Error cause = zyx::errors::Error::New("EOF");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        zyx::format::Sprintf("unmarshal to %v failed after %d bytes (%v): %X", "zyx/StdTx", 17, cause, bytes));
  }
}
// At two hex digits a byte the dumps are 64 and 2048 digits, so the gap between the two rows is
// the cost of the dump.
BENCHMARK(BM_SprintfDecoderError)->Arg(32)->Arg(1024);

void BM_Quote(benchmark::State& state) {
  // Keep the tab escape right after \xa9: a hex escape takes in every hex digit that follows, so a
  // bare "b" there would join it.
  const std::string text = "tm.event = 'Tx' AND tx.height > 5 AND memo = \"caf\xc3\xa9\tbar\"";
  for (auto _ : state) benchmark::DoNotOptimize(zyx::format::Quote(text));
  // Throughput counts input bytes, not the quoted output.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Quote);

void BM_SprintfNumbers(benchmark::State& state) {
  for (auto _ : state) {
    // Mixes signed, unsigned and floating arguments; %08d pads 42 to 00000042.
    benchmark::DoNotOptimize(zyx::format::Sprintf(
        "height=%d round=%d ratio=%v hash=%x pad=%08d", int64_t{123456789}, 3, 0.25, uint64_t{0xdeadbeef}, 42));
  }
}
BENCHMARK(BM_SprintfNumbers);

void BM_TimeFormatAndParse(benchmark::State& state) {
  // Half a second in nanoseconds, so the time has a fractional part.
  const zyx::time::Time t = zyx::time::FromCivil(2021, 3, 4, 3, 6, 7, 500000000);
  for (auto _ : state) {
    // The parse reads the text just formatted, so the figure is the sum of both.
    std::string s = t.FormatRFC3339Nano();
    benchmark::DoNotOptimize(zyx::time::ParseRFC3339(s));
  }
}
BENCHMARK(BM_TimeFormatAndParse);

}  // namespace
