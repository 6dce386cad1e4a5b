// A validator set: the validators that may sign blocks at a height, in
// address order, with the proposer-priority rotation, the change-set update
// with its limits, the set hash (a header's ValidatorsHash) and the check of a
// block's signatures. Every node must compute all of it alike.
//
// A set owns its validator records: validators given to it are copied in and
// every lookup hands out a copy. It has no lock: one thread at a time may
// change it; read-only operations may run at once only when none computes a
// cache (the total, the proposer, the text form).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/validator.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

// No single power and no total may exceed this (2^60 - 1), so the priority
// arithmetic cannot overflow.
inline constexpr int64_t kMaxTotalVotingPower = INT64_MAX / 8;
// Priorities are kept within a spread of this factor times the total power.
inline constexpr int64_t kPriorityWindowSizeFactor = 2;

// The clipped arithmetic of every priority change: results saturate at the
// int64 bounds instead of wrapping.
int64_t ClippedAdd(int64_t a, int64_t b);
int64_t ClippedSub(int64_t a, int64_t b);

class ValidatorSet {
 public:
  std::vector<ValidatorPtr> Validators{};
  ValidatorPtr Proposer{};

  ValidatorSet() = default;
  // Deep copies: the copy owns records of its own.
  ValidatorSet(const ValidatorSet& o);
  ValidatorSet& operator=(const ValidatorSet& o);
  ValidatorSet(ValidatorSet&&) = default;
  ValidatorSet& operator=(ValidatorSet&&) = default;

  // Applies changes (power 0 removes, above 0 adds or sets); on error the
  // set is unchanged.
  errors::Error UpdateWithChangeSet(const std::vector<ValidatorPtr>& changes);
  // Advances the rotation `times` steps (Panic on an empty set or times < 1).
  void IncrementProposerPriority(int64_t times);
  ValidatorSet CopyIncrementProposerPriority(int64_t times) const;
  // Narrows the spread of the priorities to at most diff_max.
  void RescalePriorities(int64_t diff_max);

  int64_t TotalVotingPower() const;
  // A copy of the proposer, computed without changing priorities when
  // absent; null for an empty set.
  ValidatorPtr GetProposer();

  // The simple merkle root over every validator's Bytes; empty for no
  // validators. The last result is kept and reused while every validator
  // still has the same key and power (the only inputs of its Bytes); safe
  // to call from several threads at once.
  HexBytes Hash() const;
  std::string Hex() const { return Hash().String(); }

  bool HasAddress(std::span<const uint8_t> address) const;
  // (index, copy) or (-1, null).
  std::pair<int64_t, ValidatorPtr> GetByAddress(std::span<const uint8_t> address) const;
  // (address, copy) or (empty, null) outside [0, Size()).
  std::pair<HexBytes, ValidatorPtr> GetByIndex(int64_t index) const;
  int64_t Size() const { return static_cast<int64_t>(Validators.size()); }
  // Calls fn(index, copy) in order until it returns true.
  void Iterate(const std::function<bool(int64_t, ValidatorPtr)>& fn) const;
  ValidatorSet Copy() const { return *this; }

  // Validators divided by 3, rounded up (0 for none).
  int64_t TrustCount() const;
  // Twice the validators divided by 3, plus 1.
  int64_t SuperMajority() const;

  // The set must be the block's ValidatorsHash and enough of its validators
  // must have signed the block; every finding is an error.
  errors::Error CheckBlock(const Block& block) const;

  std::string String() { return StringIndented(""); }
  std::string StringIndented(const std::string& indent);

  ZYX_RECORD(ValidatorSet, "types.ValidatorSet", ZYX_F(Validators, "validators"), ZYX_F(Proposer, "proposer"))
  ZYX_AMINO_OUT_OF_LINE(ValidatorSet);

 private:
  friend errors::Result<std::shared_ptr<ValidatorSet>> NewValidatorSetChecked(const std::vector<ValidatorPtr>&);
  errors::Error UpdateWithChangeSet(const std::vector<ValidatorPtr>& changes, bool allow_deletes);
  void UpdateTotalVotingPower() const;
  void ShiftByAvgProposerPriority();
  const Validator* IncrementOnce();
  const Validator* FindProposer() const;
  int64_t IndexOf(std::span<const uint8_t> address) const;

  mutable int64_t total_voting_power_ = 0;

  // The last Hash() and the inputs it was computed from, shared by a set
  // and its copies: a deep copy keeps the immutable keys, so a hash that
  // either computes serves the other while their inputs agree, and one whose
  // inputs changed recomputes (and replaces it). The lock makes concurrent
  // Hash() calls safe. A moved-from set has none and hashes uncached.
  struct HashCache {
    std::mutex mu;
    std::vector<std::pair<crypto::PubKeyPtr, int64_t>> inputs;
    HexBytes hash;
  };
  std::shared_ptr<HashCache> hash_cache_ = std::make_shared<HashCache>();
};

using ValidatorSetPtr = std::shared_ptr<ValidatorSet>;

// The set of the node's own validator records: the change-set update with
// removals refused, then one increment when the list is not empty. A refused
// list is a broken invariant, the Panic "cannot create validator set: %s".
ValidatorSetPtr NewValidatorSet(const std::vector<ValidatorPtr>& vals);
// The same for a list from outside (a node's answer, a genesis file): a
// refused list is returned as the change-set error.
errors::Result<ValidatorSetPtr> NewValidatorSetChecked(const std::vector<ValidatorPtr>& vals);

// An absent set or one with no validators.
bool IsNilOrEmpty(const ValidatorSet* set);
// "nil-ValidatorSet" for an absent set.
std::string ValidatorSetStringIndented(ValidatorSet* set, const std::string& indent);

// Sorts by address bytes.
void SortByAddress(std::vector<ValidatorPtr>& vals);

}  // namespace zyx::vestragraph::types
