// Oracle: the DAG consensus done the plain way, for tests that compare the
// engine's decisions with it. Every insertion runs every stage; fame is
// voted anew from the round above each undecided witness on every run;
// relations are remembered per pair (and per validator set for strong
// seeing) without any bound, so an answer, once worked out, is the one the
// graph keeps. It takes no block signatures and writes no log: neither
// changes a decision.
//
//   oracle::Oracle o(store, commit, makeBlock);
//   o.Init(genesis);
//   auto err = o.InsertEventAndRunConsensus(ev, true);   // the engine's errors, word for word
//
// Slow on purpose (a run costs about n^4 per round): keep graphs small.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/pending_rounds.h"
#include "core/consensus/vestragraph/consensus/store/store.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::consensus::graph::oracle {

class Oracle {
 public:
  Oracle(store::StorePtr store, InternalCommitCallback commit, MakeBlock makeBlock);

  errors::Error Init(const types::ValidatorSetPtr& set);
  errors::Error InsertEventAndRunConsensus(const types::WapperEventPtr& event, bool setWireInfo);
  errors::Error InsertEvent(const types::WapperEventPtr& event, bool setWireInfo);
  errors::Error DivideRounds();
  errors::Error DecideFame();
  errors::Error DecideRoundReceived();
  errors::Error ProcessDecidedRounds();
  errors::Result<store::FramePtr> GetFrame(int64_t roundReceived);
  errors::Error Reset(const types::BlockPtr& block, const store::FramePtr& frame);

  const store::StorePtr& Store() const { return store_; }
  const std::vector<std::string>& UndeterminedEvents() const { return undetermined_; }
  const PendingRoundsCache& PendingRounds() const { return pending_; }
  std::optional<int64_t> LastConsensusRound() const { return lastConsensusRound_; }

  errors::Result<int64_t> Round(const std::string& x);
  errors::Result<bool> Witness(const std::string& x);
  errors::Result<int64_t> LamportTimestamp(const std::string& x);

 private:
  errors::Result<bool> ancestor(const std::string& x, const std::string& y);
  errors::Result<bool> stronglySee(const std::string& x, const std::string& y, const types::ValidatorSetPtr& set);
  errors::Error setCoordinates(const types::WapperEventPtr& event);
  errors::Error markFirstDescendant(const types::WapperEventPtr& event, const std::string& creator);
  errors::Result<types::FrameEventPtr> frameEvent(const std::string& x);
  errors::Result<types::RootPtr> root(const std::string& participant, const std::string& head);
  errors::Error insertFrameEvent(const types::FrameEventPtr& fe);

  store::StorePtr store_;
  InternalCommitCallback commit_;
  MakeBlock makeBlock_;
  std::vector<std::string> undetermined_;
  PendingRoundsCache pending_;
  std::optional<int64_t> lastConsensusRound_;
  std::optional<int64_t> roundLowerBound_;
  std::map<std::pair<std::string, std::string>, bool> ancestors_;
  std::map<std::tuple<std::string, std::string, std::string>, bool> stronglySeen_;
  std::map<std::string, int64_t> rounds_;
  std::map<std::string, bool> witnesses_;
  std::map<std::string, int64_t> timestamps_;
  std::map<const types::ValidatorSet*, std::pair<std::weak_ptr<types::ValidatorSet>, std::string>> setHex_;
};

}  // namespace zyx::vestragraph::consensus::graph::oracle
