/*
 * Checks the trace store over an in-memory database by comparing the exact text it writes. Fixture
 * holds the parent store and a CaptureWriter, and Make puts a traced store over both. Tests can
 * therefore fill and inspect the parent directly without adding lines. The cases run from plain
 * operations and iterators through metadata and failures to a trace layer beneath a cache.
 */
#include "framework/chain-app/store/tracekv/tracekv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/chain-app/store/cachekv/cachekv.h"
#include "framework/chain-app/store/cachekv/db_store.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::store::tracekv {
namespace {

Bytes B(std::string_view s) { return Bytes::FromString(s); }

// Keeps every write as its own block; fails on demand.
class CaptureWriter final : public log::Writer {
 public:
  errors::Error Write(std::string_view bytes) override {
    // A refused write stores nothing, so the blocks hold just what was accepted. The fail_newline
    // flag matches a block that is exactly one line break and lets the JSON text through.
    if (fail_all || (fail_newline && bytes == "\n")) return errors::Error::New("disk full");
    blocks.emplace_back(bytes);
    return {};
  }
  std::string Text() const {
    std::string s;
    for (const auto& b : blocks) s += b;
    return s;
  }
  std::vector<std::string> blocks;
  bool fail_all = false;
  bool fail_newline = false;
};

struct Fixture {
  std::shared_ptr<cachekv::DBStore> parent = cachekv::NewDBStore(state_db::cv_db::NewMemDB());
  std::shared_ptr<CaptureWriter> w = std::make_shared<CaptureWriter>();
  std::shared_ptr<Store> Make(std::optional<types::TraceContext> ctx = std::nullopt) {
    return NewStore(parent, w, std::move(ctx));
  }
};

TEST(TraceKVTest, LinesOfEachOperation) {
  Fixture f;
  auto s = f.Make();
  s->Set(B("abc"), B("xyz"));
  // Comparing blocks instead of joined text also pins the split into two writes.
  EXPECT_EQ(f.w->blocks,
            (std::vector<std::string>{R"({"operation":"write","key":"YWJj","value":"eHl6","metadata":null})", "\n"}));
  f.w->blocks.clear();

  EXPECT_EQ(s->Get(B("abc")), B("xyz"));
  EXPECT_TRUE(s->Get(B("nope")).IsAbsent());
  EXPECT_TRUE(s->Has(B("abc")));  // no line
  s->Delete(B("abc"));
  // An empty value prints like the absent value of a delete, so only the operation name tells the
  // two lines apart.
  s->Set(B(""), Bytes::Empty());
  EXPECT_EQ(f.w->Text(),
            R"({"operation":"read","key":"YWJj","value":"eHl6","metadata":null})"
            "\n"
            R"({"operation":"read","key":"bm9wZQ==","value":"","metadata":null})"
            "\n"
            R"({"operation":"delete","key":"YWJj","value":"","metadata":null})"
            "\n"
            R"({"operation":"write","key":"","value":"","metadata":null})"
            "\n");
  // Asks the parent directly, which shows that the delete was forwarded as well as traced.
  EXPECT_FALSE(f.parent->Has(B("abc")));
}

TEST(TraceKVTest, IteratorLines) {
  Fixture f;
  f.parent->Set(B("a"), B("1"));
  f.parent->Set(B("b"), B("2"));
  auto s = f.Make();
  // Absent bounds cover the whole store, and the reverse order gives "b" (Yg==) before "a" (YQ==).
  // Valid and Next write nothing, so two entries produce four lines.
  for (auto it = s->ReverseIterator(ByteView(), ByteView()); it->Valid(); it->Next()) {
    (void)it->Key();
    (void)it->Value();
  }
  EXPECT_EQ(f.w->Text(),
            R"({"operation":"iterKey","key":"Yg==","value":"","metadata":null})"
            "\n"
            R"({"operation":"iterValue","key":"","value":"Mg==","metadata":null})"
            "\n"
            R"({"operation":"iterKey","key":"YQ==","value":"","metadata":null})"
            "\n"
            R"({"operation":"iterValue","key":"","value":"MQ==","metadata":null})"
            "\n");
}

TEST(TraceKVTest, MetadataSortedAndEscaped) {
  Fixture f;
  // The entries are listed unsorted, and the map yields blockHeight, f, html, none, ok, z. The
  // height is the largest uint64_t, which would lose digits if it passed through a double.
  types::TraceContext ctx{
      {"z", int64_t{-3}},
      {"blockHeight", uint64_t{18446744073709551615u}},
      {"html", std::string("<a&b>\xe2\x80\xa8")},
      {"ok", true},
      {"none", nullptr},
      {"f", 1.5}};
  auto s = f.Make(ctx);
  s->Set(B("k"), B("v"));
  EXPECT_EQ(f.w->blocks.at(0),
            R"({"operation":"write","key":"aw==","value":"dg==","metadata":{"blockHeight":18446744073709551615,)"
            R"("f":1.5,"html":"\u003ca\u0026b\u003e\u2028","none":null,"ok":true,"z":-3}})");
  // An empty context is an object, not null.
  Fixture g;
  g.Make(types::TraceContext{})->Delete(B("k"));
  EXPECT_EQ(g.w->blocks.at(0), R"({"operation":"delete","key":"aw==","value":"","metadata":{}})");
}

// Each case tries a Set and a Delete on a parent that holds just "old". Both must throw before the
// parent is touched, so "old" is still there and "new" is not.
TEST(TraceKVTest, FailuresAreFatalAndKeepTheParentUnchanged) {
  struct Case {
    const char* name;
    bool fail_all;
    types::TraceValue meta;
    const char* text;  // empty: no failure
  } cases[] = {
      {"writer fails", true, int64_t{1}, "failed to write trace operation: disk full"},
      {"NaN metadata", false, std::nan(""), "failed to serialize trace operation: json: unsupported value: NaN"},
      {"infinite metadata", false, std::numeric_limits<double>::infinity(),
       "failed to serialize trace operation: json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Seeding goes straight to the parent, so it needs no working writer.
    f.parent->Set(B("old"), B("1"));
    f.w->fail_all = c.fail_all;
    auto s = f.Make(types::TraceContext{{"m", c.meta}});
    // Each operation has its own try block, so the exception from Set does not keep Delete from
    // running.
    for (int op = 0; op < 2; ++op) {
      try {
        if (op == 0) s->Set(B("new"), B("v"));
        if (op == 1) s->Delete(B("old"));
        ADD_FAILURE() << c.name << ": no panic";
      } catch (const errors::Panic& p) {
        EXPECT_EQ(p.Message(), c.text) << c.name;
      }
    }
    EXPECT_FALSE(f.parent->Has(B("new"))) << c.name;
    EXPECT_TRUE(f.parent->Has(B("old"))) << c.name;
  }
  // A lost line break is ignored.
  Fixture f;
  f.w->fail_newline = true;
  f.Make()->Set(B("k"), B("v"));
  EXPECT_EQ(f.parent->Get(B("k")), B("v"));
  // One block instead of two: the JSON text was accepted and the line break refused.
  EXPECT_EQ(f.w->blocks.size(), 1u);
}

TEST(TraceKVTest, CannotBeCacheWrapped) {
  Fixture f;
  auto s = f.Make();
  // The wrapper has no kind of its own and answers with its parent's.
  EXPECT_EQ(s->GetStoreType(), f.parent->GetStoreType());
  try {
    s->CacheWrap();
    ADD_FAILURE();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "cannot CacheWrap a Store");
  }
  try {
    s->CacheWrapWithTrace(f.w, std::nullopt);
    ADD_FAILURE();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "cannot CacheWrapWithTrace a Store");
  }
}

// A traced cache shows what the cache reads from and writes to its parent.
TEST(TraceKVTest, UnderACacheStore) {
  // The layers are the cache on top, the trace store in the middle and the database store at the
  // bottom.
  Fixture f;
  f.parent->Set(B("a"), B("1"));
  // The wrap result has the general cache type, and the cast gives null if it is not a key-value
  // cache. The assertion therefore has to come before the calls below.
  auto cache = types::AsCacheKVStore(f.parent->CacheWrapWithTrace(f.w, types::TraceContext{{"tx", int64_t{2}}}));
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Get(B("a")), B("1"));
  EXPECT_EQ(cache->Get(B("a")), B("1"));  // remembered: no second line
  cache->Set(B("b"), B("2"));
  cache->Delete(B("a"));
  // These are still the two blocks of the first Get, since the Set and Delete are held in the
  // cache.
  EXPECT_EQ(f.w->blocks.size(), 2u);
  // The flush handles "a" before "b" although the Set of "b" was called first, so the delete line
  // precedes the write line.
  cache->Write();
  EXPECT_EQ(f.w->Text(),
            R"({"operation":"read","key":"YQ==","value":"MQ==","metadata":{"tx":2}})"
            "\n"
            R"({"operation":"delete","key":"YQ==","value":"","metadata":{"tx":2}})"
            "\n"
            R"({"operation":"write","key":"Yg==","value":"Mg==","metadata":{"tx":2}})"
            "\n");
}

}  // namespace
}  // namespace zyx::sdk::store::tracekv
