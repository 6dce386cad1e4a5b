// Speed of the amount types: Dec multiply and quotient, and the Coins merge
// and sort on lists of 10 denominations.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"

namespace {

using namespace zyx::sdk::types;

// Both operands use 18 decimal places, so an exact product can need 36. The product is about
// 121,932.6 and the quotient about 1.25e11.
Dec A() { return MustNewDecFromStr("123456789.123456789012345678"); }
Dec B() { return MustNewDecFromStr("0.000987654321098765"); }

void BM_DecMul(benchmark::State& state) {
  const Dec a = A(), b = B();
  for (auto _ : state) benchmark::DoNotOptimize(a.Mul(b));
}
BENCHMARK(BM_DecMul);

void BM_DecQuo(benchmark::State& state) {
  const Dec a = A(), b = B();
  for (auto _ : state) benchmark::DoNotOptimize(a.Quo(b));
}
BENCHMARK(BM_DecQuo);

void BM_DecQuoTruncate(benchmark::State& state) {
  const Dec a = A(), b = B();
  for (auto _ : state) benchmark::DoNotOptimize(a.QuoTruncate(b));
}
BENCHMARK(BM_DecQuoTruncate);

// The amount follows the denomination, not the position. With base 1 and reversed set, the list
// starts with 10 denj and ends with 1 dena.
Coins TenDenoms(int64_t base, bool reversed) {
  std::vector<Coin> v;
  for (int i = 0; i < 10; ++i) {
    const int k = reversed ? 9 - i : i;
    v.push_back(Coin{"den" + std::string(1, static_cast<char>('a' + k)), NewInt(base + k)});
  }
  return Coins(std::move(v));
}

void BM_CoinsAdd10(benchmark::State& state) {
  // Both lists name the same ten denominations, so the merge adds pairs throughout: dena gives
  // 1000 + 7 = 1007, denj 1009 + 16 = 1025.
  const Coins a = TenDenoms(1000, false), b = TenDenoms(7, false);
  for (auto _ : state) benchmark::DoNotOptimize(a.Add(b));
}
BENCHMARK(BM_CoinsAdd10);

void BM_CoinsSort10(benchmark::State& state) {
  const Coins unsorted = TenDenoms(1, true);
  for (auto _ : state) {
    // Sorting works on a new copy so that each iteration meets the reversed order again; the copy
    // is included in the time.
    Coins c = unsorted;
    benchmark::DoNotOptimize(c.Sort());
  }
}
BENCHMARK(BM_CoinsSort10);

}  // namespace
