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
#include <unordered_map>
#include <vector>

#include "core/consensus/vestragraph/common/lru.h"
#include "core/consensus/vestragraph/consensus/store/store.h"

namespace zyx::vestragraph::consensus::store {

class EventCache {
 public:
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
  // Recency unchanged.
  bool Contains(std::string_view id) const { return index_.find(id) != index_.end(); }
  // Adds or replaces; a replaced id becomes the most recently used and
  // nothing is evicted. Answers whether an entry was evicted.
  bool Add(std::string_view id, types::WapperEventPtr record);
  // The most recently used record, left in place; null when empty.
  const types::WapperEventPtr* Newest() const { return head_ == kNone ? nullptr : &nodes_[head_].record; }
  // The ids from the least recently used to the most recently used.
  std::vector<std::string> Keys() const;
  int64_t Len() const { return static_cast<int64_t>(index_.size()); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Node {
    types::WapperEventPtr record;
    const common::IdText* id = nullptr;  // the index's own key
    uint64_t serial = 0;
    uint32_t newer = kNone;  // towards the most recently used
    uint32_t older = kNone;
    EventPlace selfParent;  // where its self parent's entry was last found
  };

  bool holds(const EventPlace& p) const {
    return p.serial != 0 && p.slot < nodes_.size() && nodes_[p.slot].serial == p.serial;
  }
  const types::WapperEventPtr* lookUp(std::string_view id, EventPlace& place);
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
  std::unordered_map<common::IdText, uint32_t, common::IdTextHash, common::IdTextEq> index_;
  uint32_t head_ = kNone;  // most recently used
  uint32_t tail_ = kNone;  // least recently used
};

}  // namespace zyx::vestragraph::consensus::store
