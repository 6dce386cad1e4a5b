// A node killed in the middle of an insertion: its persistent store holds
// what the stages wrote up to that point (rounds decided, events received,
// a frame) but not the block they were about to make. Restarted as the core
// restarts (the graph from the last stored block and its frame, then the
// events again), it must make the blocks a node that never crashed makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

// Where the insertion stops: after which stage the process died.
enum class DiedAfter { Insert, DivideRounds, DecideFame, DecideRoundReceived };

struct Restarted {
  std::vector<types::BlockPtr> committed;
  std::string err;
};

// One graph over a data store on disk.
struct DiskNode {
  std::shared_ptr<store::DataStore> ds;
  std::unique_ptr<Vestragraph> g;
  std::vector<types::BlockPtr> committed;

  DiskNode(const std::shared_ptr<vestragraph::store::BlockStore>& disk, const std::vector<uint8_t>& seeds) {
    ds = errors::Must(store::NewDataStore(1000, disk, false, log::Logger()));
    g = std::make_unique<Vestragraph>(
        ds,
        [this](const types::BlockPtr& b) {
          committed.push_back(b);
          return errors::Error();
        },
        simulator::StubBlockMaker());
    errors::Must(g->Init(store::testing::SetOf(seeds)));
  }
  // The insertion of a copy of the event, as a peer's.
  errors::Error Insert(const types::WapperEventPtr& ev) {
    auto err = g->InsertEventAndRunConsensus(types::NewWapperEvent(ev->Event), true);
    bool normal = false;
    if (IsSelfParentError(err, &normal) && normal) return {};
    return err;
  }
};

std::string RunCrashAt(const testing::Dag& ref, const std::vector<types::WapperEventPtr>& order, size_t at,
                       DiedAfter died, std::vector<std::string>* blocks) {
  const std::vector<uint8_t> seeds{1, 2, 3, 4};
  testsupport::TempDir dir;
  auto disk = std::make_shared<vestragraph::store::BlockStore>(
      errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
  {
    DiskNode before(disk, seeds);
    for (size_t i = 0; i < at; ++i) {
      if (auto err = before.Insert(order[i])) return "before the crash: " + err.Text();
    }
    // The insertion the process died in.
    auto w = types::NewWapperEvent(order[at]->Event);
    if (auto err = before.g->InsertEvent(w, true)) return "the last insertion: " + err.Text();
    if (died >= DiedAfter::DivideRounds && before.g->DivideRounds()) return "DivideRounds";
    if (died >= DiedAfter::DecideFame && before.g->DecideFame()) return "DecideFame";
    if (died >= DiedAfter::DecideRoundReceived && before.g->DecideRoundReceived()) return "DecideRoundReceived";
  }
  DiskNode after(disk, seeds);
  // What the core's start does: the graph from the last stored block, or
  // from nothing before the first.
  const int64_t height = after.ds->LastBlockHeight();
  if (height == 0) after.ds->ForgetRoundsAbove(-1);
  if (height != 0) {
    auto block = after.ds->GetBlock(height);
    if (block.err) return "no last block: " + block.err.Text();
    auto frame = after.ds->GetFrame(block.value->RoundReceived());
    if (frame.err) return "no frame of the last block: " + frame.err.Text();
    if (auto err = after.g->Reset(block.value, frame.value)) return "reset: " + err.Text();
  }
  for (const auto& ev : order) {
    if (auto err = after.Insert(ev)) return "after the restart: " + err.Text();
  }
  for (const auto& b : after.committed) {
    const size_t h = static_cast<size_t>(b->Height());
    if (h == 0 || h > ref.committed.size()) return "a block beyond the reference at " + std::to_string(h);
    if (b->Hash() != ref.committed[h - 1]->Hash()) {
      return "height " + std::to_string(h) + ": frame " + b->Header->FrameHash.String() + " against " +
             ref.committed[h - 1]->Header->FrameHash.String();
    }
    blocks->push_back(b->Hash().String());
  }
  if (height + static_cast<int64_t>(after.committed.size()) != static_cast<int64_t>(ref.committed.size())) {
    return "reached height " + std::to_string(height + static_cast<int64_t>(after.committed.size())) + " of " +
           std::to_string(ref.committed.size());
  }
  return {};
}

// Crash points over a four-validator DAG of 80 events, each after one stage
// of the insertion the process died in: drawn from a seed for a budget of
// 10 s of wall time (the seed is printed; ZYX_CRASH_POINT_SEED replays it),
// always including the first insertions that decide a round.
TEST(CrashPoint, ARestartAfterAnInterruptedInsertionMakesTheSameBlocks) {
  testing::Dag ref({1, 2, 3, 4});
  ASSERT_FALSE(ref.Linear(0, 80));
  ASSERT_GT(ref.committed.size(), 5u);
  std::vector<types::WapperEventPtr> order;
  for (int k = 0; k < 80; ++k) order.push_back(ref.ev.at("e" + std::to_string(k)));
  const std::pair<DiedAfter, const char*> stages[] = {
      {DiedAfter::Insert, "insert"},
      {DiedAfter::DivideRounds, "rounds"},
      {DiedAfter::DecideFame, "fame"},
      {DiedAfter::DecideRoundReceived, "round received"}};
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("ZYX_CRASH_POINT_SEED")) seed = std::strtoull(given, nullptr, 10);
  std::mt19937_64 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int runs = 0;
  for (size_t fixed = 0; fixed < 2 || std::chrono::steady_clock::now() < deadline; ++fixed, ++runs) {
    // The first two: the insertions that decide the first and the second round.
    const size_t at = fixed == 0 ? 12 : fixed == 1 ? 16 : std::uniform_int_distribution<size_t>(1, 79)(rng);
    const auto& [died, name] = stages[fixed < 2 ? 2 : std::uniform_int_distribution<size_t>(0, 3)(rng)];
    std::vector<std::string> blocks;
    const std::string failure = RunCrashAt(ref, order, at, died, &blocks);
    ASSERT_TRUE(failure.empty()) << "seed " << seed << ": died at event " << at << " after " << name << ": " << failure;
  }
  std::printf("crash points: %d from seed %llu\n", runs, static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
