// FlatLRU: the LRU of lru.h (the same answers, the same recency, the same
// entry evicted at every step) for small fixed-size keys and values, held
// in two arrays: the entries with their recency links, and an open-addressed
// index over them. The index keeps each entry's hash beside its position:
// a probe and the shifts after an eviction read the entries themselves only
// where the hashes match (the entries are far apart in memory, and most
// look-ups are misses). Nothing is allocated per entry: a full cache evicts its
// least recently used entry into the slot the new one takes. The graph's
// relation caches take it: they are asked for every pair of events a stage
// looks at, and most answers are new.
//
//   common::FlatLRU<PairKey, bool, PairKeyHash> ancestor(cacheSize);
//   ancestor.Add(key, true);
//   auto [v, ok] = ancestor.Get(key);
//
// Not synchronised: callers hold their own lock. Operations are constant
// time (amortised while the cache fills).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zyx::vestragraph::common {

template <class K, class V, class Hash>
class FlatLRU {
 public:
  // At most `size` entries; none when it is not positive.
  explicit FlatLRU(int64_t size) : size_(size < static_cast<int64_t>(kNone) ? size : static_cast<int64_t>(kNone) - 1) {}

  // Adds or replaces; a replaced key becomes the most recently used and
  // nothing is evicted. Answers whether an entry was evicted (with no room
  // at all, the new one is).
  bool Add(const K& key, V value) {
    if (size_ <= 0) return true;
    size_t slot = 0;
    const uint32_t h = hashOf(key);
    if (find(key, h, slot)) {
      const uint32_t at = table_[slot].at;
      nodes_[at].value = std::move(value);
      toFront(at);
      return false;
    }
    bool evicted = false;
    uint32_t at = 0;
    if (static_cast<int64_t>(count_) >= size_) {
      // The least recently used entry leaves; its slot takes the new one.
      at = tail_;
      unlink(at);
      erase(at);
      --count_;
      nodes_[at].key = key;
      nodes_[at].value = std::move(value);
      evicted = true;
    } else {
      at = static_cast<uint32_t>(nodes_.size());
      nodes_.push_back(Node{key, std::move(value), kNone, kNone});
    }
    insert(at, h);
    ++count_;
    linkFront(at);
    return evicted;
  }

  // The value, made the most recently used.
  std::pair<V, bool> Get(const K& key) {
    size_t slot = 0;
    if (!find(key, hashOf(key), slot)) return {V{}, false};
    const uint32_t at = table_[slot].at;
    toFront(at);
    return {nodes_[at].value, true};
  }

  // Recency unchanged.
  bool Contains(const K& key) const {
    size_t slot = 0;
    return find(key, hashOf(key), slot);
  }

  int64_t Len() const { return static_cast<int64_t>(count_); }

  // From the least recently used to the most recently used.
  std::vector<K> Keys() const {
    std::vector<K> keys;
    keys.reserve(count_);
    for (uint32_t at = tail_; at != kNone; at = nodes_[at].prev) keys.push_back(nodes_[at].key);
    return keys;
  }

 private:
  static constexpr uint32_t kNone = 0xffffffffU;

  struct Node {
    K key;
    V value;
    uint32_t prev;  // towards the most recently used
    uint32_t next;  // towards the least recently used
  };

  // An index slot: the entry's position (kNone: empty) and its hash.
  struct Slot {
    uint32_t at;
    uint32_t hash;
  };

  static uint32_t hashOf(const K& key) {
    // The callers' hashes may be a word of the key: spread over the index.
    const uint64_t h = static_cast<uint64_t>(Hash()(key)) * 0x9e3779b97f4a7c15ULL;
    return static_cast<uint32_t>(h >> 32);
  }

  // The index slot that holds the key (of hash h), or the empty one where
  // it would go.
  bool find(const K& key, uint32_t h, size_t& slot) const {
    if (table_.empty()) return false;
    const size_t mask = table_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& t = table_[i];
      if (t.at == kNone) {
        slot = i;
        return false;
      }
      if (t.hash == h && nodes_[t.at].key == key) {
        slot = i;
        return true;
      }
    }
  }

  // Indexes node `at` (its key, of hash h, not indexed yet), growing the
  // index to keep it at most half full.
  void insert(uint32_t at, uint32_t h) {
    if ((count_ + 1) * 2 > table_.size()) grow();
    size_t slot = 0;
    find(nodes_[at].key, h, slot);
    table_[slot] = Slot{at, h};
  }

  void grow() {
    const size_t cap = table_.empty() ? 16 : table_.size() * 2;
    std::vector<Slot> old(cap, Slot{kNone, 0});
    old.swap(table_);
    const size_t mask = cap - 1;
    for (const Slot& t : old) {
      if (t.at == kNone) continue;
      size_t i = t.hash & mask;
      while (table_[i].at != kNone) i = (i + 1) & mask;
      table_[i] = t;
    }
  }

  // Takes node `at` out of the index, moving back the entries after it
  // that its slot had pushed along.
  void erase(uint32_t at) {
    size_t hole = 0;
    find(nodes_[at].key, hashOf(nodes_[at].key), hole);
    const size_t mask = table_.size() - 1;
    for (size_t j = (hole + 1) & mask; table_[j].at != kNone; j = (j + 1) & mask) {
      const size_t k = table_[j].hash & mask;
      // The entry at j may move into the hole when its home is not in the
      // cyclic range (hole, j].
      const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
      if (stays) continue;
      table_[hole] = table_[j];
      hole = j;
    }
    table_[hole] = Slot{kNone, 0};
  }

  void unlink(uint32_t at) {
    Node& n = nodes_[at];
    if (n.prev != kNone) {
      nodes_[n.prev].next = n.next;
    } else {
      head_ = n.next;
    }
    if (n.next != kNone) {
      nodes_[n.next].prev = n.prev;
    } else {
      tail_ = n.prev;
    }
    n.prev = n.next = kNone;
  }

  void linkFront(uint32_t at) {
    Node& n = nodes_[at];
    n.prev = kNone;
    n.next = head_;
    if (head_ != kNone) nodes_[head_].prev = at;
    head_ = at;
    if (tail_ == kNone) tail_ = at;
  }

  void toFront(uint32_t at) {
    if (head_ == at) return;
    unlink(at);
    linkFront(at);
  }

  int64_t size_;
  size_t count_ = 0;
  std::vector<Node> nodes_;
  std::vector<Slot> table_;
  uint32_t head_ = kNone;  // the most recently used
  uint32_t tail_ = kNone;  // the least recently used
};

}  // namespace zyx::vestragraph::common
