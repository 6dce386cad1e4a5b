// Event-bus publishing: transaction events with their composite keys
// delivered to ten subscribers, each draining its own queue.
#include <benchmark/benchmark.h>

#include <any>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/types/eventbus.h"

namespace {

using namespace zyx::vestragraph::types;

void BM_PublishEventTx_TenSubscribers(benchmark::State& state) {
  auto bus = NewEventBusWithBufferCapacity(0);
  (void)bus->Start();
  std::vector<std::thread> readers;
  for (int i = 0; i < 10; ++i) {
    auto sub = bus->Subscribe(zyx::sync::Context::Background(), "bench-" + std::to_string(i), EventQueryTx(), 1000);
    readers.emplace_back([s = sub.value] {
      while (true) {
        auto m = s->Out().Receive();
        if (!m) return;
        // The stop marker below: an event without data.
        if (std::any_cast<CVEventDataPtr>(m->Data()) == nullptr) return;
      }
    });
  }
  EventDataTx data;
  data.TxResult.Height = 7;
  data.TxResult.Tx = Tx(std::vector<uint8_t>(250, 0xab));
  for (auto _ : state) {
    data.TxResult.Index++;
    benchmark::DoNotOptimize(bus->PublishEventTx(data));
  }
  state.SetItemsProcessed(state.iterations());
  // End the readers with an event without data (a reader dropped for
  // falling behind never sees it and is left detached), then stop.
  for (int i = 0; i < 10; ++i) {
    (void)bus->Publish(kEventTx, nullptr);
  }
  (void)bus->Stop();
  for (auto& t : readers) t.detach();
}
BENCHMARK(BM_PublishEventTx_TenSubscribers)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
