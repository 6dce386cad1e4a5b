#include "core/consensus/vestragraph/consensus/store/stored_records.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zyx::vestragraph::consensus::store {
namespace {

std::vector<std::string> Sorted(const std::vector<std::string_view>& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The names are exact only from a point where the record had none: a name
// added to a record not remembered says "some", and a whole drop makes the
// record exact again.
TEST(RecentKeys, NamesAreExactOnlyFromARecordWithoutKeys) {
  RecentKeys keys(16);
  std::vector<std::string_view> names;
  EXPECT_EQ(keys.Any("a"), std::nullopt);
  EXPECT_FALSE(keys.Names("a", &names));

  keys.Add("a", "x");  // other keys of "a" may be on disk
  EXPECT_EQ(keys.Any("a"), true);
  EXPECT_FALSE(keys.Names("a", &names));
  keys.Add("a", "y");
  EXPECT_FALSE(keys.Names("a", &names));

  keys.SetNone("a");
  EXPECT_EQ(keys.Any("a"), false);
  ASSERT_TRUE(keys.Names("a", &names));
  EXPECT_TRUE(names.empty());
  const std::vector<std::string_view> two{"y", "x"};
  keys.Add("a", two);
  keys.Add("a", "x");
  ASSERT_TRUE(keys.Names("a", &names));
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"x", "y"}));

  keys.SetSome("a");
  EXPECT_EQ(keys.Any("a"), true);
  EXPECT_FALSE(keys.Names("a", &names));
}

// More names than one word of bits holds, and names shared between records,
// each record with its own.
TEST(RecentKeys, ManyNamesOverSeveralRecords) {
  RecentKeys keys(16);
  keys.SetNone("a");
  keys.SetNone("b");
  std::vector<std::string> all;
  for (int i = 0; i < 150; ++i) all.push_back("creator" + std::to_string(i));
  for (size_t i = 0; i < all.size(); ++i) {
    keys.Add("a", all[i]);
    if (i % 3 == 0) keys.Add("b", all[i]);
  }
  std::vector<std::string_view> names;
  ASSERT_TRUE(keys.Names("a", &names));
  auto want = all;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Sorted(names), want);
  ASSERT_TRUE(keys.Names("b", &names));
  EXPECT_EQ(names.size(), 50u);
  for (const auto n : names) EXPECT_EQ(std::stoi(std::string(n.substr(7))) % 3, 0) << n;
}

// Two generations of `keep` records: one changed while in the older keeps
// what it knew, one left there is forgotten (and then unknown, not "none").
TEST(RecentKeys, TheLatestRecordsStayAndTheRestAreForgotten) {
  RecentKeys keys(2);
  std::vector<std::string_view> names;
  keys.SetNone("a");
  keys.Add("a", "x");
  keys.SetNone("b");   // the newer is full: a and b become the older
  keys.Add("a", "y");  // a again, in the newer, with x still known
  ASSERT_TRUE(keys.Names("a", &names));
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(keys.Any("b"), false);
  keys.SetNone("c");  // full again: b is forgotten
  EXPECT_EQ(keys.Any("b"), std::nullopt);
  EXPECT_FALSE(keys.Names("b", &names));
  ASSERT_TRUE(keys.Names("a", &names));
  EXPECT_EQ(names.size(), 2u);

  RecentKeys none(0);
  none.SetNone("a");
  none.Add("a", "x");
  EXPECT_EQ(none.Any("a"), std::nullopt);
}

// "Certainly not on disk" only after an empty start and only for keys never
// staged: a staged key stays "maybe" even when its batch failed, and a key
// read from the disk is never absent.
TEST(StoredRecords, AbsentOnlyForKeysNeverStagedSinceAnEmptyStart) {
  StoredRecords notEmpty(16);
  EXPECT_FALSE(notEmpty.Absent("a"));
  StoredRecords none(0);
  none.StartedEmpty();
  EXPECT_FALSE(none.Absent("a"));

  StoredRecords s(16);
  s.StartedEmpty();
  EXPECT_TRUE(s.Absent("a"));
  s.Stage("a");
  s.Drop();  // the batch never landed
  EXPECT_FALSE(s.Absent("a"));
  EXPECT_FALSE(s.Known("a"));
  s.Saw("b");
  EXPECT_FALSE(s.Absent("b"));
  s.Stage("c");
  s.Commit();
  EXPECT_FALSE(s.Absent("c"));
  EXPECT_TRUE(s.Known("c"));
}

// Ids as the stores key them (64 hexadecimal digits of a hash), far more
// than the records remembered: not one staged id reads absent, and nearly
// every unstaged one does (else the filter saves no read).
TEST(StoredRecords, NoStagedIdReadsAbsentAmongManyAndUnstagedOnesDo) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const auto id = [&] {
    char buf[65];
    for (int i = 0; i < 4; ++i) std::snprintf(buf + 16 * i, 17, "%016llX", static_cast<unsigned long long>(rng()));
    return std::string(buf, 64);
  };
  StoredRecords s(1024);
  s.StartedEmpty();
  std::vector<std::string> staged;
  for (int i = 0; i < 100000; ++i) {
    staged.push_back(id());
    s.Stage(staged.back());
    if (i % 100 == 99) s.Commit();
  }
  for (const auto& k : staged) ASSERT_FALSE(s.Absent(k)) << k;
  int absent = 0;
  for (int i = 0; i < 10000; ++i) absent += s.Absent(id()) ? 1 : 0;
  EXPECT_GT(absent, 9900);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::store
