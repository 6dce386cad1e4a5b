#include "core/consensus/vestragraph/consensus/graph/seen_rows.h"

#include <algorithm>
#include <limits>

#include "core/consensus/vestragraph/consensus/graph/fame_state.h"

namespace zyx::vestragraph::consensus::graph {

namespace {

// No first descendant on the member's chain: above every last ancestor.
constexpr int32_t kRowNone = std::numeric_limits<int32_t>::max();
// The highest index a row holds as it is.
constexpr int64_t kRowTop = kRowNone - 1;
// Members counted between two looks at whether the count is settled.
constexpr size_t kBlock = 16;

// A first descendant as a row holds it; false where it does not fit.
bool RowValue(int64_t index, int32_t& out) {
  if (index == kNoDescendant) {
    out = kRowNone;
    return true;
  }
  if (index < 0 || index > kRowTop) return false;
  out = static_cast<int32_t>(index);
  return true;
}

}  // namespace

bool SeenRows::laidForSet(const KnownSet& set) const { return laid_ && key_ == set.key && numbers_ == set.numbers; }

bool SeenRows::LaidFor(const KnownSet& set, size_t witnesses) const {
  return laidForSet(set) && witnesses_ == witnesses;
}

void SeenRows::Lay(const std::vector<TrackedWitness>& witnesses, const KnownSet& set) {
  if (laidForSet(set) && witnesses.size() >= witnesses_ && witnesses.size() <= stride_) {
    layFrom(witnesses, witnesses_);
    return;
  }
  laid_ = true;
  usable_ = true;
  key_ = set.key;
  numbers_ = set.numbers;
  memberOf_.clear();
  for (size_t k = 0; k < numbers_.size(); ++k) {
    const int p = numbers_[k];
    if (p < 0) {
      usable_ = false;
      continue;
    }
    const auto at = static_cast<size_t>(p);
    if (at >= memberOf_.size()) memberOf_.resize(at + 1, -1);
    if (memberOf_[at] >= 0) usable_ = false;  // one participant, two rows: Note would keep one of them
    memberOf_[at] = static_cast<int>(k);
  }
  // Room for the round's witnesses to come (about one per member) without
  // laying the rows again.
  stride_ = (std::max(witnesses.size(), numbers_.size()) + 8 + 7) / 8 * 8;
  rows_.assign(numbers_.size() * stride_, kRowNone);
  witnesses_ = 0;
  layFrom(witnesses, 0);
}

void SeenRows::layFrom(const std::vector<TrackedWitness>& witnesses, size_t from) {
  for (size_t w = from; w < witnesses.size(); ++w) {
    for (size_t k = 0; k < numbers_.size(); ++k) {
      int32_t v = kRowNone;
      if (numbers_[k] >= 0 && !RowValue(FirstDescendantOf(witnesses[w], static_cast<size_t>(numbers_[k])), v)) {
        usable_ = false;
      }
      rows_[k * stride_ + w] = v;
    }
  }
  witnesses_ = witnesses.size();
}

void SeenRows::Note(size_t position, size_t participant, int64_t index) {
  if (!laid_ || position >= witnesses_ || participant >= memberOf_.size()) return;
  const int k = memberOf_[participant];
  if (k < 0) return;
  int32_t v = kRowNone;
  if (!RowValue(index, v)) usable_ = false;
  rows_[static_cast<size_t>(k) * stride_ + position] = v;
}

bool SeenRows::compact(const std::vector<int64_t>& lastAncestor) const {
  const size_t members = numbers_.size();
  ancestor_.resize(members);
  for (size_t k = 0; k < members; ++k) {
    const auto p = static_cast<size_t>(numbers_[k]);
    const int64_t a = p < lastAncestor.size() ? lastAncestor[p] : kNoAncestor;
    // Every row value is an index from 0 to kRowTop or kRowNone: a last
    // ancestor below 0 reaches none of them, one at kRowTop or above all
    // but kRowNone (which only the highest int64 would).
    if (a == std::numeric_limits<int64_t>::max()) return false;
    ancestor_[k] = a < 0 ? -1 : static_cast<int32_t>(std::min(a, kRowTop));
  }
  count_.assign(witnesses_, 0);
  return true;
}

void SeenRows::countMembers(size_t from, size_t to) const {
  int32_t* count = count_.data();
  const size_t w = witnesses_;
  for (size_t k = from; k < to; ++k) {
    const int32_t a = ancestor_[k];
    const int32_t* row = rows_.data() + k * stride_;
    for (size_t i = 0; i < w; ++i) count[i] += row[i] <= a ? 1 : 0;
  }
}

bool SeenRows::SeenBy(const std::vector<int64_t>& lastAncestor, int64_t sm, std::vector<uint64_t>& seen,
                      int64_t& count) const {
  if (!laid_ || !usable_ || !compact(lastAncestor)) return false;
  countMembers(0, numbers_.size());
  seen.assign((witnesses_ + 63) / 64, 0);
  count = 0;
  for (size_t i = 0; i < witnesses_; ++i) {
    if (count_[i] < sm) continue;
    seen[i / 64] |= uint64_t{1} << (i % 64);
    ++count;
  }
  return true;
}

SeenRows::Answer SeenRows::Sees(const std::vector<int64_t>& lastAncestor, int64_t sm) const {
  if (!laid_ || !usable_ || !compact(lastAncestor)) return Answer::Unusable;
  const size_t members = numbers_.size();
  const size_t w = witnesses_;
  const int32_t* count = count_.data();
  for (size_t from = 0; from < members; from += kBlock) {
    const size_t to = std::min(members, from + kBlock);
    countMembers(from, to);
    const auto rest = static_cast<int64_t>(members - to);
    int64_t seen = 0, possible = 0;
    for (size_t i = 0; i < w; ++i) {
      seen += count[i] >= sm ? 1 : 0;
      possible += count[i] + rest >= sm ? 1 : 0;
    }
    if (seen >= sm) return Answer::Yes;
    if (possible < sm) return Answer::No;
  }
  return Answer::No;  // no members: no witness is strongly seen
}

void SeenRows::Clear() { *this = SeenRows{}; }

}  // namespace zyx::vestragraph::consensus::graph
