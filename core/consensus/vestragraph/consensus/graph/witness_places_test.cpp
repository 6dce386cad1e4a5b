#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/graph/fame_state.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

// Seeded streams of places added and forgotten, against a plain map of the
// same places: every key's answer must be the map's after every step, by
// the key and by the key's creator and index, and so must the answer by
// creator and index alone (whether any tracked key is that creator's event
// at that index). The keys share their table slice in
// threes, so a slot counts several keys and one is forgotten while the
// others stay; pairs of keys are forks (one creator, one index), so one is
// forgotten while its fork stays. 10 seeds of 1,000 steps: about half a
// second in a debug build.
TEST(WitnessPlaces, AnswersAsAPlainMapOfThePlaces) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<IdKey> keys(48);
    for (size_t i = 0; i < keys.size(); ++i) {
      for (auto& b : keys[i]) b = static_cast<uint8_t>(rng());
      // Bytes 8.. are the slice: equal for the keys of each three.
      const uint64_t slice = i / 3;
      std::memcpy(keys[i].data() + 8, &slice, sizeof slice);
    }
    // Each key's creator and index: keys 2j and 2j + 1 are forks.
    struct Event {
      int creator;
      int64_t index;
    };
    std::vector<Event> events(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) events[i] = {static_cast<int>((i / 2) % 5), static_cast<int64_t>(i / 10)};
    WitnessPlaces places;
    std::map<IdKey, WitnessPlaces::Places> plain;
    for (int step = 0; step < 1000; ++step) {
      const size_t which = rng() % keys.size();
      const auto& k = keys[which];
      const auto round = static_cast<int64_t>(rng() % 4);
      if (rng() % 2 == 0) {
        const auto pos = static_cast<int>(rng() % 8);
        places.Add(k, round, pos, events[which].creator, events[which].index);
        plain[k].emplace_back(round, pos);
      } else {
        places.Remove(k, round);
        if (auto it = plain.find(k); it != plain.end()) {
          std::erase_if(it->second, [&](const auto& p) { return p.first == round; });
          if (it->second.empty()) plain.erase(it);
        }
      }
      ASSERT_EQ(places.empty(), plain.empty()) << "step " << step;
      for (size_t i = 0; i < keys.size(); ++i) {
        const auto& q = keys[i];
        const auto* got = places.Find(q);
        auto it = plain.find(q);
        ASSERT_EQ(got != nullptr, it != plain.end()) << "step " << step;
        if (got) {
          ASSERT_EQ(*got, it->second) << "step " << step;
        }
        // By the id's own creator and index, through the creator's list.
        ASSERT_EQ(places.FindAt(events[i].creator, events[i].index, q), got) << "step " << step << " key " << i;
      }
      for (int creator = 0; creator < 6; ++creator) {
        for (int64_t index = 0; index < 6; ++index) {
          bool any = false;
          for (size_t i = 0; i < keys.size(); ++i) {
            any |= events[i].creator == creator && events[i].index == index && plain.count(keys[i]) > 0;
          }
          ASSERT_EQ(places.MayHold(creator, index), any)
              << "step " << step << " creator " << creator << " index " << index;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
