#include "core/consensus/vestragraph/consensus/store/event_cache.h"

#include <utility>

#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/wapper_event.h"

namespace zyx::vestragraph::consensus::store {

namespace {
int64_t IndexOf(const types::WapperEventPtr& record) {
  return record && record->Event ? record->Event->Index : EventCache::kNoIndex;
}
}  // namespace

EventCache::EventCache(int64_t size, uint64_t* serials) : size_(size < 1 ? 1 : size), serials_(serials) {}

const types::WapperEventPtr* EventCache::lookUp(std::string_view id, EventPlace& place, bool ahead) {
  const auto it = index_.find(id);
  if (it == index_.end()) {
    place = {};
    return nullptr;
  }
  const uint32_t at = it->second;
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
    c.selfParentRecord = found->get();
  }
  return found;
}

bool EventCache::Add(std::string_view id, types::WapperEventPtr record) {
  if (const auto it = index_.find(id); it != index_.end()) {
    Node& n = nodes_[it->second];
    n.index = IndexOf(record);
    n.record = std::move(record);
    n.selfParentSerial = 0;  // found again from the new record's own parent
    n.selfParentRecord = nullptr;
    toFront(it->second);
    return false;
  }
  bool evicted = false;
  uint32_t at = 0;
  if (static_cast<int64_t>(index_.size()) >= size_) {
    // The least recently used entry leaves; its slot takes the new one.
    at = tail_;
    unlink(at);
    index_.erase(index_.find(ids_[at]->View()));
    evicted = true;
  } else {
    at = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    ids_.emplace_back();
  }
  const auto added = index_.emplace(common::IdText(id), at).first;
  ids_[at] = &added->first;
  Node& n = nodes_[at];
  n.index = IndexOf(record);
  n.record = std::move(record);
  n.serial = ++*serials_;
  n.selfParentSerial = 0;
  n.selfParentRecord = nullptr;
  linkFront(at);
  return evicted;
}

std::vector<std::string> EventCache::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(index_.size());
  for (uint32_t at = tail_; at != kNone; at = nodes_[at].newer) keys.push_back(ids_[at]->String());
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
  if (tail_ == kNone) tail_ = at;
}

}  // namespace zyx::vestragraph::consensus::store
