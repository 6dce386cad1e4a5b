/*
 * These tests drive the cache store, its iterators and the database store through their public
 * calls and compare the results with hand-written lists or a std::map model. RecordingStore sits
 * beneath a cache store and notes what reaches it, which shows both what Write sends down and what
 * is held back until then. Drain turns an iterator into a list of string pairs for comparison. The
 * last test chains two cache stores over a recorded database and mixes reads, changes, iterations
 * and writes at random.
 */
#include "framework/chain-app/store/cachekv/cachekv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/chain-app/store/cachekv/db_store.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::store::cachekv {
namespace {

using ::zyx::testsupport::TempDir;

using state_db::cv_db::NewMemDB;

Bytes B(std::string_view s) { return Bytes::FromString(s); }

// A parent that records the writes it receives, over a memory database.
class RecordingStore final : public types::KVStore {
 public:
  explicit RecordingStore(state_db::cv_db::DBPtr db = NewMemDB()) : inner_(NewDBStore(std::move(db))) {}

  // Differs from the 0 that a DBStore reports by default, so a test can tell that a cache store
  // passes on its parent's type.
  types::StoreType GetStoreType() const override { return 7; }
  // Only Get is counted. The cache store's Has goes through its own Get, so its misses are counted
  // here too.
  Bytes Get(ByteView key) override {
    ++gets;
    return inner_->Get(key);
  }
  bool Has(ByteView key) override { return inner_->Has(key); }
  void Set(ByteView key, ByteView value) override {
    // A set is logged as "set key=value" and a delete as "delete key" without an equals sign; the
    // key order check in the model test parses this form.
    calls.push_back("set " + std::string(key.str()) + "=" + std::string(value.str()));
    inner_->Set(key, value);
  }
  void Delete(ByteView key) override {
    calls.push_back("delete " + std::string(key.str()));
    inner_->Delete(key);
  }
  IteratorPtr Iterator(ByteView s, ByteView e) override { return inner_->Iterator(s, e); }
  IteratorPtr ReverseIterator(ByteView s, ByteView e) override { return inner_->ReverseIterator(s, e); }
  types::CacheWrapPtr CacheWrap() override { return nullptr; }
  types::CacheWrapPtr CacheWrapWithTrace(types::TraceWriterPtr, std::optional<types::TraceContext>) override {
    return nullptr;
  }

  std::vector<std::string> calls;
  int gets = 0;

 private:
  std::shared_ptr<DBStore> inner_;
};

// Walks from the current position and uses the iterator up, so each comparison needs a fresh one.
// Keys and values are copied into strings before the iterator moves.
std::vector<std::pair<std::string, std::string>> Drain(types::Iterator& it) {
  std::vector<std::pair<std::string, std::string>> out;
  for (; it.Valid(); it.Next()) out.emplace_back(std::string(it.Key().str()), std::string(it.Value().str()));
  return out;
}

using KVs = std::vector<std::pair<std::string, std::string>>;

// Five changes arrive in the order b, a, c, b, never, and four calls go down in the order a, b, c,
// never, with b carrying its last value 3.
TEST(CacheKVTest, WriteReachesParentInKeyOrderOncePerKey) {
  auto parent = std::make_shared<RecordingStore>();
  auto store = NewStore(parent);
  EXPECT_EQ(store->GetStoreType(), 7);
  store->Set(B("b"), B("1"));
  store->Delete(B("a"));
  store->Set(B("c"), B("2"));
  store->Set(B("b"), B("3"));  // a key changed twice gets one call
  store->Delete(B("never"));   // a delete of a key the parent never had still goes down
  EXPECT_TRUE(parent->calls.empty());
  store->Write();
  EXPECT_EQ(parent->calls, (std::vector<std::string>{"delete a", "set b=3", "set c=2", "delete never"}));

  // A store that was only read writes nothing.
  parent->calls.clear();
  auto reader = NewStore(parent);
  EXPECT_EQ(reader->Get(B("b")), B("3"));
  EXPECT_FALSE(reader->Has(B("zz")));
  reader->Write();
  EXPECT_TRUE(parent->calls.empty());
}

// The first Get is a miss and raises the count to 1. The second Get and the Has are answered by
// the remembered miss, and only the Get after Write raises it to 2.
TEST(CacheKVTest, RemembersReadsUntilWrite) {
  auto parent = std::make_shared<RecordingStore>();
  auto store = NewStore(parent);
  EXPECT_TRUE(store->Get(B("k")).IsAbsent());
  parent->Set(B("k"), B("v"));  // by another path
  EXPECT_TRUE(store->Get(B("k")).IsAbsent()) << "a remembered miss holds until Write";
  EXPECT_FALSE(store->Has(B("k")));
  EXPECT_EQ(parent->gets, 1);
  store->Write();
  EXPECT_EQ(store->Get(B("k")), B("v")) << "after Write the parent is read again";
  EXPECT_EQ(parent->gets, 2);
}

// The parent holds a=1, b=2 and c=3 while the cache holds a delete of b, c=9 and d=4. One case
// each is covered: a key only in the parent, a hidden one, an overridden one and one only in the
// cache.
TEST(CacheKVTest, MergedIterationBothWays) {
  auto parent = NewDBStore(NewMemDB());
  parent->Set(B("a"), B("1"));
  parent->Set(B("b"), B("2"));
  parent->Set(B("c"), B("3"));
  auto store = NewStore(parent);
  store->Delete(B("b"));
  store->Set(B("c"), B("9"));
  store->Set(B("d"), B("4"));
  auto it = store->Iterator(ByteView(), ByteView());
  EXPECT_EQ(Drain(*it), (KVs{{"a", "1"}, {"c", "9"}, {"d", "4"}}));
  auto rit = store->ReverseIterator(ByteView(), ByteView());
  EXPECT_EQ(Drain(*rit), (KVs{{"d", "4"}, {"c", "9"}, {"a", "1"}}));
  EXPECT_FALSE(store->Has(B("b")));

  // Deletes of keys the parent lacks, before, between and after its keys.
  store->Delete(B("0"));
  store->Delete(B("bb"));
  store->Delete(B("e"));
  // With the earlier delete of b, four deletes are now pending in this range: 0, b, bb and e. The
  // last comes after every live key, so it must be skipped once the parent has run out.
  auto it2 = store->Iterator(B("0"), B("z"));
  EXPECT_EQ(Drain(*it2), (KVs{{"a", "1"}, {"c", "9"}, {"d", "4"}}));
  // The end is exclusive in reverse as well, so d is left out; b and bb are deleted, which leaves
  // c alone.
  auto it3 = store->ReverseIterator(B("b"), B("d"));
  EXPECT_EQ(Drain(*it3), (KVs{{"c", "9"}}));
  const auto [s, e] = it3->Domain();
  EXPECT_EQ(s, B("b"));
  EXPECT_EQ(e, B("d"));
}

// An empty value has to count as present at every stage: in the cache, in the merged iterator,
// where an absent value would mean a delete, and in the parent after Write.
TEST(CacheKVTest, EmptyValueIsAValue) {
  auto parent = std::make_shared<RecordingStore>();
  auto store = NewStore(parent);
  store->Set(B("k"), Bytes::Empty());
  EXPECT_EQ(store->Get(B("k")), Bytes::Empty());
  EXPECT_TRUE(store->Has(B("k")));
  auto it = store->Iterator(ByteView(), ByteView());
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Key(), B("k"));
  EXPECT_EQ(it->Value(), Bytes::Empty());
  store->Write();
  EXPECT_EQ(parent->calls, (std::vector<std::string>{"set k="}));
  EXPECT_EQ(parent->Get(B("k")), Bytes::Empty());
}

// The iterator shares ownership of the pairs gathered when it was made. Later changes produce new
// pairs instead of altering those, so it goes on showing the first a and the since deleted b.
TEST(CacheKVTest, IteratorIsFixedWhenMadeAndKeepsItsPairs) {
  auto parent = NewDBStore(NewMemDB());
  auto store = NewStore(parent);
  store->Set(B("a"), B("first value, long enough to live on the heap"));
  store->Set(B("b"), B("2"));
  auto it = store->Iterator(ByteView(), ByteView());
  store->Set(B("a"), B("replaced"));
  store->Set(B("c"), B("3"));
  store->Delete(B("b"));
  store->Write();  // empties every cache structure while the iterator lives
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Key(), B("a"));
  EXPECT_EQ(it->Value(), B("first value, long enough to live on the heap"));
  it->Next();
  EXPECT_EQ(it->Key(), B("b"));
  it->Close();
  EXPECT_FALSE(it->Valid());

  // The cache is empty after Write, so this iterator reads both pairs from the parent.
  auto next = store->Iterator(ByteView(), ByteView());
  EXPECT_EQ(Drain(*next), (KVs{{"a", "replaced"}, {"c", "3"}}));
}

// The first iterator moves a=1 into the sorted entries and leaves m waiting. Setting a to 2 queues
// it again, so the second gathering replaces the old pair and also picks up m, by then a delete.
TEST(CacheKVTest, RepeatedIterationSeesNewerValues) {
  auto store = NewStore(NewDBStore(NewMemDB()));
  store->Set(B("a"), B("1"));
  store->Set(B("m"), B("1"));
  {
    auto it = store->Iterator(B("a"), B("b"));  // gathers a only
    EXPECT_EQ(Drain(*it), (KVs{{"a", "1"}}));
  }
  store->Set(B("a"), B("2"));  // gathered, then changed again
  store->Delete(B("m"));
  auto it = store->Iterator(ByteView(), ByteView());
  EXPECT_EQ(Drain(*it), (KVs{{"a", "2"}}));
}

// The store stays empty through all the cases, so the merged iterators have no pair from the start
// and their first Key, Next or Value throws.
TEST(CacheKVTest, MisuseIsFatalWithItsText) {
  auto store = NewStore(NewDBStore(NewMemDB()));
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* text;
  } cases[] = {
      {"get", [&] { store->Get(ByteView()); }, "key is nil"},
      {"has", [&] { store->Has(ByteView()); }, "key is nil"},
      {"set key", [&] { store->Set(ByteView(), B("v")); }, "key is nil"},
      {"set value", [&] { store->Set(B("k"), ByteView()); }, "value is nil"},
      {"delete", [&] { store->Delete(ByteView()); }, "key is nil"},
      {"merged key", [&] { store->Iterator(ByteView(), ByteView())->Key(); }, "invalid cacheMergeIterator"},
      {"merged next", [&] { store->Iterator(ByteView(), ByteView())->Next(); }, "invalid cacheMergeIterator"},
      {"merged value", [&] { store->ReverseIterator(ByteView(), ByteView())->Value(); }, "invalid cacheMergeIterator"},
  };
  // Each panic unwinds the store's lock guard, which is what lets the next case lock the same
  // store again.
  for (const auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.name << ": no panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.Message(), c.text) << c.name;
    }
  }
  auto it = store->Iterator(ByteView(), ByteView());
  // Running out of pairs is itself reported as an error, so a caller cannot read a non-empty Error
  // as a failure of the store beneath.
  EXPECT_EQ(it->Error().Text(), "invalid cacheMergeIterator");
  store->Set(B("k"), B("v"));
  auto it2 = store->Iterator(ByteView(), ByteView());
  EXPECT_FALSE(it2->Error());
}

// Reading x through outer before the inner Write makes outer remember a miss. The inner Write then
// calls Set on outer, which replaces that miss with a pending change, so the next read gives 1
// while the recorded parent has still received nothing.
TEST(CacheKVTest, NestedCachesWriteOneLevelAtATime) {
  auto parent = std::make_shared<RecordingStore>();
  auto outer = NewStore(parent);
  auto inner = types::AsCacheKVStore(outer->CacheWrap());
  ASSERT_NE(inner, nullptr);
  inner->Set(B("x"), B("1"));
  EXPECT_TRUE(outer->Get(B("x")).IsAbsent());
  inner->Write();
  EXPECT_EQ(outer->Get(B("x")), B("1"));
  EXPECT_TRUE(parent->calls.empty()) << "the parent is not written further down";
  outer->Write();
  EXPECT_EQ(parent->calls, (std::vector<std::string>{"set x=1"}));
}

// Randomised comparison against a std::map model, through a chain of caches,
// over a memory database (even rounds) and LevelDB on disk (odd rounds),
// whose iterators see the store differently once writes follow.
// The database store's iterators hand out the database's views and walk:
// what they read is what the copies hold, over both backends and in both
// directions, bounded and open.
TEST(DBStoreTest, ViewsAndWalkMatchTheCopies) {
  TempDir dir;
  // Covers an empty key, an empty value, a value of 5000 bytes, and a key with a high byte that
  // sorts after b and before c.
  const KVs stored = {{"", "empty key"}, {"a", ""}, {"b", std::string(5000, 'x')}, {"b\xff", "2"}, {"c", "3"}};
  for (const bool lvl : {false, true}) {
    state_db::cv_db::DBPtr backend =
        lvl ? state_db::cv_db::DBPtr(errors::Must(state_db::cv_db::NewLvlDB("v", dir.path())))
            : state_db::cv_db::DBPtr(NewMemDB());
    auto store = NewDBStore(backend);
    for (const auto& [k, v] : stored) store->Set(B(k), B(v));
    // Open at both ends, bounded, open at the end only, and a range whose start lies after its
    // end.
    const struct {
      Bytes start, end;
    } ranges[] = {{Bytes(), Bytes()}, {B("a"), B("c")}, {B("b"), Bytes()}, {B("c"), B("a")}};
    for (const auto& r : ranges) {
      for (const bool rev : {false, true}) {
        SCOPED_TRACE(format::Sprintf("%s [%q, %q) %s", lvl ? "leveldb" : "memdb", std::string(r.start.str()),
                                     std::string(r.end.str()), rev ? "reverse" : "forward"));
        // Each way of reading consumes its iterator, so four are made over the same range.
        auto copies = rev ? store->ReverseIterator(r.start, r.end) : store->Iterator(r.start, r.end);
        auto views = rev ? store->ReverseIterator(r.start, r.end) : store->Iterator(r.start, r.end);
        auto walk = rev ? store->ReverseIterator(r.start, r.end) : store->Iterator(r.start, r.end);
        auto visited = rev ? store->ReverseIterator(r.start, r.end) : store->Iterator(r.start, r.end);
        const KVs want = Drain(*copies);
        KVs by_views, by_walk, by_visit;
        for (; views->Valid(); views->Next())
          by_views.emplace_back(std::string(views->KeyView().str()), std::string(views->ValueView().str()));
        ByteView k, v;
        // Entry reads the current pair and NextEntry moves on before reading; both give false once
        // no pair is left.
        for (bool at = walk->Entry(k, v); at; at = walk->NextEntry(k, v))
          by_walk.emplace_back(std::string(k.str()), std::string(v.str()));
        // The visitor returns true to go on; the walk then reaches the end, as the check of Valid
        // below confirms.
        visited->Walk([&](ByteView k, ByteView v) {
          by_visit.emplace_back(std::string(k.str()), std::string(v.str()));
          return true;
        });
        EXPECT_FALSE(visited->Valid());
        EXPECT_EQ(by_views, want);
        EXPECT_EQ(by_walk, want);
        EXPECT_EQ(by_visit, want);
      }
    }
  }
}

TEST(CacheKVTest, MatchesMapModel) {
  TempDir dir;
  // A fixed seed makes each run repeat the same sequence of steps, so a failing round and step can
  // be reproduced.
  std::mt19937 rng(20261215);
  // One of the first n letters, followed about one time in three by a 0xff byte. So few keys make
  // overwrites, deletes of present keys and equal keys in both merge inputs frequent.
  auto key = [&](int n) { return std::string(1, static_cast<char>('a' + rng() % n)) + (rng() % 3 ? "" : "\xff"); };
  for (int round = 0; round < 20; ++round) {
    state_db::cv_db::DBPtr backend = NewMemDB();
    // Every odd round opens a database under its own name, so rounds do not see each other's data.
    if (round % 2) backend = errors::Must(state_db::cv_db::NewLvlDB("r" + std::to_string(round), dir.path()));
    auto db = std::make_shared<RecordingStore>(backend);
    std::map<std::string, std::string> base;  // what the database holds
    for (int i = 0; i < 10; ++i) {
      auto k = key(12), v = std::to_string(rng() % 100);
      db->Set(B(k), B(v));
      base[k] = v;
    }
    // Drops the calls made by the setup, which came in random order and would fail the order check
    // below.
    db->calls.clear();
    auto l1 = NewStore(db);
    auto l2 = types::AsCacheKVStore(l1->CacheWrap());
    // m2 is what l2 must show after each step; m1 follows what l2 has written into l1.
    std::map<std::string, std::string> m1 = base, m2 = base;  // views of each level
    std::vector<types::IteratorPtr> open;                     // iterators left open across writes
    for (int step = 0; step < 300; ++step) {
      // Out of ten values, three set, two delete, two read, two iterate and one writes.
      const int op = static_cast<int>(rng() % 10);
      const std::string k = key(12);
      if (op < 3) {
        // About one value in five is empty, which must not be mistaken for a deleted key.
        const std::string v = (rng() % 5 == 0) ? "" : std::to_string(rng() % 100);
        l2->Set(B(k), B(v));
        m2[k] = v;
      } else if (op < 5) {
        l2->Delete(B(k));
        m2.erase(k);
      } else if (op < 7) {
        auto got = l2->Get(B(k));
        auto want = m2.find(k);
        ASSERT_EQ(got.IsPresent(), want != m2.end()) << k;
        if (want != m2.end()) {
          ASSERT_EQ(got.str(), want->second);
        }
      } else if (op < 9) {
        // About a third of the bounds are absent. An end drawn from 14 letters can lie past every
        // stored key, since those use only 12, and a start beyond the end must yield nothing.
        Bytes s = rng() % 3 ? B(key(12)) : Bytes(), e = rng() % 3 ? B(key(14)) : Bytes();
        const bool rev = rng() % 2;
        KVs want;
        for (const auto& [mk, mv] : m2) {
          if ((s.IsAbsent() || mk >= s.str()) && (e.IsAbsent() || mk < e.str())) want.emplace_back(mk, mv);
        }
        if (rev) std::reverse(want.begin(), want.end());
        auto it = rev ? l2->ReverseIterator(s, e) : l2->Iterator(s, e);
        ASSERT_EQ(Drain(*it), want) << "round " << round << " step " << step;
        // Some iterators stay open through later changes and writes at both levels, and are
        // drained when the round ends.
        if (rng() % 4 == 0) open.push_back(l2->Iterator(ByteView(), ByteView()));
      } else {
        l2->Write();
        m1 = m2;
        // Skipping this write about half the time lets several writes of l2 pile up in l1, where
        // repeated changes of one key must still become a single call.
        if (rng() % 2) {
          l1->Write();
          base = m1;
          // One call per changed key, in strictly ascending key order.
          for (size_t i = 1; i < db->calls.size(); ++i) {
            // For "set b=3" the space is at 3 and the equals sign at 5, so substr(4, 1) gives "b".
            // A delete has no equals sign, so the length comes out huge and substr stops at the
            // end of the text. The generated keys contain neither character.
            auto key_of = [](const std::string& c) { return c.substr(c.find(' ') + 1, c.find('=') - c.find(' ') - 1); };
            ASSERT_LT(key_of(db->calls[i - 1]), key_of(db->calls[i]));
          }
          db->calls.clear();
        }
      }
    }
    // The order matters: l2 must empty into l1 before l1 writes, or the last changes would not
    // reach the database.
    l2->Write();
    l1->Write();
    auto it = db->Iterator(ByteView(), ByteView());
    EXPECT_EQ(Drain(*it), KVs(m2.begin(), m2.end()));
    for (auto& o : open) Drain(*o);  // still safe to walk after everything was written
  }
}

}  // namespace
}  // namespace zyx::sdk::store::cachekv
