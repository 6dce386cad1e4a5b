/*
 * Keeps validators in address order and turns their voting powers into a proposer rotation. A
 * change set is checked in full and merged into the list; then the total, the spread of the
 * priorities and their average are brought up to date, in that order. Advancing the rotation
 * repeats the last two steps before it moves any priority. Address lookups are binary searches, so
 * they depend on the order that the merge keeps. CheckBlock compares the set's hash with the block
 * header before it counts signatures against the same list.
 */
#include "core/consensus/vestragraph/types/validator_set.h"

#include <algorithm>
#include <limits>

#include "libs/crypto/merkle/simple_tree.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The bound is tested before the addition, because signed overflow is undefined and could not be
// detected afterwards. With b > 0, kMax - b cannot overflow itself, and the same holds for kMin -
// b with b < 0.
int64_t SafeAddClip(int64_t a, int64_t b) {
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

// The mirror of the addition: subtracting a positive b can only pass the lower bound, a negative b
// only the upper. Negating b and adding would fail for kMin, which has no positive counterpart.
int64_t SafeSubClip(int64_t a, int64_t b) {
  if (b > 0 && a < kMin + b) return kMin;
  if (b < 0 && a > kMax + b) return kMax;
  return a - b;
}

// Dereferences both sides, so a list must be free of null entries before it is sorted.
bool AddressLess(const ValidatorPtr& a, const ValidatorPtr& b) { return a->Address < b->Address; }

std::vector<ValidatorPtr> DeepCopy(const std::vector<ValidatorPtr>& vals) {
  std::vector<ValidatorPtr> out;
  out.reserve(vals.size());
  // A null entry stays null at its place, so positions in the copy match those in the source.
  for (const auto& v : vals) out.push_back(v ? v->Copy() : nullptr);
  return out;
}

// "[v1 v2 ...]" of the validators' text forms.
std::string ListText(const std::vector<ValidatorPtr>& vals) {
  std::string out = "[";
  for (size_t i = 0; i < vals.size(); ++i) {
    if (i > 0) out += ' ';
    out += ValidatorString(vals[i].get());
  }
  return out + "]";
}

}  // namespace

int64_t ClippedAdd(int64_t a, int64_t b) { return SafeAddClip(a, b); }
int64_t ClippedSub(int64_t a, int64_t b) { return SafeSubClip(a, b); }

void SortByAddress(std::vector<ValidatorPtr>& vals) { std::sort(vals.begin(), vals.end(), AddressLess); }

// Copying the records alone would leave Proposer pointing into the source set, so it is looked up
// again among the new records. The cached total comes along, and the hash cache is shared rather
// than duplicated.
ValidatorSet::ValidatorSet(const ValidatorSet& o)
    : Validators(DeepCopy(o.Validators)), total_voting_power_(o.total_voting_power_), hash_cache_(o.hash_cache_) {
  if (o.Proposer) {
    const int64_t i = IndexOf(o.Proposer->Address);
    // The proposer is the set's own record when the set holds it.
    Proposer = i >= 0 ? Validators[static_cast<size_t>(i)] : o.Proposer->Copy();
  }
}

ValidatorSet& ValidatorSet::operator=(const ValidatorSet& o) {
  // The temporary is a complete copy that is then moved in, so an exception while copying leaves
  // this set as it was. The temporary selects the move assignment, which keeps this from calling
  // itself.
  if (this != &o) *this = ValidatorSet(o);
  return *this;
}

// ---- Totals and priorities ----

void ValidatorSet::UpdateTotalVotingPower() const {
  int64_t sum = 0;
  for (const auto& v : Validators) {
    sum = SafeAddClip(sum, v->VotingPower);
    // Tested after each addition, so the running sum is at most the ceiling when the next power is
    // added. The cached total is written only after the loop, and a Panic leaves the old value in
    // place.
    if (sum > kMaxTotalVotingPower) {
      throw errors::Panic(
          format::Sprintf("Total voting power should be guarded to not exceed %v; got: %v", kMaxTotalVotingPower, sum));
    }
  }
  total_voting_power_ = sum;
}

int64_t ValidatorSet::TotalVotingPower() const {
  // Zero means not computed yet. An empty set has a true total of 0 and simply runs the empty loop
  // again on each call.
  if (total_voting_power_ == 0) UpdateTotalVotingPower();
  return total_voting_power_;
}

void ValidatorSet::RescalePriorities(int64_t diff_max) {
  if (Validators.empty()) throw errors::Panic("empty validator set");
  if (diff_max <= 0) return;
  int64_t max = kMin, min = kMax;
  for (const auto& v : Validators) {
    max = std::max(max, v->ProposerPriority);
    min = std::min(min, v->ProposerPriority);
  }
  // Two int64 priorities can lie almost 2^64 apart, so the difference is taken in 128 bits.
  const __int128 diff = static_cast<__int128>(max) - min;
  if (diff > diff_max) {
    // The ratio is rounded up so that the result fits the window. A spread of 200 with diff_max 50
    // gives (200 + 49) / 50 = 4, turning 100 and -100 into 25 and -25. Rounding down could leave
    // the spread too wide.
    const __int128 ratio = (diff + diff_max - 1) / diff_max;
    for (auto& v : Validators) v->ProposerPriority = static_cast<int64_t>(v->ProposerPriority / ratio);
  }
}

void ValidatorSet::ShiftByAvgProposerPriority() {
  if (Validators.empty()) throw errors::Panic("empty validator set");
  // Summed in 128 bits, since a few large priorities of one sign would overflow an int64.
  __int128 sum = 0;
  for (const auto& v : Validators) sum += v->ProposerPriority;
  const __int128 n = static_cast<__int128>(Validators.size());
  __int128 avg = sum / n;
  // Division in C++ truncates toward zero, so a negative sum with a remainder needs one less. A
  // sum of -7 over 2 validators gives -3, corrected to -4.
  if (sum % n != 0 && sum < 0) --avg;  // floor
  if (avg > kMax || avg < kMin) {
    throw errors::Panic("Cannot represent avg ProposerPriority as an int64 (out of range)");
  }
  const auto a = static_cast<int64_t>(avg);
  // After this the priorities sum to a value from 0 to n - 1, unless a subtraction was clipped, so
  // they do not drift away from zero over many rounds.
  for (auto& v : Validators) v->ProposerPriority = SafeSubClip(v->ProposerPriority, a);
}

// Starts from null, which loses to the first validator. Equal priorities go to the smaller
// address, so the choice is the same on every run. The result is null only for an empty set.
const Validator* ValidatorSet::FindProposer() const {
  const Validator* best = nullptr;
  for (const auto& v : Validators) best = CompareProposerPriority(best, v.get());
  return best;
}

// One round: everyone gains their own power, and the leader then pays the total. The gains add up
// to exactly that payment, so without clipping the sum of the priorities stays the same. From 0
// and 0 with powers 10 and 20, the priorities become 10 and 20, and the second pays 30 to end at
// 10 and -10.
const Validator* ValidatorSet::IncrementOnce() {
  for (auto& v : Validators) v->ProposerPriority = SafeAddClip(v->ProposerPriority, v->VotingPower);
  auto* best = const_cast<Validator*>(FindProposer());
  best->ProposerPriority = SafeSubClip(best->ProposerPriority, TotalVotingPower());
  return best;
}

void ValidatorSet::IncrementProposerPriority(int64_t times) {
  if (Validators.empty()) throw errors::Panic("empty validator set");
  if (times <= 0) throw errors::Panic("Cannot call IncrementProposerPriority with non-positive times");
  // The factor times the largest permitted total is below 2^61, so the product fits. Rescaling and
  // centring run once per call, not once per step, so one call with times 3 need not equal three
  // calls with times 1.
  RescalePriorities(kPriorityWindowSizeFactor * TotalVotingPower());
  ShiftByAvgProposerPriority();
  const Validator* proposer = nullptr;
  for (int64_t i = 0; i < times; ++i) proposer = IncrementOnce();
  // IncrementOnce returns a raw pointer; the lookup by address finds the owning pointer to the
  // same record. The check that times is positive guarantees that a proposer was chosen.
  Proposer = Validators[static_cast<size_t>(IndexOf(proposer->Address))];
}

ValidatorSet ValidatorSet::CopyIncrementProposerPriority(int64_t times) const {
  ValidatorSet copy(*this);
  copy.IncrementProposerPriority(times);
  return copy;
}

ValidatorPtr ValidatorSet::GetProposer() {
  if (Validators.empty()) return nullptr;
  // The choice is stored, so later calls return the same proposer until an increment or a change
  // set replaces it.
  if (!Proposer) Proposer = Validators[static_cast<size_t>(IndexOf(FindProposer()->Address))];
  return Proposer->Copy();
}

// ---- Lookups ----

int64_t ValidatorSet::IndexOf(std::span<const uint8_t> address) const {
  // The byte order of HexBytes' comparison, without a copy of the address.
  auto it = std::lower_bound(
      Validators.begin(), Validators.end(), address, [](const ValidatorPtr& v, std::span<const uint8_t> a) {
        const auto& b = v->Address.Bytes();
        return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
      });
  // The search yields the first address not below the one asked for, which may be a different
  // validator or the end, so equality still has to be tested.
  if (it == Validators.end() || !std::ranges::equal((*it)->Address.Bytes(), address)) return -1;
  return it - Validators.begin();
}

bool ValidatorSet::HasAddress(std::span<const uint8_t> address) const { return IndexOf(address) >= 0; }

std::pair<int64_t, ValidatorPtr> ValidatorSet::GetByAddress(std::span<const uint8_t> address) const {
  const int64_t i = IndexOf(address);
  if (i < 0) return {-1, nullptr};
  return {i, Validators[static_cast<size_t>(i)]->Copy()};
}

std::pair<HexBytes, ValidatorPtr> ValidatorSet::GetByIndex(int64_t index) const {
  if (index < 0 || index >= Size()) return {HexBytes(), nullptr};
  const auto& v = Validators[static_cast<size_t>(index)];
  return {v->Address, v->Copy()};
}

void ValidatorSet::Iterate(const std::function<bool(int64_t, ValidatorPtr)>& fn) const {
  for (size_t i = 0; i < Validators.size(); ++i) {
    if (fn(static_cast<int64_t>(i), Validators[i]->Copy())) return;
  }
}

// Counts heads and ignores power: 3 validators give 5 / 3 = 1, and 4 give 6 / 3 = 2.
int64_t ValidatorSet::TrustCount() const { return (Size() + 2) / 3; }

// For 4 validators 8 / 3 + 1 = 3, for 6 it is 12 / 3 + 1 = 5, and an empty set gives 1.
int64_t ValidatorSet::SuperMajority() const { return Size() * 2 / 3 + 1; }

HexBytes ValidatorSet::Hash() const {
  if (Validators.empty()) return {};
  const auto same_inputs = [this](const std::vector<std::pair<crypto::PubKeyPtr, int64_t>>& inputs) {
    return inputs.size() == Validators.size() &&
           std::equal(Validators.begin(), Validators.end(), inputs.begin(),
                      [](const ValidatorPtr& v, const std::pair<crypto::PubKeyPtr, int64_t>& in) {
                        return v->PubKey == in.first && v->VotingPower == in.second;
                      });
  };
  HashCache* cache = hash_cache_.get();
  // Declared outside the block so that the lock is held until the function returns. Callers on
  // this set or on copies sharing the cache wait, then reuse the result if their inputs agree.
  std::unique_lock<std::mutex> lk;
  if (cache != nullptr) {
    lk = std::unique_lock<std::mutex>(cache->mu);
    if (same_inputs(cache->inputs)) return cache->hash;
  }
  std::vector<std::vector<uint8_t>> items;
  std::vector<std::pair<crypto::PubKeyPtr, int64_t>> inputs;
  items.reserve(Validators.size());
  inputs.reserve(Validators.size());
  for (const auto& v : Validators) {
    // Leaves follow the address order of the list, so the root does not depend on the order in
    // which validators were supplied.
    items.push_back(v->Bytes());
    inputs.emplace_back(v->PubKey, v->VotingPower);
  }
  HexBytes hash(crypto::merkle::SimpleHashFromByteSlices(items));
  if (cache == nullptr) return hash;
  cache->hash = hash;
  cache->inputs = std::move(inputs);
  return hash;
}

// ---- Change sets ----

errors::Error ValidatorSet::UpdateWithChangeSet(const std::vector<ValidatorPtr>& changes) {
  return UpdateWithChangeSet(changes, true);
}

// Works in two phases. The first works on sorted copies and returns on the first problem without
// touching the list; the second assigns priorities, merges and recentres. A new check that can
// fail belongs in the first phase, or a refused change would leave the set half updated.
errors::Error ValidatorSet::UpdateWithChangeSet(const std::vector<ValidatorPtr>& input, bool allow_deletes) {
  if (input.empty()) return {};
  for (const auto& c : input) {
    if (!c) return errors::Error::New("nil validator in change set");
  }
  std::vector<ValidatorPtr> changes = DeepCopy(input);
  SortByAddress(changes);

  std::vector<ValidatorPtr> updates, removals;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Validator& c = *changes[i];
    // Sorting has put equal addresses next to each other, so comparing neighbours finds every
    // duplicate.
    if (i > 0 && c.Address == changes[i - 1]->Address) {
      return format::Errorf("duplicate entry %v in %v", c.String(), ListText(changes));
    }
    if (c.VotingPower < 0) return format::Errorf("voting power can't be negative: %d", c.VotingPower);
    if (c.VotingPower > kMaxTotalVotingPower) {
      return format::Errorf("to prevent clipping/overflow, voting power can't be higher than %d, got %d",
                            kMaxTotalVotingPower, c.VotingPower);
    }
    (c.VotingPower == 0 ? removals : updates).push_back(changes[i]);
  }

  if (!allow_deletes && !removals.empty()) {
    return format::Errorf("cannot process validators with voting power 0: %v", ListText(removals));
  }

  // Newcomers are counted because a change that removes as many validators as the set holds is
  // still acceptable when it also brings in someone new.
  int64_t new_count = 0;
  for (const auto& u : updates) {
    if (IndexOf(u->Address) < 0) ++new_count;
  }
  if (new_count == 0 && removals.size() == Validators.size()) {
    return errors::Error::New("applying the validator changes would result in empty set");
  }

  int64_t removed_power = 0;
  for (const auto& r : removals) {
    const int64_t i = IndexOf(r->Address);
    if (i < 0) return format::Errorf("failed to find validator %X to remove", r->Address);
    // The power is read from the set's record, since the removal entry itself carries 0.
    removed_power += Validators[static_cast<size_t>(i)]->VotingPower;
  }

  // The updates in ascending order of their change in power, so that a
  // lowering makes room before a raising is counted.
  std::vector<std::pair<int64_t, const Validator*>> deltas;
  deltas.reserve(updates.size());
  for (const auto& u : updates) {
    const int64_t i = IndexOf(u->Address);
    const int64_t delta = i < 0 ? u->VotingPower : u->VotingPower - Validators[static_cast<size_t>(i)]->VotingPower;
    deltas.emplace_back(delta, u.get());
  }
  std::stable_sort(deltas.begin(), deltas.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Removals are taken off first, so they make room for additions in the same change set. Before
  // each addition the total is at most the ceiling and so is the delta, so the sum stays far
  // inside int64.
  int64_t total = TotalVotingPower() - removed_power;
  for (const auto& [delta, u] : deltas) {
    total += delta;
    if (total > kMaxTotalVotingPower) {
      return format::Errorf("failed to add/update validator %v, total voting power would exceed the max allowed %v",
                            u->Address, kMaxTotalVotingPower);
    }
  }
  // The total with the updates applied but the removals not yet taken off. With powers 10 and 20,
  // adding 30 and removing the 20 gives 10 + 30 = 40 here, plus 20, so 60.
  const int64_t total_after_updates = total + removed_power;

  // Nothing has changed so far; from here the update cannot fail.
  for (auto& u : updates) {
    const int64_t i = IndexOf(u->Address);
    // A newcomer starts at about -1.125 times that total, 60 giving -(60 + 7) = -67, so leaving
    // and joining again does not wipe out a low priority for free. An existing validator keeps its
    // priority when its power changes.
    u->ProposerPriority = i < 0 ? -(total_after_updates + (total_after_updates >> 3))
                                : Validators[static_cast<size_t>(i)]->ProposerPriority;
  }

  std::vector<ValidatorPtr> merged;
  merged.reserve(Validators.size() + updates.size());
  size_t a = 0, b = 0;
  while (a < Validators.size() || b < updates.size()) {
    // Both lists are in address order, so one pass merges them. The end tests come first and keep
    // either index from being read past its list.
    if (b == updates.size() || (a < Validators.size() && Validators[a]->Address < updates[b]->Address)) {
      merged.push_back(Validators[a++]);
    } else if (a == Validators.size() || updates[b]->Address < Validators[a]->Address) {
      merged.push_back(updates[b++]);
    } else {
      // Equal addresses mean a changed validator: the new record takes the place of the old one,
      // which is skipped.
      merged.push_back(updates[b++]);
      ++a;
    }
  }
  std::vector<ValidatorPtr> kept;
  kept.reserve(merged.size());
  size_t r = 0;
  for (auto& v : merged) {
    while (r < removals.size() && removals[r]->Address < v->Address) ++r;
    // The removals are sorted as well, so r only moves forward and one pass over the merged list
    // is enough.
    if (r < removals.size() && removals[r]->Address == v->Address) continue;
    kept.push_back(std::move(v));
  }
  Validators = std::move(kept);
  // An updated proposer has a new record in the list, and the old pointer would go on showing the
  // old power.
  if (Proposer) {
    // The proposer stays the set's own record, or none once removed.
    const int64_t at = IndexOf(Proposer->Address);
    Proposer = at < 0 ? nullptr : Validators[static_cast<size_t>(at)];
  }

  // Must come before the rescaling, because TotalVotingPower would otherwise return the cached
  // total of the old list and give the wrong window.
  UpdateTotalVotingPower();
  RescalePriorities(kPriorityWindowSizeFactor * TotalVotingPower());
  ShiftByAvgProposerPriority();
  return {};
}

errors::Result<ValidatorSetPtr> NewValidatorSetChecked(const std::vector<ValidatorPtr>& vals) {
  auto set = std::make_shared<ValidatorSet>();
  if (auto err = set->UpdateWithChangeSet(vals, false)) return err;
  // The increment panics on an empty set, so an empty list yields an empty set without a proposer.
  if (!vals.empty()) set->IncrementProposerPriority(1);
  return set;
}

ValidatorSetPtr NewValidatorSet(const std::vector<ValidatorPtr>& vals) {
  auto r = NewValidatorSetChecked(vals);
  if (r.err) throw errors::Panic(format::Sprintf("cannot create validator set: %s", r.err));
  return r.value;
}

bool IsNilOrEmpty(const ValidatorSet* set) { return set == nullptr || set->Validators.empty(); }

// ---- Checking a block ----

errors::Error ValidatorSet::CheckBlock(const Block& block) const {
  if (!block.Header) return errors::Error::New("block has no header");
  // Compared before any signature is looked at, so a block made for another set is refused without
  // the cost of verification.
  if (Hash() != block.Header->ValidatorsHash) return errors::Error::New("Wrong PeerSet");
  const HexBytes signed_hash = block.Hash();  // what every signature covers (Block::Verify)
  // Validators counted, by index: one signature each, however many it gave.
  std::vector<bool> counted(Validators.size());
  int64_t c = 0;
  for (const auto& sig : block.Signatures) {
    auto key = sig.Pubkey();
    if (key.err) return errors::WrapPrefix("Verifying Block signature. Undecodable validator key", key.err);
    const bytes::HexBytes address = key.value->Address();
    const int64_t at = IndexOf(address);
    // A signer outside the set ends the check with an error even if enough members have signed. A
    // member's signature that does not verify is merely left out of the count.
    if (at < 0) return format::Errorf("Verifying Block signature. Unknown validator %v ", address);
    // A validator already counted is not verified again, while a failed signature does not stop a
    // later valid one from the same validator.
    if (!counted[static_cast<size_t>(at)] && key.value->VerifyBytes(signed_hash.Bytes(), sig.Sig.Bytes())) {
      counted[static_cast<size_t>(at)] = true;
      ++c;
    }
  }
  // For one validator TrustCount is 1 and c could not exceed it, so that case asks for exactly one
  // signature. A set of 4 has TrustCount 2 and needs 3; an empty set cannot pass, since 0 is not
  // above 0.
  if (Size() == 1 ? c == 1 : c > TrustCount()) return {};
  return format::Errorf("Not enough valid signatures: got %d, need bigger than %d", c, TrustCount());
}

// ---- Text ----

std::string ValidatorSet::StringIndented(const std::string& indent) {
  // May select and store the proposer, which is why printing a set is not a const operation.
  auto proposer = GetProposer();
  std::string vals;
  for (size_t i = 0; i < Validators.size(); ++i) {
    if (i > 0) vals += "\n" + indent + "    ";
    vals += Validators[i]->String();
  }
  return format::Sprintf("ValidatorSet{\n%s  Proposer: %v\n%s  Validators:\n%s    %v\n%s}", indent,
                         ValidatorString(proposer.get()), indent, indent, vals, indent);
}

std::string ValidatorSetStringIndented(ValidatorSet* set, const std::string& indent) {
  if (set == nullptr) return "nil-ValidatorSet";
  return set->StringIndented(indent);
}

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::ValidatorSet)
