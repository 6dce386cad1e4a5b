/*
 * Pins the staking helpers at their edges: rounding near one unit of power, the 64-bit limit, an
 * unknown bond status, non-ASCII text and times before the epoch. Fatal errors are caught as text
 * through PanicText and compared by message.
 */
#include "framework/chain-app/types/staking.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/panics_test.h"
#include "framework/chain-app/types/startup.h"

namespace zyx::sdk::types {
namespace {

using test_util::PanicText;

TEST(StakingTest, ConsensusPower) {
  RegisterAmounts();
  RegisterAmounts();  // idempotent
  EXPECT_EQ(PowerReduction().String(), "1000000000000000000");
  const Int unit = PowerReduction();
  // 2 * 10^18 - 1 is one token short of two units and is cut down to 1.
  EXPECT_EQ(TokensToConsensusPower(unit.MulRaw(2).SubRaw(1)), 1);
  EXPECT_EQ(TokensToConsensusPower(unit), 1);
  // Truncation goes towards zero, so -1 gives 0 where rounding down would give -1.
  EXPECT_EQ(TokensToConsensusPower(NewInt(-1)), 0);
  EXPECT_EQ(TokensToConsensusPower(unit.Neg().SubRaw(1)), -1);
  EXPECT_EQ(TokensFromConsensusPower(5).String(), "5000000000000000000");
  // The division gives back 2^63, one more than the largest int64_t, so Int64() is fatal.
  EXPECT_EQ(PanicText([&] { TokensToConsensusPower(unit.Mul(NewIntFromBigInt(BigInteger(1) << 63))); }),
            "Int64() out of bound");
}

TEST(StakingTest, BondStatus) {
  EXPECT_EQ(BondStatusString(BondStatus::kUnbonded), "Unbonded");
  EXPECT_EQ(BondStatusString(BondStatus::kUnbonding), "Unbonding");
  EXPECT_EQ(BondStatusString(BondStatus::kBonded), "Bonded");
  EXPECT_EQ(PanicText([] { BondStatusString(static_cast<BondStatus>(3)); }), "invalid bond status");
  EXPECT_TRUE(Equal(BondStatus::kBonded, BondStatus::kBonded));
  EXPECT_FALSE(Equal(BondStatus::kBonded, BondStatus::kUnbonded));
}

TEST(StakingTest, IsAlphaNumeric) {
  // The last case is one accented letter in UTF-8, whose two bytes lie outside ASCII.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"", false}, {"abc", true}, {"A1", true}, {"a_b", false}, {"a b", false}, {"ab\n", false}, {"\xc3\xa9", false}};
  for (const auto& c : cases) EXPECT_EQ(IsAlphaNumeric(c.text), c.want) << c.text;
}

TEST(StakingTest, FormatTimeBytes) {
  // FromUnix(-1, 999999999) is one nanosecond before the epoch: second -1 plus the nanoseconds.
  struct Case {
    time::Time t;
    const char* want;
  } cases[] = {
      {time::FromUnix(1614834367), "2021-03-04T05:06:07.000000000"},
      {time::FromUnix(1614834367, 5), "2021-03-04T05:06:07.000000005"},
      {time::FromUnix(1614834367).In(2 * 3600 + 1800), "2021-03-04T05:06:07.000000000"},  // another zone
      {time::FromUnix(1614834367, 123456789).In(-5 * 3600), "2021-03-04T05:06:07.123456789"},
      {time::FromUnix(0), "1970-01-01T00:00:00.000000000"},
      {time::FromUnix(-1, 999999999), "1969-12-31T23:59:59.999999999"},
      {time::FromUnix(951782400), "2000-02-29T00:00:00.000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimeBytes(c.t), c.want);
    EXPECT_EQ(FormatTimeBytes(c.t).size(), 29u);
  }
}

}  // namespace
}  // namespace zyx::sdk::types
