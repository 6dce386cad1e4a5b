// The reset gate: a replica whose graph restarts from a fast-synced frame
// must decide exactly what a replica that never restarted decides. Each case
// draws a network (size, silent validators, delays, the store's window), a
// restart height and, for a fast sync, maybe a block below it that the core
// refused from one seed; the seed is printed on failure so the case can be
// replayed with ZYX_RESET_GATE_SEED. The draws that restart from one block
// into an empty store do what no node does (see ResetReplayFrom): a failure
// of only those is the simulator's form, not a fork between nodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::graph::simulator {
namespace {

struct Drawn {
  Config cfg;
  int from = 0;  // the replica whose blocks, frames and events the restarted one takes
  bool fastSync = false;
  double at = 0.5;  // where the restart height falls among the blocks made
  // With fast sync: the core refuses the block this far below the restart
  // height (fast sync stores it and goes on); 0 for none.
  int refusedBack = 0;
};

Drawn Draw(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Drawn d;
  d.cfg.seed = seed;
  d.cfg.validators = pick(4, 5);
  d.cfg.silent = pick(0, 3) == 0 ? 1 : 0;
  d.cfg.maxDelay = pick(1, 12);
  d.from = pick(0, d.cfg.validators - d.cfg.silent - 1);
  d.fastSync = pick(0, 2) == 0;
  d.at = std::uniform_real_distribution<double>(0.1, 0.9)(rng);
  if (d.fastSync && pick(0, 1) == 0) d.refusedBack = pick(1, 3);
  return d;
}

// Runs one drawn case; the failure text, empty when the restarted replica
// agreed at every height it reached.
std::string RunCase(uint64_t seed) {
  const Drawn d = Draw(seed);
  Network net(d.cfg);
  if (auto err = net.RunUntilDecidedRounds(25)) return "run: " + err.Text();
  if (!net.Agree()) return "the replicas that never restarted disagree";
  const auto first = net.Report(d.from);
  if (first.blocks.size() < 4) return "too few blocks: " + std::to_string(first.blocks.size());
  const int64_t h = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(first.blocks.size()) * d.at));

  errors::Result<ReplicaReport> restarted;
  testsupport::TempDir dir;
  if (d.fastSync) {
    auto disk = std::make_shared<vestragraph::store::BlockStore>(
        errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
    std::set<int64_t> refused;
    if (d.refusedBack > 0 && h - d.refusedBack >= 1) refused.insert(h - d.refusedBack);
    restarted =
        net.FastSyncFrom(d.from, h, errors::Must(store::NewDataStore(200, disk, false, log::Logger())), refused);
  } else {
    restarted = net.ResetReplayFrom(d.from, h);
  }
  if (restarted.err) return "restart at " + std::to_string(h) + ": " + restarted.err.Text();
  const auto& got = restarted.value.blocks;
  if (got.empty()) return "no block after the restart at " + std::to_string(h);
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t at = static_cast<size_t>(h) + i;
    if (at >= first.blocks.size()) return "a block beyond the replica's own at height " + std::to_string(at + 1);
    if (!(got[i] == first.blocks[at])) {
      return "height " + std::to_string(at + 1) + " after a restart at " + std::to_string(h) + ": frame " +
             got[i].frameHash + " against " + first.blocks[at].frameHash;
    }
  }
  return {};
}

std::string Describe(uint64_t seed) {
  const Drawn d = Draw(seed);
  return "seed=" + std::to_string(seed) + " n=" + std::to_string(d.cfg.validators) +
         " silent=" + std::to_string(d.cfg.silent) + " delay=" + std::to_string(d.cfg.maxDelay) +
         (d.fastSync ? " fast-sync" : " reset") +
         (d.refusedBack > 0 ? " refusing the block " + std::to_string(d.refusedBack) + " below" : "") +
         " (replay with ZYX_RESET_GATE_SEED=" + std::to_string(seed) + ")";
}

// Seeds for a fixed budget of 15 s of wall time (a handful under the
// sanitizers, a few dozen plain), each a fresh draw; one seed given in
// ZYX_RESET_GATE_SEED runs alone.
TEST(ResetGate, RestartedReplicaDecidesAsOneThatNeverRestarted) {
  if (const char* one = std::getenv("ZYX_RESET_GATE_SEED")) {
    const uint64_t seed = std::strtoull(one, nullptr, 10);
    const std::string failure = RunCase(seed);
    EXPECT_TRUE(failure.empty()) << Describe(seed) << ": " << failure;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::random_device device;
  const uint64_t base = (static_cast<uint64_t>(device()) << 32) | device();
  int runs = 0;
  for (uint64_t seed = base; runs < 3 || std::chrono::steady_clock::now() < deadline; ++seed, ++runs) {
    const std::string failure = RunCase(seed);
    ASSERT_TRUE(failure.empty()) << Describe(seed) << ": " << failure;
  }
  std::printf("reset gate: %d seeds from %llu\n", runs, static_cast<unsigned long long>(base));
}

// A node that crashed comes back over its persistent store, which still holds
// the events, rounds and frames it had before, and fast-syncs past them: the
// records from before the crash do not change what it decides after.
TEST(ResetGate, FastSyncOverAStoreFromBeforeTheCrash) {
  for (const uint64_t seed : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << "seed=" << seed);
    Network net(Config{.validators = 4, .seed = seed});
    ASSERT_FALSE(net.RunUntilDecidedRounds(20));
    testsupport::TempDir dir;
    auto disk = std::make_shared<vestragraph::store::BlockStore>(
        errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
    const int64_t crashedAt = static_cast<int64_t>(net.Report(0).blocks.size()) / 2;
    auto before = net.FastSyncFrom(0, crashedAt, errors::Must(store::NewDataStore(200, disk, false, log::Logger())));
    ASSERT_FALSE(before.err) << before.err.Text();
    ASSERT_FALSE(net.RunUntilDecidedRounds(40));
    const auto first = net.Report(0);
    const int64_t h = static_cast<int64_t>(first.blocks.size()) * 3 / 4;
    // The same disk under a new memory layer: the node restarted.
    auto after = net.FastSyncFrom(0, h, errors::Must(store::NewDataStore(200, disk, false, log::Logger())));
    ASSERT_FALSE(after.err) << after.err.Text();
    ASSERT_FALSE(after.value.blocks.empty());
    for (size_t i = 0; i < after.value.blocks.size(); ++i) {
      ASSERT_LT(static_cast<size_t>(h) + i, first.blocks.size());
      EXPECT_EQ(after.value.blocks[i], first.blocks[static_cast<size_t>(h) + i]) << "height " << h + 1 + i;
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph::simulator
