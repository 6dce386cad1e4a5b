// Cache store: Write of 10k dirty keys into a memory database, and a merged
// iteration over 10k dirty keys above 10k stored ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/chain-app/store/cachekv/cachekv.h"
#include "framework/chain-app/store/cachekv/db_store.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

using zyx::sdk::store::cachekv::NewDBStore;
using zyx::sdk::store::cachekv::NewStore;
using zyx::state_db::cv_db::Bytes;
using zyx::state_db::cv_db::ByteView;

// Times a cache store above an in-memory parent in two ways: flushing its dirty keys, and walking
// cache and parent as one range. Both take their keys from Keys, which multiplies the index by an
// odd constant modulo 2^32, so the keys are distinct but out of order: index 1 gives 9e3779b1,
// index 2 gives 3c6ef362.
std::vector<Bytes> Keys(int n, const char* fmt) {
  std::vector<Bytes> keys;
  keys.reserve(static_cast<size_t>(n));
  char buf[32];
  for (int i = 0; i < n; ++i) {
    // Spread over the key space so the sort has work to do.
    std::snprintf(buf, sizeof buf, fmt, static_cast<unsigned>(i * 2654435761u));
    keys.push_back(Bytes::FromString(buf));
  }
  return keys;
}

void BM_CacheWrite10kDirty(benchmark::State& state) {
  const auto keys = Keys(10000, "key-%08x");
  const Bytes value = Bytes::FromString(std::string(32, 'v'));
  for (auto _ : state) {
    // Each iteration needs a newly filled cache and an empty parent; building them stays off the
    // clock.
    state.PauseTiming();
    auto parent = NewDBStore(zyx::state_db::cv_db::NewMemDB());
    auto cache = NewStore(parent);
    for (const auto& k : keys) cache->Set(k, value);
    state.ResumeTiming();
    cache->Write();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_CacheWrite10kDirty)->Unit(benchmark::kMillisecond);

void BM_CacheMergedIteration(benchmark::State& state) {
  auto parent = NewDBStore(zyx::state_db::cv_db::NewMemDB());
  for (const auto& k : Keys(10000, "old-%08x")) parent->Set(k, k);
  auto cache = NewStore(parent);
  // The two prefixes keep the key sets disjoint, so a full walk yields 10000 + 10000 = 20000
  // items, the count behind the rate below.
  for (const auto& k : Keys(10000, "new-%08x")) cache->Set(k, k);
  for (auto _ : state) {
    int n = 0;
    for (auto it = cache->Iterator(ByteView(), ByteView()); it->Valid(); it->Next()) {
      benchmark::DoNotOptimize(it->Value());
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 20000);
}
BENCHMARK(BM_CacheMergedIteration)->Unit(benchmark::kMillisecond);

}  // namespace
