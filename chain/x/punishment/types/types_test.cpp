/*
 * Checks the genesis validation texts and the JSON forms of the punishment records, both through
 * the module codec.
 */
#include "chain/x/punishment/types/types.h"

#include <gtest/gtest.h>

#include "libs/amino/json/json.h"

namespace zyx::chain::punishment::types {
namespace {

// Fills one record step by step, so each call trips the next check: hex text, then height, then
// key data. The texts call these Owner, Value and Price.
TEST(PunishmentTypesTest, GenesisChecks) {
  EXPECT_FALSE(ValidateGenesis({}));
  Validator v;
  EXPECT_EQ(std::string(ValidateGenesis({v}).what()), "invalid WhoisRecord: Value: . Error: Missing Owner");
  v.Hex = "ab";
  EXPECT_EQ(std::string(ValidateGenesis({v}).what()), "invalid WhoisRecord: Owner: 0. Error: Missing Value");
  v.Height = 5;
  // A key type alone does not pass: the check looks at the key's data.
  v.PubKey.Type = "ed25519";
  EXPECT_EQ(
      std::string(ValidateGenesis({v}).what()), "invalid WhoisRecord: Value: type:\"ed25519\" . Error: Missing Price");
  v.PubKey.Data = std::vector<uint8_t>{1, 2};
  EXPECT_FALSE(ValidateGenesis({v}));

  auto j = amino::json::MarshalJSON(ModuleCdc(), GenesisState{});
  EXPECT_EQ(j.value, "{\"whois_records\":[]}");
  GenesisState g;
  EXPECT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), "{}", &g));
  EXPECT_TRUE(g.validators.empty());
}

TEST(PunishmentTypesTest, BlackListAnswerNeedsAQuotedNumber) {
  QueryResInBlackList r;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), "{\"inBlackList\":\"2\"}", &r));
  EXPECT_EQ(r.InBlackList, kInBlackList);
  // The refused plain number leaves r at 2, which the next line writes back quoted.
  EXPECT_TRUE(amino::json::UnmarshalJSON(ModuleCdc(), "{\"inBlackList\":0}", &r));
  EXPECT_EQ(amino::json::MarshalJSON(ModuleCdc(), r).value, "{\"inBlackList\":\"2\"}");
}

}  // namespace
}  // namespace zyx::chain::punishment::types
