// The DAG algorithm's scale report: for n = 4, 16, 32, 64 and 100
// validators, one seeded network of n replicas in this process, each run
// bounded in CPU time, then one table row per n. Run it on one core
// (taskset -c 3 ...): the yardstick, one libsodium Ed25519 verification, is
// measured first in the same run, and the per-event figures are also given
// in verifications.
//
//   - CPU µs per inserted event by stage (p50, p99; insert is the signature,
//     block signatures, parent checks and coordinates);
//   - decided rounds and blocks per CPU second of one replica: with n
//     replicas the process's CPU time over n (every replica inserts every
//     event); over one shared graph the graph's own CPU time (every stage of
//     every insertion) plus an n-th of the rest of the process (the n
//     replicas' gossip, their event signing and the scheduler), which is one
//     replica's share of it;
//   - events per round (created events over the highest round divided; 0
//     until three rounds are reached),
//     rounds from creation to round received, and the decided rounds per
//     replica CPU second that the p50 cost per event implies with that many
//     events a round (every replica inserts every event), then the same from
//     the mean cost per event (what the CPU is spent at: the p50 leaves out
//     the tail);
//   - under each row, the CPU seconds each stage took in all and the rest of
//     the process (outside the graph's stages);
//   - strong-seeing computations per insertion and the strong-seeing cache
//     hit rate;
//   - first-descendant entries an insertion sets on its ancestors (p50,
//     p99): the insert stage's tail;
//   - under each row, what the insertions around the p99 of the total
//     (p98.5-p99.5) spent in each stage on average, beside the middle tenth
//     (p45-p55) and the slowest 1 %, with the first-descendant entries each
//     set: where the p99 goes;
//   - heap per replica (everything the run holds, in-flight copies
//     included, over n) and amino binary bytes per created event.
//
// A second table runs the same networks over one graph that every replica
// shares (the replicas only gossip and choose other parents): its figures
// are one replica's, and at 64 and 100 validators it reaches the rounds,
// and so the events per round, that n full replicas cannot reach within
// the budget on one core.
//
//   bench_vestragraph_scale [shared] [cpu seconds per n, default 20] [rounds, default 100] [n ...]
//   bench_vestragraph_scale memory [n, default 32] [decided rounds, default 10000] [store cache, default 10000]
//   bench_vestragraph_scale cluster [n, default 100] [blocks, default 10] [full replicas, default 2]
//
// The cluster form runs n validators until each has made the blocks, the
// first ones full replicas and the others gossiping over one shared graph
// (n full replicas on one core would need n times the graph's CPU), and
// prints the wall time and whether all made the same blocks.
//
// The memory form runs one graph over events that n creators make in turn,
// each over the one before, and prints the heap and what the stages keep
// (tracked rounds and witnesses, kept votes, undetermined events) every
// tenth of the way: flat lines mean the in-memory state does not grow with
// the rounds. The store's own caches (events, rounds, blocks, frames) hold
// up to their size each and fill first: the heap is flat only after that
// many rounds.
//
// Not a Google Benchmark: one long run per n, printed as it finishes.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sodium.h>

#include <array>
#include <memory>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/time/time.h"

namespace {

namespace simulator = zyx::vestragraph::consensus::graph::simulator;
namespace graph = zyx::vestragraph::consensus::graph;
namespace types = zyx::vestragraph::types;
namespace errors = zyx::errors;

// µs of one libsodium Ed25519 verification of a 200-byte message.
double VerifyMicros() {
  if (sodium_init() < 0) return 0;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::array<unsigned char, 200> msg{};
  msg.fill(7);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
  constexpr int kRuns = 4000;
  int ok = 0;
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  for (int i = 0; i < kRuns; ++i) ok += crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) == 0;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  if (ok != kRuns) return 0;
  return (static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 + static_cast<double>(b.tv_nsec - a.tv_nsec)) / kRuns / 1e3;
}

// µs of one verification of the same kind by this code's own Ed25519 (the
// one every inserted event goes through).
double OwnVerifyMicros() {
  std::array<uint8_t, 32> seed{};
  seed.fill(9);
  const zyx::crypto::ed25519::PrivKeyEd25519 key(zyx::crypto::ed25519::NewKeyFromSeed(seed));
  const auto pub = key.PubKey();
  std::array<unsigned char, 200> msg{};
  msg.fill(7);
  auto sig = key.Sign(msg);
  if (sig.err) return 0;
  constexpr int kRuns = 2000;
  int ok = 0;
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  for (int i = 0; i < kRuns; ++i) ok += pub->VerifyBytes(msg, sig.value);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  if (ok != kRuns) return 0;
  return (static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 + static_cast<double>(b.tv_nsec - a.tv_nsec)) / kRuns / 1e3;
}

double gVerify = 45;  // µs, measured in main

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

// The mean µs by stage and the mean first-descendant entries set of the
// insertions whose totals rank in [from, to) (fractions of the count).
std::string Band(const simulator::Measurements& m, const std::vector<int64_t>& total, double from, double to) {
  std::vector<size_t> order(total.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return total[a] < total[b]; });
  const auto lo = static_cast<size_t>(from * static_cast<double>(order.size()));
  const auto hi = std::max(lo + 1, static_cast<size_t>(to * static_cast<double>(order.size())));
  if (hi > order.size()) return "none";
  double stage[simulator::kStages] = {};
  double sum = 0, entries = 0;
  for (size_t k = lo; k < hi; ++k) {
    const size_t i = order[k];
    for (int s = 0; s < simulator::kStages; ++s) stage[s] += static_cast<double>(m.stageNanos[s][i]);
    sum += static_cast<double>(total[i]);
    if (i < m.firstDescendantsSet.size()) entries += static_cast<double>(m.firstDescendantsSet[i]);
  }
  const double count = static_cast<double>(hi - lo) * 1e3;  // and ns into µs
  char buf[192];
  std::snprintf(
      buf, sizeof buf, "total %.0f: insert %.0f, divide %.0f, fame %.0f, received %.0f, process %.0f; %.0f entries",
      sum / count, stage[0] / count, stage[1] / count, stage[2] / count, stage[3] / count, stage[4] / count,
      entries * 1e3 / count);
  return buf;
}

// shared: one graph for all replicas (simulator::Config::sharedGraph); its
// heap and stage times are one replica's, the rest of the process is all n
// replicas' gossip.
void Row(int n, double budget, int64_t rounds, bool shared) {
  const size_t heapBefore = HeapBytes();
  simulator::Network net(simulator::Config{
      .validators = n,
      .seed = 1,
      .measure = true,
      .keepLog = false,
      .cpuSecondsBudget = budget,
      .sharedGraph = shared});
  const double cpuBefore = CpuSeconds();
  const auto err = net.RunUntilDecidedRounds(rounds);
  const double cpu = CpuSeconds() - cpuBefore;
  const size_t heapAfter = HeapBytes();
  if (err && !net.OutOfBudget()) {
    std::printf("n=%d: %s\n", n, err.Text().c_str());
    return;
  }
  const auto m = net.Measured();
  int64_t decided = INT64_MAX, blocks = INT64_MAX, reached = 0;
  for (int r = 0; r < n; ++r) {
    const auto rep = net.Report(r);
    decided = std::min(decided, rep.lastConsensusRound + 1);
    blocks = std::min(blocks, static_cast<int64_t>(rep.blocks.size()));
    reached = std::max(reached, rep.lastRound + 1);
  }
  std::vector<int64_t> total(m.stageNanos[0].size(), 0);
  for (const auto& stage : m.stageNanos) {
    for (size_t i = 0; i < stage.size() && i < total.size(); ++i) total[i] += stage[i];
  }
  const double inserts = static_cast<double>(total.size());
  const int replicas = shared ? 1 : n;
  // The stages' CPU in all, and what the process spent outside them.
  double stageSeconds[simulator::kStages] = {};
  double graphCpu = 0;
  for (int s = 0; s < simulator::kStages; ++s) {
    for (const int64_t t : m.stageNanos[s]) stageSeconds[s] += static_cast<double>(t) / 1e9;
    graphCpu += stageSeconds[s];
  }
  const double outside = std::max(0.0, cpu - graphCpu);
  // With n replicas each inserts every event and gossips for itself: an
  // n-th of the process. Over one graph the process holds the graph once
  // and the gossip of all n replicas: the graph's CPU and an n-th of the
  // rest.
  const double replicaCpu = shared ? graphCpu + outside / n : cpu / n;
  const double mean = inserts > 0 ? graphCpu * 1e6 / inserts : 0.0;  // µs an insertion
  const double created = static_cast<double>(net.EventsCreated());
  const double ssCalls = static_cast<double>(m.stronglySeeComputed + m.stronglySeeHits);
  char latency[32];
  std::snprintf(latency, sizeof latency, "%lld/%lld", static_cast<long long>(Quantile(m.roundsToReceived, 0.5)),
                static_cast<long long>(Quantile(m.roundsToReceived, 0.99)));
  const double p50 = static_cast<double>(Quantile(total, 0.5)) / 1e3;
  const double p99 = static_cast<double>(Quantile(total, 0.99)) / 1e3;
  // Until a few rounds are reached the first one dominates: no estimate.
  const double evPerRound = reached >= 3 ? created / static_cast<double>(reached) : 0.0;
  char fdSet[32];
  std::snprintf(fdSet, sizeof fdSet, "%lld/%lld", static_cast<long long>(Quantile(m.firstDescendantsSet, 0.5)),
                static_cast<long long>(Quantile(m.firstDescendantsSet, 0.99)));
  char verifies[32];
  std::snprintf(verifies, sizeof verifies, "%.1f/%.1f", p50 / gVerify, p99 / gVerify);
  std::printf(
      "%4d %8.0f %6.1f%s %10s %10s %10s %12s %12s %12s %9s %7lld %8.2f %8.2f %7.1f %8.1f %8.1f %7s %8.1f %6.1f%% "
      "%10s %8.1f %6.0f\n",
      n, inserts, cpu, net.OutOfBudget() ? "*" : " ", Micros(m.stageNanos[0]).c_str(), Micros(m.stageNanos[1]).c_str(),
      Micros(m.stageNanos[2]).c_str(), Micros(m.stageNanos[3]).c_str(), Micros(m.stageNanos[4]).c_str(),
      Micros(total).c_str(), verifies, static_cast<long long>(std::max<int64_t>(decided, 0)),
      static_cast<double>(std::max<int64_t>(decided, 0)) / replicaCpu, static_cast<double>(blocks) / replicaCpu,
      evPerRound, p50 > 0 && evPerRound > 0 ? 1e6 / (p50 * evPerRound) : 0.0,
      mean > 0 && evPerRound > 0 ? 1e6 / (mean * evPerRound) : 0.0, latency,
      inserts > 0 ? static_cast<double>(m.stronglySeeComputed) / inserts : 0.0,
      ssCalls > 0 ? 100.0 * static_cast<double>(m.stronglySeeHits) / ssCalls : 0.0, fdSet,
      static_cast<double>(heapAfter > heapBefore ? heapAfter - heapBefore : 0) / replicas / 1e6,
      created > 0 ? static_cast<double>(m.wireBytes) / created : 0.0);
  std::printf(
      "     CPU s: insert %.2f, divide %.2f, fame %.2f, received %.2f, process %.2f; outside the stages %.2f (%s); "
      "mean %.0f µs an insertion; one replica's CPU %.2f s\n",
      stageSeconds[0], stageSeconds[1], stageSeconds[2], stageSeconds[3], stageSeconds[4], outside,
      shared ? "the n replicas' gossip, signing and the scheduler" : "gossip, signing and the scheduler", mean,
      replicaCpu);
  std::printf("     mean µs an insertion, p98.5-p99.5: %s\n", Band(m, total, 0.985, 0.995).c_str());
  std::printf("                            p45-p55: %s\n", Band(m, total, 0.45, 0.55).c_str());
  std::printf("                        slowest 1 %%: %s\n", Band(m, total, 0.99, 1.0).c_str());
  std::fflush(stdout);
}

// One graph over n creators taking turns, each event over the one before:
// about 4n/3 events a round, every round decided.
int Memory(int n, int64_t rounds, int64_t storeCache) {
  std::vector<std::shared_ptr<zyx::crypto::ed25519::PrivKeyEd25519>> keys;
  std::vector<types::ValidatorPtr> vals;
  for (int i = 0; i < n; ++i) {
    std::array<uint8_t, 32> seed{};
    seed.fill(static_cast<uint8_t>(i + 1));
    seed[0] = 0x6b;
    keys.push_back(std::make_shared<zyx::crypto::ed25519::PrivKeyEd25519>(zyx::crypto::ed25519::NewKeyFromSeed(seed)));
    vals.push_back(std::make_shared<types::Validator>(keys.back()->PubKey(), 10));
  }
  auto store = errors::Must(zyx::vestragraph::consensus::store::NewInmemStore(zyx::log::Logger(), storeCache));
  graph::Vestragraph g(store, [](const types::BlockPtr&) { return errors::Error(); }, simulator::StubBlockMaker());
  if (auto err = g.Init(types::NewValidatorSet(vals))) {
    std::printf("init: %s\n", err.Text().c_str());
    return 1;
  }
  std::vector<std::string> last(static_cast<size_t>(n));
  std::vector<int64_t> index(static_cast<size_t>(n), -1);
  std::string prev;
  std::printf(
      "n=%d: decided rounds, events, heap MB, tracked rounds, tracked witnesses, kept votes, undetermined\n", n);
  const size_t heap0 = HeapBytes();
  int64_t next = rounds / 10;
  for (int64_t k = 0;; ++k) {
    const auto c = static_cast<size_t>(k % n);
    auto ev = std::make_shared<types::Event>();
    ev->Index = ++index[c];
    ev->CreatorPubkey = types::HexBytes(keys[c]->PubKey()->Bytes());
    ev->Parents.Self = last[c];
    ev->Parents.Other = prev;
    ev->TimeStamp = zyx::time::FromUnix(1700000000 + k, 0);
    if (auto err = ev->Sign(*keys[c])) {
      std::printf("sign: %s\n", err.Text().c_str());
      return 1;
    }
    if (auto err = g.InsertEventAndRunConsensus(types::NewWapperEvent(ev), true)) {
      std::printf("insert %lld: %s\n", static_cast<long long>(k), err.Text().c_str());
      return 1;
    }
    last[c] = prev = ev->Hex();
    const int64_t decided = g.LastConsensusRound().value_or(-1) + 1;
    if (decided >= next) {
      const auto f = g.GetFootprint();
      std::printf("%8lld %9lld %8.1f %6lld %6lld %8lld %6lld\n", static_cast<long long>(decided),
                  static_cast<long long>(k + 1), static_cast<double>(HeapBytes() - heap0) / 1e6,
                  static_cast<long long>(f.trackedRounds), static_cast<long long>(f.trackedWitnesses),
                  static_cast<long long>(f.votes), static_cast<long long>(f.undetermined));
      std::fflush(stdout);
      if (decided >= rounds) return 0;
      next += rounds / 10;
    }
  }
}

// n validators until every one has made `blocks` blocks: `full` of them
// full replicas (each its own graph, every event inserted as it arrives),
// the rest gossiping over one shared graph. Wall time, from the first event.
int Cluster(int n, int64_t blocks, int full) {
  simulator::Network net(
      simulator::Config{.validators = n, .seed = 1, .keepLog = false, .sharedGraph = true, .fullReplicas = full});
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  int64_t made = 0;
  for (int64_t rounds = blocks; made < blocks; ++rounds) {
    if (auto err = net.RunUntilDecidedRounds(rounds)) {
      std::printf("n=%d: %s\n", n, err.Text().c_str());
      return 1;
    }
    made = INT64_MAX;
    for (int r = 0; r < n; ++r) made = std::min(made, static_cast<int64_t>(net.Report(r).blocks.size()));
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = CpuSeconds() - cpu0;
  const auto rep = net.Report(n - 1);
  const double evPerRound =
      rep.lastRound >= 0 ? static_cast<double>(net.EventsCreated()) / static_cast<double>(rep.lastRound + 1) : 0;
  std::printf(
      "%d validators (%d full replicas, the rest over one graph): %lld blocks each, %s, in %.1f s wall (%.1f s "
      "CPU), %lld events, %.0f events a round\n",
      n, full, static_cast<long long>(made), net.Agree() ? "the same blocks" : "BLOCKS DIFFER", wall, cpu,
      static_cast<long long>(net.EventsCreated()), evPerRound);
  return net.Agree() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "cluster") {
    return Cluster(
        argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoll(argv[3]) : 10, argc > 4 ? std::atoi(argv[4]) : 2);
  }
  if (argc > 1 && std::string(argv[1]) == "memory") {
    return Memory(argc > 2 ? std::atoi(argv[2]) : 32, argc > 3 ? std::atoll(argv[3]) : 10000,
                  argc > 4 ? std::atoll(argv[4]) : 10000);
  }
  // Which tables: both, or only the one-graph table.
  const bool onlyShared = argc > 1 && std::string(argv[1]) == "shared";
  if (onlyShared) {
    --argc;
    ++argv;
  }
  const double budget = argc > 1 ? std::atof(argv[1]) : 20.0;
  const int64_t rounds = argc > 2 ? std::atoll(argv[2]) : 100;
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {4, 16, 32, 64, 100};
  gVerify = VerifyMicros();
  std::printf(
      "one libsodium Ed25519 verification: %.1f µs (the yardstick); this code's own, as events are checked: %.1f "
      "µs\n",
      gVerify, OwnVerifyMicros());
  std::printf("CPU budget %.0f s per n (* = stopped by it), target %lld decided rounds; times in µs p50/p99\n", budget,
              static_cast<long long>(rounds));
  auto header = [] {
    std::printf("%4s %8s %7s %10s %10s %10s %12s %12s %12s %9s %7s %8s %8s %7s %8s %8s %7s %8s %7s %10s %8s %6s\n", "n",
                "inserts", "cpu s", "insert", "divide", "fame", "received", "process", "total", "verifies", "rounds",
                "rnd/cpus", "blk/cpus", "ev/rnd", "impl r/s", "mean r/s", "latency", "ss/ins", "ss hit", "fd/ins",
                "MB/repl", "wire B");
  };
  if (!onlyShared) {
    std::printf("n replicas, each inserting every event as it arrives:\n");
    header();
    for (const int n : sizes) Row(n, budget, rounds, false);
  }
  std::printf("one graph, every event inserted as it is created; the n replicas only gossip (no block signatures):\n");
  header();
  for (const int n : sizes) Row(n, budget, rounds, true);
  return 0;
}
