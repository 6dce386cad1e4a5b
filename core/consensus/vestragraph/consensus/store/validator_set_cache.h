// ValidatorSetCache: the validator sets registered by round, the repertoire
// of every validator they hold and each address's first round.
//
//   cache.Set(5, set);                  // applies to 5 and on; the earliest set also to every round before
//   auto s = cache.Get(7);              // the set of 5 until a later one is registered
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/store.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::consensus::store {

class ValidatorSetCache {
 public:
  // The set must be present. KeyAlreadyExists (and nothing changes) when
  // the round has a set. A later
  // registration replaces the repertoire record of an address already held.
  errors::Error Set(int64_t round, const types::ValidatorSetPtr& set);
  // Drops the round's set and every first round equal to it (not recomputed
  // from the other sets) and rebuilds the repertoire. Never an error.
  errors::Error Remove(int64_t round);
  // NotFound only while no set is registered.
  errors::Result<types::ValidatorSetPtr> Get(int64_t round) const;
  // Never an error.
  errors::Result<ValidatorLists> GetAll() const;
  const Repertoire& RepertoireByAddr() const { return repertoireByAddr_; }
  // (kNoFirstRound, false) for an address without a first round.
  std::pair<int64_t, bool> FirstRound(const std::string& addr) const;

  // The registered rounds, ascending.
  std::vector<int64_t> Rounds() const;
  // The registered sets by round.
  const ValidatorSets& Sets() const { return validatorSets_; }

 private:
  ValidatorSets validatorSets_;  // ordered: its keys are the registered rounds, ascending
  Repertoire repertoireByAddr_;
  std::map<std::string, int64_t> firstRounds_;
};

}  // namespace zyx::vestragraph::consensus::store
