// A seeded network of validator replicas, each a Vestragraph over its own
// in-memory store, exchanging wire events in memory. A scheduler, driven by
// one seed, picks who creates the next event (its other parent chosen among
// the heads it knows as the consensus core chooses it, each replica meeting
// the creators in an order of its own), how long each copy travels and in
// which order copies arrive. Replicas sign the
// blocks they commit and carry the signatures in their next events.
//
//   simulator::Network net({.validators = 4, .seed = 7});
//   net.RunUntilDecidedRounds(200);
//   EXPECT_TRUE(net.Agree());
//
// Everything is deterministic for one configuration: the same seed gives the
// same events, blocks and frames.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::consensus::store {
class Store;
}

namespace zyx::vestragraph::consensus::graph::simulator {

struct Config {
  int validators = 4;
  uint64_t seed = 1;
  int silent = 0;    // the last `silent` validators create nothing
  int maxDelay = 8;  // a copy arrives 1..maxDelay ticks after it was sent
  int64_t cacheSize = 10000;
  bool signBlocks = true;       // carry block signatures in events
  int64_t maxEvents = 2000000;  // a bound on the whole run
  // Reports only: time each stage of every insertion (thread CPU time),
  // record how many rounds each event waited and the wire size of each
  // event. Off, the replicas run exactly as the core runs them.
  bool measure = false;
  // Keep every replica's inserted events for ResetReplayFrom.
  bool keepLog = true;
  // Stop the run after this much CPU time of the process (0: no bound).
  double cpuSecondsBudget = 0;
  // Scale reports only: one graph holds every event, inserted as it is
  // created (creation order is an order of the graph), and the replicas
  // only gossip: heads, known indexes and the other-parent choice, with the
  // rounds read from that graph. Every replica would decide the same, so
  // the run shows the shape of the graph the other-parent choice makes (the
  // events a round) at the cost of one replica. No block is signed, and
  // Report gives the one graph's blocks for every replica.
  bool sharedGraph = false;
  // With sharedGraph: the first `fullReplicas` replicas are full ones (a
  // graph of their own that takes every event as it arrives, blocks signed
  // and carried in their events); the one graph takes their events as a
  // peer's. Their blocks must be the one graph's.
  int fullReplicas = 0;
};

// The stages of one insertion, in the order they run.
enum class Stage { Insert, DivideRounds, DecideFame, DecideRoundReceived, ProcessDecidedRounds };
inline constexpr int kStages = 5;

// What a measuring network gathered over all replicas.
struct Measurements {
  std::vector<int64_t> stageNanos[kStages];  // one entry per successful insertion
  std::vector<int64_t> roundsToReceived;     // round received minus round, per committed event
  std::vector<int64_t> firstDescendantsSet;  // per insertion: first-descendant entries it set on ancestors
  int64_t wireBytes = 0;                     // amino binary size of every created event
  int64_t stronglySeeComputed = 0;
  int64_t stronglySeeHits = 0;
};

// What a replica committed: the block hash and its frame hash, upper-case hex.
struct Committed {
  int64_t height = 0;
  int64_t round = 0;
  std::string blockHash;
  std::string frameHash;
  friend bool operator==(const Committed&, const Committed&) = default;
};

struct ReplicaReport {
  std::vector<Committed> blocks;
  int64_t lastConsensusRound = -1;
  int64_t inserted = 0;
  int64_t anchor = 0;
  int64_t tieVotes = 0;
  int64_t coinVotes = 0;
  int64_t lastRound = -1;  // the highest round its graph divided an event into
};

class Network {
 public:
  explicit Network(Config cfg);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Runs the scheduler until every replica has decided at least `rounds`
  // rounds (its last consensus round) or the event bound is reached.
  errors::Error RunUntilDecidedRounds(int64_t rounds);
  // Whether every replica's block list is a prefix of the longest one.
  bool Agree() const;
  ReplicaReport Report(int replica) const;
  // The first error any replica met (an insertion the design does not expect).
  errors::Error FirstError() const;
  int64_t EventsCreated() const;
  // Empty unless the configuration measures.
  Measurements Measured() const;
  // Whether the last run stopped at its CPU budget.
  bool OutOfBudget() const;

  // A fresh replica that restarts from replica `from`'s block at `height`
  // with its frame and then inserts every later event `from` inserted, in
  // `from`'s order. Its blocks are heights above `height`.
  //
  // No node restarts so: its store holds nothing below the frame but the
  // frame's roots. A node restarts from a block only over the store that
  // holds what it took in before (its own, or one that fast sync filled
  // block by block), and the rounds below the frame keep every witness
  // there. Here an event of those rounds that comes after the restart can
  // miss a witness that only an earlier frame held, land a round lower
  // than on the replicas that made the blocks, and change the frame of the
  // block that receives it. FastSyncFrom restarts as a node does.
  errors::Result<ReplicaReport> ResetReplayFrom(int from, int64_t height);
  // A fresh replica over `onto` (a node's persistent store, say) that
  // catches up as fast sync does: it restarts from each of `from`'s blocks
  // 1..height in turn, each with its frame, then inserts every later event
  // `from` inserted, in `from`'s order. Its blocks are heights above
  // `height`.
  errors::Result<ReplicaReport> FastSyncFrom(int from, int64_t height, std::shared_ptr<store::Store> onto);
  // As FastSyncFrom, where the core refuses to fast-forward to the blocks
  // at the `refused` heights (each below `height`), as it refuses a block
  // short of its frame's validators' signatures: fast sync stores such a
  // block and its frame in `onto` all the same and goes on with the next.
  errors::Result<ReplicaReport> FastSyncFrom(int from, int64_t height, std::shared_ptr<store::Store> onto,
                                             const std::set<int64_t>& refused);

 private:
  // everyBlock: reset from blocks 1..height in turn, else from height only.
  errors::Result<ReplicaReport> restartFrom(int from, int64_t height, bool everyBlock,
                                            std::shared_ptr<store::Store> onto, const std::set<int64_t>& refused);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyx::vestragraph::consensus::graph::simulator
