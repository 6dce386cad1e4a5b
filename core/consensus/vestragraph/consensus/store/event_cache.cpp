/*
 * Keeps event records in an array of slots threaded into a recency list, with a separate hash
 * table from id to slot. A read goes through a place whose serial still matches its slot, or else
 * through the table, and either way moves the entry to the front. Filling a slot draws a new
 * serial from the shared counter, which is what makes older places and self-parent links fail
 * their check after an eviction.
 */
#include "core/consensus/vestragraph/consensus/store/event_cache.h"

#include <algorithm>
#include <utility>

#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/wapper_event.h"

namespace zyx::vestragraph::consensus::store {

namespace {
int64_t IndexOf(const types::WapperEventPtr& record) {
  return record && record->Event ? record->Event->Index : EventCache::kNoIndex;
}
}  // namespace

// A size below 1 becomes 1, so a full cache has a tail entry to evict.
EventCache::EventCache(int64_t size, uint64_t* serials) : size_(size < 1 ? 1 : size), serials_(serials) {}

uint32_t EventCache::slotOf(std::string_view id, uint32_t hash) const {
  if (cells_.empty()) return kNone;
  // The table starts at 16 cells and only doubles, so size minus one works as a bit mask. At least
  // half the cells stay empty, which ends each probe.
  const size_t mask = cells_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Cell& c = cells_[at];
    if (c.slot == kNone) return kNone;
    if (c.hash == hash && ids_[c.slot].View() == id) return c.slot;
  }
}

void EventCache::index(uint32_t slot, uint32_t hash) {
  // With 16 cells the ninth entry triggers growth: (8 + 1) * 2 = 18 > 16.
  if ((count_ + 1) * 2 > cells_.size()) {
    // Twice the cells: every entry placed again from its hash.
    std::vector<Cell> old(std::max<size_t>(16, cells_.size() * 2));
    old.swap(cells_);
    const size_t mask = cells_.size() - 1;
    for (const Cell& c : old) {
      if (c.slot == kNone) continue;
      size_t at = c.hash & mask;
      while (cells_[at].slot != kNone) at = (at + 1) & mask;
      cells_[at] = c;
    }
  }
  const size_t mask = cells_.size() - 1;
  size_t at = hash & mask;
  while (cells_[at].slot != kNone) at = (at + 1) & mask;
  cells_[at] = {slot, hash};
  ++count_;
}

void EventCache::unindex(uint32_t slot) {
  const size_t mask = cells_.size() - 1;
  // The hash comes from the stored id, so ids_[slot] must still hold the old id here.
  size_t at = hashOf(ids_[slot].View()) & mask;
  while (cells_[at].slot != slot) at = (at + 1) & mask;
  // The cells after it up to the next empty one move back where their
  // probes still find them (no marks left behind).
  for (size_t next = (at + 1) & mask;; next = (next + 1) & mask) {
    const Cell c = cells_[next];
    if (c.slot == kNone) break;
    // With 16 cells, a gap at 15 and next at 1, home 15 gives 2 >= 2 and the cell moves; home 0
    // gives 1 >= 2 and it stays, since its probe never crosses the gap.
    const size_t home = c.hash & mask;
    // Movable when its home is not cyclically within (at, next].
    if (((next - home) & mask) >= ((next - at) & mask)) {
      cells_[at] = c;
      at = next;
    }
  }
  cells_[at] = {};
  --count_;
}

const types::WapperEventPtr* EventCache::lookUp(std::string_view id, EventPlace& place, bool ahead) {
  const uint32_t at = slotOf(id, hashOf(id));
  if (at == kNone) {
    // Serial 0 never passes holds(), so a later call looks the id up again.
    place = {};
    return nullptr;
  }
  place = {at, nodes_[at].serial};
  return reached(at, ahead);
}

const types::WapperEventPtr* EventCache::Find(std::string_view id) {
  EventPlace ignored;
  return lookUp(id, ignored, false);
}

const types::WapperEventPtr* EventCache::FindAt(std::string_view id, EventPlace& place) {
  if (!holds(place)) return lookUp(id, place, true);
  return reached(place.slot, true);
}

const types::WapperEventPtr* EventCache::SelfParentAt(std::string_view selfParent, EventPlace& place) {
  if (!holds(place)) return lookUp(selfParent, place, true);
  // Saved first because lookUp overwrites place.
  const uint32_t child = place.slot;
  if (const EventPlace link{nodes_[child].selfParentSlot, nodes_[child].selfParentSerial}; holds(link)) {
    place = link;
    return reached(link.slot, true);
  }
  const auto* found = lookUp(selfParent, place, true);
  // The child's entry still stands: a look-up moves no entry in the array.
  if (found) {
    Node& c = nodes_[child];
    c.selfParentSlot = place.slot;
    c.selfParentSerial = place.serial;
    // Kept as an address for prefetching only; the record is never read through it.
    c.selfParentRecord = found->get();
  }
  return found;
}

bool EventCache::Add(std::string_view id, types::WapperEventPtr record) {
  const uint32_t hash = hashOf(id);
  // A replacement keeps its slot and serial, so places already handed out lead to the new record.
  if (const uint32_t held = slotOf(id, hash); held != kNone) {
    Node& n = nodes_[held];
    // Read before the move empties record.
    n.index = IndexOf(record);
    n.record = std::move(record);
    n.selfParentSerial = 0;  // found again from the new record's own parent
    n.selfParentRecord = nullptr;
    toFront(held);
    return false;
  }
  bool evicted = false;
  uint32_t at = 0;
  if (static_cast<int64_t>(count_) >= size_) {
    // The least recently used entry leaves; its slot takes the new one.
    at = tail_;
    unlink(at);
    // Must run before ids_[at] is overwritten.
    unindex(at);
    evicted = true;
  } else {
    // Slots are reused but never removed, so the array's size is the next unused slot.
    at = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    ids_.emplace_back();
  }
  ids_[at] = common::IdText(id);
  index(at, hash);
  Node& n = nodes_[at];
  n.index = IndexOf(record);
  n.record = std::move(record);
  n.serial = ++*serials_;
  // A reused slot still carries the evicted entry's link.
  n.selfParentSerial = 0;
  n.selfParentRecord = nullptr;
  linkFront(at);
  return evicted;
}

std::vector<std::string> EventCache::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(count_);
  for (uint32_t at = tail_; at != kNone; at = nodes_[at].newer) keys.push_back(ids_[at].String());
  return keys;
}

void EventCache::unlink(uint32_t at) {
  Node& n = nodes_[at];
  if (n.newer != kNone) {
    nodes_[n.newer].older = n.older;
  } else {
    head_ = n.older;
  }
  if (n.older != kNone) {
    nodes_[n.older].newer = n.newer;
  } else {
    tail_ = n.newer;
  }
  n.newer = n.older = kNone;
}

void EventCache::linkFront(uint32_t at) {
  Node& n = nodes_[at];
  n.older = head_;
  n.newer = kNone;
  if (head_ != kNone) nodes_[head_].newer = at;
  head_ = at;
  // The first entry is both head and tail.
  if (tail_ == kNone) tail_ = at;
}

}  // namespace zyx::vestragraph::consensus::store
