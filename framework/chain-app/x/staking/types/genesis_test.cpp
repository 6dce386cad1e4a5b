/*
 * Pins the exact JSON of genesis states and query parameters, the bytes of store keys and the
 * order of a historical validator set. Most checks compare whole strings, so key order, quoting
 * and the choice between null and [] all count. The fixture registers the codecs before each test,
 * and the Json helper then encodes through ModuleCdc. Round trips decode a text, look at single
 * fields, and encode again to show that nothing else changed.
 */
#include "framework/chain-app/x/staking/types/genesis.h"

#include <gtest/gtest.h>

#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/historical_info.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/query_params.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::staking::types {
namespace {

using sdk::types::AccAddress;

// A failed encoding goes to errors::Must instead of coming back as an error, so callers compare
// finished text only.
template <class T>
std::string Json(const T& v) {
  return errors::Must(amino::json::MarshalJSON(ModuleCdc(), v));
}

class GenesisTest : public ::testing::Test {
 protected:
  // The test framework runs this before each test, so within one process both registrations are
  // called repeatedly and have to tolerate that.
  void SetUp() override {
    crypto::encoding::amino::RegisterCodec();
    RegisterModuleCodec();
  }
  // The two addresses have different fill bytes, so a delegator and a validator swapped by mistake
  // cannot compare equal.
  const ValAddress val_{std::vector<uint8_t>(20, 0x33)};
  const AccAddress acc_{std::vector<uint8_t>(20, 0x44)};
};

constexpr const char* kDefaultParamsJSON =
    R"({"unbonding_time":"1814400000000000","max_validators":100,"max_entries":7,"historical_entries":0,)"
    R"("bond_denom":"zyx"})";

TEST_F(GenesisTest, DefaultGenesisJSON) {
  const std::string want =
      std::string(R"({"params":)") + kDefaultParamsJSON +
      R"(,"last_total_power":"0","last_validator_powers":null,"validators":null,)"
      R"("delegations":null,"unbonding_delegations":null,"redelegations":null,"exported":false})";
  EXPECT_EQ(Json(DefaultGenesisState()), want);

  // Reading the text back and writing it again also covers the fields not checked one by one here.
  GenesisState back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), want, &back));
  EXPECT_TRUE(back.Params.Equal(DefaultParams()));
  EXPECT_FALSE(back.Validators.has_value());
  EXPECT_FALSE(back.Exported);
  EXPECT_EQ(Json(back), want);
}

TEST_F(GenesisTest, ListsAndPowersRoundTrip) {
  // Mixes the cases on purpose: filled lists, a null list, and two empty lists whose types behave
  // differently when read.
  const std::string text =
      std::string(R"({"params":)") + kDefaultParamsJSON +
      R"(,"last_total_power":"12","last_validator_powers":[{"Address":")" + val_.String() +
      R"(","Power":"12"}],"validators":[],"delegations":[{"delegator_address":")" + acc_.String() +
      R"(","validator_address":")" + val_.String() +
      R"(","shares":"1.500000000000000000"}],"unbonding_delegations":[],)"
      R"("redelegations":null,"exported":true})";
  GenesisState g;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), text, &g));
  ASSERT_TRUE(g.LastValidatorPowers.has_value());
  ASSERT_EQ(g.LastValidatorPowers->size(), 1u);
  EXPECT_EQ((*g.LastValidatorPowers)[0].Address, val_);
  EXPECT_EQ((*g.LastValidatorPowers)[0].Power, 12);
  EXPECT_EQ((*g.LastValidatorPowers)[0].MarshalYAML(), "address: " + val_.String() + "\npower: 12\n");
  ASSERT_TRUE(g.Validators.has_value());
  EXPECT_EQ(g.Validators->Len(), 0u);
  ASSERT_TRUE(g.Delegations.has_value());
  EXPECT_EQ(g.Delegations->items.at(0).DelegatorAddress, acc_);
  EXPECT_TRUE(g.Exported);
  // An empty list read from JSON is absent again, as the node's codec has it.
  EXPECT_FALSE(g.UnbondingDelegations.has_value());
  // The expected text differs from the input in one place: the empty unbonding list was read as
  // absent and so comes back as null. The empty "validators" stays [], because its optional holds
  // a Validators value with no items.
  std::string again = text;
  const std::string empty = R"("unbonding_delegations":[])";
  again.replace(again.find(empty), empty.size(), R"("unbonding_delegations":null)");
  EXPECT_EQ(Json(g), again);

  // The stored binary form carries the address bytes.
  const auto bz = ModuleCdc().MarshalBinaryLengthPrefixed(g.LastValidatorPowers->at(0));
  ASSERT_FALSE(bz.err);
  LastValidatorPower p;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryLengthPrefixed(bz.value, &p));
  EXPECT_EQ(p.Address, val_);
  EXPECT_EQ(p.Power, 12);
}

TEST_F(GenesisTest, NewGenesisState) {
  Validators vals;
  const auto g = NewGenesisState(DefaultParams(), vals, Delegations{});
  EXPECT_NE(Json(g).find(R"("validators":[],"delegations":[],"unbonding_delegations":null)"), std::string::npos);
}

TEST_F(GenesisTest, StoreLayout) {
  EXPECT_EQ(kValidatorsKey, 0x21);
  EXPECT_EQ(kLastValidatorPowerKey, 0x11);
  EXPECT_EQ(kHistoricalInfoKey, 0x50);
  // One prefix byte and twenty address bytes, 21 in all, with no length or separator between them.
  std::vector<uint8_t> want{0x21};
  want.insert(want.end(), 20, 0x33);
  EXPECT_EQ(GetValidatorKey(val_), want);
  // With an empty address only the prefix is left, which equals ValidatorsKeyPrefix.
  EXPECT_EQ(GetValidatorKey(ValAddress()), std::vector<uint8_t>{0x21});
  EXPECT_EQ(ValidatorsKeyPrefix(), std::vector<uint8_t>{0x21});
}

TEST_F(GenesisTest, QueryParamsUseFieldNames) {
  // The parameter records use their field names as JSON keys, and integers such as the height 5
  // appear as quoted strings.
  EXPECT_EQ(Json(NewQueryHistoricalInfoParams(5)), R"({"Height":"5"})");
  EXPECT_EQ(Json(NewQueryBondsParams(acc_, val_)),
            R"({"DelegatorAddr":")" + acc_.String() + R"(","ValidatorAddr":")" + val_.String() + R"("})");
  // Empty validator addresses are written as "" and their keys are kept.
  EXPECT_EQ(Json(NewQueryRedelegationParams(acc_, ValAddress(), ValAddress())),
            R"({"DelegatorAddr":")" + acc_.String() + R"(","SrcValidatorAddr":"","DstValidatorAddr":""})");
  EXPECT_EQ(Json(NewQueryValidatorsParams(1, 100, "Bonded")), R"({"Page":"1","Limit":"100","Status":"Bonded"})");
  EXPECT_EQ(Json(QueryDelegatorParams{acc_}), R"({"DelegatorAddr":")" + acc_.String() + R"("})");
  EXPECT_EQ(Json(QueryValidatorParams{val_}), R"({"ValidatorAddr":")" + val_.String() + R"("})");

  QueryBondsParams back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), Json(NewQueryBondsParams(acc_, val_)), &back));
  EXPECT_EQ(back.DelegatorAddr, acc_);
  EXPECT_EQ(back.ValidatorAddr, val_);
}

TEST_F(GenesisTest, HistoricalInfoSortsItsSet) {
  Validators set;
  set.items.resize(2);
  // The operators are given in descending order, 0x02 before 0x01, so the check on the first entry
  // passes only if the set was sorted.
  set.items[0].OperatorAddress = ValAddress(std::vector<uint8_t>{0x02});
  set.items[1].OperatorAddress = ValAddress(std::vector<uint8_t>{0x01});
  vestragraph::types::Header header;
  header.Height = 9;
  const HistoricalInfo h = NewHistoricalInfo(header, set);
  ASSERT_EQ(h.ValSet.size(), 2u);
  EXPECT_EQ(h.ValSet[0].OperatorAddress.Bytes(), std::vector<uint8_t>{0x01});
  EXPECT_EQ(h.Header.Height, 9);
}

}  // namespace
}  // namespace zyx::sdk::staking::types
