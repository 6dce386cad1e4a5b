// LRU: a size-bounded map that forgets its least recently used entry. The
// consensus keeps one per kind of hot graph data (events, rounds, blocks,
// frames, per-event ancestry results).
//
//   common::LRU<std::string, int64_t> rounds(cacheSize);
//   rounds.Add("AB12...", 3);
//   auto [round, ok] = rounds.Get("AB12...");
//
// Not synchronised: callers hold their own lock. Operations are constant time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zyx::vestragraph::common {

// A hash for pair keys (the callers' pairs of texts).
struct PairHash {
  template <class A, class B>
  size_t operator()(const std::pair<A, B>& p) const {
    const size_t h = std::hash<A>()(p.first);
    return h ^ (std::hash<B>()(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// An id text kept inside the key itself when it is at most 64 characters
// (an event id is 64 hexadecimal digits; a longer text is held as usual).
// A table keyed by it compares a looked-up id with the text in the table's
// own node, not with a second heap block, and adding an id allocates
// nothing. Equal exactly when the texts are.
class IdText {
 public:
  static constexpr size_t kInline = 64;

  IdText() = default;
  IdText(std::string_view text) : size_(text.size()) {  // NOLINT(google-explicit-constructor): a text is a key
    if (text.size() <= kInline) {
      std::memcpy(inline_.data(), text.data(), text.size());
    } else {
      longer_.assign(text);
    }
  }
  IdText(const std::string& text) : IdText(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  IdText(const char* text) : IdText(std::string_view(text)) {}         // NOLINT(google-explicit-constructor)

  std::string_view View() const {
    return size_ <= kInline ? std::string_view(inline_.data(), size_) : std::string_view(longer_);
  }
  std::string String() const { return std::string(View()); }

  friend bool operator==(const IdText& a, const IdText& b) { return a.View() == b.View(); }

 private:
  size_t size_ = 0;
  std::array<char, kInline> inline_{};
  std::string longer_;
};

// A hash for event id texts (64 hexadecimal digits of a SHA-256): their
// first digits are already spread, so three words of the text stand in for
// hashing all of it. Any other text still hashes (an id is never required).
struct IdTextHash {
  size_t operator()(std::string_view id) const {
    if (id.size() < 24) return std::hash<std::string_view>()(id);
    uint64_t a, b, c;
    std::memcpy(&a, id.data(), sizeof a);
    std::memcpy(&b, id.data() + 8, sizeof b);
    std::memcpy(&c, id.data() + id.size() - 8, sizeof c);
    uint64_t h = (a * 0x9e3779b97f4a7c15ULL) ^ (b * 0xc2b2ae3d27d4eb4fULL) ^ (c * 0x165667b19e3779f9ULL) ^ id.size();
    h ^= h >> 29;
    return static_cast<size_t>(h);
  }
  size_t operator()(const std::string& id) const { return (*this)(std::string_view(id)); }
  size_t operator()(const IdText& id) const { return (*this)(id.View()); }
  using is_transparent = void;  // the same hash for a text and its IdText
};

// Compares id texts with texts without making an IdText of them (a cache
// keyed by IdText looks up a std::string as it is).
struct IdTextEq {
  using is_transparent = void;
  static std::string_view ViewOf(const IdText& t) { return t.View(); }
  static std::string_view ViewOf(std::string_view t) { return t; }
  static std::string_view ViewOf(const std::string& t) { return t; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return ViewOf(a) == ViewOf(b);
  }
};

// Each entry is one node of the table holding the key, the value and the
// links of the recency list: a look-up reads the node it finds and the two
// neighbours it unlinks, not a second node of its own in a separate list.
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class LRU {
 public:
  // Called with the key and value of every entry that leaves the cache
  // (eviction, Remove, RemoveOldest, Purge).
  using EvictCallback = std::function<void(const K&, const V&)>;

  explicit LRU(int64_t size, EvictCallback onEvict = nullptr) : size_(size), onEvict_(std::move(onEvict)) {}
  // The list links point into this table's own nodes.
  LRU(const LRU&) = delete;
  LRU& operator=(const LRU&) = delete;

  // Adds or replaces; a replaced key becomes the most recently used and
  // nothing is evicted. Answers whether an entry was evicted.
  bool Add(const K& key, V value) {
    auto [it, added] = items_.try_emplace(key);
    Item* item = &*it;
    if (!added) {
      toFront(item);
      item->second.value = std::move(value);
      return false;
    }
    item->second.value = std::move(value);
    linkFront(item);
    if (static_cast<int64_t>(items_.size()) > size_) {
      removeItem(tail_);
      return true;
    }
    return false;
  }

  // The value, made the most recently used.
  template <class Q = K>
  std::pair<V, bool> Get(const Q& key) {
    const V* v = Find(key);
    if (!v) return {V{}, false};
    return {*v, true};
  }

  // The value in place, made the most recently used; null when absent. The
  // pointer holds until the entry leaves.
  template <class Q = K>
  const V* Find(const Q& key) {
    auto it = items_.find(key);
    if (it == items_.end()) return nullptr;
    toFront(&*it);
    return &it->second.value;
  }

  // The most recently used value, left in place; null when empty.
  const V* Newest() const { return head_ ? &head_->second.value : nullptr; }

  // Recency unchanged.
  template <class Q = K>
  bool Contains(const Q& key) const {
    return items_.find(key) != items_.end();
  }

  // The value; recency unchanged.
  template <class Q = K>
  std::pair<V, bool> Peek(const Q& key) const {
    auto it = items_.find(key);
    if (it == items_.end()) return {V{}, false};
    return {it->second.value, true};
  }

  template <class Q = K>
  bool Remove(const Q& key) {
    auto it = items_.find(key);
    if (it == items_.end()) return false;
    removeItem(&*it);
    return true;
  }

  // Removes and returns the least recently used entry.
  std::tuple<K, V, bool> RemoveOldest() {
    if (!tail_) return {K{}, V{}, false};
    std::tuple<K, V, bool> e{tail_->first, tail_->second.value, true};
    removeItem(tail_);
    return e;
  }

  // The least recently used entry, left in place.
  std::tuple<K, V, bool> GetOldest() const {
    if (!tail_) return {K{}, V{}, false};
    return {tail_->first, tail_->second.value, true};
  }

  // From the least recently used to the most recently used.
  std::vector<K> Keys() const {
    std::vector<K> keys;
    keys.reserve(items_.size());
    for (const Item* i = tail_; i; i = i->second.newer) keys.push_back(i->first);
    return keys;
  }

  int64_t Len() const { return static_cast<int64_t>(items_.size()); }

  // Removes every entry, running the callback for each.
  void Purge() {
    while (head_) removeItem(head_);
  }

 private:
  struct Slot;
  using Item = std::pair<const K, Slot>;
  struct Slot {
    V value{};
    Item* newer = nullptr;  // towards the most recently used
    Item* older = nullptr;
  };

  void unlink(Item* i) {
    Slot& s = i->second;
    if (s.newer) {
      s.newer->second.older = s.older;
    } else {
      head_ = s.older;
    }
    if (s.older) {
      s.older->second.newer = s.newer;
    } else {
      tail_ = s.newer;
    }
    s.newer = s.older = nullptr;
  }

  void linkFront(Item* i) {
    i->second.older = head_;
    i->second.newer = nullptr;
    if (head_) head_->second.newer = i;
    head_ = i;
    if (!tail_) tail_ = i;
  }

  void toFront(Item* i) {
    if (i == head_) return;
    unlink(i);
    linkFront(i);
  }

  // The one removal step: unlink, forget the key, then tell the callback.
  void removeItem(Item* i) {
    unlink(i);
    auto node = items_.extract(i->first);
    if (onEvict_) onEvict_(node.key(), node.mapped().value);
  }

  int64_t size_;
  std::unordered_map<K, Slot, Hash, Eq> items_;
  Item* head_ = nullptr;  // most recently used
  Item* tail_ = nullptr;  // least recently used
  EvictCallback onEvict_;
};

}  // namespace zyx::vestragraph::common
