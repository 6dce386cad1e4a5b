/*
 * Checks the height and paging rules against tables of inputs and exact results. A row with a null
 * err must succeed with the wanted values; in the other rows the error text must match to the
 * letter and the wanted values are not looked at. The functions under test are pure, so the rows
 * do not depend on their order.
 */
#include "core/consensus/vestragraph/rpc/core/paging.h"

#include <gtest/gtest.h>

namespace zyx::vestragraph::rpc::core {
namespace {

const char* const kTooHigh = "height must be less than or equal to the current blockchain height";

// The current height is 10 in each row. Height 0 must come back as 0 and not as the current
// height, while 10 and 11 stand on the two sides of the upper bound.
TEST(GetHeight, MissingAndNegativeAreCurrentZeroPassesAboveFails) {
  struct Case {
    std::optional<int64_t> height;
    int64_t want;
    const char* err;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 10, nullptr},
           {-1, 10, nullptr},
           {-100, 10, nullptr},
           {0, 0, nullptr},
           {10, 10, nullptr},
           {11, 0, kTooHigh}}) {
    auto got = getHeight(10, c.height);
    if (c.err) {
      EXPECT_EQ(got.err.Text(), c.err);
    } else {
      EXPECT_FALSE(got.err) << got.err.Text();
      EXPECT_EQ(got.value, c.want);
    }
  }
}

TEST(FilterMinMax, CoversAtMostTheLimitBelowTheHeight) {
  struct Case {
    int64_t height, min, max;
    int64_t wantMin, wantMax;
    const char* err;
  };
  // The limit is 20 throughout. Bounds 60 and 70 at height 50 fail with a maximum of 50 in the
  // text, because max is cut to the height before the comparison. At height 0 the lowest bound is
  // still 1, so an empty chain has no range and fails.
  for (const Case& c : std::vector<Case>{
           {50, 0, 0, 31, 50, nullptr},
           {50, 10, 15, 10, 15, nullptr},
           {50, 0, 80, 31, 50, nullptr},
           {50, 45, 0, 45, 50, nullptr},
           {50, 40, 30, 0, 0, "min height 40 can't be greater than max height 30"},
           {50, 60, 70, 0, 0, "min height 60 can't be greater than max height 50"},
           {0, 0, 0, 0, 0, "min height 1 can't be greater than max height 0"},
           {50, -1, 0, 0, 0, "heights must be non-negative"},
           {50, 0, -5, 0, 0, "heights must be non-negative"},
       }) {
    auto got = filterMinMax(c.height, c.min, c.max, 20);
    if (c.err) {
      EXPECT_EQ(got.err.Text(), c.err) << c.min << " " << c.max;
    } else {
      // Stops the test here, since the value means nothing once the call has failed.
      ASSERT_FALSE(got.err) << got.err.Text();
      EXPECT_EQ(got.value.min, c.wantMin);
      EXPECT_EQ(got.value.max, c.wantMax);
    }
  }
}

TEST(Paging, PerPageDefaultsAndCap) {
  EXPECT_EQ(validatePerPage(0), 30);
  EXPECT_EQ(validatePerPage(-3), 30);
  // 101 and 100 stand on the two sides of the cap; a size between 1 and 100, such as 7, is kept.
  EXPECT_EQ(validatePerPage(101), 100);
  EXPECT_EQ(validatePerPage(100), 100);
  EXPECT_EQ(validatePerPage(7), 7);
}

TEST(Paging, PagesOfSixtyOneAndOfNone) {
  struct Case {
    int page, total;
    int want;
    const char* err;
  };
  // 61 elements at 30 a page fill two pages and put one element on a third, so page 3 passes and
  // page 4 fails. With no elements page 1 still passes, and page 2 is the first to fail.
  for (const Case& c : std::vector<Case>{
           {0, 61, 1, nullptr},
           {3, 61, 3, nullptr},
           {4, 61, 0, "page should be within [0, 3] range, given 4"},
           {-1, 61, 0, "page should be within [0, 3] range, given -1"},
           {1, 0, 1, nullptr},
           {2, 0, 0, "page should be within [0, 1] range, given 2"},
       }) {
    auto got = validatePage(c.page, 30, c.total);
    if (c.err) {
      EXPECT_EQ(got.err.Text(), c.err);
    } else {
      ASSERT_FALSE(got.err) << got.err.Text();
      EXPECT_EQ(got.value, c.want);
    }
  }
  // Size 1 is the case where the division alone would give zero pages; at size 30 it already gives
  // one.
  EXPECT_EQ(validatePage(1, 1, 0).value, 1);  // an empty list has one page for every size
  EXPECT_EQ(validateSkipCount(3, 30), 60);    // page 3 of 61 holds the one element left
  // Page 0 would give (0 - 1) * 30 = -30, which is raised to 0.
  EXPECT_EQ(validateSkipCount(0, 30), 0);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
