#include "core/consensus/vestragraph/common/flat_lru.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/common/lru.h"

namespace zyx::vestragraph::common {
namespace {

// A key the size of the graph's pair keys.
struct Key {
  std::array<uint8_t, 64> bytes{};
  friend bool operator==(const Key&, const Key&) = default;
};

// Spread like an id's hash bytes.
struct SpreadHash {
  size_t operator()(const Key& k) const {
    size_t w;
    std::memcpy(&w, k.bytes.data(), sizeof w);
    return w;
  }
};

// Four values for every key: long runs of colliding keys in the index, so
// that removals move entries back along the runs, across the index's end
// too.
struct CollidingHash {
  size_t operator()(const Key& k) const { return k.bytes[0] % 4; }
};

// The flat cache must answer, keep and evict exactly as the list-and-map
// cache it stands in for: every Add's eviction answer, every Get, Contains
// and Len after each step, and the recency order of what is left, for
// sizes from none to more than the keys, with spread and with colliding
// hashes, keys taken from a pool a few times the size so that hits,
// replacements and evictions all happen. Seeded; a fixed number of steps
// (well under a second).
template <class Hash>
void CompareOnSeed(unsigned seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const int64_t size : {0, 1, 2, 5, 64, 300}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<Key> pool(static_cast<size_t>(size) * 3 + 7);
    for (auto& k : pool) {
      for (auto& b : k.bytes) b = static_cast<uint8_t>(rng());
    }
    FlatLRU<Key, int64_t, Hash> flat(size);
    LRU<Key, int64_t, Hash> plain(size);
    for (int step = 0; step < 6000; ++step) {
      const Key& k = pool[rng() % pool.size()];
      switch (rng() % 3) {
        case 0: {
          const auto v = static_cast<int64_t>(rng());
          ASSERT_EQ(flat.Add(k, v), plain.Add(k, v)) << "step " << step;
          break;
        }
        case 1: ASSERT_EQ(flat.Get(k), plain.Get(k)) << "step " << step; break;
        default: ASSERT_EQ(flat.Contains(k), plain.Contains(k)) << "step " << step;
      }
      ASSERT_EQ(flat.Len(), plain.Len()) << "step " << step;
      if (step % 1000 == 999) {
        ASSERT_EQ(flat.Keys(), plain.Keys()) << "step " << step;
      }
    }
    // What is left answers alike, read in the recency order.
    for (const auto& k : plain.Keys()) ASSERT_EQ(flat.Get(k), plain.Get(k));
    EXPECT_EQ(flat.Keys(), plain.Keys());
  }
}

TEST(FlatLRU, AnswersAndEvictsAsTheListAndMapCache) {
  const unsigned seed = std::random_device{}();
  CompareOnSeed<SpreadHash>(seed);
  CompareOnSeed<CollidingHash>(seed + 1);
}

TEST(FlatLRU, NoRoomHoldsNothing) {
  FlatLRU<Key, int64_t, SpreadHash> none(0);
  EXPECT_TRUE(none.Add(Key{}, 1));
  EXPECT_FALSE(none.Get(Key{}).second);
  EXPECT_EQ(none.Len(), 0);
  FlatLRU<Key, int64_t, SpreadHash> negative(-3);
  EXPECT_TRUE(negative.Add(Key{}, 1));
  EXPECT_EQ(negative.Len(), 0);
}

}  // namespace
}  // namespace zyx::vestragraph::common
