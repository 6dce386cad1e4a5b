// The seeded comparison of Store::GetEventAt and Store::GetSelfParentAt with
// the plain GetEvent they stand for, shared by the tests of the in-memory
// and the data store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/store/store_test_util.h"

namespace zyx::vestragraph::consensus::store::testing {

// The seed's event at the index over its self parent; fixed time, unsigned.
inline types::WapperEventPtr ChainEv(uint8_t seed, int64_t index, const std::string& selfParent) {
  auto ev = std::make_shared<types::Event>();
  ev->Index = index;
  ev->CreatorPubkey = types::HexBytes(types::testing::KeyFromSeed(seed)->PubKey()->Bytes());
  ev->Parents.Self = selfParent;
  ev->TimeStamp = time::FromUnix(1600000000 + index, 0);
  return types::NewWapperEvent(ev);
}

// One seeded stream of writes and reads run on two stores alike: `fast`
// read at the places its earlier reads left (the walk's way: the chain's
// top at a place kept for its id, then down the self parents from entry to
// entry), `plain` by GetEvent alone. The answers, and whether each read
// finds the very record its store was given (so the memory's recency and
// evictions, and the records read back from disk), must agree at every
// step. 3 creators' chains; new events, the same event stored again as a
// new record, tops that were never stored, and first descendants set on
// the records the walks read. Some walks begin with TouchEventAt of the
// record the fast reader holds for the top (or of the one it held before
// the top was stored again): where it answers yes, the plain store reads
// the top instead and must find the record it was given, and a replaced
// record never passes.
inline void PlacesAgainstThePlainReading(Store& fast, Store& plain, uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  ASSERT_FALSE(fast.SetValidatorSet(0, SetOf({1, 2, 3})));
  ASSERT_FALSE(plain.SetValidatorSet(0, SetOf({1, 2, 3})));
  std::map<uint8_t, std::vector<std::string>> chains;  // each creator's ids by index
  std::map<std::string, types::WapperEventPtr> fastHeld, plainHeld;
  std::map<std::string, types::WapperEventPtr> fastReplaced;  // the fast store's record before the last store again
  std::map<std::string, EventPlace> places;                   // the fast reader's place of each top it read
  auto same = [&](const errors::Result<types::WapperEventPtr>& f, const errors::Result<types::WapperEventPtr>& p,
                  const std::string& id) {
    ASSERT_EQ(f.err.IsNil(), p.err.IsNil()) << id;
    EXPECT_EQ(f.value && f.value == fastHeld[id], p.value && p.value == plainHeld[id]) << id;
  };
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const auto c = static_cast<uint8_t>(1 + rng() % 3);
    auto& chain = chains[c];
    if (rng() % 10 < 4 || chain.empty()) {
      size_t index = chain.size();
      if (index > 0 && rng() % 4 == 0) index = rng() % chain.size();  // stored again
      const std::string sp = index == 0 ? std::string() : chain[index - 1];
      auto f = ChainEv(c, static_cast<int64_t>(index), sp), p = ChainEv(c, static_cast<int64_t>(index), sp);
      ASSERT_EQ(fast.SetEvent(f).IsNil(), plain.SetEvent(p).IsNil());
      if (auto it = fastHeld.find(Hex(f)); it != fastHeld.end()) fastReplaced[Hex(f)] = it->second;
      fastHeld[Hex(f)] = f;
      plainHeld[Hex(p)] = p;
      if (index == chain.size()) chain.push_back(Hex(f));
      continue;
    }
    // A walk from a top: one of the chain's events, or an id never stored.
    // Mostly from one of its newest three, which the memory is likeliest to
    // hold while their self parents leave it.
    const bool unknown = rng() % 8 == 0;
    size_t at = rng() % 3 ? chain.size() - 1 - rng() % std::min<size_t>(3, chain.size()) : rng() % chain.size();
    const std::string top = unknown ? std::string(64, 'A') : chain[at];
    if (!unknown && rng() % 3 == 0) {
      const bool replaced = fastReplaced.count(top) != 0 && rng() % 2 == 0;
      const auto& record = replaced ? fastReplaced[top] : fastHeld[top];
      if (fast.TouchEventAt(places[top], record.get())) {
        ASSERT_FALSE(replaced) << top;
        auto p = plain.GetEvent(top);
        ASSERT_FALSE(p.err) << top;
        EXPECT_EQ(p.value, plainHeld[top]) << top;
        continue;
      }
    }
    auto f = fast.GetEventAt(top, places[top]);
    same(f, plain.GetEvent(top), top);
    if (unknown || f.err) continue;
    EventPlace place = places[top];
    auto p = plain.GetEvent(top);
    for (int depth = static_cast<int>(rng() % 7); depth >= 0; --depth) {
      if (!f.err && rng() % 3 == 0) {
        // The walk's write on the record it has just read, after a read of
        // another (the newest is not always the record written).
        const std::string other = chains[c].back();
        same(fast.GetEvent(other), plain.GetEvent(other), other);
        const auto creator = Addr(static_cast<uint8_t>(1 + rng() % 3));
        ASSERT_EQ(fast.SetFirstDescendantAt(f.value, creator, place).IsNil(),
                  plain.SetFirstDescendant(p.value, creator).IsNil());
      }
      if (depth == 0 || at == 0) break;
      const std::string& sp = chain[--at];
      f = fast.GetSelfParentAt(sp, place);
      p = plain.GetEvent(sp);
      same(f, p, sp);
    }
  }
  for (const auto& [c, chain] : chains) {
    for (const auto& id : chain) same(fast.GetEvent(id), plain.GetEvent(id), id);
  }
}

}  // namespace zyx::vestragraph::consensus::store::testing
