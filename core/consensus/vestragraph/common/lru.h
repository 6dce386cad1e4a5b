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
};

template <class K, class V, class Hash = std::hash<K>>
class LRU {
 public:
  // Called with the key and value of every entry that leaves the cache
  // (eviction, Remove, RemoveOldest, Purge).
  using EvictCallback = std::function<void(const K&, const V&)>;

  explicit LRU(int64_t size, EvictCallback onEvict = nullptr) : size_(size), onEvict_(std::move(onEvict)) {}

  // Adds or replaces; a replaced key becomes the most recently used and
  // nothing is evicted. Answers whether an entry was evicted.
  bool Add(const K& key, V value) {
    if (auto it = items_.find(key); it != items_.end()) {
      evictList_.splice(evictList_.begin(), evictList_, it->second);
      it->second->value = std::move(value);
      return false;
    }
    evictList_.push_front(Entry{key, std::move(value)});
    items_.emplace(key, evictList_.begin());
    if (static_cast<int64_t>(evictList_.size()) > size_) {
      removeOldest();
      return true;
    }
    return false;
  }

  // The value, made the most recently used.
  std::pair<V, bool> Get(const K& key) {
    auto it = items_.find(key);
    if (it == items_.end()) return {V{}, false};
    evictList_.splice(evictList_.begin(), evictList_, it->second);
    return {it->second->value, true};
  }

  // The most recently used value, left in place; null when empty.
  const V* Newest() const { return evictList_.empty() ? nullptr : &evictList_.front().value; }

  // Recency unchanged.
  bool Contains(const K& key) const { return items_.count(key) != 0; }

  // The value; recency unchanged.
  std::pair<V, bool> Peek(const K& key) const {
    auto it = items_.find(key);
    if (it == items_.end()) return {V{}, false};
    return {it->second->value, true};
  }

  bool Remove(const K& key) {
    auto it = items_.find(key);
    if (it == items_.end()) return false;
    removeElement(it->second);
    return true;
  }

  // Removes and returns the least recently used entry.
  std::tuple<K, V, bool> RemoveOldest() {
    if (evictList_.empty()) return {K{}, V{}, false};
    auto last = std::prev(evictList_.end());
    Entry e = *last;
    removeElement(last);
    return {std::move(e.key), std::move(e.value), true};
  }

  // The least recently used entry, left in place.
  std::tuple<K, V, bool> GetOldest() const {
    if (evictList_.empty()) return {K{}, V{}, false};
    const Entry& e = evictList_.back();
    return {e.key, e.value, true};
  }

  // From the least recently used to the most recently used.
  std::vector<K> Keys() const {
    std::vector<K> keys;
    keys.reserve(evictList_.size());
    for (auto it = evictList_.rbegin(); it != evictList_.rend(); ++it) keys.push_back(it->key);
    return keys;
  }

  int64_t Len() const { return static_cast<int64_t>(evictList_.size()); }

  // Removes every entry, running the callback for each.
  void Purge() {
    while (!evictList_.empty()) removeElement(evictList_.begin());
  }

 private:
  struct Entry {
    K key;
    V value;
  };
  using Node = typename std::list<Entry>::iterator;

  void removeOldest() {
    if (!evictList_.empty()) removeElement(std::prev(evictList_.end()));
  }

  // The one removal step: unlink, forget the key, then tell the callback.
  void removeElement(Node node) {
    Entry e = std::move(*node);
    evictList_.erase(node);
    items_.erase(e.key);
    if (onEvict_) onEvict_(e.key, e.value);
  }

  int64_t size_;
  std::list<Entry> evictList_;  // most recently used at the front
  std::unordered_map<K, Node, Hash> items_;
  EvictCallback onEvict_;
};

}  // namespace zyx::vestragraph::common
