#include "core/consensus/vestragraph/consensus/store/event_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/lru.h"
#include "core/consensus/vestragraph/types/wapper_event.h"

namespace zyx::vestragraph::consensus::store {
namespace {

using PlainLRU = common::LRU<common::IdText, types::WapperEventPtr, common::IdTextHash, common::IdTextEq>;

// The id of creator c's event at index i: 64 hexadecimal digits, as event
// ids are (the hash reads their first and last words).
std::string Id(int c, int i) {
  char buf[65];
  const unsigned uc = static_cast<unsigned>(c) & 0xFFu, ui = static_cast<unsigned>(i) & 0xFFFFFFu;
  std::snprintf(buf, sizeof buf, "%02X%06X%056X", uc, ui, uc * 7919u + ui * 104729u);
  return buf;
}

// The ids of the plain LRU from the least recently used on.
std::vector<std::string> KeysOf(const PlainLRU& lru) {
  std::vector<std::string> keys;
  for (const auto& k : lru.Keys()) keys.push_back(k.String());
  return keys;
}

// One seeded stream of adds (new ids and records replaced), reads by id,
// reads at the places earlier reads left, and walks down creators' chains
// from entry to self parent, run on the cache and on the plain LRU that
// looks every id up. Every answer must be the very record the plain one
// gives, and after every step both must hold the same ids in the same
// recency order (so the same ones are evicted next).
void AgainstThePlainLRU(uint32_t seed, int64_t size, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(size));
  std::mt19937 rng(seed);
  uint64_t serials = 0;
  EventCache cache(size, &serials);
  PlainLRU plain(size);
  constexpr int kCreators = 4;
  std::vector<int> next(kCreators, 0);
  std::map<std::string, EventPlace> places;  // what the caller kept of each id's last read
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int c = static_cast<int>(rng() % kCreators);
    const auto op = rng() % 10;
    if (op < 4 || next[c] == 0) {
      // A new event, or now and then a known one stored again as a new record.
      int i = next[c];
      if (i > 0 && rng() % 5 == 0) {
        i = static_cast<int>(rng() % static_cast<uint32_t>(i));
      } else {
        ++next[c];
      }
      auto record = std::make_shared<types::WapperEvent>();
      const std::string id = Id(c, i);
      ASSERT_EQ(cache.Add(id, record), plain.Add(id, record));
    } else if (op < 6) {
      const std::string id = Id(c, static_cast<int>(rng() % static_cast<uint32_t>(next[c] + 1)));  // may be unknown
      if (rng() % 3 == 0) {
        // A walk's touch of a record it read at a place before (the record
        // may have been replaced or evicted since): made the most recently
        // used only while the place still holds that very record.
        const auto held = plain.Peek(id);
        const auto* record = held.second ? held.first.get() : reinterpret_cast<const void*>(&next);
        const bool touched = cache.TouchAt(places[id], record);
        if (touched) plain.Find(id);
        ASSERT_TRUE(!touched || held.second) << id;
        ASSERT_EQ(cache.Keys(), KeysOf(plain));
        continue;
      }
      const auto* got = (rng() % 2) ? cache.FindAt(id, places[id]) : cache.Find(id);
      const auto* want = plain.Find(id);
      ASSERT_EQ(got != nullptr, want != nullptr) << id;
      if (got) {
        EXPECT_EQ(*got, *want) << id;
      }
    } else {
      // A walk down c's chain from one of its events, as long as each
      // record is found; now and then from no place at all.
      int i = static_cast<int>(rng() % static_cast<uint32_t>(next[c]));
      const std::string top = Id(c, i);
      EventPlace at = (rng() % 4) ? places[top] : EventPlace{};
      const auto* got = cache.FindAt(top, at);
      const auto* want = plain.Find(top);
      ASSERT_EQ(got != nullptr, want != nullptr) << top;
      if (got) places[top] = at;
      const int depth = static_cast<int>(rng() % 6);
      for (int d = 0; got && d < depth && i > 0; ++d) {
        --i;
        const std::string sp = Id(c, i);
        got = cache.SelfParentAt(sp, at);
        want = plain.Find(sp);
        ASSERT_EQ(got != nullptr, want != nullptr) << sp;
        if (got) {
          EXPECT_EQ(*got, *want) << sp;
        }
      }
    }
    ASSERT_EQ(cache.Keys(), KeysOf(plain));
    ASSERT_EQ(cache.Len(), plain.Len());
    const auto* newest = cache.Newest();
    ASSERT_EQ(newest != nullptr, plain.Len() > 0);
    if (newest) {
      EXPECT_EQ(*newest, plain.Peek(plain.Keys().back()).first);
    }
  }
}

// Sizes from one entry (every add evicts) to more than the stream fills.
// 3 sizes of 40 seeds of 400 steps: about a second in a debug build.
TEST(EventCache, AnswersRecencyAndEvictionsAsThePlainLRU) {
  for (int64_t size : {1, 6, 1000}) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      AgainstThePlainLRU(seed, size, 400);
      if (HasFailure()) return;
    }
  }
}

// Long streams over a cache of a hundred entries or so, full for most of the
// way: the index loses an id at nearly every add, among long runs of
// neighbouring cells, and every id must still be found where it is held
// (and missed once evicted).
TEST(EventCache, ManyEvictionsLeaveEveryHeldIdFound) {
  for (int64_t size : {37, 150}) {
    for (uint32_t seed = 101; seed <= 103; ++seed) {
      AgainstThePlainLRU(seed, size, 1500);
      if (HasFailure()) return;
    }
  }
}

// A place names an entry only while the slot holds it: once the entry was
// evicted and the slot taken by another id, or in a later cache that counts
// on from the same serials, the id is looked up (and missed).
TEST(EventCache, AStalePlaceIsLookedUp) {
  uint64_t serials = 0;
  auto a = std::make_shared<types::WapperEvent>(), b = std::make_shared<types::WapperEvent>();
  EventPlace at;
  {
    EventCache cache(1, &serials);
    cache.Add(Id(1, 0), a);
    ASSERT_EQ(*cache.FindAt(Id(1, 0), at), a);
    EXPECT_TRUE(cache.Add(Id(2, 0), b));  // into a's slot
    EXPECT_EQ(cache.FindAt(Id(1, 0), at), nullptr);
    EXPECT_EQ(at.serial, 0u);
    ASSERT_EQ(*cache.FindAt(Id(2, 0), at), b);
  }
  EventCache later(1, &serials);
  later.Add(Id(3, 0), a);  // the same slot, the next serial
  EXPECT_EQ(later.FindAt(Id(2, 0), at), nullptr);
  // The link from an entry to its self parent's goes with the self parent.
  EventCache chain(2, &serials);
  chain.Add(Id(4, 0), a);
  chain.Add(Id(4, 1), b);
  EventPlace top;
  ASSERT_EQ(*chain.FindAt(Id(4, 1), top), b);
  EventPlace down = top;
  ASSERT_EQ(*chain.SelfParentAt(Id(4, 0), down), a);
  chain.Find(Id(4, 1));
  chain.Add(Id(5, 0), b);  // evicts 4/0
  down = top;
  EXPECT_EQ(chain.SelfParentAt(Id(4, 0), down), nullptr);
  EXPECT_EQ(down.serial, 0u);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::store
