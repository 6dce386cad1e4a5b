/*
 * Checks construction errors, the mapping from draws to states, and the panics on unusable
 * columns. Scripted draws stand in for a random source wherever an exact result is expected.
 */
#include "framework/chain-app/x/simulation/transition_matrix.h"

#include <gtest/gtest.h>

#include "libs/rand/random.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::simulation {
namespace {

TEST(TransitionMatrix, NonSquareRowsAreNamed) {
  auto m = CreateTransitionMatrix({{1, 2}, {3}});
  ASSERT_TRUE(m.err);
  EXPECT_EQ(m.err.Text(), "transition matrix: non-square matrix provided, error on row 1");
  // On failure the value is a default matrix of size 0, not a partly filled one.
  EXPECT_EQ(m.value.Size(), 0);
  m = CreateTransitionMatrix({{1}, {2, 3}});
  EXPECT_EQ(m.err.Text(), "transition matrix: non-square matrix provided, error on row 0");
  // No rows means no row of the wrong length, so an empty matrix is accepted.
  m = CreateTransitionMatrix({});
  EXPECT_FALSE(m.err);
  EXPECT_EQ(m.value.Size(), 0);
}

TEST(TransitionMatrix, DefaultsAndScriptedDraws) {
  const auto& live = DefaultLivenessTransitionMatrix();
  EXPECT_EQ(live.Totals(), (std::vector<int64_t>{100, 80, 1006}));
  EXPECT_EQ(DefaultBlockSizeTransitionMatrix().Totals(), (std::vector<int64_t>{100, 100, 100}));
  // From state 1: draws 0-19 stay at 0, 20-69 at 1, 70-79 at 2.
  for (int64_t x = 0; x < 80; ++x) {
    // Records the bound passed to the draw, which must be the total of column 1: 20 + 50 + 10 =
    // 80.
    int64_t bound = 0;
    const int next = live.NextState(
        [&](int64_t n) {
          bound = n;
          return x;
        },
        1);
    EXPECT_EQ(bound, 80);
    EXPECT_EQ(next, x < 20 ? 0 : x < 70 ? 1 : 2) << x;
  }
}

// Column 0 is 85, 15, 0. Draws stay below 100, so the first two rows use them all up and row 2 is
// out of reach.
TEST(TransitionMatrix, ZeroWeightIsNeverDrawn) {
  rand::Rand rng;
  const auto& block = DefaultBlockSizeTransitionMatrix();  // state 0 never moves to 2
  for (int k = 0; k < 2000; ++k) {
    EXPECT_NE(block.NextState([&](int64_t n) { return rng.Intn(n); }, 0), 2);
  }
}

TEST(TransitionMatrix, BrokenMatricesPanic) {
  // Column 0 adds up to 0, so state 0 has no way out; states 2 and -1 lie outside the two-state
  // range.
  auto zero_column = CreateTransitionMatrix({{0, 1}, {0, 1}});
  ASSERT_FALSE(zero_column.err);
  auto draw = [](int64_t) -> int64_t { return 0; };
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)zero_column.value.NextState(draw, 0); }, "invalid transition state"));
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)zero_column.value.NextState(draw, 2); }, "invalid transition state"));
  EXPECT_TRUE(
      testsupport::PanicsWith([&] { (void)zero_column.value.NextState(draw, -1); }, "invalid transition state"));
  // A negative weight still leads to a row: the totals come from the weights.
  auto negative = CreateTransitionMatrix({{-5, 0}, {6, 1}});
  ASSERT_FALSE(negative.err);
  // Column 0 totals -5 + 6 = 1. A draw of 0 is not below -5; taking that weight off raises it to
  // 5, which is below 6, so row 1 is chosen.
  EXPECT_EQ(negative.value.NextState(draw, 0), 1);
}

}  // namespace
}  // namespace zyx::sdk::simulation
