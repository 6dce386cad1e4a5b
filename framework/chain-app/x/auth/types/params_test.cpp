/*
 * Tests the auth parameters by starting from DefaultParams and changing single fields. The cases
 * pin the exact error texts, the order in which Validate reports failures, the order of the key
 * pairs, the printed form and equality.
 */
#include "framework/chain-app/x/auth/types/params.h"

#include <gtest/gtest.h>

namespace zyx::sdk::auth::types {
namespace {

TEST(ParamsTest, ValidateOrderAndTexts) {
  EXPECT_FALSE(DefaultParams().Validate()) << "a zero size cost is allowed";
  struct Case {
    Params p;
    std::string want;
  };
  // Returns a changed copy of the defaults, so whatever Validate reports comes from the fields the
  // case sets.
  auto with = [](auto change) {
    Params p = DefaultParams();
    change(p);
    return p;
  };
  const std::vector<Case> cases = {
      {with([](Params& p) { p.MaxMemoCharacters = 0; }), "invalid max memo characters: 0"},
      {with([](Params& p) { p.TxSigLimit = 0; }), "invalid tx signature limit: 0"},
      {with([](Params& p) { p.SigVerifyCostED25519 = 0; }), "invalid ED25519 signature verification cost: 0"},
      {with([](Params& p) { p.SigVerifyCostSecp256k1 = 0; }), "invalid SECK256k1 signature verification cost: 0"},
      // The signature limit is checked before the memo length.
      {with([](Params& p) { p.MaxMemoCharacters = 0, p.TxSigLimit = 0; }), "invalid tx signature limit: 0"},
  };
  for (const auto& c : cases) {
    auto err = c.p.Validate();
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Text(), c.want);
  }
  // The number 7 is a valid limit, so only its signed type can cause this failure.
  EXPECT_EQ(ValidateTxSigLimit(std::any(int64_t{7})).Text(), "invalid parameter type: int64");
  EXPECT_FALSE(ValidateTxSizeCostPerByte(std::any(uint64_t{0})));
}

TEST(ParamsTest, PairsInFieldOrder) {
  Params p = DefaultParams();
  auto pairs = p.GetParamSetPairs();
  ASSERT_EQ(pairs.size(), 5u);
  const std::vector<std::string> keys = {
      "MaxMemoCharacters", "TxSigLimit", "TxSizeCostPerByte", "SigVerifyCostED25519", "SigVerifyCostSecp256k1"};
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(pairs[i].Key, keys[i]);
  // Index 1 is TxSigLimit, so reading through the pair must give its default, 7. The size
  // assertion above keeps the indexing within bounds.
  EXPECT_EQ(std::any_cast<uint64_t>(pairs[1].Value->Get()), 7u);
  auto table = params::subspace::NewKeyTable();
  table.RegisterParamSet(p);
  EXPECT_EQ(table.Entries().size(), 5u);
}

TEST(ParamsTest, StringAndEqual) {
  EXPECT_EQ(DefaultParams().String(),
            "Params: \nMaxMemoCharacters: 256\nTxSigLimit: 7\nTxSizeCostPerByte: 0\nSigVerifyCostED25519: 590\n"
            "SigVerifyCostSecp256k1: 1000\n");
  EXPECT_TRUE(DefaultParams().Equal(DefaultParams()));
  auto p = DefaultParams();
  // One differing field must be enough to break equality; the default here is 0.
  p.TxSizeCostPerByte = 10;
  EXPECT_FALSE(p.Equal(DefaultParams()));
}

}  // namespace
}  // namespace zyx::sdk::auth::types
