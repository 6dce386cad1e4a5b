// The strong seeing of a whole round's witnesses by one event, counted at
// once. Round division asks of every new event whether it strongly sees a
// super-majority of its parents' round's witnesses: one row per member of
// the round's set (in the set's order) holds every witness's first
// descendant on that member's chain, so that each of the event's last
// ancestors is compared with a row in one tight loop, and the count stops
// as soon as it is settled either way.
//
//   SeenRows rows;
//   if (!rows.LaidFor(set, witnesses.size())) rows.Lay(witnesses, set);
//   rows.Note(position, participant, index);   // a first descendant set since
//   switch (rows.Sees(lastAncestors, sm)) { ... }
//
// The rows hold 32-bit indexes: where an index does not fit, or the set
// names a participant twice, they are not usable and the caller counts
// pair by pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/caches.h"

namespace zyx::vestragraph::consensus::graph {

struct TrackedWitness;

class SeenRows {
 public:
  enum class Answer { Yes, No, Unusable };

  // Whether the rows are laid for this set and this many witnesses.
  bool LaidFor(const KnownSet& set, size_t witnesses) const;
  // Lays the rows for the witnesses under the set: a new set lays them
  // anew, witnesses added since are added to them.
  void Lay(const std::vector<TrackedWitness>& witnesses, const KnownSet& set);
  // The witness at `position` took a first descendant on the participant's
  // chain (its number) at `index`.
  void Note(size_t position, size_t participant, int64_t index);
  // Whether the holder of these last ancestors (by participant number;
  // kNoAncestor beyond the end) strongly sees at least sm of the witnesses,
  // each through at least sm of the set's members.
  Answer Sees(const std::vector<int64_t>& lastAncestor, int64_t sm) const;
  // Which of the witnesses the holder strongly sees: a bit by position into
  // seen (as many words as the witnesses take) and how many into count;
  // false where the rows are not usable (seen and count are then left).
  bool SeenBy(const std::vector<int64_t>& lastAncestor, int64_t sm, std::vector<uint64_t>& seen, int64_t& count) const;
  // Forgets the rows (and their room).
  void Clear();

 private:
  // Whether the rows are laid for this set, whatever their witnesses.
  bool laidForSet(const KnownSet& set) const;
  void layFrom(const std::vector<TrackedWitness>& witnesses, size_t from);
  // The last ancestors by member into ancestor_; false where a row value
  // could not be compared with one.
  bool compact(const std::vector<int64_t>& lastAncestor) const;
  // Adds the members [from, to) to count_.
  void countMembers(size_t from, size_t to) const;

  bool laid_ = false;
  bool usable_ = false;
  SetKey key_{};
  std::vector<int> numbers_;   // the members' participant numbers, in the set's order
  std::vector<int> memberOf_;  // by participant number: the member's place, -1 for none
  size_t witnesses_ = 0;
  size_t stride_ = 0;          // room for witnesses in each row
  std::vector<int32_t> rows_;  // by member, then witness position
  // Room for one count, kept from call to call.
  mutable std::vector<int32_t> ancestor_;
  mutable std::vector<int32_t> count_;
};

}  // namespace zyx::vestragraph::consensus::graph
