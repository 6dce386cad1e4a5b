/*
 * Checks that cache layers stay isolated until written, that saved versions are frozen copies, and
 * that recording reports the keys touched since the last take. Each test runs one sequence of
 * steps on a single root store, so later expectations depend on earlier writes.
 */
#include "framework/chain-app/testutil/memstore/memstore.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace zyx::sdk::testutil::memstore {
namespace {

// The marker lets a failed comparison tell an absent key from an empty value.
std::string Get(const st::KVStorePtr& s, std::string_view k) {
  auto v = s->Get(st::ByteView(k));
  return v.IsPresent() ? std::string(v.str()) : "<absent>";
}

TEST(MemStoreTest, CacheLayersWriteBackAndVersionsStayAsKept) {
  auto ms = New();
  auto key = Key("evm");
  ms->GetKVStore(key)->Set(st::ByteView("a"), st::ByteView("1"));

  auto cache = std::dynamic_pointer_cast<MultiStore>(ms->CacheMultiStore());
  ASSERT_NE(cache, nullptr);
  cache->GetKVStore(key)->Set(st::ByteView("b"), st::ByteView("2"));
  EXPECT_EQ(Get(cache->GetKVStore(key), "a"), "1") << "a cache reads its parent";
  EXPECT_EQ(Get(ms->GetKVStore(key), "b"), "<absent>") << "nothing reaches the parent before Write";
  cache->Write();
  EXPECT_EQ(Get(ms->GetKVStore(key), "b"), "2");

  EXPECT_EQ(ms->SaveVersion(), 1);
  // Changed after the save, so the live value and the kept one differ and the next read shows
  // which was used.
  ms->GetKVStore(key)->Set(st::ByteView("a"), st::ByteView("changed"));
  auto v1 = ms->CacheMultiStoreWithVersion(1);
  ASSERT_FALSE(v1.err);
  EXPECT_EQ(Get(v1.value->GetKVStore(key), "a"), "1");
  v1.value->GetKVStore(key)->Set(st::ByteView("a"), st::ByteView("x"));
  // Flushes into the private copy behind the layer, not into `ms`.
  v1.value->Write();
  EXPECT_EQ(Get(ms->GetKVStore(key), "a"), "changed") << "a version's cache never reaches the live store";
  EXPECT_EQ(ms->CacheMultiStoreWithVersion(2).err.Text(), "version 2 was not kept");

  ms->Clear("evm");
  EXPECT_EQ(Get(ms->GetKVStore(key), "b"), "<absent>");
}

TEST(MemStoreTest, RecordsTheKeysWrittenSinceTheLastTake) {
  auto ms = New();
  // Must come before the first GetKVStore, since a root store is wrapped for recording when it is
  // made.
  ms->RecordChanges();
  auto acc = Key("acc"), evm = Key("evm");
  ms->GetKVStore(acc)->Set(st::ByteView("b"), st::ByteView("1"));
  auto cache = ms->CacheMultiStore();
  cache->GetKVStore(acc)->Set(st::ByteView("a"), st::ByteView("2"));
  cache->GetKVStore(acc)->Delete(st::ByteView("b"));
  cache->GetKVStore(evm)->Get(st::ByteView("x"));  // a read is no change
  cache->Write();
  using Keys = std::set<std::vector<uint8_t>>;
  auto changes = ms->TakeChanges();
  // The read opened "evm" in the root too, but its set is empty, so only "acc" is reported.
  ASSERT_EQ(changes.size(), 1u);
  // "b" was set directly and then deleted through the cache, which gives one entry; "a" arrives
  // through the flush alone.
  EXPECT_EQ(changes["acc"], (Keys{{'a'}, {'b'}}));
  EXPECT_TRUE(ms->TakeChanges().empty()) << "taken once";
  ms->GetKVStore(evm)->Set(st::ByteView("y"), st::ByteView("3"));
  ms->Clear("acc");
  ms->GetKVStore(acc)->Set(st::ByteView("c"), st::ByteView("4"));
  changes = ms->TakeChanges();
  EXPECT_EQ(changes["evm"], (Keys{{'y'}}));
  // "a" and "b" were taken earlier, and Clear gave "acc" a new recording store, so only the write
  // after it shows.
  EXPECT_EQ(changes["acc"], (Keys{{'c'}}));
}

}  // namespace
}  // namespace zyx::sdk::testutil::memstore
