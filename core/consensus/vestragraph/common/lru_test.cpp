#include "core/consensus/vestragraph/common/lru.h"

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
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

}  // namespace
}  // namespace zyx::vestragraph::common
