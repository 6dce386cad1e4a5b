// The gateway's log filters: 10,000 installed block filters and one
// new-block event pushed over the node websocket (the time until every
// filter holds the block's hash; threads and resident memory as counters),
// and log matching of 1000 logs against four topic positions.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <thread>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filters_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"

namespace {

namespace filters = zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters;
namespace ts = filters::testing_support;
namespace lc = zyx::vestragraph::rpc::lib::client;

// A field of /proc/self/status ("Threads", "VmRSS" in kB).
double ProcStatus(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

void BM_TenThousandBlockFilters_OneBlock(benchmark::State& state) {
  const double rss_before = ProcStatus("VmRSS");
  auto node = zyx::vestragraph::rpc::client::testnode::FakeNode::Start();
  auto client = lc::NewWSClient(node->Remote(), "/websocket").value;
  if (client->OnStart()) {
    state.SkipWithError("no websocket");
    return;
  }
  filters::FilterAPIOptions o;
  o.timeout_loop = false;
  auto api = filters::PublicFilterAPI::NewPublicAPI(zyx::log::Logger(), client, std::make_shared<ts::FakeBackend>(), o);
  std::vector<std::string> ids;
  for (int i = 0; i < 10000; ++i) {
    auto id = api->NewBlockFilter();
    if (id.err) {
      state.SkipWithError(id.err.Text().c_str());
      return;
    }
    ids.push_back(id.value.substr(1, id.value.size() - 2));
  }
  int64_t height = 1;
  for (auto _ : state) {
    node->Push(ts::EventJSON(ts::HeaderEvent(filters::HeaderEvents(), height++)));
    // Every filter polled until it holds the hash.
    for (const auto& id : ids) {
      while (api->GetFilterChanges(id).value == "[]") std::this_thread::yield();
    }
  }
  state.counters["threads"] = ProcStatus("Threads");
  state.counters["rss_kB_growth"] = ProcStatus("VmRSS") - rss_before;
  api.reset();
  static_cast<void>(client->Stop());  // the benchmark's own client, stopped once
}
BENCHMARK(BM_TenThousandBlockFilters_OneBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterLogs_1000Logs_4Topics(benchmark::State& state) {
  std::vector<zyx::ethereum::Log> logs;
  for (int i = 0; i < 1000; ++i) {
    logs.push_back(ts::MakeLog(
        static_cast<uint8_t>(i % 4), {ts::Topic(static_cast<uint8_t>(i % 3)), ts::Topic(1), ts::Topic(2), ts::Topic(3)},
        static_cast<uint64_t>(i)));
  }
  filters::LogPtrs ptrs;
  for (const auto& l : logs) ptrs.push_back(std::make_shared<const zyx::ethereum::Log>(l));
  const std::vector<std::vector<zyx::ethereum::Hash>> topics = {
      {ts::Topic(0), ts::Topic(2)}, {}, {ts::Topic(2)}, {ts::Topic(9), ts::Topic(3)}};
  const std::vector<zyx::ethereum::Address> addrs = {ts::Addr(0), ts::Addr(2)};
  for (auto _ : state) {
    auto kept = filters::FilterLogs(ptrs, 10, 900, addrs, topics);
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FilterLogs_1000Logs_4Topics);

}  // namespace
