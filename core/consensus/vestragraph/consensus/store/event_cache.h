// EventCache: the store's least-recently-used cache of event records by id
// text, with the answers, the recency and the evictions of common::LRU, and
// a place for each entry that a caller can hand back (EventPlace): a read
// at a place that still holds its entry finds it there, without looking the
// id up. Each entry also keeps the place of its self parent's entry, so a
// walk down a creator's chain goes from entry to entry.
//
//   EventCache cache(10000, &serials);
//   cache.Add(id, record);
//   EventPlace at;
//   auto* ev = cache.FindAt(id, at);          // looked up; `at` now names the entry
//   auto* sp = cache.SelfParentAt(spId, at);  // the self parent, `at` now names its entry
//
// Entries live in one array and keep their slot until evicted; a full
// cache evicts its least recently used entry into the slot the new one
// takes. Each filling of a slot takes a new serial number, so a place whose
// serial the slot no longer has is stale and the id is looked up instead.
//
// Not synchronised: the store's callers serialise every access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/common/lru.h"
#include "core/consensus/vestragraph/consensus/store/store.h"

namespace zyx::vestragraph::consensus::store {

class EventCache {
 public:
  // IndexAt's note of a record without an event.
  static constexpr int64_t kNoIndex = INT64_MIN;

  // At most `size` entries (at least 1). serials: the running count the
  // slots take their serial numbers from; the store keeps it over every
  // cache it makes, so a place from an earlier cache never matches.
  EventCache(int64_t size, uint64_t* serials);
  EventCache(const EventCache&) = delete;
  EventCache& operator=(const EventCache&) = delete;

  // The record, made the most recently used; null when absent. The pointer
  // holds until the next Add.
  const types::WapperEventPtr* Find(std::string_view id);
  // Find, read at `place` when it still names an entry; otherwise looked up
  // and `place` set to the entry found (none on a miss). The caller hands
  // back a place only with the id it was set for.
  const types::WapperEventPtr* FindAt(std::string_view id, EventPlace& place);
  // Find of the self parent `selfParent` of the record at `place` (as FindAt
  // or this left it), through the link its entry keeps where that still
  // holds; `place` then names the self parent's entry (none on a miss).
  const types::WapperEventPtr* SelfParentAt(std::string_view selfParent, EventPlace& place);
  // Whether `place` still names an entry and holds this very record there;
  // it is then made the most recently used.
  bool TouchAt(const EventPlace& place, const types::WapperEventPtr& record) { return TouchAt(place, record.get()); }
  // The same, the record named by its address alone (not read).
  bool TouchAt(const EventPlace& place, const void* record) {
    if (!record || !holds(place) || nodes_[place.slot].record.get() != record) return false;
    toFront(place.slot);
    return true;
  }
  // The event index of the record at `place`, made the most recently used
  // as FindAt makes it, when the place still names an entry; the record
  // itself is not read. False leaves everything as it was.
  bool IndexAt(const EventPlace& place, int64_t* index) {
    if (!holds(place)) return false;
    const Node& n = nodes_[place.slot];
    if (n.index == kNoIndex) return false;
    toFront(place.slot);
    *index = n.index;
    return true;
  }
  // Recency unchanged.
  bool Contains(std::string_view id) const { return slotOf(id, hashOf(id)) != kNone; }
  // Adds or replaces; a replaced id becomes the most recently used and
  // nothing is evicted. Answers whether an entry was evicted.
  bool Add(std::string_view id, types::WapperEventPtr record);
  // The most recently used record, left in place; null when empty.
  const types::WapperEventPtr* Newest() const { return head_ == kNone ? nullptr : &nodes_[head_].record; }
  // The ids from the least recently used to the most recently used.
  std::vector<std::string> Keys() const;
  int64_t Len() const { return static_cast<int64_t>(count_); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // One cache line each: a read at a place, a touch and a step down a chain
  // read the entry's line and no other of the table (the ids are apart, as
  // only look-ups and evictions read them).
  struct alignas(64) Node {
    uint64_t serial = 0;
    types::WapperEventPtr record;
    uint64_t selfParentSerial = 0;  // where its self parent's entry was last found (0: not yet)
    uint32_t selfParentSlot = 0;
    uint32_t newer = kNone;  // towards the most recently used
    uint32_t older = kNone;
    // The self parent's record where it was last found: fetched ahead when
    // a walk reaches this entry, as the walk's next step reads it.
    const void* selfParentRecord = nullptr;
    // The record's event index (an event is immutable once hashed, and so
    // is the id it is held under); kNoIndex for a record without an event.
    int64_t index = 0;
  };
  static_assert(sizeof(Node) == 64);

  bool holds(const EventPlace& p) const {
    return p.serial != 0 && p.slot < nodes_.size() && nodes_[p.slot].serial == p.serial;
  }
  // ahead: the caller may step down the chain next (see reached).
  const types::WapperEventPtr* lookUp(std::string_view id, EventPlace& place, bool ahead);
  // The entry at `at` made the most recently used; ahead: the entry and
  // record its chain leads to next are asked for from memory already.
  const types::WapperEventPtr* reached(uint32_t at, bool ahead) {
    toFront(at);
    const Node& n = nodes_[at];
    if (ahead && n.selfParentSerial != 0 && n.selfParentSlot < nodes_.size()) {
      __builtin_prefetch(&nodes_[n.selfParentSlot]);
      if (n.selfParentRecord) __builtin_prefetch(n.selfParentRecord);
    }
    return &n.record;
  }
  void unlink(uint32_t at);
  void linkFront(uint32_t at);
  void toFront(uint32_t at) {
    if (at == head_) return;
    unlink(at);
    linkFront(at);
  }

  int64_t size_;
  uint64_t* serials_;
  std::vector<Node> nodes_;
  std::vector<common::IdText> ids_;  // each slot's id
  // The index from ids to slots: open addressing, linear probing, at most
  // half full, each cell the slot and the id's hash (a look-up reads one
  // cell, mostly, and the id of the slot it names to confirm it).
  struct Cell {
    uint32_t slot = kNone;
    uint32_t hash = 0;
  };
  static uint32_t hashOf(std::string_view id) {
    const uint64_t h = common::IdTextHash()(id);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  uint32_t slotOf(std::string_view id, uint32_t hash) const;
  void index(uint32_t slot, uint32_t hash);
  void unindex(uint32_t slot);
  std::vector<Cell> cells_;
  size_t count_ = 0;
  uint32_t head_ = kNone;  // most recently used
  uint32_t tail_ = kNone;  // least recently used
};

}  // namespace zyx::vestragraph::consensus::store
