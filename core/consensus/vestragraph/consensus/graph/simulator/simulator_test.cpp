#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::graph::simulator {
namespace {

struct Case {
  int validators;
  int silent;
  uint64_t seed;
};

// Replicas that see the same events in different orders and at different
// times make the same blocks and frames; a replica restarted from a block in
// the middle goes on with the same later blocks.
TEST(Simulator, ReplicasAgree) {
  for (const Case c : {Case{4, 0, 1}, Case{4, 1, 2}, Case{7, 0, 3}}) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.validators << " silent=" << c.silent << " seed=" << c.seed);
    Network net(Config{.validators = c.validators, .seed = c.seed, .silent = c.silent});
    ASSERT_FALSE(net.RunUntilDecidedRounds(200));
    ASSERT_FALSE(net.FirstError());
    EXPECT_TRUE(net.Agree());
    const auto first = net.Report(0);
    ASSERT_GT(first.blocks.size(), 50u);
    for (size_t i = 0; i < first.blocks.size(); ++i) EXPECT_EQ(first.blocks[i].height, static_cast<int64_t>(i + 1));
    for (int r = 0; r < c.validators; ++r) EXPECT_GE(net.Report(r).lastConsensusRound, 200);
    // Blocks gather signatures from the replicas: some block is an anchor.
    EXPECT_GT(first.anchor, 0);

    const int64_t h = static_cast<int64_t>(first.blocks.size()) / 2;
    auto reset = net.ResetReplayFrom(0, h);
    ASSERT_FALSE(reset.err) << reset.err.Text();
    ASSERT_FALSE(reset.value.blocks.empty());
    EXPECT_EQ(reset.value.blocks.front().height, h + 1);
    for (size_t i = 0; i < reset.value.blocks.size(); ++i) {
      ASSERT_LT(static_cast<size_t>(h) + i, first.blocks.size());
      EXPECT_EQ(reset.value.blocks[i], first.blocks[static_cast<size_t>(h) + i]) << "height " << h + 1 + i;
    }
  }
}

// A seed whose fast, crowded network makes tied votes and coin rounds:
// replicas still agree, and so does one restarted in the middle.
TEST(Simulator, TiesAndCoinsAgree) {
  Network net(Config{.validators = 4, .seed = 8, .maxDelay = 2});
  ASSERT_FALSE(net.RunUntilDecidedRounds(60));
  EXPECT_TRUE(net.Agree());
  const auto first = net.Report(0);
  EXPECT_GT(first.tieVotes, 0);
  EXPECT_GT(first.coinVotes, 0);
  const int64_t h = static_cast<int64_t>(first.blocks.size()) / 2;
  auto reset = net.ResetReplayFrom(0, h);
  ASSERT_FALSE(reset.err) << reset.err.Text();
  ASSERT_FALSE(reset.value.blocks.empty());
  for (size_t i = 0; i < reset.value.blocks.size(); ++i) {
    EXPECT_EQ(reset.value.blocks[i], first.blocks[static_cast<size_t>(h) + i]);
  }
}

// A node whose databases are gone catches up as fast sync does: it restarts
// its graph from every block in turn, with the block's frame, over the
// persistent store the node runs on (on disk, so each restart still finds
// what the earlier ones wrote). Every restart takes its frame, and the node
// then goes on with the same blocks as the replica it synced from, also
// past a block the core refused to fast-forward to (stored all the same,
// its frame taken in at the next restart). Small
// windows in memory roll while the graph is rebuilt; a silent validator's
// root stays far behind the others.
TEST(Simulator, FastSyncOntoAnEmptyPersistentStore) {
  struct Sync {
    int validators;
    int silent;
    uint64_t seed;
    int64_t cacheSize;    // of the synced node's store
    int64_t refusedBack;  // the core refuses the block this far below the last one (0: none)
  };
  for (const Sync c :
       {Sync{7, 0, 3, 10000, 0}, Sync{5, 1, 13, 200, 0}, Sync{5, 1, 13, 200, 1}, Sync{7, 0, 3, 200, 2}}) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.validators << " silent=" << c.silent << " seed=" << c.seed
                                      << " cache=" << c.cacheSize << " refused " << c.refusedBack << " below");
    Network net(Config{.validators = c.validators, .seed = c.seed, .silent = c.silent});
    ASSERT_FALSE(net.RunUntilDecidedRounds(70));
    const auto first = net.Report(0);
    ASSERT_GT(first.blocks.size(), 30u);
    const int64_t h = static_cast<int64_t>(first.blocks.size()) * 2 / 3;

    testsupport::TempDir dir;
    auto disk = std::make_shared<vestragraph::store::BlockStore>(
        errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
    auto onto = errors::Must(store::NewDataStore(c.cacheSize, disk, false, log::Logger()));
    std::set<int64_t> refused;
    if (c.refusedBack > 0) refused.insert(h - c.refusedBack);
    auto synced = net.FastSyncFrom(0, h, onto, refused);
    ASSERT_FALSE(synced.err) << synced.err.Text();
    ASSERT_FALSE(synced.value.blocks.empty());
    for (size_t i = 0; i < synced.value.blocks.size(); ++i) {
      ASSERT_LT(static_cast<size_t>(h) + i, first.blocks.size());
      EXPECT_EQ(synced.value.blocks[i], first.blocks[static_cast<size_t>(h) + i]) << "height " << h + 1 + i;
    }
  }
}

// The same seed gives the same run.
TEST(Simulator, Deterministic) {
  Network a(Config{.validators = 4, .seed = 9});
  Network b(Config{.validators = 4, .seed = 9});
  ASSERT_FALSE(a.RunUntilDecidedRounds(30));
  ASSERT_FALSE(b.RunUntilDecidedRounds(30));
  EXPECT_EQ(a.Report(0).blocks, b.Report(0).blocks);
  EXPECT_EQ(a.EventsCreated(), b.EventsCreated());
  // Relation caches small enough to evict all the time (the store still
  // holds every event) give the same blocks: answers never depend on them.
  Network small(Config{.validators = 4, .seed = 9, .cacheSize = 600});
  ASSERT_FALSE(small.RunUntilDecidedRounds(30));
  ASSERT_LT(small.EventsCreated(), 600);
  EXPECT_EQ(small.Report(0).blocks, a.Report(0).blocks);
}

// Measuring runs the stages one by one and times them: the run itself is
// the same, and every insertion, committed event and created event counts.
TEST(Simulator, MeasuringChangesNothing) {
  Network plain(Config{.validators = 4, .seed = 5});
  Network measured(Config{.validators = 4, .seed = 5, .measure = true, .keepLog = false});
  ASSERT_FALSE(plain.RunUntilDecidedRounds(30));
  ASSERT_FALSE(measured.RunUntilDecidedRounds(30));
  EXPECT_EQ(measured.Report(0).blocks, plain.Report(0).blocks);
  EXPECT_EQ(measured.EventsCreated(), plain.EventsCreated());
  EXPECT_TRUE(plain.Measured().stageNanos[0].empty());

  const auto m = measured.Measured();
  int64_t inserted = 0;
  for (int r = 0; r < 4; ++r) inserted += measured.Report(r).inserted;
  for (const auto& stage : m.stageNanos) EXPECT_EQ(static_cast<int64_t>(stage.size()), inserted);
  EXPECT_FALSE(m.roundsToReceived.empty());
  for (const int64_t d : m.roundsToReceived) EXPECT_GE(d, 1);
  EXPECT_GT(m.wireBytes, 100 * measured.EventsCreated());
  EXPECT_GT(m.stronglySeeComputed, 0);
  EXPECT_FALSE(measured.OutOfBudget());
}

// One graph for all replicas (the scale benchmark's form) is the same
// network: without block signatures in the events, every replica would
// create the same events from the same rounds, so the one graph makes the
// blocks each full replica makes.
TEST(Simulator, SharedGraphMakesTheReplicasBlocks) {
  for (const int n : {4, 7}) {
    SCOPED_TRACE(::testing::Message() << "n=" << n);
    Network full(Config{.validators = n, .seed = 3, .signBlocks = false});
    Network shared(Config{.validators = n, .seed = 3, .signBlocks = false, .sharedGraph = true});
    ASSERT_FALSE(full.RunUntilDecidedRounds(10));
    ASSERT_FALSE(shared.RunUntilDecidedRounds(10));
    EXPECT_TRUE(full.Agree());
    const auto fromFull = full.Report(0).blocks;
    const auto fromShared = shared.Report(n - 1).blocks;
    ASSERT_GE(fromShared.size(), 6u);
    const size_t common = std::min(fromFull.size(), fromShared.size());
    for (size_t i = 0; i < common; ++i) EXPECT_EQ(fromShared[i], fromFull[i]) << "height " << i + 1;
    EXPECT_TRUE(shared.ResetReplayFrom(0, 1).err);
  }
  // Full replicas beside the one graph (the cluster benchmark's form): they
  // take every event as it arrives, sign their blocks (too few of them for
  // an anchor) and carry the signatures in their events, and make the one
  // graph's blocks.
  Network mixed(Config{.validators = 7, .seed = 4, .sharedGraph = true, .fullReplicas = 2});
  ASSERT_FALSE(mixed.RunUntilDecidedRounds(10));
  EXPECT_TRUE(mixed.Agree());
  const auto one = mixed.Report(6).blocks;
  ASSERT_GE(one.size(), 6u);
  for (int r = 0; r < 2; ++r) {
    const auto own = mixed.Report(r).blocks;
    ASSERT_GE(own.size(), 6u);
    for (size_t i = 0; i < std::min(own.size(), one.size()); ++i) EXPECT_EQ(own[i], one[i]) << "height " << i + 1;
  }
}

// A CPU budget ends a run that cannot finish and says so.
TEST(Simulator, CpuBudgetStopsTheRun) {
  Network net(Config{.validators = 4, .seed = 5, .cpuSecondsBudget = 0.05});
  auto err = net.RunUntilDecidedRounds(1000000);
  ASSERT_TRUE(err);
  EXPECT_TRUE(net.OutOfBudget());
  EXPECT_NE(err.Text().find("CPU budget"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph::simulator
