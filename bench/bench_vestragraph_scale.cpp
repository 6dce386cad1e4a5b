// The DAG algorithm's scale report: for n = 4, 7, 16, 32, 64 and 100
// validators, one seeded network of n replicas in this process, each run
// bounded in CPU time, then one table row per n:
//
//   - CPU µs per inserted event by stage (p50, p99; insert is the signature,
//     block signatures, parent checks and coordinates);
//   - decided rounds and blocks per CPU second of one replica (the process's
//     CPU time over n, since every replica inserts every event);
//   - events per decided round, rounds from creation to round received;
//   - strong-seeing computations per insertion and the strong-seeing cache
//     hit rate;
//   - heap per replica (everything the run holds, in-flight copies
//     included, over n) and amino binary bytes per created event.
//
//   bench_vestragraph_scale [cpu seconds per n, default 20] [rounds, default 100] [n ...]
//
// Not a Google Benchmark: one long run per n, printed as it finishes.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"

namespace {

namespace simulator = zyx::vestragraph::consensus::graph::simulator;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

size_t HeapBytes() { return mallinfo2().uordblks; }

// The q-quantile (0..1) of the values; 0 for none.
int64_t Quantile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  const auto k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

std::string Micros(const std::vector<int64_t>& nanos) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f/%.0f", static_cast<double>(Quantile(nanos, 0.5)) / 1e3,
                static_cast<double>(Quantile(nanos, 0.99)) / 1e3);
  return buf;
}

void Row(int n, double budget, int64_t rounds) {
  const size_t heapBefore = HeapBytes();
  simulator::Network net(
      simulator::Config{.validators = n, .seed = 1, .measure = true, .keepLog = false, .cpuSecondsBudget = budget});
  const double cpuBefore = CpuSeconds();
  const auto err = net.RunUntilDecidedRounds(rounds);
  const double cpu = CpuSeconds() - cpuBefore;
  const size_t heapAfter = HeapBytes();
  if (err && !net.OutOfBudget()) {
    std::printf("n=%d: %s\n", n, err.Text().c_str());
    return;
  }
  const auto m = net.Measured();
  int64_t decided = INT64_MAX, blocks = INT64_MAX;
  for (int r = 0; r < n; ++r) {
    const auto rep = net.Report(r);
    decided = std::min(decided, rep.lastConsensusRound + 1);
    blocks = std::min(blocks, static_cast<int64_t>(rep.blocks.size()));
  }
  std::vector<int64_t> total(m.stageNanos[0].size(), 0);
  for (const auto& stage : m.stageNanos) {
    for (size_t i = 0; i < stage.size() && i < total.size(); ++i) total[i] += stage[i];
  }
  const double inserts = static_cast<double>(total.size());
  const double replicaCpu = cpu / n;
  const double created = static_cast<double>(net.EventsCreated());
  const double ssCalls = static_cast<double>(m.stronglySeeComputed + m.stronglySeeHits);
  char latency[32];
  std::snprintf(latency, sizeof latency, "%lld/%lld", static_cast<long long>(Quantile(m.roundsToReceived, 0.5)),
                static_cast<long long>(Quantile(m.roundsToReceived, 0.99)));
  std::printf(
      "%4d %8.0f %6.1f%s %10s %10s %10s %12s %12s %12s %7lld %8.2f %8.2f %7.1f %7s %8.1f %6.1f%% %8.1f %6.0f\n", n,
      inserts, cpu, net.OutOfBudget() ? "*" : " ", Micros(m.stageNanos[0]).c_str(), Micros(m.stageNanos[1]).c_str(),
      Micros(m.stageNanos[2]).c_str(), Micros(m.stageNanos[3]).c_str(), Micros(m.stageNanos[4]).c_str(),
      Micros(total).c_str(), static_cast<long long>(std::max<int64_t>(decided, 0)),
      static_cast<double>(std::max<int64_t>(decided, 0)) / replicaCpu, static_cast<double>(blocks) / replicaCpu,
      decided > 0 ? created / static_cast<double>(decided) : 0.0, latency,
      inserts > 0 ? static_cast<double>(m.stronglySeeComputed) / inserts : 0.0,
      ssCalls > 0 ? 100.0 * static_cast<double>(m.stronglySeeHits) / ssCalls : 0.0,
      static_cast<double>(heapAfter > heapBefore ? heapAfter - heapBefore : 0) / n / 1e6,
      created > 0 ? static_cast<double>(m.wireBytes) / created : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 20.0;
  const int64_t rounds = argc > 2 ? std::atoll(argv[2]) : 100;
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {4, 7, 16, 32, 64, 100};
  std::printf("CPU budget %.0f s per n (* = stopped by it), target %lld decided rounds; times in µs p50/p99\n", budget,
              static_cast<long long>(rounds));
  std::printf("%4s %8s %7s %10s %10s %10s %12s %12s %12s %7s %8s %8s %7s %7s %8s %7s %8s %6s\n", "n", "inserts",
              "cpu s", "insert", "divide", "fame", "received", "process", "total", "rounds", "rnd/cpus", "blk/cpus",
              "ev/rnd", "latency", "ss/ins", "ss hit", "MB/repl", "wire B");
  for (const int n : sizes) Row(n, budget, rounds);
  return 0;
}
