/*
 * Drives the prefix store over an in-memory database that holds keys inside and outside the
 * prefix. A recording parent sits between the two and keeps the bounds of the last iterator
 * request, so the computed range can be checked apart from the keys it yields. Each test seeds a
 * Fixture with raw keys through the database, then compares the store's bare keys with the
 * prefixed ones underneath. Misuse panics and both forms of cache-wrapping are covered as well.
 */
#include "framework/chain-app/store/prefix/prefix.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/chain-app/store/cachekv/db_store.h"
#include "framework/chain-app/store/types/validity.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::store::prefix {
namespace {

Bytes B(std::string_view s) { return Bytes::FromString(s); }
Bytes H(std::initializer_list<uint8_t> b) { return Bytes(b); }

using KVs = std::vector<std::pair<Bytes, Bytes>>;

// Leaves the iterator exhausted, so a second call on it returns an empty list.
KVs Drain(types::Iterator& it) {
  KVs out;
  for (; it.Valid(); it.Next()) out.emplace_back(it.Key(), it.Value());
  return out;
}

// Remembers the bounds of the last iterator asked for.
class BoundsStore final : public types::KVStore {
 public:
  explicit BoundsStore(types::KVStorePtr inner) : inner_(std::move(inner)) {}
  // A fixed value that the point-operation test expects back through the prefix store.
  types::StoreType GetStoreType() const override { return 3; }
  Bytes Get(ByteView k) override { return inner_->Get(k); }
  bool Has(ByteView k) override { return inner_->Has(k); }
  void Set(ByteView k, ByteView v) override { inner_->Set(k, v); }
  void Delete(ByteView k) override { inner_->Delete(k); }
  IteratorPtr Iterator(ByteView s, ByteView e) override {
    // Recorded as handed down, with the prefix already added, for comparison with the expected
    // parent range.
    start = Bytes(s), end = Bytes(e);
    return inner_->Iterator(s, e);
  }
  IteratorPtr ReverseIterator(ByteView s, ByteView e) override {
    start = Bytes(s), end = Bytes(e);
    return inner_->ReverseIterator(s, e);
  }
  types::CacheWrapPtr CacheWrap() override { return inner_->CacheWrap(); }
  types::CacheWrapPtr CacheWrapWithTrace(types::TraceWriterPtr w, std::optional<types::TraceContext> c) override {
    return inner_->CacheWrapWithTrace(std::move(w), std::move(c));
  }
  // Overwritten by each iterator request, so a test must read them before it asks for another
  // iterator.
  Bytes start, end;

 private:
  types::KVStorePtr inner_;
};

// The member order matters: parent is built from db, so db has to be declared first.
struct Fixture {
  std::shared_ptr<cachekv::DBStore> db = cachekv::NewDBStore(state_db::cv_db::NewMemDB());
  std::shared_ptr<BoundsStore> parent = std::make_shared<BoundsStore>(db);
  Fixture(std::initializer_list<std::pair<Bytes, Bytes>> kvs) {
    for (const auto& [k, v] : kvs) db->Set(k, v);
  }
};

// One key can show up under two prefixes: 61 FF 78 reads as FF 78 behind "a" and as "x" behind 61
// FF. In "inner bounds", prefix 01 with start 02 and end 05 asks the parent for 01 02 to 01 05;
// that range holds 01 03, shown as 03. Reversing a walk changes the order of the keys but not the
// bounds.
TEST(PrefixStoreTest, IterationBoundsAndResults) {
  struct Case {
    const char* name;
    Bytes prefix;
    Bytes start, end;
    bool reverse;
    Bytes parent_start, parent_end;
    std::vector<Bytes> keys;  // as the prefix store shows them
  } cases[] = {
      {"open bounds", B("a"), {}, {}, false, B("a"), B("b"), {B("1"), B("2"), H({0xFF, 'x'})}},
      {"reverse", B("a"), {}, {}, true, B("a"), B("b"), {H({0xFF, 'x'}), B("2"), B("1")}},
      {"inner bounds", H({0x01}), H({0x02}), H({0x05}), false, H({0x01, 0x02}), H({0x01, 0x05}), {H({0x03})}},
      {"0x61 0xFF has end 0x62", H({0x61, 0xFF}), {}, {}, false, H({0x61, 0xFF}), H({0x62}), {B("x")}},
      {"all 0xFF: no end", H({0xFF}), {}, {}, false, H({0xFF}), {}, {H({0x00})}},
      {"empty prefix reaches every key",
       Bytes::Empty(),
       {},
       {},
       false,
       Bytes::Empty(),
       {},
       {H({0x01, 0x03}), B("a1"), B("a2"), H({0x61, 0xFF, 'x'}), B("b1"), H({0xFF, 0x00})}},
      {"empty start is the prefix alone", B("a"), Bytes::Empty(), B("2"), false, B("a"), B("a2"), {B("1")}},
      {"present empty end admits nothing", B("a"), {}, Bytes::Empty(), false, B("a"), B("a"), {}},
  };
  // A new fixture for each case keeps recorded bounds from carrying over to the next.
  for (const auto& c : cases) {
    Fixture f{{B("a1"), B("v1")},
              {B("a2"), B("v2")},
              {B("b1"), B("v3")},
              {H({0x01, 0x03}), B("v4")},
              {H({0x61, 0xFF, 'x'}), B("v5")},
              {H({0xFF, 0x00}), B("v6")}};
    auto s = NewStore(f.parent, c.prefix);
    auto it = c.reverse ? s->ReverseIterator(c.start, c.end) : s->Iterator(c.start, c.end);
    EXPECT_EQ(f.parent->start, c.parent_start) << c.name;
    EXPECT_EQ(f.parent->end, c.parent_end) << c.name;
    // Domain must repeat the bounds as the caller gave them, without the prefix.
    const auto [ds, de] = it->Domain();
    EXPECT_EQ(ds, c.start) << c.name;
    EXPECT_EQ(de, c.end) << c.name;
    std::vector<Bytes> keys;
    for (auto& kv : Drain(*it)) keys.push_back(kv.first);
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

TEST(PrefixStoreTest, PointOperationsGoBehindThePrefix) {
  Fixture f{{B("a1"), B("v1")}, {B("a"), B("bare")}, {B("b1"), B("v3")}};
  auto s = NewStore(f.parent, B("a"));
  EXPECT_EQ(s->GetStoreType(), 3);
  EXPECT_EQ(s->Get(B("1")), B("v1"));
  // The lookup key is the prefix plus nothing, which is the stored "a".
  EXPECT_EQ(s->Get(Bytes::Empty()), B("bare")) << "an empty key reads the prefix itself";
  // The parent is asked for "ab1", so the existing "b1" stays out of reach.
  EXPECT_FALSE(s->Has(B("b1")));
  s->Set(B("9"), Bytes::Empty());
  EXPECT_EQ(f.db->Get(B("a9")), Bytes::Empty());
  s->Delete(B("1"));
  EXPECT_FALSE(f.db->Has(B("a1")));
  auto it = s->Iterator(ByteView(), ByteView());
  // Under the prefix the database now holds "a" and "a9"; "a1" was deleted and "b1" lies outside.
  EXPECT_EQ(Drain(*it), (KVs{{Bytes::Empty(), B("bare")}, {B("9"), Bytes::Empty()}}));

  // Prefix stores nest: the prefixes add up.
  auto inner = NewStore(s, B("x"));
  // The inner store turns "y" into "xy" and the outer one turns that into "axy".
  inner->Set(B("y"), B("z"));
  EXPECT_EQ(f.db->Get(B("axy")), B("z"));
}

// The iterator cases start at "2", past the only key "1", so those iterators are invalid from the
// beginning and their first use must throw.
TEST(PrefixStoreTest, MisuseTexts) {
  Fixture f{{B("a1"), B("v1")}};
  auto s = NewStore(f.parent, B("a"));
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* text;
  } cases[] = {
      {"get", [&] { s->Get(ByteView()); }, "nil key on Store"},
      {"has", [&] { s->Has(ByteView()); }, "nil key on Store"},
      {"delete", [&] { s->Delete(ByteView()); }, "nil key on Store"},
      {"set key", [&] { s->Set(ByteView(), B("v")); }, "key is nil"},
      {"set value", [&] { s->Set(B("k"), ByteView()); }, "value is nil"},
      {"next", [&] { s->Iterator(B("2"), ByteView())->Next(); }, "prefixIterator invalid, cannot call Next()"},
      {"key", [&] { s->Iterator(B("2"), ByteView())->Key(); }, "prefixIterator invalid, cannot call Key()"},
      {"value", [&] { s->Iterator(B("2"), ByteView())->Value(); }, "prefixIterator invalid, cannot call Value()"},
  };
  for (const auto& c : cases) {
    try {
      c.op();
      // Reached only when nothing was thrown, so a missing panic fails the test.
      ADD_FAILURE() << c.name << ": no panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.Message(), c.text) << c.name;
    }
  }
  auto it = s->Iterator(ByteView(), ByteView());
  // An Error converts to true when it holds one, so this expects none while the iterator is valid.
  EXPECT_FALSE(it->Error());
  // The store shows a single key, so one step ends the walk.
  it->Next();
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->Error().Text(), "invalid prefixIterator");
}

TEST(PrefixStoreTest, CacheWrapHoldsBareKeysAndWritesThroughThePrefix) {
  Fixture f{{B("p1"), B("old")}};
  auto s = NewStore(f.parent, B("p"));
  auto cache = types::AsCacheKVStore(s->CacheWrap());
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Get(B("1")), B("old"));
  cache->Set(B("2"), B("new"));
  auto it = cache->Iterator(ByteView(), ByteView());
  // The cache merges its pending "2" with the parent's "1" in key order.
  EXPECT_EQ(Drain(*it), (KVs{{B("1"), B("old")}, {B("2"), B("new")}}));
  // Until Write, the new entry exists in the cache alone.
  EXPECT_FALSE(f.db->Has(B("p2")));
  cache->Write();
  EXPECT_EQ(f.db->Get(B("p2")), B("new"));

  // The traced form writes the bare key through the prefix.
  class Sink final : public log::Writer {
   public:
    // Appends, so a second trace record would show up in the comparison below.
    errors::Error Write(std::string_view b) override {
      text += b;
      return {};
    }
    std::string text;
  };
  auto sink = std::make_shared<Sink>();
  auto traced = types::AsCacheKVStore(s->CacheWrapWithTrace(sink, std::nullopt));
  traced->Set(B("3"), B("x"));
  traced->Write();
  // Keys and values are traced in Base64: "3" is Mw== and "x" is eA==. The missing context gives
  // null metadata, and the prefix "p" shows up only in the database key.
  EXPECT_EQ(sink->text, "{\"operation\":\"write\",\"key\":\"Mw==\",\"value\":\"eA==\",\"metadata\":null}\n");
  EXPECT_EQ(f.db->Get(B("p3")), B("x"));
}

}  // namespace
}  // namespace zyx::sdk::store::prefix
