// A seeded network of validator replicas, each a Vestragraph over its own
// in-memory store, exchanging wire events in memory. A scheduler, driven by
// one seed, picks who creates the next event (its other parent chosen among
// the heads it knows, newest round first, each creator once per round), how
// long each copy travels and in which order copies arrive. Replicas sign the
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
#include <string>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::consensus::graph::simulator {

struct Config {
  int validators = 4;
  uint64_t seed = 1;
  int silent = 0;          // the last `silent` validators create nothing
  int maxDelay = 8;        // a copy arrives 1..maxDelay ticks after it was sent
  int64_t cacheSize = 10000;
  bool signBlocks = true;  // carry block signatures in events
  int64_t maxEvents = 2000000;  // a bound on the whole run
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

  // A fresh replica that restarts from replica `from`'s block at `height`
  // with its frame and then inserts every later event `from` inserted, in
  // `from`'s order. Its blocks are heights above `height`.
  errors::Result<ReplicaReport> ResetReplayFrom(int from, int64_t height);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyx::vestragraph::consensus::graph::simulator
