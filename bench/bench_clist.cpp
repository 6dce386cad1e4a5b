// CList: the mempool's pattern of one thread pushing and removing while
// walkers follow the list and wait at its end.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "libs/clist/clist.h"

namespace {

using zyx::clist::CList;

void BM_PushRemove(benchmark::State& state) {
  CList<int> l;
  for (auto _ : state) {
    auto e = l.PushBack(1);
    benchmark::DoNotOptimize(l.Remove(e));
  }
}
BENCHMARK(BM_PushRemove);

// Pushes with `walkers` threads walking behind; each pushed element is
// removed once the list holds 64, as a mempool drops committed entries.
void BM_PushRemoveWithWalkers(benchmark::State& state) {
  const int walkers = static_cast<int>(state.range(0));
  CList<int> l;
  std::vector<std::thread> ts;
  for (int w = 0; w < walkers; ++w) {
    ts.emplace_back([&] {
      auto e = l.FrontWait();
      while (e && e->Value >= 0) {
        auto next = e->NextWait();
        e = next ? next : l.FrontWait();
      }
    });
  }
  std::vector<CList<int>::Ptr> live;
  for (auto _ : state) {
    live.push_back(l.PushBack(1));
    if (live.size() > 64) {
      l.Remove(live.front());
      live.erase(live.begin());
    }
  }
  l.PushBack(-1);  // tells every walker to stop
  for (auto& t : ts) t.join();
}
BENCHMARK(BM_PushRemoveWithWalkers)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
