/*
 * Keeps an event's coordinates in the forms its users need: a map by participant text, a list
 * sorted by hash text for storage, and compact entries that name participants by number. Reading
 * by text goes through Map(), which builds or completes the map on first use; it is const but
 * writes mutable members, so a first read counts as a write for threads sharing a record. Edit(),
 * clear() and assignment set the numbering to 0, so NumberedBy() refuses until entries are
 * numbered again.
 */
#include "core/consensus/vestragraph/types/event_coordinates.h"

#include <algorithm>

namespace zyx::vestragraph::types {

CoordinatesMap NewCoordinatesMap() { return {}; }

WapperCoordinates CoordinatesMap::ToWapperCoordinates() const {
  WapperCoordinates out;
  out.items.reserve(size());
  for (const auto& [participant, c] : *this) out.items.push_back(WapperCoordinate{participant, c});
  // Entries come out of the map by participant, so equal hashes keep that
  // order: the result depends on the content only.
  std::stable_sort(out.items.begin(), out.items.end(), [](const WapperCoordinate& a, const WapperCoordinate& b) {
    return a.Coordinates.Hash < b.Coordinates.Hash;
  });
  return out;
}

CoordinatesMap WapperCoordinates::ToCoordinatesMap() const {
  CoordinatesMap m;
  for (const auto& item : items) m[item.Participant] = item.Coordinates;
  return m;
}

FirstDescendantMap& FirstDescendantMap::operator=(CoordinatesMap m) {
  map_ = std::move(m);
  pending_.clear();
  numbering_ = 0;
  clearBits();
  return *this;
}

const CoordinatesMap& FirstDescendantMap::Map() const {
  // Only the list is emptied: numbering and bits stay, so Has() still answers for merged entries.
  // Leaving the entries in place would make size(), which adds both containers, count them twice.
  if (!pending_.empty()) {
    for (auto& a : pending_) map_.emplace(nameOf(a), EventCoordinates{*a.hash, a.index});
    pending_.clear();
  }
  return map_;
}

bool FirstDescendantMap::Peek(const std::string& p, std::string_view* hash, int64_t* index, size_t* hint) const {
  // As Map() would merge them: an entry of the map wins, then the first
  // compact one.
  if (auto it = map_.find(p); it != map_.end()) {
    *hash = it->second.Hash;
    *index = it->second.Index;
    return true;
  }
  const auto take = [&](size_t i) {
    *hash = *pending_[i].hash;
    *index = pending_[i].index;
    // The hint moves to the following entry. With three entries, finding the second (i = 1) leaves
    // 2; finding the third leaves 3, past the end, so the next call scans from the start.
    if (hint != nullptr) *hint = i + 1;
    return true;
  };
  // A participant has one compact entry at most (Add takes only those
  // without one), so the hinted one is the one.
  if (hint != nullptr && *hint < pending_.size() && nameOf(pending_[*hint]) == p) return take(*hint);
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (nameOf(pending_[i]) == p) return take(i);
  }
  return false;
}

WapperCoordinates FirstDescendantMap::ToWapperCoordinates() const { return Map().ToWapperCoordinates(); }

// The views point into map_, names_ and the shared hashes. A later Map() call empties pending_ and
// may free a hash text, so it ends their validity too.
void FirstDescendantMap::AppendViews(std::vector<CoordinatesView>& out) const {
  for (const auto& [p, c] : map_) out.push_back(CoordinatesView{p, c.Hash, c.Index});
  for (const auto& a : pending_) out.push_back(CoordinatesView{nameOf(a), *a.hash, a.index});
}

CoordinatesMap& FirstDescendantMap::Edit() {
  // Merging comes first: an entry left in pending_ would be merged after the caller's edits and
  // could bring back one it erased.
  Map();
  numbering_ = 0;
  clearBits();
  return map_;
}

void FirstDescendantMap::clear() {
  map_.clear();
  pending_.clear();
  numbering_ = 0;
  clearBits();
}

void FirstDescendantMap::Number(uint64_t numbering, ParticipantNamesPtr names, const std::vector<int>& numbers) {
  // The compact entries held keep their texts: Map() makes them before the
  // list changes.
  Map();
  names_ = std::move(names);
  numbering_ = numbering;
  clearBits();
  for (const int n : numbers) setBit(n);
}

// Number 70 is word 1, bit 6, held in low_[1]; number 200 is word 3, bit 8, held in high_[1],
// which grows to two words. Numbers start at 0.
void FirstDescendantMap::setBit(int number) {
  const auto w = static_cast<size_t>(number) / 64;
  const uint64_t bit = uint64_t{1} << (static_cast<size_t>(number) % 64);
  if (w < kInlineWords) {
    low_[w] |= bit;
    return;
  }
  if (w - kInlineWords >= high_.size()) high_.resize(w - kInlineWords + 1, 0);
  high_[w - kInlineWords] |= bit;
}

void FirstDescendantMap::clearBits() {
  low_.fill(0);
  high_.clear();
}

LastAncestorMap& LastAncestorMap::operator=(CoordinatesMap m) {
  map_ = std::move(m);
  // Without this, Map() would rebuild from the entries and lose the assigned content.
  mapMade_ = true;
  numbering_ = 0;
  entries_.clear();
  held_ = 0;
  return *this;
}

const CoordinatesMap& LastAncestorMap::Map() const {
  if (!mapMade_) {
    map_.clear();
    for (size_t at = 0; at < entries_.size(); ++at) {
      const auto& e = entries_[at];
      if (e.hash) map_.emplace((*names_)[at], EventCoordinates{*e.hash, e.index});
    }
    // The entries stay beside the finished map, so the graph can go on reading by number.
    mapMade_ = true;
  }
  return map_;
}

WapperCoordinates LastAncestorMap::ToWapperCoordinates() const { return Map().ToWapperCoordinates(); }

void LastAncestorMap::AppendViews(std::vector<CoordinatesView>& out) const {
  // When both forms are held they have the same content, so the map alone is listed.
  if (mapMade_) {
    for (const auto& [p, c] : map_) out.push_back(CoordinatesView{p, c.Hash, c.Index});
    return;
  }
  for (size_t at = 0; at < entries_.size(); ++at) {
    const auto& e = entries_[at];
    if (e.hash) out.push_back(CoordinatesView{(*names_)[at], *e.hash, e.index});
  }
}

CoordinatesMap& LastAncestorMap::Edit() {
  // The map may still have to be made from entries_, so this must run before they are cleared.
  Map();
  numbering_ = 0;
  entries_.clear();
  held_ = 0;
  return map_;
}

void LastAncestorMap::clear() {
  map_.clear();
  mapMade_ = true;
  numbering_ = 0;
  entries_.clear();
  held_ = 0;
}

void LastAncestorMap::SetEntries(uint64_t numbering, ParticipantNamesPtr names, std::vector<Entry> entries) {
  map_.clear();
  // Marks the entries as the only content; until Map() runs, size() answers from held_.
  mapMade_ = false;
  numbering_ = numbering;
  entries_ = std::move(entries);
  names_ = std::move(names);
  held_ = 0;
  for (const auto& e : entries_) held_ += e.hash ? 1 : 0;
}

void LastAncestorMap::NumberAs(uint64_t numbering, ParticipantNamesPtr names, std::vector<Entry> entries) {
  // Makes the map while the old entries and names are still there. From then on mapMade_ is true,
  // and the new entries are never turned into a map.
  Map();
  numbering_ = numbering;
  entries_ = std::move(entries);
  names_ = std::move(names);
  held_ = 0;
  for (const auto& e : entries_) held_ += e.hash ? 1 : 0;
}

}  // namespace zyx::vestragraph::types
