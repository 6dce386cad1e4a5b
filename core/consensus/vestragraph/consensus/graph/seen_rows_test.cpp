// The rows that count a round's strong seeing at once, against the plain
// count pair by pair (each witness's first descendants against the last
// ancestors, member by member of the set) on seeded random rounds: the
// witnesses' entries are set late, one at a time, as descendants arrive;
// witnesses join the round; the round's set changes (another order, other
// members, numbers past the arrays' ends). Every answer the rows give must
// be the plain count's; where they cannot hold an index they say so.
// ZYX_TEST_SEED=<seed> replays one seed. Beside them, the yes votes a voter
// counts among those it strongly sees, a word at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/fame_state.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/seen_rows.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

// The plain relation: whether the last ancestors strongly see the witness,
// through at least sm members of the set.
bool PlainSeesOne(const std::vector<int64_t>& la, const TrackedWitness& w, const KnownSet& set, int64_t sm) {
  int64_t members = 0;
  for (const int n : set.numbers) {
    const auto p = static_cast<size_t>(n);
    if (p < la.size() && p < w.firstDescendant.size() && la[p] >= w.firstDescendant[p]) ++members;
  }
  return members >= sm;
}

// The plain count: whether the last ancestors strongly see at least sm of
// the witnesses, each through at least sm members of the set.
bool PlainSees(const std::vector<int64_t>& la, const std::vector<TrackedWitness>& witnesses, const KnownSet& set,
               int64_t sm) {
  int64_t seen = 0;
  for (const auto& w : witnesses) seen += PlainSeesOne(la, w, set, sm) ? 1 : 0;
  return seen >= sm;
}

KnownSet SetOf(std::vector<int> numbers, uint8_t tag) {
  KnownSet s;
  s.key.bytes.fill(tag);
  s.numbers = std::move(numbers);
  s.size = static_cast<int64_t>(s.numbers.size());
  return s;
}

// A set of about `participants` members, in a random order, some left out
// now and then, some numbered past every array.
KnownSet RandomSet(std::mt19937_64& rng, int participants, uint8_t tag) {
  std::vector<int> numbers(static_cast<size_t>(participants));
  std::iota(numbers.begin(), numbers.end(), 0);
  if (rng() % 2) std::shuffle(numbers.begin(), numbers.end(), rng);
  if (rng() % 3 == 0 && numbers.size() > 1) numbers.pop_back();
  if (rng() % 4 == 0) numbers.push_back(participants + static_cast<int>(rng() % 3));
  return SetOf(std::move(numbers), tag);
}

// Indexes close together so that the counts fall on both sides of the
// super-majority: an event at height h on each chain, first descendants
// a little below or above it.
TrackedWitness RandomWitness(std::mt19937_64& rng, int participants, int64_t height) {
  TrackedWitness w;
  w.firstDescendant.assign(static_cast<size_t>(participants - static_cast<int>(rng() % 2)), kNoDescendant);
  for (auto& f : w.firstDescendant) {
    if (rng() % 8 != 0) f = height + static_cast<int64_t>(rng() % 5) - 1;
  }
  return w;
}

// lift: how far below the witnesses' first descendants the ancestors lie
// (0 to 2): the lower, the fewer answers are yes.
std::vector<int64_t> RandomAncestors(std::mt19937_64& rng, int participants, int64_t height, uint64_t lift) {
  std::vector<int64_t> la(static_cast<size_t>(participants + static_cast<int>(rng() % 3)) - 1, kNoAncestor);
  for (auto& a : la) {
    if (rng() % 16 != 0) a = height + static_cast<int64_t>(rng() % 5) - static_cast<int64_t>(lift);
  }
  return la;
}

struct Tally {
  int yes = 0, no = 0;
};

void RunSeed(uint64_t seed, Tally& tally) {
  SCOPED_TRACE("ZYX_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const int participants = 4 + static_cast<int>(rng() % 37);
  const int64_t height = static_cast<int64_t>(rng() % 1000);
  KnownSet set = RandomSet(rng, participants, 1);
  std::vector<TrackedWitness> witnesses;
  for (int i = 1 + static_cast<int>(rng() % static_cast<uint64_t>(participants)); i > 0; --i) {
    witnesses.push_back(RandomWitness(rng, participants, height));
  }
  SeenRows rows;
  uint8_t tag = 1;
  for (int step = 0; step < 300; ++step) {
    const auto op = rng() % 16;
    if (op < 6 && !witnesses.empty()) {
      // A first descendant set late, on the witness and through Note.
      const size_t at = rng() % witnesses.size();
      const auto p = static_cast<size_t>(rng() % static_cast<uint64_t>(participants + 1));
      const int64_t index = height + static_cast<int64_t>(rng() % 4) - 1;
      auto& fd = witnesses[at].firstDescendant;
      if (p >= fd.size()) fd.resize(p + 1, kNoDescendant);
      fd[p] = index;
      rows.Note(at, p, index);
      continue;
    }
    if (op == 6 && witnesses.size() < static_cast<size_t>(2 * participants)) {
      witnesses.push_back(RandomWitness(rng, participants, height));
      continue;
    }
    if (op == 7) {
      set = RandomSet(rng, participants, ++tag);
      continue;
    }
    const int64_t sm = SuperMajority(set.size);
    if (!rows.LaidFor(set, witnesses.size())) rows.Lay(witnesses, set);
    ASSERT_TRUE(rows.LaidFor(set, witnesses.size()));
    const auto la = RandomAncestors(rng, participants, height, rng() % 3);
    const auto got = rows.Sees(la, sm);
    ASSERT_NE(got, SeenRows::Answer::Unusable) << "step " << step;
    const bool want = PlainSees(la, witnesses, set, sm);
    ASSERT_EQ(got == SeenRows::Answer::Yes, want)
        << "step " << step << ", " << witnesses.size() << " witnesses, " << set.numbers.size() << " members";
    (want ? tally.yes : tally.no) += 1;
    // Witness by witness, as a voter of the round above asks.
    std::vector<uint64_t> bits;
    int64_t count = -1;
    ASSERT_TRUE(rows.SeenBy(la, sm, bits, count));
    ASSERT_EQ(bits.size(), (witnesses.size() + 63) / 64);
    int64_t plainCount = 0;
    for (size_t i = 0; i < witnesses.size(); ++i) {
      const bool one = PlainSeesOne(la, witnesses[i], set, sm);
      plainCount += one ? 1 : 0;
      ASSERT_EQ((bits[i / 64] >> (i % 64)) & 1, one ? 1U : 0U) << "step " << step << ", witness " << i;
    }
    ASSERT_EQ(count, plainCount) << "step " << step;
  }
}

TEST(SeenRows, AnswerAsThePlainRelationPairByPair) {
  Tally tally;
  if (const char* s = std::getenv("ZYX_TEST_SEED")) {
    RunSeed(std::strtoull(s, nullptr, 10), tally);
    return;
  }
  for (uint64_t seed = 1; seed <= 200 && !HasFatalFailure(); ++seed) RunSeed(seed, tally);
  // Both answers came up often: the seeds test the threshold, not one side.
  EXPECT_GT(tally.yes, 1000);
  EXPECT_GT(tally.no, 1000);
}

// The edges of the count, each against the plain count: exactly a
// super-majority of members and of witnesses, one short of either, no
// members, no first descendant yet, a last ancestor past the arrays.
TEST(SeenRows, SuperMajorityEdges) {
  struct Case {
    const char* name;
    int witnesses;  // of 7 members (super-majority 5)
    int reached;    // members each witness is reached through
    int seen;       // witnesses reached through `reached` members; the others through none
    bool want;
  };
  const Case cases[] = {
      {"five of seven through five of seven", 7, 5, 5, true}, {"five of seven through four", 7, 4, 5, false},
      {"four of seven through all", 7, 7, 4, false},          {"all seven through five", 7, 5, 7, true},
      {"five of five through five", 5, 5, 5, true},           {"four witnesses only", 4, 7, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownSet set = SetOf({0, 1, 2, 3, 4, 5, 6}, 1);
    std::vector<TrackedWitness> ws(static_cast<size_t>(c.witnesses));
    for (int w = 0; w < c.witnesses; ++w) {
      ws[static_cast<size_t>(w)].firstDescendant.assign(7, kNoDescendant);
      for (int m = 0; w < c.seen && m < c.reached; ++m)
        ws[static_cast<size_t>(w)].firstDescendant[static_cast<size_t>(m)] = 3;
    }
    const std::vector<int64_t> la(7, 3);
    SeenRows rows;
    rows.Lay(ws, set);
    const int64_t sm = SuperMajority(set.size);
    ASSERT_EQ(PlainSees(la, ws, set, sm), c.want);
    EXPECT_EQ(rows.Sees(la, sm), c.want ? SeenRows::Answer::Yes : SeenRows::Answer::No);
  }
  // No members: nothing is seen.
  SeenRows none;
  std::vector<TrackedWitness> one(1);
  none.Lay(one, SetOf({}, 2));
  EXPECT_EQ(none.Sees({5}, SuperMajority(0)), SeenRows::Answer::No);
}

// Indexes a row cannot hold: the rows say so rather than answer.
TEST(SeenRows, UnusableWhereAnIndexDoesNotFit) {
  const KnownSet set = SetOf({0, 1, 2, 3}, 1);
  std::vector<TrackedWitness> ws(4);
  for (auto& w : ws) w.firstDescendant.assign(4, 2);
  SeenRows rows;
  rows.Lay(ws, set);
  const std::vector<int64_t> la(4, 5);
  EXPECT_EQ(rows.Sees(la, SuperMajority(4)), SeenRows::Answer::Yes);
  // A last ancestor at the highest index: the rows hold no descendant as
  // the one just above every index, which it would reach.
  EXPECT_EQ(rows.Sees(std::vector<int64_t>(4, std::numeric_limits<int64_t>::max()), SuperMajority(4)),
            SeenRows::Answer::Unusable);
  // A huge last ancestor reaches every real index and still no missing one.
  EXPECT_EQ(rows.Sees(std::vector<int64_t>(4, int64_t{1} << 40), SuperMajority(4)), SeenRows::Answer::Yes);
  rows.Note(1, 2, int64_t{1} << 40);
  EXPECT_EQ(rows.Sees(la, SuperMajority(4)), SeenRows::Answer::Unusable);
  // One participant twice in a set: its rows could not both follow Note.
  SeenRows twice;
  twice.Lay(ws, SetOf({0, 1, 1, 2}, 2));
  EXPECT_EQ(twice.Sees(la, SuperMajority(4)), SeenRows::Answer::Unusable);
  // A negative index in a first descendant.
  ws[0].firstDescendant[0] = -3;
  SeenRows negative;
  negative.Lay(ws, set);
  EXPECT_EQ(negative.Sees(la, SuperMajority(4)), SeenRows::Answer::Unusable);
}

// The yes votes among the voters a voter above strongly sees, a word at a
// time, against the plain count over the cast votes: rounds of up to 150
// voters (three words), votes not cast yet, seen sets longer and shorter
// than the votes.
TEST(RoundVotes, YesAmongAsThePlainCount) {
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const size_t voters = 1 + rng() % 150;
    RoundVotes votes;
    votes.cast.assign(voters, -1);
    for (size_t q = 0; q < voters; ++q) {
      if (rng() % 5 != 0) votes.Cast(q, rng() % 2 == 0);
    }
    const size_t seenVoters = 1 + rng() % 160;
    std::vector<uint64_t> seen((seenVoters + 63) / 64, 0);
    int64_t plain = 0;
    for (size_t q = 0; q < seenVoters; ++q) {
      if (rng() % 3 == 0) continue;
      seen[q / 64] |= uint64_t{1} << (q % 64);
      if (q < votes.cast.size() && votes.cast[q] == 1) ++plain;
    }
    EXPECT_EQ(votes.YesAmong(seen), plain);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
