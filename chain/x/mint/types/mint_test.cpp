/*
 * Pins the mint records to exact values: the genesis JSON, the inflation step, the halving of the
 * rate, the coins of a block, and the parameter checks and text. Most expectations are full
 * strings with 18 decimals, so a change in rounding or in the order of operations shows up as a
 * failure. Expected panics go through PanicText, which turns them into text that can be compared.
 */
#include "chain/x/mint/types/mint.h"

#include <gtest/gtest.h>

#include "libs/amino/json/json.h"

namespace zyx::chain::mint::types {
namespace {

using sdk::types::MustNewDecFromStr;

Dec D(const char* s) { return MustNewDecFromStr(s); }

// Returns an empty string when nothing is thrown, so a check for a given text fails if the panic
// is missing. Exceptions of another type pass through to the test framework.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.what();
  }
  return "";
}

TEST(MintTest, DefaultGenesisJSON) {
  auto j = amino::json::MarshalJSON(ModuleCdc(), DefaultGenesisState());
  ASSERT_FALSE(j.err) << j.err.what();
  // The full text fixes field names, their order and the number format: decimals carry 18 places,
  // and the 64-bit block count is written in quotes.
  EXPECT_EQ(j.value,
            "{\"minter\":{\"total_provisions\":\"200000000000000000000000000.000000000000000000\","
            "\"minted_per_duration\":\"800000000.000000000000000000\","
            "\"genesis_block_time\":\"0001-01-01T00:00:00Z\",\"latest_block_time\":\"0001-01-01T00:00:00Z\","
            "\"inflation\":\"0.130000000000000000\",\"annual_provisions\":\"0.000000000000000000\"},"
            "\"params\":{\"mint_denom\":\"zyx\",\"inflation_rate_change\":\"0.130000000000000000\","
            "\"inflation_max\":\"0.200000000000000000\",\"inflation_min\":\"0.070000000000000000\","
            "\"goal_bonded\":\"0.670000000000000000\",\"blocks_per_year\":\"6311520\"}}");
  GenesisState back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), j.value, &back));
  EXPECT_FALSE(ValidateGenesis(back));
}

TEST(MintTest, NextInflationRate) {
  // Each pair is a bonded ratio and the inflation after one step from 0.13. For 0.5 the step is (1
  // - 0.5 / 0.67) x 0.13 / 6311520, about 5.226 x 10^-9, so the rate rises. At the goal of 0.67
  // the step is zero, and above it the rate falls.
  const std::pair<const char*, const char*> cases[] = {
      {"0.67", "0.130000000000000000"},
      {"0.5", "0.130000005226169707"},
      {"0", "0.130000020597257079"},
      {"1", "0.129999989855082334"},
  };
  Minter m = DefaultInitialMinter();
  Params other = DefaultParams();
  // A different BlocksPerYear must not change the results, because the step is divided by the
  // fixed kBlocksPerYearDivisor.
  other.BlocksPerYear = 1000;
  for (const auto& [ratio, want] : cases) {
    EXPECT_EQ(m.NextInflationRate(DefaultParams(), D(ratio)).String(), want) << ratio;
    EXPECT_EQ(m.NextInflationRate(other, D(ratio)).String(), want) << ratio;
  }
  // Already at the maximum with nothing bonded, the step would go up, so the result is held at
  // 0.2; the next case does the same at the minimum.
  m.Inflation = D("0.2");
  EXPECT_EQ(m.NextInflationRate(DefaultParams(), D("0")).String(), "0.200000000000000000");
  m.Inflation = D("0.07");
  EXPECT_EQ(m.NextInflationRate(DefaultParams(), D("1")).String(), "0.070000000000000000");
  Params zero_goal = DefaultParams();
  // The bonded ratio is divided by the goal, so a zero goal ends in a panic rather than an error
  // value.
  zero_goal.GoalBonded = D("0");
  EXPECT_NE(PanicText([&] { m.NextInflationRate(zero_goal, D("0.5")); }).find("division by zero"), std::string::npos);
}

TEST(MintTest, SupplyHalvesEraByEra) {
  const Dec rate = InitSupplyPerDuration();
  const Dec share = TotalMintSupply().QuoInt64(2);
  // An era lasts 1.25 x 10^17 ns. Its last nanosecond still has the full rate, the next one has
  // half, and one past two eras has a quarter.
  EXPECT_EQ(Supply(rate, D("125000000000000000"), share).String(), "800000000.000000000000000000");
  EXPECT_EQ(Supply(rate, D("125000000000000001"), share).String(), "400000000.000000000000000000");
  EXPECT_EQ(Supply(rate, D("250000000000000001"), share).String(), "200000000.000000000000000000");
  EXPECT_NE(PanicText([&] { Supply(D("0"), D("1"), share); }).find("division by zero"), std::string::npos);
}

TEST(MintTest, BlockProvision) {
  const Minter m = DefaultInitialMinter();
  const auto p = DefaultParams();
  sdk::types::Context ctx;
  // Height 1 skips the interval check, so a context with no block time set is accepted.
  auto c = m.BlockProvision(ctx.WithBlockHeight(1), p);
  EXPECT_EQ(c.denom, "zyx");
  EXPECT_EQ(c.amount.String(), "800000000");
  // Five seconds are 5 x 10^9 ns, and at 8 x 10^8 per nanosecond that makes 4 x 10^18.
  c = m.BlockProvision(ctx.WithBlockHeight(2).WithBlockTime(m.LatestBlockTime.Add(time::Duration(5000000000))), p);
  EXPECT_EQ(c.amount.String(), "4000000000000000000");
  // The same time as the previous block gives an interval of zero, which is refused just like a
  // negative one.
  const std::string text =
      PanicText([&] { m.BlockProvision(ctx.WithBlockHeight(2).WithBlockTime(m.LatestBlockTime), p); });
  EXPECT_EQ(text,
            "invalid block time, current block time 0001-01-01 00:00:00 +0000 UTC, previous block time "
            "0001-01-01 00:00:00 +0000 UTC");
}

TEST(MintTest, Validators) {
  struct Case {
    std::function<errors::Error(const std::any&)> fn;
    std::any value;
    std::string want;  // empty: passes
  };
  // The validators take std::any, so the held type matters: int64_t is refused where uint64_t is
  // expected, whatever its value. The limits 0 and 1 are themselves allowed for the maximum
  // inflation, while 1 plus the smallest decimal step is not. A denom of spaces only and one with
  // spaces around it give different errors.
  const Case cases[] = {
      {ValidateInflationMax, D("1"), ""},
      {ValidateInflationMax, D("0"), ""},
      {ValidateInflationMax, D("1.000000000000000001"), "max inflation too large: 1.000000000000000001"},
      {ValidateInflationMax, D("-0.01"), "max inflation cannot be negative: -0.010000000000000000"},
      {ValidateInflationMin, D("2"), "min inflation too large: 2.000000000000000000"},
      {ValidateInflationRateChange, D("-1"), "inflation rate change cannot be negative: -1.000000000000000000"},
      {ValidateGoalBonded, D("1.5"), "goal bonded too large: 1.500000000000000000"},
      {ValidateBlocksPerYear, uint64_t{0}, "blocks per year must be positive: 0"},
      {ValidateBlocksPerYear, uint64_t{1}, ""},
      {ValidateBlocksPerYear, int64_t{5}, "invalid parameter type: int64"},
      {ValidateGoalBonded, std::string("x"), "invalid parameter type: string"},
      {ValidateMintDenom, std::string("   "), "mint denom cannot be blank"},
      {ValidateMintDenom, std::string(" zyx "), "invalid denom:  zyx "},
      {ValidateMintDenom, std::string("zyx"), ""},
  };
  for (const auto& c : cases) {
    auto err = c.fn(c.value);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.what();
    } else {
      EXPECT_EQ(err ? std::string(err.what()) : "", c.want);
    }
  }
  Params p = DefaultParams();
  // Equal bounds are valid; only a maximum below the minimum is an error.
  p.InflationMax = p.InflationMin;
  EXPECT_FALSE(p.Validate());
  p.InflationMax = D("0.05");
  EXPECT_EQ(std::string(p.Validate().what()),
            "max inflation (0.050000000000000000) must be greater than or equal to min inflation "
            "(0.070000000000000000)");
  Minter m = DefaultInitialMinter();
  // Zero inflation passes, although the error text speaks of a positive value.
  m.Inflation = D("0");
  EXPECT_FALSE(ValidateMinter(m));
  m.Inflation = D("-0.1");
  EXPECT_EQ(
      std::string(ValidateMinter(m).what()), "mint parameter Inflation should be positive, is -0.100000000000000000");
}

TEST(MintTest, ParamsTextAndPairs) {
  Params p = DefaultParams();
  EXPECT_EQ(p.String(),
            "Minting Params:\n  Mint Denom:             zyx\n  Inflation Rate Change:  0.130000000000000000\n"
            "  Inflation Max:          0.200000000000000000\n  Inflation Min:          0.070000000000000000\n"
            "  Goal Bonded:            0.670000000000000000\n  Blocks Per Year:        6311520\n");
  auto pairs = p.GetParamSetPairs();
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[0].Key, "MintDenom");
  EXPECT_EQ(pairs[5].Key, "BlocksPerYear");
  EXPECT_EQ(kMinterKey.size(), 1u);
  EXPECT_EQ(kMinterKey[0], '\0');
}

}  // namespace
}  // namespace zyx::chain::mint::types
