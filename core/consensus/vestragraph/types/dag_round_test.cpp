#include <algorithm>
#include <climits>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/round_entries.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/amino/json/json.h"

namespace zyx::vestragraph::types {
namespace {

ValidatorSet Vals(int n) {
  ValidatorSet set;
  for (int i = 0; i < n; ++i)
    set.Validators.push_back(testing::Val(*testing::KeyFromSeed(static_cast<uint8_t>(i + 1)), 10));
  return set;
}

TEST(DagRound, CreatedEventsAndFame) {
  RoundInfo r = NewRoundInfo();
  r.AddCreatedEvent("x", true);
  r.AddCreatedEvent("x", false);  // the first flag stays
  EXPECT_TRUE(r.CreatedEvents.at("x").Witness);
  EXPECT_EQ(r.CreatedEvents.at("x").Famous, Undefined);
  EXPECT_FALSE(r.IsDecided("x"));

  r.SetFame("y", false);  // unknown: added as a witness
  EXPECT_TRUE(r.CreatedEvents.at("y").Witness);
  EXPECT_TRUE(r.IsDecided("y"));
  r.AddCreatedEvent("z", false);
  r.SetFame("z", true);  // keeps its flag
  EXPECT_FALSE(r.CreatedEvents.at("z").Witness);
  EXPECT_FALSE(r.IsDecided("z"));
  EXPECT_FALSE(r.IsDecided("nope"));
  r.SetFame("x", true);

  auto w = r.Witnesses();
  std::sort(w.begin(), w.end());
  EXPECT_EQ(w, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(r.FamousWitnesses(), (std::vector<std::string>{"x"}));

  r.AddReceivedEvent("a");
  r.AddReceivedEvent("a");
  EXPECT_EQ(r.ReceivedEvents.size(), 2u);
  EXPECT_FALSE(r.IsQueued());
  EXPECT_EQ(format::Sprintf("%v %v %v", Undefined, True, False), "Undefined True False");
  EXPECT_EQ(Trilean{7}.String(), "");
}

TEST(DagRound, WitnessesDecided) {
  struct Case {
    const char* name;
    int validators;
    int decided;
    int undecided;
    bool want;
  };
  const std::vector<Case> cases = {
      {"4 vals, 3 decided", 4, 3, 0, true},
      {"4 vals, 2 decided 1 undecided", 4, 2, 1, false},
      {"4 vals, 2 decided", 4, 2, 0, false},
      {"3 vals, 3 decided", 3, 3, 0, true},
      {"3 vals, 2 decided", 3, 2, 0, false},
      {"1 val, 1 decided", 1, 1, 0, true},
      {"1 val, 1 decided 1 undecided", 1, 1, 1, false},
      {"0 vals, 1 decided", 0, 1, 0, true},
      {"0 vals, none", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    RoundInfo r;
    for (int i = 0; i < c.decided; ++i) r.SetFame("d" + std::to_string(i), i % 2 == 0);
    for (int i = 0; i < c.undecided; ++i) r.AddCreatedEvent("u" + std::to_string(i), true);
    r.AddCreatedEvent("not-a-witness", false);  // never counts
    EXPECT_EQ(r.WitnessesDecided(Vals(c.validators)), c.want) << c.name;
    EXPECT_EQ(r.Decided, c.want) << c.name;
  }
  // Once decided it stays decided, whatever set is asked about.
  RoundInfo r;
  r.SetFame("a", true);
  ASSERT_TRUE(r.WitnessesDecided(Vals(1)));
  r.AddCreatedEvent("late", true);
  EXPECT_TRUE(r.WitnessesDecided(Vals(4)));
}

TEST(DagRound, StorageBytesDependOnContentOnly) {
  RoundInfo a, b;
  for (const char* id : {"C1", "A1", "B1"}) a.AddCreatedEvent(id, id[0] != 'B');
  for (const char* id : {"B1", "C1", "A1"}) b.AddCreatedEvent(id, id[0] != 'B');
  a.SetFame("A1", true);
  b.SetFame("A1", true);
  for (RoundInfo* r : {&a, &b}) {
    r->AddReceivedEvent("R2");
    r->AddReceivedEvent("R1");
    r->Decided = true;
  }
  const auto bz = a.Marshal();
  EXPECT_EQ(b.Marshal(), bz);

  RoundInfo back;
  back.AddCreatedEvent("stale", true);
  back.Unmarshal(bz);
  EXPECT_EQ(back.CreatedEvents, a.CreatedEvents);
  EXPECT_EQ(back.ReceivedEvents, (std::vector<std::string>{"R2", "R1"}));
  EXPECT_TRUE(back.Decided);
  EXPECT_FALSE(back.Queued);

  // The stored list is sorted by id.
  WapperRoundInfo w;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(bz, &w));
  ASSERT_EQ(w.CreatedEvents.size(), 3u);
  EXPECT_EQ(w.CreatedEvents[0].Hash, "A1");
  EXPECT_EQ(w.CreatedEvents[2].Hash, "C1");

  RoundInfo junk;
  EXPECT_THROW(junk.Unmarshal(std::vector<uint8_t>{0x0a, 0x05, 0x01}), errors::Panic);
}

// The direct storage encoder against the codec's, on seeded random rounds:
// empty and long ids (lengths past one varint byte), every fame value and
// some outside the three, empty received entries, each flag. 2,000 rounds,
// well under a second.
TEST(DagRound, StorageBytesAreTheCodecs) {
  std::mt19937_64 rng(20261219);
  auto text = [&](size_t most) {
    std::string s(std::uniform_int_distribution<size_t>(0, most)(rng), 'x');
    for (auto& c : s) c = static_cast<char>('A' + rng() % 26);
    return s;
  };
  const int64_t fames[] = {0, 1, 2, 3, 127, 128, 300, -1, INT64_MIN};
  for (int k = 0; k < 2000; ++k) {
    RoundInfo r;
    const size_t created = rng() % 12;
    for (size_t i = 0; i < created; ++i) {
      RoundEvent e;
      e.Witness = rng() % 2 == 0;
      e.Famous = Trilean{fames[rng() % std::size(fames)]};
      r.CreatedEvents[text(rng() % 4 == 0 ? 200 : 70)] = e;
    }
    const size_t received = rng() % 6;
    for (size_t i = 0; i < received; ++i) r.AddReceivedEvent(text(rng() % 3 == 0 ? 0 : 140));
    r.Queued = rng() % 2 == 0;
    r.Decided = rng() % 2 == 0;
    ASSERT_EQ(r.Marshal(), r.CodecMarshal()) << "round " << k;
  }
  EXPECT_EQ(RoundInfo{}.Marshal(), RoundInfo{}.CodecMarshal());
}

TEST(DagRound, JSONForm) {
  RoundInfo r;
  r.SetFame("E1", true);
  r.AddReceivedEvent("E0");
  auto text = amino::json::MarshalJSON(Cdc(), r);
  ASSERT_FALSE(text.err) << text.err.Text();
  EXPECT_EQ(text.value,
            "{\"CreatedEvents\":{\"E1\":{\"Witness\":true,\"Famous\":\"1\"}},\"ReceivedEvents\":[\"E0\"],"
            "\"Queued\":false,\"Decided\":false}");
}

// The writes a store makes for a round, from the fields it keeps of what it
// last wrote and the record's change log, against the plain form: every
// entry of the record built again and compared with the entries on disk.
// Seeded steps over a few rounds (events added, fame set, events taken out,
// received events added, taken back, replaced and cut, the flags), a round
// changed twice in one batch, batches that fail (Drop) and rounds that fall
// out of the kept ones and are read back from "disk". Edits made to the
// fields directly note themselves in the log as a writer must, or restart
// it; an event taken out without a note is found by the count. A record is
// now and then replaced by a copy (a log of its own). Four seeds of 400
// steps, a few milliseconds.
TEST(DagRound, WrittenRoundsWriteWhatTheWholeEntriesDiffer) {
  for (const uint64_t seed : {1u, 2u, 3u, 42u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    constexpr int kRounds = 5;
    std::vector<RoundInfo> live(kRounds, NewRoundInfo());
    std::vector<RoundEntries> disk(kRounds);  // what the written batches left
    WrittenRounds written(3);                 // fewer than the rounds: some are read back
    int readBack = 0;
    for (int step = 0; step < 400; ++step) {
      // One batch: a few rounds changed, one of them maybe twice.
      std::vector<std::pair<int, RoundEntries>> staged;
      const int changes = 1 + pick(3);
      for (int c = 0; c < changes; ++c) {
        const int r = pick(kRounds);
        RoundInfo& info = live[r];
        for (int k = 0, edits = 1 + pick(4); k < edits; ++k) {
          const std::string id = "ev" + std::to_string(pick(12));
          switch (pick(8)) {
            case 0: info.AddCreatedEvent(id, pick(2) == 0); break;
            case 1: info.SetFame(id, pick(2) == 0); break;
            case 2:
              if (pick(4) == 0) {
                info.DropLastReceivedEvent();
              } else {
                info.AddReceivedEvent(id);
              }
              break;
            case 3:
              if (!info.ReceivedEvents.empty()) {
                const int at = pick(int(info.ReceivedEvents.size()));
                info.ReceivedEvents[at] = id;
                info.Changes.NoteReceived(size_t(at));
              }
              break;
            case 4:
              if (!info.ReceivedEvents.empty()) {
                const int size = pick(int(info.ReceivedEvents.size()));
                info.ReceivedEvents.resize(size);
                if (pick(2) == 0) {
                  info.Changes.NoteReceived(size_t(size));
                } else {
                  info.Changes.Restart();
                }
              }
              break;
            case 5:  // a reset takes an event back
              info.CreatedEvents.erase(id);
              if (pick(2) == 0) info.Changes.NoteCreated(id);
              break;
            case 6:
              if (pick(2) == 0) {
                info.Queued = !info.Queued;
              } else {
                info.Decided = !info.Decided;
              }
              break;
            default: {
              RoundInfo copy = info;
              info = copy;
            }
          }
        }
        // The entries as this batch leaves them so far (a round staged
        // earlier in the batch counts as written).
        RoundEntries before = disk[r];
        for (const auto& [sr, e] : staged) {
          if (sr == r) before = e;
        }
        const auto want = DiffRoundEntries(before, RoundEntriesOf(info));
        const auto got = written.Change(r, info, [&] {
          ++readBack;
          return disk[r];
        });
        EXPECT_EQ(got.removed, want.removed) << "step " << step << " round " << r;
        EXPECT_EQ(got.set, want.set) << "step " << step << " round " << r;
        staged.emplace_back(r, RoundEntriesOf(info));
      }
      if (pick(5) == 0) {
        // The batch failed: the disk keeps what it held, and the next
        // write of those rounds starts from there.
        written.Drop();
      } else {
        written.Commit();
        for (auto& [r, e] : staged) disk[r] = std::move(e);
      }
    }
    EXPECT_GT(readBack, kRounds);  // rounds fell out and came back
  }
}

}  // namespace
}  // namespace zyx::vestragraph::types
