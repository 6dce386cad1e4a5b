/*
 * Keeps in memory what a store has learnt about its disk, so that many lookups need no read. Both
 * classes hold two generations of entries: new ones go into the newer, which replaces the older
 * once it holds `keep_` of them. In StoredRecords a key passes from Stage through Commit to Known,
 * while a bit filter, marked by Stage and Saw, answers Absent on its own. RecentKeys changes its
 * entries through edit and then rotate, and keeps each name as a bit whose position is an index
 * into one table shared by all records.
 */
#include "core/consensus/vestragraph/consensus/store/stored_records.h"

#include <utility>

namespace zyx::vestragraph::consensus::store {

namespace {

// 4 Mi bits (512 KiB) probed 4 times: about one "maybe" in 10,000 for an
// unstaged key at 100,000 staged ones, one in 7 at a million.
constexpr size_t kFilterBits = size_t{1} << 22;
constexpr int kProbes = 4;

template <class F>
void Probes(std::string_view key, F&& at) {
  uint64_t h = common::IdTextHash{}(key);
  // A second, independent-enough step from the same hash (splitmix64's finaliser).
  uint64_t step = h + 0x9e3779b97f4a7c15ULL;
  step = (step ^ (step >> 30)) * 0xbf58476d1ce4e5b9ULL;
  step = (step ^ (step >> 27)) * 0x94d049bb133111ebULL;
  // The low bit makes the step odd. As the filter's size is a power of two, the four probes of a
  // key then fall on four different bits.
  step = (step ^ (step >> 31)) | 1;
  for (int i = 0; i < kProbes; ++i, h += step) at(static_cast<size_t>(h & (kFilterBits - 1)));
}

}  // namespace

bool StoredRecords::Known(std::string_view key) const {
  return newer_.find(key) != newer_.end() || older_.find(key) != older_.end();
}

void StoredRecords::StartedEmpty() {
  if (keep_ != 0) filter_.assign(kFilterBits / 64, 0);
}

bool StoredRecords::Absent(std::string_view key) const {
  if (filter_.empty()) return false;
  bool all = true;
  // mark sets every probed bit and nothing clears one, so a single zero bit proves that the key
  // was never marked.
  Probes(key, [&](size_t bit) { all = all && (filter_[bit / 64] >> (bit % 64) & 1) != 0; });
  return !all;
}

void StoredRecords::mark(std::string_view key) {
  if (filter_.empty()) return;
  Probes(key, [&](size_t bit) { filter_[bit / 64] |= uint64_t{1} << (bit % 64); });
}

void StoredRecords::Saw(std::string_view key) {
  if (keep_ == 0) return;
  mark(key);
  add(std::string(key));
}

void StoredRecords::Stage(std::string_view key) {
  if (keep_ == 0) return;
  // Marked before the batch lands: a batch that fails leaves a "maybe",
  // never a wrong "absent".
  mark(key);
  staged_.emplace_back(key);
}

void StoredRecords::Commit() {
  for (auto& k : staged_) add(std::move(k));
  staged_.clear();
}

void StoredRecords::add(std::string key) {
  // A key in the older generation is not moved up, so it is forgotten with that generation and the
  // disk is asked again.
  if (older_.find(key) != older_.end()) return;
  newer_.insert(std::move(key));
  if (newer_.size() >= keep_) {
    older_ = std::move(newer_);
    // A moved-from set has unspecified contents; clearing it makes the new generation start empty.
    newer_.clear();
  }
}

bool RecentKeys::Known::any() const {
  if (!exact) return true;
  for (uint64_t w : bits)
    if (w != 0) return true;
  return false;
}

const RecentKeys::Known* RecentKeys::find(std::string_view key) const {
  if (auto it = newer_.find(key); it != newer_.end()) return &it->second;
  if (auto it = older_.find(key); it != older_.end()) return &it->second;
  return nullptr;
}

std::optional<bool> RecentKeys::Any(std::string_view key) const {
  if (const Known* k = find(key)) return k->any();
  return std::nullopt;
}

bool RecentKeys::Names(std::string_view key, std::vector<std::string_view>* names) const {
  names->clear();
  const Known* k = find(key);
  if (k == nullptr || !k->exact) return false;
  for (size_t w = 0; w < k->bits.size(); ++w) {
    // Each turn clears the lowest set bit. A second word of binary 101 gives the names numbered 64
    // and 66.
    for (uint64_t bits = k->bits[w]; bits != 0; bits &= bits - 1) {
      names->push_back(names_[w * 64 + static_cast<size_t>(__builtin_ctzll(bits))]);
    }
  }
  return true;
}

void RecentKeys::rotate() {
  if (newer_.size() < keep_) return;
  older_ = std::move(newer_);
  newer_.clear();
}

RecentKeys::Known& RecentKeys::edit(std::string_view key, bool* fresh) {
  *fresh = false;
  if (auto it = newer_.find(key); it != newer_.end()) return it->second;
  Known k;
  if (auto it = older_.find(key); it != older_.end()) {
    // The older entry stays behind unchanged, but find looks in the newer generation first, so the
    // edited copy is the one seen.
    k = it->second;
  } else {
    *fresh = true;
  }
  return newer_.emplace(std::string(key), std::move(k)).first->second;
}

void RecentKeys::SetNone(std::string_view key) { reset(key, true); }

void RecentKeys::SetSome(std::string_view key) { reset(key, false); }

void RecentKeys::reset(std::string_view key, bool exact) {
  if (keep_ == 0) return;
  bool fresh = false;
  Known& k = edit(key, &fresh);
  k.exact = exact;
  k.bits.clear();
  rotate();
}

void RecentKeys::Add(std::string_view key, std::span<const std::string_view> names) {
  if (keep_ == 0 || names.empty()) return;
  bool fresh = false;
  Known& k = edit(key, &fresh);
  // Not known before: other keys may be on disk.
  if (fresh) k.exact = false;
  if (k.exact) {
    for (const auto name : names) {
      const uint32_t n = number(name);
      // The words grow only as far as the number needs: name 150 is bit 22 of word 2, so three
      // words are held.
      if (k.bits.size() <= n / 64) k.bits.resize(n / 64 + 1);
      k.bits[n / 64] |= uint64_t{1} << (n % 64);
    }
  }
  rotate();
}

uint32_t RecentKeys::number(std::string_view name) {
  if (auto it = numbers_.find(name); it != numbers_.end()) return it->second;
  // Numbers count up from 0 and are never withdrawn, so the bits of entries already stored keep
  // their meaning.
  const auto n = static_cast<uint32_t>(names_.size());
  names_.emplace_back(name);
  numbers_.emplace(std::string(name), n);
  return n;
}

}  // namespace zyx::vestragraph::consensus::store
