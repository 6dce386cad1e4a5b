// Division again after a validator set is registered for a round the graph
// has already divided events into.
//
// The set of round R is read by the witness test of the events of round R,
// by the promotion of an event whose parents' highest round is R (whom it
// strongly sees among R's witnesses, and the threshold), by the votes cast
// in R (their threshold) and in R + 1 (strong seeing of R's witnesses), and
// by whether R's witnesses are decided. None of it touches an event whose
// parents are all below R: such an event keeps its round, and the events of
// round R - 1 keep their witness flags. Every event of round R and above is
// divided again, in insertion order, as if the set had been there from the
// start; and since a vote on a witness below R can be cast in R or above,
// the fame of every round not yet made into a block is decided again.
//
// The first-descendant walk of an event stops at the first witness it
// meets: which entries an event holds depends on the witness flags above
// it. The entries the events of round R and above set are taken back and
// set again by their walks, in the same order, under the new flags.
//
// Rounds made into blocks stay as they are: a block once made and signed is
// never undone. The set a block registers is for a round above its own, so
// only the rounds above the last block are divided again.
#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/fame_state.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/wapper_event.h"

namespace zyx::vestragraph::consensus::graph {

namespace {

using Ordered = std::vector<std::pair<int64_t, std::string>>;  // topological index, id

void SortUnique(Ordered& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

int64_t Vestragraph::redivisionFloor(int64_t round) const {
  int64_t from = round;
  if (lastConsensusRound_) from = std::max(from, *lastConsensusRound_ + 1);
  if (roundLowerBound_) from = std::max(from, *roundLowerBound_ + 1);
  return from;
}

errors::Result<bool> Vestragraph::dividedFrom(int64_t from) {
  const int64_t last = store_->LastRound();
  for (int64_t r = std::max<int64_t>(from, 0); r <= last; ++r) {
    auto info = store_->GetRound(r);
    if (common::IsStore(info.err, common::StoreErrType::NotFound)) continue;
    if (info.err) return {false, info.err};
    if (!info.value->CreatedEvents.empty()) return {true, {}};
  }
  return {false, {}};
}

errors::Error Vestragraph::ValidatorSetRegistered(int64_t round) {
  // No event divided under the old answer: the stages read the new set when
  // they come to it (DecideFame drops what it kept for the rounds).
  auto used = dividedFrom(redivisionFloor(round));
  if (used.err) return used.err;
  if (!used.value) return {};
  redivideFrom_ = std::min(redivideFrom_.value_or(round), round);
  // From within a stage (a block's commit, the hook before a frame) the
  // stage takes it up where it can stop.
  if (inStages_) return {};
  return redivide();
}

errors::Error Vestragraph::clearWalkEntries(const types::WapperEventPtr& event, const std::string& creator) {
  // The walk set the entry from the top of each ancestor chain down, on a
  // run of records without one: the run ends at the first record that
  // names another first descendant by the creator, or none.
  const std::string own = event->Event->Hex();
  for (const auto& [participant, start] : event->LastAncestors) {
    if (participant == creator) continue;
    std::string current = start.Hash;
    while (!current.empty()) {
      auto got = store_->GetEvent(current);
      if (got.err) break;
      const auto& ev = got.value;
      auto it = ev->FirstDescendants.find(creator);
      if (it == ev->FirstDescendants.end() || it->second.Hash != own) break;
      ev->FirstDescendants.Edit().erase(creator);
      if (auto err = store_->SetEvent(ev)) return err;
      current = ev->Event->SelfParent();
    }
  }
  return {};
}

errors::Error Vestragraph::redivide() {
  if (!redivideFrom_) return {};
  const int64_t from = redivisionFloor(*redivideFrom_);
  const int64_t last = store_->LastRound();
  // The rounds whose fame is decided again: every pending one, and every
  // one from `from` up.
  int64_t fameFrom = from;
  const OrderedPendingRounds pending = pendingRounds_.GetOrderedPendingRounds();
  if (!pending.empty()) fameFrom = std::min(fameFrom, pending.front()->Index);

  auto used = dividedFrom(from);
  if (used.err) return used.err;
  if (!used.value) {
    redivideFrom_.reset();
    return {};
  }
  logger_.Info("Dividing rounds again under a newly registered validator set",
               {"registered_from", *redivideFrom_, "from_round", from, "last_round", last});

  Ordered moved;     // the events divided again
  Ordered returned;  // received in a round not made into a block: undetermined again
  for (int64_t r = std::max<int64_t>(fameFrom, 0); r <= last; ++r) {
    auto info = store_->GetRound(r);
    if (common::IsStore(info.err, common::StoreErrType::NotFound)) continue;
    if (info.err) return info.err;
    auto& record = *info.value;
    for (const auto& id : record.ReceivedEvents) {
      auto ev = store_->GetEvent(id);
      if (ev.err) return ev.err;
      ev.value->RoundReceived = -1;
      if (auto err = store_->SetEvent(ev.value)) return err;
      returned.emplace_back(ev.value->TopologicalIndex, id);
    }
    record.ReceivedEvents.clear();
    record.Decided = false;
    for (auto& [id, e] : record.CreatedEvents) e.Famous = types::Undefined;
    if (r >= from) {
      for (const auto& [id, _] : record.CreatedEvents) {
        auto ev = store_->GetEvent(id);
        if (ev.err) return ev.err;
        moved.emplace_back(ev.value->TopologicalIndex, id);
      }
      record.CreatedEvents.clear();
    }
    record.Changes.Restart();  // changed wholesale: a store compares it whole
    if (auto err = store_->SetRound(r, info.value)) return err;
  }
  for (const auto& id : fame_->undivided) {
    auto ev = store_->GetEvent(id);
    if (ev.err) return ev.err;
    moved.emplace_back(ev.value->TopologicalIndex, id);
  }
  SortUnique(moved);

  // The first-descendant entries the moved events' walks set, taken back.
  for (const auto& [_, id] : moved) {
    auto ev = store_->GetEvent(id);
    if (ev.err) return ev.err;
    auto creator = ev.value->Event->CreatorAddr();
    if (creator.err) return creator.err;
    if (auto err = clearWalkEntries(ev.value, creator.value)) return err;
  }
  for (const auto& [_, id] : moved) {
    auto ev = store_->GetEvent(id);
    if (ev.err) return ev.err;
    ev.value->Round = -1;
    if (auto err = store_->SetEvent(ev.value)) return err;
  }

  // The undetermined events in insertion order, the returned ones among them.
  Ordered undetermined = returned;
  for (const auto& id : undeterminedEvents_) {
    auto ev = store_->GetEvent(id);
    if (ev.err) return ev.err;
    undetermined.emplace_back(ev.value->TopologicalIndex, id);
  }
  SortUnique(undetermined);
  undeterminedEvents_.clear();
  for (auto& [_, id] : undetermined) undeterminedEvents_.push_back(std::move(id));

  // The pending rounds below `from` wait for fame again; those from `from`
  // up come back as their events are divided.
  PendingRoundsCache kept;
  for (const auto& p : pending) {
    if (p->Index < from) kept.Set(std::make_shared<PendingRound>(PendingRound{p->Index, false}));
  }
  pendingRounds_ = std::move(kept);

  // Every cached relation that reads a round, a witness flag or a first
  // descendant, and every kept vote, goes; the floor of tracked rounds
  // comes back with the next pruning.
  const int64_t floor = fame_->floor;
  resetCaches();
  fame_->floor = floor;

  // The walk, then the division, of each moved event in insertion order, as
  // its insertion ran them. The rounds are cleared by now: should a step
  // fail, the events not divided yet wait for the next division, in order,
  // and this division is not taken up again.
  redivideFrom_.reset();
  ++redivisions_;
  for (size_t i = 0; i < moved.size(); ++i) {
    const std::string& id = moved[i].second;
    size_t waiting = i;  // the first event left for the next division
    auto err = [&]() -> errors::Error {
      auto ev = store_->GetEvent(id);
      if (ev.err) return ev.err;
      auto creator = ev.value->Event->CreatorAddr();
      if (creator.err) return creator.err;
      if (auto e = updateAncestorFirstDescendant(ev.value, creator.value)) return e;
      fame_->undivided.push_back(id);
      waiting = i + 1;  // a failed division keeps its own event
      return DivideRounds();
    }();
    if (err) {
      for (size_t j = waiting; j < moved.size(); ++j) fame_->undivided.push_back(moved[j].second);
      return err;
    }
  }
  return {};
}

}  // namespace zyx::vestragraph::consensus::graph
