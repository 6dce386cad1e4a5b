// The one-call walk (Entry, NextEntry) against the plain four calls (Valid,
// KeyView, ValueView, Next) on seeded random stores, ranges and writes made
// between the steps: both must yield the same entries, and both what a
// model of the store says the backend shows.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/state-db/cv-db/test_support.h"

namespace zyx::state_db::cv_db {
namespace {

using testing_support::TempDir;
using Model = std::map<std::string, std::string>;  // std::string orders as unsigned bytes

struct WalkBackend {
  std::string name;
  std::function<DBPtr(const std::string& dir)> open;
  // LevelDB reads a snapshot taken when the iterator is made; the memory
  // backend reads each value when asked (absent once deleted).
  bool values_at_creation;
};

void PrintTo(const WalkBackend& b, std::ostream* os) { *os << b.name; }

const WalkBackend kWalkMem{"memdb", [](const std::string&) { return DBPtr(NewMemDB()); }, false};
const WalkBackend kWalkLvl{
    "leveldb", [](const std::string& dir) { return DBPtr(errors::Must(NewLvlDB("walk", dir))); }, true};

// Short keys over bytes at the edges of the order, so that bounds fall on,
// between and around stored keys, and prefixes of each other are common.
std::string RandomKey(std::mt19937_64& rng) {
  static constexpr uint8_t kAlphabet[] = {0x00, 0x01, 0x61, 0x62, 0x7F, 0x80, 0xFF};
  std::string k(rng() % 4, '\0');
  for (char& c : k) c = static_cast<char>(kAlphabet[rng() % sizeof kAlphabet]);
  return k;
}

// Empty, short, or now and then longer than a LevelDB block.
std::string RandomValue(std::mt19937_64& rng) {
  const size_t n = rng() % 10 == 0 ? 3000 + rng() % 3000 : rng() % 8;
  std::string v(n, '\0');
  for (char& c : v) c = static_cast<char>(rng());
  return v;
}

// Absent, present and empty, or a key.
Bytes RandomBound(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0:
    case 1: return Bytes();
    case 2: return Bytes::Empty();
    default: return Bytes::FromString(RandomKey(rng));
  }
}

bool InRange(const std::string& k, const Bytes& start, const Bytes& end) {
  const ByteView key(k);
  return (start.IsAbsent() || Compare(key, start) >= 0) && (end.IsAbsent() || Compare(key, end) < 0);
}

std::vector<std::string> KeysInRange(const Model& m, const Bytes& start, const Bytes& end, bool reverse) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m)
    if (InRange(k, start, end)) keys.push_back(k);
  if (reverse) std::reverse(keys.begin(), keys.end());
  return keys;
}

std::string ViewText(ByteView v) { return std::string(v.str()); }

// What a reader may write between two steps of a walk over `want_keys`,
// standing at `step` on `current`: the memory backend shows it in the values
// still to come, LevelDB's iterator does not.
void WriteBetweenSteps(std::mt19937_64& rng, DB& db, Model& model, const std::vector<std::string>& want_keys,
                       size_t step, const std::string& current) {
  switch (rng() % 6) {
    case 0: {  // the entry just read goes
      ASSERT_FALSE(db.Delete(current));
      model.erase(current);
      break;
    }
    case 1: {  // a key further on goes
      const std::string& gone = want_keys[step + (rng() % (want_keys.size() - step))];
      ASSERT_FALSE(db.Delete(gone));
      model.erase(gone);
      break;
    }
    case 2: {  // a key is set anew, maybe one yet to come
      const std::string key = rng() % 2 == 0 ? RandomKey(rng) : want_keys[rng() % want_keys.size()];
      const std::string value = RandomValue(rng);
      ASSERT_FALSE(db.Set(key, value));
      model[key] = value;
      break;
    }
    default: break;
  }
}

// Up to 80 random entries, and in some stores half as many random deletes
// after them, so LevelDB steps over deletion markers; the model follows.
void FillRandomly(std::mt19937_64& rng, DB& db, Model& model) {
  const size_t stored = rng() % 4 == 0 ? 0 : rng() % 80;
  for (size_t i = 0; i < stored; ++i) {
    std::string k = RandomKey(rng), v = RandomValue(rng);
    ASSERT_FALSE(db.Set(k, v));
    model[k] = v;
  }
  for (size_t i = 0, n = rng() % 3 == 0 ? stored / 2 : 0; i < n; ++i) {
    const std::string k = RandomKey(rng);
    ASSERT_FALSE(db.Delete(k));
    model.erase(k);
  }
}

class EntryWalkTest : public ::testing::TestWithParam<WalkBackend> {};

TEST_P(EntryWalkTest, YieldsWhatThePlainCallsYield) {
  constexpr uint64_t kFirstSeed = 20261220;
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    TempDir dir;
    DBPtr db = GetParam().open(dir.path());
    Model model;
    ASSERT_NO_FATAL_FAILURE(FillRandomly(rng, *db, model));

    // A few ranges over the same store, each walked both ways; writes
    // between the steps change what the next value reads shows.
    for (int range = 0; range < 4; ++range) {
      const Bytes start = RandomBound(rng), end = RandomBound(rng);
      const bool reverse = rng() % 2 == 1;
      SCOPED_TRACE(format::Sprintf("range [%X, %X) %s", start.vec(), end.vec(), reverse ? "reverse" : "forward"));
      const Model at_creation = model;
      const std::vector<std::string> want_keys = KeysInRange(model, start, end, reverse);
      const auto make = [&] {
        return errors::Must(reverse ? db->ReverseIterator(start, end) : db->Iterator(start, end));
      };
      IteratorPtr plain = make(), walk = make();

      ByteView k, v;
      bool at = walk->Entry(k, v);
      size_t step = 0;
      for (; plain->Valid(); plain->Next(), at = walk->NextEntry(k, v), ++step) {
        ASSERT_TRUE(at) << "the walk stopped at step " << step;
        ASSERT_LT(step, want_keys.size());
        const ByteView pk = plain->KeyView(), pv = plain->ValueView();
        ASSERT_EQ(Bytes(k), Bytes(pk)) << "step " << step;
        EXPECT_EQ(Bytes(v), Bytes(pv)) << "step " << step;
        ASSERT_EQ(ViewText(k), want_keys[step]) << "step " << step;
        std::optional<std::string> want_value;
        const Model& source = GetParam().values_at_creation ? at_creation : model;
        if (auto found = source.find(want_keys[step]); found != source.end()) want_value = found->second;
        EXPECT_EQ(v.IsPresent(), want_value.has_value()) << "step " << step;
        if (want_value) {
          EXPECT_EQ(ViewText(v), *want_value) << "step " << step;
        }

        ASSERT_NO_FATAL_FAILURE(WriteBetweenSteps(rng, *db, model, want_keys, step, ViewText(k)));
      }
      EXPECT_FALSE(at) << "the walk went on past the plain calls' end";
      EXPECT_EQ(step, want_keys.size());
      EXPECT_FALSE(walk->Valid());
      EXPECT_FALSE(walk->Entry(k, v));  // and stays at its end
      EXPECT_FALSE(plain->Error());
      EXPECT_FALSE(walk->Error());
    }
  }
}

// Past the end NextEntry is the misuse Next is, with the same message;
// Entry only answers false, also once the iterator is closed.
TEST_P(EntryWalkTest, PastTheEnd) {
  TempDir dir;
  DBPtr db = GetParam().open(dir.path());
  ASSERT_FALSE(db->Set("a", "1"));
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "walked to the end");
    IteratorPtr plain = errors::Must(db->Iterator(std::nullopt, std::nullopt));
    IteratorPtr walk = errors::Must(db->Iterator(std::nullopt, std::nullopt));
    ByteView k, v;
    ASSERT_TRUE(walk->Entry(k, v));
    EXPECT_EQ(ViewText(k), "a");
    EXPECT_EQ(ViewText(v), "1");
    if (close) {
      plain->Close();
      walk->Close();
    } else {
      plain->Next();
      EXPECT_FALSE(walk->NextEntry(k, v));
    }
    EXPECT_FALSE(walk->Entry(k, v));
    std::string plain_message, walk_message;
    try {
      plain->Next();
    } catch (const errors::Panic& p) {
      plain_message = p.Message();
    }
    try {
      walk->NextEntry(k, v);
    } catch (const errors::Panic& p) {
      walk_message = p.Message();
    }
    EXPECT_FALSE(plain_message.empty());
    EXPECT_EQ(walk_message, plain_message);
  }
}

// Walk against the plain calls in the same way, the visitor stepping the
// plain iterator and writing between the steps. Now and then the visitor
// stops the walk, which leaves the iterator on that entry; the next Walk
// goes on from it.
TEST_P(EntryWalkTest, WalkYieldsWhatThePlainCallsYield) {
  constexpr uint64_t kFirstSeed = 20261221;
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    TempDir dir;
    DBPtr db = GetParam().open(dir.path());
    Model model;
    ASSERT_NO_FATAL_FAILURE(FillRandomly(rng, *db, model));

    for (int range = 0; range < 4; ++range) {
      const Bytes start = RandomBound(rng), end = RandomBound(rng);
      const bool reverse = rng() % 2 == 1;
      SCOPED_TRACE(format::Sprintf("range [%X, %X) %s", start.vec(), end.vec(), reverse ? "reverse" : "forward"));
      const Model at_creation = model;
      const std::vector<std::string> want_keys = KeysInRange(model, start, end, reverse);
      const auto make = [&] {
        return errors::Must(reverse ? db->ReverseIterator(start, end) : db->Iterator(start, end));
      };
      IteratorPtr plain = make(), walk = make();

      size_t step = 0, walks = 0;
      bool stopped = false, failed = false;
      do {
        ++walks;
        stopped = false;
        const size_t stop_at = rng() % 3 == 0 ? step + rng() % 6 : want_keys.size() + 1;
        walk->Walk([&](ByteView k, ByteView v) {
          if (!plain->Valid() || step >= want_keys.size()) {
            ADD_FAILURE() << "the walk went on past the plain calls' end at step " << step;
            return !(failed = true);
          }
          if (step == stop_at) return !(stopped = true);
          const ByteView pk = plain->KeyView(), pv = plain->ValueView();
          EXPECT_EQ(Bytes(k), Bytes(pk)) << "step " << step;
          EXPECT_EQ(Bytes(v), Bytes(pv)) << "step " << step;
          EXPECT_EQ(ViewText(k), want_keys[step]) << "step " << step;
          std::optional<std::string> want_value;
          const Model& source = GetParam().values_at_creation ? at_creation : model;
          if (auto found = source.find(want_keys[step]); found != source.end()) want_value = found->second;
          EXPECT_EQ(v.IsPresent(), want_value.has_value()) << "step " << step;
          if (want_value) {
            EXPECT_EQ(ViewText(v), *want_value) << "step " << step;
          }
          WriteBetweenSteps(rng, *db, model, want_keys, step, ViewText(k));
          plain->Next();
          ++step;
          return true;
        });
        ASSERT_FALSE(failed);
        if (stopped) {
          ASSERT_TRUE(walk->Valid()) << "stopped at step " << step;
          EXPECT_EQ(ViewText(walk->KeyView()), want_keys[step]);
        }
      } while (stopped);
      EXPECT_EQ(step, want_keys.size()) << "after " << walks << " walks";
      EXPECT_FALSE(plain->Valid());
      EXPECT_FALSE(walk->Valid());
      bool called = false;
      walk->Walk([&](ByteView, ByteView) { return called = true; });
      EXPECT_FALSE(called) << "a walk past the end visited an entry";
      EXPECT_FALSE(plain->Error());
      EXPECT_FALSE(walk->Error());
    }
  }
}

// A visitor that throws leaves the iterator on its entry, and a visitor
// that closes the iterator meets the misuse NextEntry meets: the same Panic.
TEST_P(EntryWalkTest, WalkEndsWhereTheVisitorLeavesIt) {
  TempDir dir;
  DBPtr db = GetParam().open(dir.path());
  for (const char* k : {"a", "b", "c"}) ASSERT_FALSE(db->Set(k, k));
  IteratorPtr it = errors::Must(db->Iterator(std::nullopt, std::nullopt));
  std::vector<std::string> seen;
  EXPECT_THROW(it->Walk([&](ByteView k, ByteView) {
    seen.push_back(ViewText(k));
    if (seen.size() == 2) throw std::runtime_error("visitor");
    return true;
  }),
               std::runtime_error);
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(ViewText(it->KeyView()), "b");
  it->Walk([&](ByteView k, ByteView v) {
    seen.push_back(ViewText(k) + "=" + ViewText(v));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b=b", "c=c"}));

  IteratorPtr closed = errors::Must(db->Iterator(std::nullopt, std::nullopt));
  IteratorPtr plain = errors::Must(db->Iterator(std::nullopt, std::nullopt));
  plain->Close();
  std::string plain_message, walk_message;
  try {
    ByteView k, v;
    plain->NextEntry(k, v);
  } catch (const errors::Panic& p) {
    plain_message = p.Message();
  }
  try {
    closed->Walk([&](ByteView, ByteView) {
      closed->Close();
      return true;
    });
  } catch (const errors::Panic& p) {
    walk_message = p.Message();
  }
  EXPECT_FALSE(plain_message.empty());
  EXPECT_EQ(walk_message, plain_message);
}

INSTANTIATE_TEST_SUITE_P(Backends, EntryWalkTest, ::testing::Values(kWalkMem, kWalkLvl),
                         [](const ::testing::TestParamInfo<WalkBackend>& info) { return info.param.name; });

}  // namespace
}  // namespace zyx::state_db::cv_db
