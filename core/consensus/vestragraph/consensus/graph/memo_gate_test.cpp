// The strong-seeing memo's gate: passing over a run of calls (the pairs a
// settled round count no longer needs) must leave it exactly as that many
// calls of Use() answering "left out" would, so that every later call goes
// through the memo or not as it would have. Checked against the plain
// sequence of calls on seeded random runs; ZYX_TEST_SEED replays one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "core/consensus/vestragraph/consensus/graph/caches.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

struct GateState {
  uint32_t looked, hits, leftOut;
  friend bool operator==(const GateState&, const GateState&) = default;
};

GateState StateOf(const MemoGate& g) { return {g.looked, g.hits, g.leftOut}; }

// One seeded run: both gates see the same look-ups; where the one under
// test passes over k calls, the plain one makes them (only when all k
// would be left out, which is when the skip may happen at all).
void RunSeed(uint64_t seed) {
  SCOPED_TRACE("ZYX_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  MemoGate fast, plain;
  for (int step = 0; step < 40000; ++step) {
    const auto op = rng() % 8;
    if (op < 5) {
      const bool a = fast.Use(), b = plain.Use();
      ASSERT_EQ(a, b) << "step " << step;
      // Mostly misses, so that the gate leaves the memo out for stretches.
      const bool hit = rng() % 16 == 0;
      if (a) {
        fast.Looked(hit);
        plain.Looked(hit);
      }
    } else {
      // Now and then a run longer than the whole stretch left out.
      const auto k = static_cast<uint32_t>(rng() % (op == 7 && rng() % 8 == 0 ? 70000 : 200));
      bool allLeftOut = true;
      MemoGate probe = plain;
      for (uint32_t i = 0; i < k && allLeftOut; ++i) allLeftOut = !probe.Use();
      const bool skipped = fast.SkipLeftOut(k);
      ASSERT_EQ(skipped, allLeftOut) << "step " << step << " k " << k;
      if (skipped) {
        for (uint32_t i = 0; i < k; ++i) ASSERT_FALSE(plain.Use());
      }
    }
    ASSERT_EQ(StateOf(fast), StateOf(plain)) << "step " << step;
  }
}

TEST(MemoGate, PassingOverCallsLeavesItAsTheCallsWould) {
  if (const char* one = std::getenv("ZYX_TEST_SEED")) {
    RunSeed(std::strtoull(one, nullptr, 10));
    return;
  }
  for (uint64_t seed = 1; seed <= 6; ++seed) RunSeed(seed);
}

TEST(MemoGate, PassesOverOnlyWithinTheStretchLeftOut) {
  struct Case {
    uint32_t leftOut, calls;
    bool skipped;
    uint32_t after;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, true, 0},    // nothing to pass over
      {0, 1, false, 0},   // the memo is in use: the call would look it up
      {5, 5, true, 0},    // the stretch's last call ends it
      {5, 6, false, 5},   // the sixth call would look the memo up
      {5, 3, true, 2},
  };
  // clang-format on
  for (const auto& c : cases) {
    MemoGate g;
    g.leftOut = c.leftOut;
    EXPECT_EQ(g.SkipLeftOut(c.calls), c.skipped) << c.leftOut << " " << c.calls;
    EXPECT_EQ(g.leftOut, c.after) << c.leftOut << " " << c.calls;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
