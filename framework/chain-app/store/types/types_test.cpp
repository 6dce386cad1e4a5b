/*
 * Pins the edge cases of the store helpers: prefix bounds and scans, the difference between absent
 * and empty, pruning intervals, gas overflow and refund, and the lookups and JSON of store
 * upgrades. Each test builds its own values, so no state passes from one to the next. Failures
 * that are thrown are caught and checked for their message or error kind, while JSON failures come
 * back as an error value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "framework/chain-app/store/cachekv/db_store.h"
#include "framework/chain-app/store/types/types.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::store::types {
namespace {

TEST(PrefixTest, PrefixEndBytes) {
  // Trailing 0xFF bytes cannot be raised, so the last byte before them goes up by one: 0x61 0xFF
  // 0xFF gives 0x62. With no byte left to raise there is no upper bound.
  const std::pair<Bytes, Bytes> cases[] = {
      {Bytes::Empty(), Bytes()},
      {Bytes{0xFF, 0xFF}, Bytes()},
      {Bytes{0x00}, Bytes{0x01}},
      {Bytes{0x61, 0xFF, 0xFF}, Bytes{0x62}},
      {Bytes{0x01, 0x02}, Bytes{0x01, 0x03}},
      {Bytes(), Bytes()},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PrefixEndBytes(in), want) << in;
}

TEST(PrefixTest, PrefixIteration) {
  auto store = sdk::store::cachekv::NewDBStore(state_db::cv_db::NewMemDB());
  // The keys go in unsorted, so the order of the results comes from the store. 0x02 is exactly the
  // exclusive end for prefix 0x01 and must stay out.
  for (auto k : {Bytes{0x00}, Bytes{0x01}, Bytes{0x01, 0x05}, Bytes{0x02}, Bytes{0x01, 0xFF}}) store->Set(k, k);
  std::vector<Bytes> got;
  for (auto it = KVStorePrefixIterator(*store, Bytes{0x01}); it->Valid(); it->Next()) got.push_back(it->Key());
  EXPECT_EQ(got, (std::vector<Bytes>{Bytes{0x01}, Bytes{0x01, 0x05}, Bytes{0x01, 0xFF}}));
  got.clear();
  // The end for 0x01 0xFF is 0x02, so the range holds this one key and leaves out 0x01 0x05 below
  // it.
  for (auto it = KVStoreReversePrefixIterator(*store, Bytes{0x01, 0xFF}); it->Valid(); it->Next()) {
    got.push_back(it->Key());
  }
  EXPECT_EQ(got, (std::vector<Bytes>{Bytes{0x01, 0xFF}}));
}

TEST(ValidityTest, AbsentIsFatalEmptyIsFine) {
  EXPECT_NO_THROW(AssertValidKey(Bytes::Empty()));
  EXPECT_NO_THROW(AssertValidValue(Bytes::Empty()));
  try {
    AssertValidKey(ByteView());
    ADD_FAILURE();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "key is nil");
  }
  try {
    AssertValidValue(ByteView());
    ADD_FAILURE();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "value is nil");
  }
}

TEST(PruningTest, ValidityAndVersions) {
  struct Case {
    PruningOptions o;
    bool valid;
  } cases[] = {{{0, 0}, false},  {{1, 0}, true},          {{10, 25}, false},    {{10, 20}, true},
               {{1, -1}, false}, {PruneEverything, true}, {PruneNothing, true}, {PruneSyncable, true}};
  // 10 with 25 fails because 25 is no multiple of 10, while 10 with 20 passes.
  for (const auto& c : cases) {
    EXPECT_EQ(c.o.IsValid(), c.valid) << c.o.KeepEvery << "/" << c.o.SnapshotEvery;
  }
  // Zero intervals are invalid options, yet the version checks must still answer false and not
  // take a remainder by zero.
  for (int64_t v : {0, 1, 7, 100}) {
    EXPECT_FALSE((PruningOptions{0, 0}).FlushVersion(v));
    EXPECT_FALSE((PruningOptions{0, 0}).SnapshotVersion(v));
  }
  EXPECT_TRUE(PruneSyncable.FlushVersion(200));
  EXPECT_FALSE(PruneSyncable.FlushVersion(150));
  EXPECT_TRUE(PruneSyncable.SnapshotVersion(20000));
  EXPECT_FALSE(PruneSyncable.SnapshotVersion(200));
  EXPECT_FALSE(PruneEverything.SnapshotVersion(5));
}

TEST(GasTest, InfiniteMeter) {
  constexpr Gas kMax = std::numeric_limits<Gas>::max();
  auto m = NewInfiniteGasMeter();
  EXPECT_EQ(m->Limit(), 0u);
  m->ConsumeGas(kMax - 5, "big");
  EXPECT_FALSE(m->IsOutOfGas());
  EXPECT_FALSE(m->IsPastLimit());
  try {
    // kMax - 5 + 6 is one past the largest Gas, so this call must throw, with its descriptor in
    // the panic.
    m->ConsumeGas(6, "WriteFlat");
    ADD_FAILURE() << "no overflow";
  } catch (const GasPanic& p) {
    ASSERT_TRUE(std::holds_alternative<ErrorGasOverflow>(p.Value()));
    EXPECT_EQ(std::get<ErrorGasOverflow>(p.Value()).Descriptor, "WriteFlat");
    EXPECT_TRUE(p.Err().Is(ErrGasOverflow()));
    EXPECT_EQ(p.Message(), "{WriteFlat}");
  }
  EXPECT_EQ(m->GasConsumed(), 0u) << "an overflow leaves the meter at 0";

  // A second meter covers the boundary: kMax - 5 + 5 lands exactly on kMax and is still allowed.
  auto n = NewInfiniteGasMeter();
  n->ConsumeGas(kMax - 5, "big");
  n->ConsumeGas(5, "exact");
  EXPECT_EQ(n->GasConsumed(), kMax);
  EXPECT_EQ(n->GasConsumedToLimit(), kMax);

  auto r = NewInfiniteGasMeter();
  r->ConsumeGas(2, "a");
  try {
    // A refund above the consumed amount throws and subtracts nothing: the meter still reads 2 and
    // then accepts a refund of exactly 2.
    r->RefundGas(3, "refund");
    ADD_FAILURE() << "no negative gas";
  } catch (const errors::Panic& p) {  // catchable as a plain Panic
    EXPECT_TRUE(p.Err().Is(ErrNegativeGasConsumed()));
  }
  EXPECT_EQ(r->GasConsumed(), 2u);
  r->RefundGas(2, "refund");
  EXPECT_EQ(r->GasConsumed(), 0u);
}

TEST(UpgradesTest, LookupsAndJSON) {
  // Two renames share the new key "b", which shows that the first match wins.
  StoreUpgrades u{{{"a", "b"}, {"c", "b"}}, {"gone"}};
  EXPECT_EQ(RenamedFrom(&u, "b"), "a");
  EXPECT_EQ(RenamedFrom(&u, "a"), "");
  EXPECT_EQ(RenamedFrom(nullptr, "b"), "");
  EXPECT_TRUE(IsDeleted(&u, "gone"));
  EXPECT_FALSE(IsDeleted(&u, "other"));
  EXPECT_FALSE(IsDeleted(nullptr, "gone"));

  const std::string text = u.MarshalJSON();
  EXPECT_EQ(text, R"({"renamed":[{"old_key":"a","new_key":"b"},{"old_key":"c","new_key":"b"}],"deleted":["gone"]})");
  StoreUpgrades back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  EXPECT_EQ(back, u);
  // The value still holds the upgrades decoded above, so an empty result proves that decoding
  // replaces and does not merge.
  ASSERT_FALSE(back.UnmarshalJSON(R"({"renamed":null})"));
  EXPECT_EQ(back, StoreUpgrades{});

  for (const char* bad : {"", "[]", R"({"renamed":{}})", R"({"deleted":[1]})", R"({"renamed":[{"old_key":2}]})",
                          "{\"deleted\":[\"x\"]"}) {
    StoreUpgrades keep = u;
    EXPECT_TRUE(keep.UnmarshalJSON(bad)) << bad;
    EXPECT_EQ(keep, u) << "a failed decode leaves the value unchanged: " << bad;
  }
}

}  // namespace
}  // namespace zyx::sdk::store::types
