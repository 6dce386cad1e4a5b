#include "core/consensus/vestragraph/common/rolling_index.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zyx::vestragraph::common {
namespace {

using Items = std::vector<std::string>;

Items ToVec(std::span<const std::string> s) { return Items(s.begin(), s.end()); }

std::string Item(int64_t i) { return "item" + std::to_string(i); }

// The walkthrough: a window of 4 filled with 0..3, then rolled by 4.
class RollingIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int64_t i = 0; i <= 4; ++i) ASSERT_FALSE(w.Set(Item(i), i)) << i;
  }
  RollingIndex<std::string> w{"ConsensusCache", 4};
};

TEST_F(RollingIndexTest, RollsHalfTheWindow) {
  auto [items, last] = w.GetLastWindow();
  EXPECT_EQ(ToVec(items), (Items{"item2", "item3", "item4"}));
  EXPECT_EQ(last, 4);
}

TEST_F(RollingIndexTest, GetItem) {
  auto old = w.GetItem(1);
  EXPECT_TRUE(IsStore(old.err, StoreErrType::TooLate));
  EXPECT_EQ(old.err.Text(), "ConsensusCache, get item 1, Too Late");
  auto ahead = w.GetItem(5);
  EXPECT_TRUE(IsStore(ahead.err, StoreErrType::NotFound));
  EXPECT_EQ(ahead.err.Text(), "ConsensusCache, get item 5, Not Found");
  auto held = w.GetItem(3);
  ASSERT_FALSE(held.err);
  EXPECT_EQ(held.value, "item3");
}

TEST_F(RollingIndexTest, Get) {
  auto after2 = w.Get(2);
  ASSERT_FALSE(after2.err);
  EXPECT_EQ(ToVec(after2.value), (Items{"item3", "item4"}));
  auto after1 = w.Get(1);
  ASSERT_FALSE(after1.err);
  EXPECT_EQ(ToVec(after1.value), (Items{"item2", "item3", "item4"}));
  auto after0 = w.Get(0);
  EXPECT_TRUE(IsStore(after0.err, StoreErrType::TooLate));
  EXPECT_EQ(after0.err.Text(), "ConsensusCache, get 0, Too Late");
  EXPECT_TRUE(after0.value.empty());
  auto past = w.Get(4);
  EXPECT_FALSE(past.err);
  EXPECT_TRUE(past.value.empty());
  EXPECT_FALSE(w.Get(99).err);
}

TEST_F(RollingIndexTest, GetWithEnd) {
  auto mid = w.GetWithEnd(1, 3);
  ASSERT_FALSE(mid.err);
  EXPECT_EQ(ToVec(mid.value), (Items{"item2", "item3"}));
  auto beyond = w.GetWithEnd(1, 5);
  EXPECT_FALSE(beyond.err);
  EXPECT_TRUE(beyond.value.empty());
  auto late = w.GetWithEnd(0, 3);
  EXPECT_EQ(late.err.Text(), "ConsensusCache, get 0, Too Late");
  EXPECT_TRUE(w.GetWithEnd(3, 2).value.empty());
}

TEST_F(RollingIndexTest, SetOutOfSequence) {
  auto skipped = w.Set("x", 7);
  EXPECT_TRUE(IsStore(skipped, StoreErrType::SkippedIndex));
  EXPECT_EQ(skipped.Text(), "ConsensusCache, Set 7, Skipped Index");
  auto late = w.Set("x", 1);
  EXPECT_TRUE(IsStore(late, StoreErrType::TooLate));
  EXPECT_EQ(late.Text(), "ConsensusCache, set 1 old 2, Too Late");
  EXPECT_EQ(ToVec(w.GetLastWindow().first), (Items{"item2", "item3", "item4"}));

  ASSERT_FALSE(w.Set("three", 3));
  EXPECT_EQ(w.GetItem(3).value, "three");
  EXPECT_EQ(w.GetLastWindow().second, 4);
}

TEST(RollingIndex, EmptyWindow) {
  RollingIndex<std::string> w("w", 10);
  auto all = w.Get(-1);
  EXPECT_FALSE(all.err);
  EXPECT_TRUE(all.value.empty());
  EXPECT_TRUE(IsStore(w.GetItem(0).err, StoreErrType::NotFound));
  EXPECT_EQ(w.GetLastWindow().second, -1);
  // The first item may carry any index.
  ASSERT_FALSE(w.Set("a", 42));
  EXPECT_EQ(w.GetItem(42).value, "a");
  EXPECT_EQ(ToVec(w.Get(41).value), (Items{"a"}));
}

TEST(RollingIndex, FullWindowKeepsBetweenHalfAndAll) {
  RollingIndex<int64_t> w("w", 10000);
  for (int64_t i = 0; i < 10000; ++i) ASSERT_FALSE(w.Set(i, i));
  EXPECT_EQ(w.GetLastWindow().first.size(), 10000u);
  ASSERT_FALSE(w.Set(10000, 10000));
  auto [items, last] = w.GetLastWindow();
  ASSERT_EQ(items.size(), 5001u);
  EXPECT_EQ(items.front(), 5000);
  EXPECT_EQ(last, 10000);
  auto everything = w.Get(-1);
  EXPECT_TRUE(IsStore(everything.err, StoreErrType::TooLate));
}

// Every size keeps the window bounded. From 2 on a full window drops its
// oldest size/2 (the plain model below); below 2, where half is nothing,
// it holds just the newest item, which stays readable.
TEST(RollingIndex, EverySizeIsBounded) {
  for (const int64_t size : {-1, 0, 1, 2, 3, 4, 5, 7, 10}) {
    SCOPED_TRACE("size " + std::to_string(size));
    RollingIndex<int64_t> w("w", size);
    std::deque<int64_t> model;
    const size_t bound = static_cast<size_t>(std::max<int64_t>(size, 1));
    for (int64_t i = 0; i < 40; ++i) {
      if (size >= 2 && static_cast<int64_t>(model.size()) >= size) {
        model.erase(model.begin(), model.begin() + size / 2);
      }
      if (size < 2) model.clear();
      model.push_back(i);
      ASSERT_FALSE(w.Set(i, i)) << i;
      auto [items, last] = w.GetLastWindow();
      ASSERT_EQ(std::vector<int64_t>(items.begin(), items.end()), std::vector<int64_t>(model.begin(), model.end()))
          << "after " << i;
      ASSERT_LE(items.size(), bound);
      EXPECT_EQ(last, i);
      ASSERT_NE(w.Last(), nullptr);
      EXPECT_EQ(*w.Last(), i);
      EXPECT_EQ(w.GetItem(i).value, i);
      EXPECT_FALSE(w.GetItem(i).err);
    }
    // The newest is still overwritten in place; what rolled out is too late.
    ASSERT_FALSE(w.Set(100, 39));
    EXPECT_EQ(w.GetItem(39).value, 100);
    if (size < 2) {
      EXPECT_TRUE(IsStore(w.Set(0, 38), StoreErrType::TooLate));
      EXPECT_TRUE(IsStore(w.GetItem(38).err, StoreErrType::TooLate));
    }
  }
  // A map's windows take the map's size: bounded too.
  RollingIndexMap<int64_t> m("ParticipantEvents", 1);
  for (int64_t i = 0; i < 10; ++i) ASSERT_FALSE(m.Set("A", i, i));
  EXPECT_EQ(m.Window(m.WindowNumber("A"))->GetLastWindow().first.size(), 1u);
  EXPECT_EQ(m.GetLast("A").value, 9);
}

TEST(RollingIndexMap, Walkthrough) {
  RollingIndexMap<std::string> m("ParticipantEvents", 4);
  ASSERT_FALSE(m.AddKey("A"));
  auto again = m.AddKey("A");
  EXPECT_TRUE(IsStore(again, StoreErrType::KeyAlreadyExists));
  EXPECT_EQ(again.Text(), "ParticipantEvents, A, Key Already Exists");

  auto empty = m.GetLast("A");
  EXPECT_TRUE(IsStore(empty.err, StoreErrType::Empty));
  EXPECT_EQ(empty.err.Text(), "ParticipantEvents, A, Empty");
  EXPECT_EQ(empty.value, "");

  auto unknown = m.GetLast("B");
  EXPECT_TRUE(IsStore(unknown.err, StoreErrType::NotFound));
  EXPECT_EQ(unknown.err.Text(), "ParticipantEvents, B, Not Found");
  EXPECT_TRUE(IsStore(m.Get("B", -1).err, StoreErrType::NotFound));
  EXPECT_TRUE(IsStore(m.GetWithEnd("B", -1, 0).err, StoreErrType::NotFound));
  EXPECT_TRUE(IsStore(m.GetItem("B", 0).err, StoreErrType::NotFound));

  // Set creates the window of an unknown key, named after the map and key,
  // without listing the key.
  ASSERT_FALSE(m.Set("B", "b42", 42));
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"A"}));
  auto skipped = m.Set("B", "x", 44);
  EXPECT_EQ(skipped.Text(), "ParticipantEvents[B], Set 44, Skipped Index");
  EXPECT_EQ(m.GetLast("B").value, "b42");
  EXPECT_EQ(m.GetItem("B", 42).value, "b42");
  EXPECT_EQ(m.GetItem("B", 43).err.Text(), "ParticipantEvents[B], get item 43, Not Found");
  EXPECT_EQ(ToVec(m.Get("B", 41).value), (Items{"b42"}));

  EXPECT_EQ(m.Known(), (std::map<std::string, int64_t>{{"A", -1}, {"B", 42}}));
}

// KnownInto gives what Known gives, whatever the map held before: the
// same keys (updated in place, the entries kept), fewer, as many but other
// ones, more; and a map carried along while windows fill and new keys come.
TEST(RollingIndexMap, KnownIntoMatchesKnown) {
  RollingIndexMap<std::string> m("ParticipantEvents", 4);
  ASSERT_FALSE(m.AddKey("A"));
  ASSERT_FALSE(m.Set("B", "b0", 0));
  using Known = std::map<std::string, int64_t>;
  for (const Known& before : {Known{{"A", 7}, {"B", 9}}, Known{}, Known{{"A", 0}}, Known{{"A", 1}, {"C", 2}},
                              Known{{"A", 1}, {"B", 2}, {"C", 3}}}) {
    Known into = before;
    const auto* kept = into.empty() ? nullptr : &*into.begin();
    m.KnownInto(into);
    EXPECT_EQ(into, m.Known()) << "from " << before.size() << " entries";
    if (before.size() == 2 && before.count("B") == 1) {
      EXPECT_EQ(&*into.begin(), kept);  // in place
    }
  }
  Known carried;
  for (int64_t i = 0; i < 12; ++i) {
    ASSERT_FALSE(m.Set("A", Item(i), i));
    if (i % 3 == 0) {
      ASSERT_FALSE(m.Set("K" + std::to_string(i), Item(i), i));
    }
    m.KnownInto(carried);
    ASSERT_EQ(carried, m.Known()) << "after index " << i;
  }
}

// A window reached by its number is the key's own, whatever keys come
// after it; its changes count every Set that changes an item, the newest
// or an older one, and no refused Set.
TEST(RollingIndexMap, WindowsByNumber) {
  RollingIndexMap<std::string> m("ParticipantEvents", 4);
  ASSERT_FALSE(m.AddKey("A"));
  ASSERT_FALSE(m.Set("B", "b0", 0));
  EXPECT_EQ(m.WindowNumber("A"), 0);
  EXPECT_EQ(m.WindowNumber("B"), 1);
  EXPECT_EQ(m.WindowNumber("C"), -1);
  EXPECT_EQ(m.Window(-1), nullptr);
  EXPECT_EQ(m.Window(2), nullptr);
  const auto* b = m.Window(1);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_FALSE(m.AddKey("K" + std::to_string(i)));  // the map grows
  EXPECT_EQ(m.Window(1), b);
  EXPECT_EQ(m.Window(m.WindowNumber("K63"))->Name(), "ParticipantEvents[K63]");
  EXPECT_EQ(m.Window(0)->Last(), nullptr);
  ASSERT_EQ(*b->Last(), "b0");
  EXPECT_EQ(b->Changes(), 1u);

  const uint64_t before = b->Changes();
  ASSERT_FALSE(m.Set("B", "b1", 1));
  EXPECT_EQ(b->Changes(), before + 1);
  ASSERT_FALSE(m.Set("B", "b1'", 1));  // the newest replaced
  EXPECT_EQ(b->Changes(), before + 2);
  EXPECT_EQ(*b->Last(), "b1'");
  ASSERT_FALSE(m.Set("B", "b0'", 0));  // an older one
  EXPECT_EQ(b->Changes(), before + 3);
  EXPECT_TRUE(m.Set("B", "x", 5));  // skipped
  EXPECT_EQ(b->Changes(), before + 3);
  for (int i = 2; i <= 5; ++i) ASSERT_FALSE(m.Set("B", "b" + std::to_string(i), i));  // rolls
  EXPECT_TRUE(m.Set("B", "x", 0));                                                    // rolled out: too late
  EXPECT_EQ(b->Changes(), before + 7);
  EXPECT_EQ(*m.Window(1)->Last(), "b5");
}

}  // namespace
}  // namespace zyx::vestragraph::common
