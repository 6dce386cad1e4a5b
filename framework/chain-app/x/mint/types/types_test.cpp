/*
 * Pins the minter's arithmetic to exact decimal texts and checks the genesis record's JSON form
 * and validation order. The tests start from the default minter and parameters and change one
 * field at a time, so a changed result points at that field.
 */
#include <gtest/gtest.h>

#include "framework/chain-app/types/startup.h"
#include "framework/chain-app/x/mint/types/minter.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::mint::types {
namespace {

using sdk::types::MustNewDecFromStr;

class MinterTest : public ::testing::Test {
 protected:
  // Runs before each test, so these registrations are repeated within one process and have to
  // tolerate it.
  void SetUp() override {
    sdk::types::RegisterAmounts();
    crypto::ed25519::RegisterCodec();
    crypto::secp256k1::RegisterCodec();
  }
};

TEST_F(MinterTest, NextInflationRateDividesByBlocksPerYear) {
  Minter m = DefaultInitialMinter();
  Params p = DefaultParams();
  const Dec half = MustNewDecFromStr("0.5");
  // The yearly change of about 0.032985 is spread over 6311520 blocks, which adds roughly
  // 0.0000000052 to 0.13.
  EXPECT_EQ(m.NextInflationRate(p, half).String(), "0.130000005226169707");
  p.BlocksPerYear = 1000;
  EXPECT_EQ(m.NextInflationRate(p, half).String(), "0.130032985074626866");
  // The bounds hold.
  m.Inflation = MustNewDecFromStr("0.5");
  EXPECT_EQ(m.NextInflationRate(p, half).String(), p.InflationMax.String());
  m.Inflation = MustNewDecFromStr("0.01");
  // A bonded ratio of 1 is above the 0.67 goal, so the step is negative and 0.01 ends at the 0.07
  // floor.
  EXPECT_EQ(m.NextInflationRate(p, MustNewDecFromStr("1")).String(), p.InflationMin.String());

  p.BlocksPerYear = 0;
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)m.NextInflationRate(p, half); }, "division by zero"));
  // Restores BlocksPerYear, so that the zero goal is the one remaining cause of the Panic.
  p = DefaultParams();
  p.GoalBonded = sdk::types::NewDecWithPrec(0, 0);
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)m.NextInflationRate(p, half); }, "division by zero"));
}

TEST_F(MinterTest, ProvisionsFromParametersOnly) {
  Minter m = DefaultInitialMinter();
  EXPECT_EQ(m.NextAnnualProvisions(DefaultParams(), sdk::types::NewInt(1000)).String(), "130.000000000000000000");
  m.AnnualProvisions = MustNewDecFromStr("6311520");
  EXPECT_EQ(m.BlockProvision(DefaultParams()).String(), "1zyx");
  // The quotient falls short of 1 by about 1.6e-25, so rounding at 18 decimals would mint a whole
  // coin; the expected 0 shows that the division truncates.
  m.AnnualProvisions = MustNewDecFromStr("6311519.999999999999999999");
  EXPECT_EQ(m.BlockProvision(DefaultParams()).String(), "0zyx");
  Params bad = DefaultParams();
  bad.MintDenom = "1";
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)m.BlockProvision(bad); }, "invalid denom: 1"));
}

TEST_F(MinterTest, GenesisHoldsTheTwoMinterFields) {
  const std::string def = amino::json::MustMarshalJSON(ModuleCdc(), DefaultGenesisState());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(def.rfind(R"({"minter":{"inflation":"0.130000000000000000","annual_provisions":"0.000000000000000000"},)"
                      R"("params":{"mint_denom":"zyx",)",
                      0),
            0u)
      << def;
  EXPECT_FALSE(ValidateGenesis(DefaultGenesisState()));

  // The chain mint's six minter fields: only two are read.
  GenesisState g;
  ASSERT_FALSE(amino::json::UnmarshalJSON(
      ModuleCdc(),
      R"({"minter":{"total_provisions":"1.0","minted_per_duration":"2.0","genesis_block_time":"2020-01-01T00:00:00Z",)"
      R"("latest_block_time":"2020-01-01T00:00:00Z","inflation":"0.2","annual_provisions":"7"},"params":)" +
          amino::json::MustMarshalJSON(ModuleCdc(), DefaultParams()) + "}",
      &g));
  EXPECT_EQ(g.minter.Inflation.String(), "0.200000000000000000");
  EXPECT_EQ(g.minter.AnnualProvisions.String(), "7.000000000000000000");
  g.minter.Inflation = MustNewDecFromStr("-0.1");
  EXPECT_EQ(ValidateGenesis(g).Text(), "mint parameter Inflation should be positive, is -0.100000000000000000");
  // The minter is still negative here, so getting the bounds' message proves that the parameters
  // are checked first. 0.5 is a valid minimum by itself but exceeds the maximum of 0.20.
  g.params.InflationMin = MustNewDecFromStr("0.5");
  EXPECT_EQ(ValidateGenesis(g).Text(),
            "max inflation (0.200000000000000000) must be greater than or equal to min inflation "
            "(0.500000000000000000)");
}

}  // namespace
}  // namespace zyx::sdk::mint::types
