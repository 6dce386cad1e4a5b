#include "core/consensus/vestragraph/common/lru.h"

#include <algorithm>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zyx::vestragraph::common {
namespace {

using Strings = std::vector<std::string>;

TEST(LRU, EvictsTheLeastRecentlyUsed) {
  LRU<std::string, int> c(2);
  EXPECT_FALSE(c.Add("a", 1));
  EXPECT_FALSE(c.Add("b", 2));
  EXPECT_EQ(c.Get("a"), std::make_pair(1, true));
  EXPECT_TRUE(c.Add("c", 3));  // b was the least recently used
  EXPECT_EQ(c.Keys(), (Strings{"a", "c"}));
  EXPECT_FALSE(c.Contains("b"));
  EXPECT_EQ(c.Get("b"), std::make_pair(0, false));
}

TEST(LRU, ReplacingAKeyEvictsNothingAndRefreshesIt) {
  LRU<std::string, int> c(2);
  c.Add("a", 1);
  c.Add("b", 2);
  EXPECT_FALSE(c.Add("a", 10));
  EXPECT_EQ(c.Len(), 2);
  EXPECT_EQ(c.Keys(), (Strings{"b", "a"}));
  EXPECT_EQ(c.Peek("a"), std::make_pair(10, true));
  EXPECT_TRUE(c.Add("c", 3));
  EXPECT_EQ(c.Keys(), (Strings{"a", "c"}));
}

TEST(LRU, PeekAndContainsLeaveRecencyAlone) {
  LRU<std::string, int> c(2);
  c.Add("a", 1);
  c.Add("b", 2);
  EXPECT_TRUE(c.Contains("a"));
  EXPECT_EQ(c.Peek("a"), std::make_pair(1, true));
  c.Add("c", 3);  // a is still the oldest
  EXPECT_EQ(c.Keys(), (Strings{"b", "c"}));
}

TEST(LRU, SizeZeroHoldsNothing) {
  for (int64_t size : {0, -3}) {
    LRU<int, int> c(size);
    EXPECT_TRUE(c.Add(1, 1));
    EXPECT_TRUE(c.Add(2, 2));
    EXPECT_EQ(c.Len(), 0);
  }
}

TEST(LRU, EveryRemovalRunsTheCallbackOnce) {
  std::vector<std::pair<std::string, int>> evicted;
  LRU<std::string, int> c(2, [&](const std::string& k, const int& v) { evicted.emplace_back(k, v); });
  c.Add("a", 1);
  c.Add("b", 2);
  c.Add("c", 3);  // evicts a
  EXPECT_TRUE(c.Remove("b"));
  EXPECT_FALSE(c.Remove("b"));
  c.Add("d", 4);
  auto [k, v, ok] = c.GetOldest();
  EXPECT_EQ(std::make_tuple(k, v, ok), std::make_tuple(std::string("c"), 3, true));
  auto oldest = c.RemoveOldest();
  EXPECT_EQ(oldest, std::make_tuple(std::string("c"), 3, true));
  c.Add("e", 5);
  c.Purge();
  EXPECT_EQ(c.Len(), 0);
  EXPECT_TRUE(c.Keys().empty());
  ASSERT_EQ(evicted.size(), 5u);
  EXPECT_EQ(evicted[0], std::make_pair(std::string("a"), 1));
  EXPECT_EQ(evicted[1], std::make_pair(std::string("b"), 2));
  EXPECT_EQ(evicted[2], std::make_pair(std::string("c"), 3));
  std::vector<std::string> purged{evicted[3].first, evicted[4].first};
  std::sort(purged.begin(), purged.end());
  EXPECT_EQ(purged, (Strings{"d", "e"}));
  EXPECT_EQ(c.RemoveOldest(), std::make_tuple(std::string(), 0, false));
  EXPECT_EQ(c.GetOldest(), std::make_tuple(std::string(), 0, false));
}

TEST(LRU, PairKeys) {
  LRU<std::pair<std::string, std::string>, bool, PairHash> ancestry(4);
  ancestry.Add({"x", "y"}, true);
  ancestry.Add({"y", "x"}, false);
  EXPECT_EQ(ancestry.Get({"x", "y"}), std::make_pair(true, true));
  EXPECT_EQ(ancestry.Get({"y", "x"}), std::make_pair(false, true));
  EXPECT_FALSE(ancestry.Contains({"x", "x"}));
}

TEST(LRU, NewestIsTheMostRecentlyUsedAndStaysSo) {
  LRU<std::string, int> c(3);
  EXPECT_EQ(c.Newest(), nullptr);
  c.Add("a", 1);
  c.Add("b", 2);
  ASSERT_NE(c.Newest(), nullptr);
  EXPECT_EQ(*c.Newest(), 2);
  c.Get("a");
  EXPECT_EQ(*c.Newest(), 1);
  c.Peek("b");  // recency unchanged
  EXPECT_EQ(*c.Newest(), 1);
  EXPECT_EQ(c.Keys(), (Strings{"b", "a"}));  // Newest read nothing out of place
  c.Remove("a");
  EXPECT_EQ(*c.Newest(), 2);
}

// One seeded step of the same call on two caches that must agree: an add,
// a get, a peek with its contains, or a removal of `k`; then their sizes.
template <class Cache>
void StepAlike(Cache& tried, LRU<std::string, int>& plain, const std::string& k, std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: {
      const int v = static_cast<int>(rng() % 1000);
      ASSERT_EQ(tried.Add(k, v), plain.Add(k, v));
      break;
    }
    case 1: ASSERT_EQ(tried.Get(k), plain.Get(k)); break;
    case 2:
      ASSERT_EQ(tried.Peek(k), plain.Peek(k));
      ASSERT_EQ(tried.Contains(k), plain.Contains(k));
      break;
    default: ASSERT_EQ(tried.Remove(k), plain.Remove(k));
  }
  ASSERT_EQ(tried.Len(), plain.Len());
}

// The id hash reads only part of a text: a cache keyed with it must answer
// exactly as one keyed with the whole-text hash, also for texts that agree
// everywhere it looks (ids differing only in their middle digits), short
// texts and the empty one. Seeded; a fixed number of steps (well under a
// second).
TEST(LRU, TheIdTextHashAnswersAsTheWholeTextHash) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string digits = "0123456789ABCDEF";
  std::vector<std::string> keys = {"", "a", "short", std::string(23, 'F'), std::string(24, 'F')};
  const std::string base(64, '0');
  for (int i = 0; i < 40; ++i) {
    std::string id(64, '0');
    for (auto& ch : id) ch = digits[rng() % 16];
    keys.push_back(id);
    std::string middle = base;  // same first 16 and last 8 digits as base
    middle[16 + static_cast<size_t>(i)] = digits[1 + rng() % 15];
    keys.push_back(middle);
  }
  keys.push_back(base);
  for (int64_t size : {1, 7, 64}) {
    LRU<std::string, int, IdTextHash> fast(size);
    LRU<std::string, int> plain(size);
    for (int step = 0; step < 4000; ++step) {
      ASSERT_NO_FATAL_FAILURE(StepAlike(fast, plain, keys[rng() % keys.size()], rng));
      ASSERT_EQ(fast.Newest() == nullptr, plain.Newest() == nullptr);
      if (fast.Newest()) {
        ASSERT_EQ(*fast.Newest(), *plain.Newest());
      }
    }
    EXPECT_EQ(fast.Keys(), plain.Keys());
  }
}

// A cache keyed by IdText (texts up to 64 characters held in the key) must
// answer, and evict, exactly as one keyed by the text: ids, texts one
// character either side of the inline limit, texts that differ only in
// their last character or only past the limit, an embedded NUL and the
// empty text. Seeded; a fixed number of steps (well under a second).
TEST(LRU, AnIdTextKeyedCacheAnswersAndEvictsAsATextKeyedOne) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string digits = "0123456789ABCDEF";
  std::vector<std::string> keys = {
      "",
      "a",
      std::string("a\0b", 3),
      std::string(63, 'F'),
      std::string(64, 'F'),
      std::string(65, 'F'),
      std::string(130, 'F')};
  for (int i = 0; i < 30; ++i) {
    std::string id(64, '0');
    for (auto& ch : id) ch = digits[rng() % 16];
    keys.push_back(id);
    std::string last = id;
    last.back() = last.back() == '0' ? '1' : '0';
    keys.push_back(last);
    keys.push_back(id + digits[rng() % 16]);  // agrees with the id over the inline part
  }
  for (const auto& k : keys) {
    const IdText key(k);
    ASSERT_EQ(key.View(), k);
    ASSERT_EQ(IdTextHash()(key), IdTextHash()(k));
  }
  for (int64_t size : {1, 5, 64}) {
    LRU<IdText, int, IdTextHash> held(size);
    LRU<std::string, int> plain(size);
    for (int step = 0; step < 4000; ++step) {
      ASSERT_NO_FATAL_FAILURE(StepAlike(held, plain, keys[rng() % keys.size()], rng));
    }
    std::vector<std::string> order;
    for (const auto& k : held.Keys()) order.push_back(k.String());
    EXPECT_EQ(order, plain.Keys());  // the same eviction order
  }
}

// The cache as it was first built, a table of keys beside a separate
// recency list: the form the single-node cache above must answer and evict
// exactly as.
template <class K, class V, class Hash = std::hash<K>>
class ListLRU {
 public:
  using EvictCallback = std::function<void(const K&, const V&)>;
  explicit ListLRU(int64_t size, EvictCallback onEvict) : size_(size), onEvict_(std::move(onEvict)) {}
  bool Add(const K& key, V value) {
    if (auto it = items_.find(key); it != items_.end()) {
      list_.splice(list_.begin(), list_, it->second);
      it->second->second = std::move(value);
      return false;
    }
    list_.emplace_front(key, std::move(value));
    items_.emplace(key, list_.begin());
    if (static_cast<int64_t>(list_.size()) > size_) {
      remove(std::prev(list_.end()));
      return true;
    }
    return false;
  }
  std::pair<V, bool> Get(const K& key) {
    auto it = items_.find(key);
    if (it == items_.end()) return {V{}, false};
    list_.splice(list_.begin(), list_, it->second);
    return {it->second->second, true};
  }
  std::pair<V, bool> Peek(const K& key) const {
    auto it = items_.find(key);
    if (it == items_.end()) return {V{}, false};
    return {it->second->second, true};
  }
  bool Contains(const K& key) const { return items_.count(key) != 0; }
  bool Remove(const K& key) {
    auto it = items_.find(key);
    if (it == items_.end()) return false;
    remove(it->second);
    return true;
  }
  std::tuple<K, V, bool> RemoveOldest() {
    if (list_.empty()) return {K{}, V{}, false};
    auto e = list_.back();
    remove(std::prev(list_.end()));
    return {e.first, e.second, true};
  }
  std::tuple<K, V, bool> GetOldest() const {
    if (list_.empty()) return {K{}, V{}, false};
    return {list_.back().first, list_.back().second, true};
  }
  const V* Newest() const { return list_.empty() ? nullptr : &list_.front().second; }
  std::vector<K> Keys() const {
    std::vector<K> keys;
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) keys.push_back(it->first);
    return keys;
  }
  int64_t Len() const { return static_cast<int64_t>(list_.size()); }
  void Purge() {
    while (!list_.empty()) remove(list_.begin());
  }

 private:
  using Node = typename std::list<std::pair<K, V>>::iterator;
  void remove(Node n) {
    auto e = std::move(*n);
    list_.erase(n);
    items_.erase(e.first);
    if (onEvict_) onEvict_(e.first, e.second);
  }
  int64_t size_;
  std::list<std::pair<K, V>> list_;
  std::unordered_map<K, Node, Hash> items_;
  EvictCallback onEvict_;
};

// Every operation, seeded, on the cache and on the list form side by side:
// each answer, each value found in place, the newest and oldest entries,
// every entry that leaves (and in which order, through the callback) and
// the whole recency order must agree. Sizes 0 to 64 over few keys (many
// hits and evictions) and a cache keyed by IdText looked up with plain
// texts. Seeded; a fixed number of steps (well under a second).
TEST(LRU, TheSingleNodeCacheAnswersAndEvictsAsTheListForm) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::string> keys;
  for (int i = 0; i < 24; ++i) {
    std::string id(64, '0');
    for (auto& ch : id) ch = "0123456789ABCDEF"[rng() % 16];
    keys.push_back(i % 6 == 5 ? id.substr(0, static_cast<size_t>(i)) : id);  // some shorter texts
  }
  using Left = std::vector<std::pair<std::string, int>>;
  for (int64_t size : {0, 1, 2, 5, 16, 64}) {
    SCOPED_TRACE("size " + std::to_string(size));
    Left leftTried, leftPlain;
    LRU<IdText, int, IdTextHash, IdTextEq> tried(
        size, [&](const IdText& k, const int& v) { leftTried.emplace_back(k.String(), v); });
    ListLRU<std::string, int> plain(size, [&](const std::string& k, const int& v) { leftPlain.emplace_back(k, v); });
    const size_t span = std::min<size_t>(keys.size(), static_cast<size_t>(size) * 2 + 2);
    for (int step = 0; step < 3000; ++step) {
      const std::string& k = keys[rng() % span];
      const int v = static_cast<int>(rng() % 1000);
      switch (rng() % 10) {
        case 0:
        case 1:
        case 2: ASSERT_EQ(tried.Add(k, v), plain.Add(k, v)); break;
        case 3: ASSERT_EQ(tried.Get(k), plain.Get(k)); break;
        case 4: {
          const int* found = tried.Find(k);
          const auto want = plain.Get(k);
          ASSERT_EQ(found != nullptr, want.second);
          if (found) {
            ASSERT_EQ(*found, want.first);
          }
          break;
        }
        case 5:
          ASSERT_EQ(tried.Peek(k), plain.Peek(k));
          ASSERT_EQ(tried.Contains(k), plain.Contains(k));
          break;
        case 6: ASSERT_EQ(tried.Remove(k), plain.Remove(k)); break;
        case 7: {
          auto [tk, tv, tok] = tried.GetOldest();
          ASSERT_EQ(std::make_tuple(tk.String(), tv, tok), plain.GetOldest());
          if (rng() % 2 == 0) {
            auto [rk, rv, rok] = tried.RemoveOldest();
            ASSERT_EQ(std::make_tuple(rk.String(), rv, rok), plain.RemoveOldest());
          }
          break;
        }
        case 8:
          if (rng() % 50 == 0) {
            tried.Purge();
            plain.Purge();
          }
          break;
        default: {
          std::vector<std::string> order;
          for (const auto& t : tried.Keys()) order.push_back(t.String());
          ASSERT_EQ(order, plain.Keys());
        }
      }
      ASSERT_EQ(tried.Len(), plain.Len());
      ASSERT_EQ(tried.Newest() == nullptr, plain.Newest() == nullptr);
      if (tried.Newest()) {
        ASSERT_EQ(*tried.Newest(), *plain.Newest());
      }
      ASSERT_EQ(leftTried, leftPlain);
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::common
