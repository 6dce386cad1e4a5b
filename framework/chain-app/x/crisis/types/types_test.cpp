/*
 * Pins the outward forms of the crisis records: the exact sign bytes, the route strings, an error
 * code and the genesis JSON. Messages come from NewMsgVerifyInvariant with 20-byte filled
 * addresses. The genesis cases are decoded with ModuleCdc before ValidateGenesis sees them, so the
 * table exercises decoding and checking together.
 */
#include "framework/chain-app/x/crisis/types/types.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::crisis::types {
namespace {

AccAddress Addr(uint8_t fill) { return AccAddress(std::vector<uint8_t>(20, fill)); }

TEST(CrisisTypes, MessageRoutesChecksAndSignBytes) {
  auto msg = NewMsgVerifyInvariant(Addr(1), "bank", "total-supply");
  const auto sb = msg.GetSignBytes();
  // Keys come out in alphabetical order at both levels although the record declares sender first;
  // a change in this text means signers sign different bytes.
  EXPECT_EQ(std::string(sb.begin(), sb.end()),
            R"({"type":"halden-sdk/MsgVerifyInvariant","value":{"invariant_module_name":"bank",)"
            R"("invariant_route":"total-supply","sender":")" +
                Addr(1).String() + R"("}})");
  EXPECT_EQ(msg.Route(), "crisis");
  EXPECT_EQ(msg.Type(), "verify_invariant");
  EXPECT_EQ(msg.GetSigners(), std::vector<AccAddress>{Addr(1)});
  EXPECT_EQ(msg.FullInvariantRoute(), "bank/total-supply");
  // The slash is added even when a part is empty, so two empty names still give a lone slash.
  EXPECT_EQ(NewMsgVerifyInvariant(Addr(1), "bank", "").FullInvariantRoute(), "bank/");
  EXPECT_EQ(NewMsgVerifyInvariant(Addr(1), "", "").FullInvariantRoute(), "/");
  // Only the sender is checked, and the error is not wrapped.
  EXPECT_FALSE(NewMsgVerifyInvariant(Addr(1), "", "").ValidateBasic());
  auto err = NewMsgVerifyInvariant(AccAddress(), "bank", "x").ValidateBasic();
  EXPECT_EQ(err.Text(), "sender address is empty");
  EXPECT_TRUE(err.Is(ErrNoSender()));
  EXPECT_EQ(sdk::types::errors::ABCIInfo(ErrUnknownInvariant()).code, 2u);
}

TEST(CrisisTypes, Genesis) {
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), DefaultGenesisState()),
            R"({"constant_fee":{"denom":"zyx","amount":"1000"}})");
  EXPECT_FALSE(ValidateGenesis(DefaultGenesisState()));
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"({"constant_fee":{"denom":"zyx","amount":"0"}})", "constant fee must be positive: 0zyx"},
      {R"({"constant_fee":{"denom":"zyx","amount":"-3"}})", "constant fee must be positive: -3zyx"},
      {R"({"constant_fee":{"denom":"zyx"}})", "constant fee must be positive: "},
      {R"({"constant_fee":{"denom":"NOT A DENOM","amount":"1"}})", ""},
  };
  for (const auto& c : cases) {
    GenesisState g;
    // Zero, negative and missing amounts have to decode without error, since the refusal under
    // test belongs to ValidateGenesis.
    ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), c.json, &g)) << c.json;
    auto err = ValidateGenesis(g);
    // A case without expected text must pass: its denomination is odd, but its amount of 1 is
    // positive.
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.json;
    } else {
      ASSERT_TRUE(err) << c.json;
      EXPECT_EQ(err.Text().rfind(c.want, 0), 0u) << err.Text();
    }
  }
}

}  // namespace
}  // namespace zyx::sdk::crisis::types
