// Light-client certification of a header whose block carries the
// signatures of 100 validators: the signature check alone, and the whole
// Verify (trusted memory store, a source in memory, no network).
#include <benchmark/benchmark.h>

#include "core/consensus/vestragraph/lite/db_provider.h"
#include "core/consensus/vestragraph/lite/test_chain.h"
#include "core/consensus/vestragraph/lite/verifier.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

namespace lite = zyx::vestragraph::lite;
namespace testing = zyx::vestragraph::lite::testing;

constexpr int kValidators = 100;

struct Fixture {
  Fixture() : chain("bench-chain") {
    testing::RegisterCodecs();
    keys = testing::Keys(1, kValidators);
    set = testing::SetOf(keys);
    chain.Add(set, keys);
    chain.Add(set, keys);
  }
  testing::Chain chain;
  std::vector<testing::Key> keys;
  zyx::vestragraph::types::ValidatorSetPtr set;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_CheckBlock100(benchmark::State& state) {
  auto& f = Shared();
  const auto& block = *f.chain.At(2).block;
  for (auto _ : state) benchmark::DoNotOptimize(f.set->CheckBlock(block));
}
BENCHMARK(BM_CheckBlock100)->Unit(benchmark::kMillisecond);

void BM_Certify100(benchmark::State& state) {
  auto& f = Shared();
  auto source = std::make_shared<testing::ChainSource>(&f.chain);
  for (auto _ : state) {
    state.PauseTiming();
    auto trusted = lite::NewDBProvider("trusted.mem", zyx::state_db::cv_db::NewMemDB());
    zyx::errors::Must(trusted->SaveFullCommit(lite::NewFullCommit(f.chain.At(1).shdr, f.set, f.set)));
    lite::DynamicVerifier v(f.chain.ChainID(), trusted, source);
    state.ResumeTiming();
    if (auto err = v.Verify(f.chain.At(2).shdr)) state.SkipWithError(err.Text().c_str());
  }
}
BENCHMARK(BM_Certify100)->Unit(benchmark::kMillisecond);

}  // namespace
