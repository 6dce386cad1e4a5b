// The seeded comparison of Store::LastIndexFrom with the plain reading it
// replaces, shared by the tests of the in-memory and the data store.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/store/store_test_util.h"

namespace zyx::vestragraph::consensus::store::testing {

// The index of the participant's newest event read plainly: its id from
// the window, then its record.
inline int64_t LastIndexAsRead(Store& s, const std::string& participant) {
  auto last = s.LastEventFrom(participant);
  if (last.err || last.value.empty()) return -1;
  auto ev = s.GetEvent(last.value);
  return ev.err ? -1 : ev.value->Event->Index;
}

// One seeded stream of writes and reads run on two stores alike, `fast`
// asked LastIndexFrom, or LastIndexFromAt at the place its last such read
// of the participant left (now and then a fresh one), and `plain` the same
// read plainly: the answers, and whether each read finds the very record
// its store was given (the memory's recency and evictions), must agree at
// every step. 4 creators, seed 5 in the set without events, seed 6
// unknown; new events, the same event stored again, another event at an
// index already held (the newest among them), and reads of ids stored or
// not.
inline void LastIndexAgainstThePlainReading(Store& fast, Store& plain, uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  ASSERT_FALSE(fast.SetValidatorSet(0, SetOf({1, 2, 3, 4, 5})));
  ASSERT_FALSE(plain.SetValidatorSet(0, SetOf({1, 2, 3, 4, 5})));
  std::map<uint8_t, int64_t> next;
  std::vector<std::string> ids{std::string(64, 'A')};  // never stored
  std::map<std::string, types::WapperEventPtr> fastHeld, plainHeld;
  std::map<std::string, ParticipantPlace> places;
  int fork = 0;
  auto read = [&](const std::string& id) {
    auto f = fast.GetEvent(id);
    auto p = plain.GetEvent(id);
    ASSERT_EQ(f.err.IsNil(), p.err.IsNil()) << id;
    EXPECT_EQ(f.value && f.value == fastHeld[id], p.value && p.value == plainHeld[id]) << id;
  };
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const auto op = rng() % 10;
    if (op < 4) {
      const auto c = static_cast<uint8_t>(1 + rng() % 4);
      int64_t index = next[c];
      int tag = 0;
      if (index > 0 && rng() % 4 == 0) {
        index = static_cast<int64_t>(rng() % static_cast<uint32_t>(index));  // stored again
        if (rng() % 2 == 0) {
          tag = ++fork;  // another event at that index
          if (rng() % 2 == 0) index = next[c] - 1;
        }
      } else {
        ++next[c];
      }
      auto f = Ev(c, index, tag), p = Ev(c, index, tag);
      ASSERT_EQ(fast.SetEvent(f).IsNil(), plain.SetEvent(p).IsNil());
      fastHeld[Hex(f)] = f;
      plainHeld[Hex(p)] = p;
      if (index + 1 == next[c] || tag != 0) ids.push_back(Hex(f));
    } else if (op < 7) {
      read(ids[rng() % ids.size()]);
    } else {
      const auto who = Addr(static_cast<uint8_t>(1 + rng() % 6));
      const auto how = rng() % 8;
      if (how == 0) places[who] = {};
      const int64_t got = how == 1 ? fast.LastIndexFrom(who) : fast.LastIndexFromAt(who, places[who]);
      EXPECT_EQ(got, LastIndexAsRead(plain, who)) << who;
    }
  }
  for (const auto& id : ids) read(id);
}

}  // namespace zyx::vestragraph::consensus::store::testing
