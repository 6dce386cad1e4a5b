/*
 * Checks that the commit values built into the client agree with one another, and that under GCC
 * the toolchain text matches the compiler's own version macros. Clang builds skip that last
 * comparison.
 */
#include "chain/version/version.h"

#include <gtest/gtest.h>

#include <string>

namespace zyx::chain::version {
namespace {

bool IsHex(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

TEST(Version, CommitValuesHaveTheirLengths) {
  EXPECT_EQ(COMMIT_SHA1.size(), 40u) << COMMIT_SHA1;
  // Only lower-case digits pass; forty zeros from a tree without git pass too.
  EXPECT_TRUE(IsHex(COMMIT_SHA1)) << COMMIT_SHA1;
  EXPECT_EQ(GitCommit.size(), 7u) << GitCommit;
  EXPECT_EQ(COMMIT_SHA1.substr(0, 7), GitCommit);
  EXPECT_FALSE(VERSION.empty());
#if defined(__GNUC__) && !defined(__clang__)
  EXPECT_EQ(TOOLCHAIN_VERSION, "g++-" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                                   std::to_string(__GNUC_PATCHLEVEL__));
#endif
}

}  // namespace
}  // namespace zyx::chain::version
