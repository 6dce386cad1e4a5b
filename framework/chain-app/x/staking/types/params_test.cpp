/*
 * Holds the staking settings and the pool record to fixed texts: printed forms, YAML, codec JSON,
 * stored keys and the messages of the checks. The settings cases start from DefaultParams, change
 * a field where needed and compare the outcome. Errors are turned into plain strings first, so a
 * pass and a failure go through the same comparison. The longer printed forms sit in testdata
 * files and the shorter ones inline.
 */
#include "framework/chain-app/x/staking/types/params.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/pool.h"
#include "framework/chain-app/x/staking/types/testdata_test.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::staking::types {
namespace {

using testing_support::ReadTestdata;

// No error becomes the empty string, so a table row can expect success as "" and failure as its
// exact message.
std::string ErrText(const errors::Error& err) { return err ? err.Text() : std::string(); }

TEST(ParamsTest, DefaultsValidateAndPrint) {
  const Params p = DefaultParams();
  EXPECT_FALSE(p.Validate());
  EXPECT_EQ(p.String(), ReadTestdata("params_string.txt"));
  EXPECT_EQ(p.MarshalYAML(),
            "unbonding_time: 504h0m0s\nmax_validators: 100\nmax_entries: 7\nhistorical_entries: 0\nbond_denom: zyx\n");
}

TEST(ParamsTest, CodecJSONRoundTrip) {
  const std::string want =
      R"({"unbonding_time":"1814400000000000","max_validators":100,"max_entries":7,"historical_entries":0,)"
      R"("bond_denom":"zyx"})";
  // Amino JSON writes a 64-bit integer as a quoted string, hence the quoted nanoseconds beside
  // bare 16-bit numbers. The same text is read back below, so writer and reader are held to one
  // form.
  EXPECT_EQ(errors::Must(amino::json::MarshalJSON(ModuleCdc(), DefaultParams())), want);
  Params back;
  // The target starts with zeroed fields, so equality with the defaults shows that the decoder
  // filled them. HistoricalEntries is the exception: its default is 0 as well.
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), want, &back));
  EXPECT_TRUE(back.Equal(DefaultParams()));
}

TEST(ParamsTest, ValidateMessages) {
  struct Case {
    const char* name;
    Params params;
    std::string want;  // "" passes
  };
  // Starts from defaults that pass, so a row that fails does so because of what its change
  // touched.
  const auto with = [](auto change) {
    Params p = DefaultParams();
    change(p);
    return p;
  };
  const Case cases[] = {
      {"zero unbonding time", with([](Params& p) { p.UnbondingTime = time::Duration(0); }),
       "unbonding time must be positive: 0"},
      {"negative unbonding time", with([](Params& p) { p.UnbondingTime = time::Duration(-5); }),
       "unbonding time must be positive: -5"},
      {"one nanosecond", with([](Params& p) { p.UnbondingTime = time::kNanosecond; }), ""},
      {"no validators", with([](Params& p) { p.MaxValidators = 0; }), "max validators must be positive: 0"},
      {"no entries", with([](Params& p) { p.MaxEntries = 0; }), "max entries must be positive: 0"},
      {"historical entries zero", with([](Params& p) { p.HistoricalEntries = 0; }), ""},
      {"historical entries max", with([](Params& p) { p.HistoricalEntries = 65535; }), ""},
      {"blank denom", with([](Params& p) { p.BondDenom = " \t "; }), "bond denom cannot be blank"},
      {"empty denom", with([](Params& p) { p.BondDenom = ""; }), "bond denom cannot be blank"},
      {"capital denom", with([](Params& p) { p.BondDenom = "Zyx"; }), "invalid denom: Zyx"},
      {"two letters", with([](Params& p) { p.BondDenom = "zy"; }), "invalid denom: zy"},
      {"surrounding blanks", with([](Params& p) { p.BondDenom = " zyx "; }), "invalid denom:  zyx "},
      // The first failing check decides.
      {"order", with([](Params& p) {
         // Both fields are bad here. Max entries is checked before the denomination, so its
         // message is the one returned.
         p.MaxEntries = 0;
         p.BondDenom = "";
       }),
       "max entries must be positive: 0"},
  };
  for (const auto& c : cases) {
    const auto err = c.params.Validate();
    EXPECT_EQ(ErrText(err), c.want) << c.name;
  }
}

TEST(ParamsTest, ChecksRefuseOtherTypes) {
  // std::any converts nothing: the value must hold exactly a uint16_t, so an int32_t 5 is refused
  // although it would fit.
  EXPECT_EQ(ErrText(ValidateMaxValidators(int32_t{5})), "invalid parameter type: int32");
  EXPECT_EQ(ErrText(ValidateMaxEntries(uint64_t{5})), "invalid parameter type: uint64");
  EXPECT_EQ(ErrText(ValidateHistoricalEntries(5)), "invalid parameter type: int32");
  // A bare nanosecond count is not a time::Duration, even though the JSON form shows one.
  EXPECT_EQ(ErrText(ValidateUnbondingTime(int64_t{5})), "invalid parameter type: int64");
  EXPECT_EQ(ErrText(ValidateBondDenom(std::any())), "invalid parameter type: <nil>");
  EXPECT_EQ(ErrText(ValidateMaxValidators(std::string("7"))), "invalid parameter type: string");
  EXPECT_FALSE(ValidateMaxValidators(uint16_t{1}));
}

TEST(ParamsTest, EqualComparesEveryField) {
  Params a = DefaultParams();
  Params b = DefaultParams();
  EXPECT_TRUE(a.Equal(b));
  // The changed value is valid too, so Validate could not tell the two apart; only the encodings
  // differ.
  b.HistoricalEntries = 1;
  EXPECT_FALSE(a.Equal(b));
}

TEST(ParamsTest, ParamSetPairsKeepTheStoredKeys) {
  Params p = DefaultParams();
  const auto pairs = p.GetParamSetPairs();
  ASSERT_EQ(pairs.size(), 5u);
  const char* keys[] = {"UnbondingTime", "MaxValidators", "KeyMaxEntries", "HistoricalEntries", "BondDenom"};
  // Position matters as well as spelling: index 2, used below, has to be the max entries pair.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(pairs[i].Key, keys[i]);
  // Each pair reaches its field and runs its own check.
  EXPECT_EQ(ErrText(pairs[2].ValidatorFn(uint16_t{0})), "max entries must be positive: 0");
  // any_cast throws unless the pair hands back a uint16_t, so this checks the type along with the
  // default of 7.
  EXPECT_EQ(std::any_cast<uint16_t>(pairs[2].Value->Get()), 7);
  EXPECT_EQ(ParamKeyTable().Entries().count("KeyMaxEntries"), 1u);
  EXPECT_EQ(ParamKeyTable().Entries().count("MaxEntries"), 0u);
}

TEST(PoolTest, StringGoldenAndYAML) {
  // The second amount is beyond the 64-bit range (about 1.8e19), so it is built from text and
  // shows that no digits are lost in any form.
  const Pool pool = NewPool(sdk::types::NewInt(1000), *sdk::types::NewIntFromString("250000000000000000000"));
  EXPECT_EQ(pool.String(), ReadTestdata("pool_string.txt"));
  EXPECT_EQ(pool.MarshalYAML(), "not_bonded_tokens: \"1000\"\nbonded_tokens: \"250000000000000000000\"\n");
  EXPECT_EQ(errors::Must(amino::json::MarshalJSON(ModuleCdc(), pool)),
            R"({"not_bonded_tokens":"1000","bonded_tokens":"250000000000000000000"})");
}

}  // namespace
}  // namespace zyx::sdk::staking::types
