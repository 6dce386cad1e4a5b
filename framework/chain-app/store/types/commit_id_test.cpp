/*
 * Checks the text form of a commit identifier and when it counts as zero.
 */
#include "framework/chain-app/store/types/commit_id.h"

#include <gtest/gtest.h>

namespace zyx::sdk::store::types {
namespace {

TEST(CommitIDTest, TextAndZero) {
  CommitID a{7, {0xAB, 0x01}};
  EXPECT_EQ(a.String(), "CommitID{AB01:7}");
  EXPECT_FALSE(a.IsZero());
  EXPECT_EQ(format::Sprintf("%v", a), "CommitID{AB01:7}");

  CommitID z;
  EXPECT_TRUE(z.IsZero());
  EXPECT_EQ(z.String(), "CommitID{:0}");
  // A single zero byte is still a hash, so version 0 alone is not enough.
  EXPECT_FALSE((CommitID{0, {0x00}}).IsZero());
  EXPECT_FALSE((CommitID{-1, {}}).IsZero());
  EXPECT_EQ((CommitID{-3, {}}).String(), "CommitID{:-3}");
}

}  // namespace
}  // namespace zyx::sdk::store::types
