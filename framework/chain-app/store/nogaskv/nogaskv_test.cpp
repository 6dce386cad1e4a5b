/*
 * Runs the store over an in-memory database and compares its answers with what the database holds,
 * then checks the panic text of each refused call.
 */
#include "framework/chain-app/store/nogaskv/nogaskv.h"

#include <gtest/gtest.h>

#include "framework/chain-app/store/cachekv/db_store.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::store::nogaskv {
namespace {

Bytes B(std::string_view s) { return Bytes::FromString(s); }

TEST(NoGasStoreTest, PassesThrough) {
  // The 5 is a store type given to the database store; it must come back unchanged through the
  // wrapper.
  auto db = cachekv::NewDBStore(state_db::cv_db::NewMemDB(), 5);
  auto s = NewStore(db);
  EXPECT_EQ(s->GetStoreType(), 5);
  s->Set(B("a"), Bytes::Empty());
  // An empty value is stored as a present one, unlike the absent value that Set refuses.
  EXPECT_EQ(db->Get(B("a")), Bytes::Empty());
  EXPECT_TRUE(s->Has(B("a")));
  s->Set(B("b"), B("2"));
  // An absent key reaches the parent unchecked (the database stores it as
  // the empty key).
  s->Set(ByteView(), B("nil"));
  EXPECT_EQ(db->Get(Bytes::Empty()), B("nil"));
  EXPECT_EQ(s->Get(ByteView()), B("nil"));

  // The stored keys are now "", "a" and "b". Walking down with start "a" gives "b", then "a", and
  // stops before the empty key.
  auto it = s->ReverseIterator(B("a"), ByteView());
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Key(), B("b"));
  EXPECT_EQ(it->Value(), B("2"));
  it->Next();
  EXPECT_EQ(it->Key(), B("a"));
  it->Next();
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->Domain().first, B("a"));
  s->Delete(B("a"));
  EXPECT_FALSE(db->Has(B("a")));
}

TEST(NoGasStoreTest, Refusals) {
  auto s = NewStore(cachekv::NewDBStore(state_db::cv_db::NewMemDB()));
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { s->Set(B("k"), ByteView()); }, "value is nil"},
      {[&] { s->CacheWrap(); }, "cannot CacheWrap a GasKVStore"},
      {[&] { s->CacheWrapWithTrace(nullptr, std::nullopt); }, "cannot CacheWrapWithTrace a GasKVStore"},
  };
  for (const auto& [op, text] : cases) {
    try {
      op();
      ADD_FAILURE() << text << ": no panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.Message(), text);
    }
  }
  // The refused Set threw before reaching the database.
  EXPECT_FALSE(s->Has(B("k")));
}

}  // namespace
}  // namespace zyx::sdk::store::nogaskv
