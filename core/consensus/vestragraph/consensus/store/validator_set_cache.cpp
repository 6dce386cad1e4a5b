/*
 * Tells which validator set applies to a round when sets are registered only at some rounds. Set
 * keeps three maps in step: the sets by round, a validator record by address and the lowest
 * registered round by address. Get relies on the order of the first map, while Remove has to bring
 * the other two in line with what is left.
 */
#include "core/consensus/vestragraph/consensus/store/validator_set_cache.h"

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/types/validator_set.h"

namespace zyx::vestragraph::consensus::store {

namespace {
constexpr const char* kDataType = "ValidatorSetCache";
}  // namespace

errors::Error ValidatorSetCache::Set(int64_t round, const types::ValidatorSetPtr& set) {
  if (validatorSets_.count(round) != 0) {
    return common::NewStoreErr(kDataType, common::StoreErrType::KeyAlreadyExists, std::to_string(round));
  }
  validatorSets_.emplace(round, set);
  for (const auto& v : set->Validators) {
    const std::string addr = v->Address.String();
    repertoireByAddr_[addr] = v;
    auto [it, added] = firstRounds_.try_emplace(addr, round);
    // Rounds may be registered out of order: an address seen at 5 and then at 3 ends with 3.
    if (!added && round < it->second) it->second = round;
  }
  return {};
}

errors::Error ValidatorSetCache::Remove(int64_t round) {
  validatorSets_.erase(round);
  for (auto it = firstRounds_.begin(); it != firstRounds_.end();) {
    it = it->second == round ? firstRounds_.erase(it) : std::next(it);
  }
  repertoireByAddr_.clear();
  // Walks the rounds upwards, so for an address in several sets the record of the highest round
  // wins, whatever the order of the Set calls was.
  for (const auto& [r, set] : validatorSets_) {
    for (const auto& v : set->Validators) repertoireByAddr_[v->Address.String()] = v;
  }
  return {};
}

errors::Result<types::ValidatorSetPtr> ValidatorSetCache::Get(int64_t round) const {
  if (validatorSets_.empty()) {
    return common::NewStoreErr(kDataType, common::StoreErrType::NotFound, std::to_string(round));
  }
  auto it = validatorSets_.upper_bound(round);  // the first set registered after the round
  // With sets at 5 and 9, round 7 finds 9 and steps back to 5, and round 12 finds the end and
  // steps back to 9. Round 3 finds 5 with nothing before it, so the earliest set answers. The
  // empty check above makes this dereference valid.
  if (it == validatorSets_.begin()) return it->second;
  return std::prev(it)->second;
}

errors::Result<ValidatorLists> ValidatorSetCache::GetAll() const {
  ValidatorLists all;
  for (const auto& [round, set] : validatorSets_) {
    all.emplace(round, set->Validators);
  }
  return all;
}

std::pair<int64_t, bool> ValidatorSetCache::FirstRound(const std::string& addr) const {
  auto it = firstRounds_.find(addr);
  if (it == firstRounds_.end()) return {kNoFirstRound, false};
  return {it->second, true};
}

std::vector<int64_t> ValidatorSetCache::Rounds() const {
  std::vector<int64_t> rounds;
  rounds.reserve(validatorSets_.size());
  for (const auto& [round, set] : validatorSets_) rounds.push_back(round);
  return rounds;
}

}  // namespace zyx::vestragraph::consensus::store
