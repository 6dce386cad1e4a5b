/*
 * Pins the texts that distribution messages, parameters, genesis records and the spend proposal
 * produce, along with the order in which their checks report errors. Expected JSON, error and
 * String() texts are written out in full, so a change in field order, number format or wording
 * shows up as a failure. The tests share three fixed addresses and a registration step that runs
 * before the first of them. Where behaviour depends on the Copy value, the tests state which one
 * they use.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/distribution/types/genesis.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/distribution/types/msgs.h"
#include "framework/chain-app/x/distribution/types/params.h"
#include "framework/chain-app/x/distribution/types/proposal.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::distribution::types {
namespace {

using sdk::types::Coin;
using sdk::types::DecCoin;
using sdk::types::MustNewDecFromStr;
using sdk::types::NewInt;

// Holds the addresses the tests share. Each one repeats a different byte twenty times, so an
// expectation fails if two addresses are swapped in a message.
class DistributionTypes : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before any test body. The sign bytes need the registered type
  // names, and the proposal test relies on the proposal type already being known to gov.
  static void SetUpTestSuite() { RegisterModule(); }
  const AccAddress del{std::vector<uint8_t>(20, 1)};
  const AccAddress wd{std::vector<uint8_t>(20, 2)};
  const ValAddress val{std::vector<uint8_t>(20, 3)};
};

// Turns bytes into a string so that a failed comparison prints readable JSON.
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Sign bytes are compared as whole strings because signatures cover the exact bytes. Object keys
// come out in alphabetical order: "amount" stands before "denom" inside a coin, and before
// "depositor" in the message body.
TEST_F(DistributionTypes, SignBytesOfBothCopies) {
  const Coins amount{{Coin("stake", NewInt(10))}};
  EXPECT_EQ(Text(NewMsgSetWithdrawAddress(del, wd).GetSignBytes()),
            R"({"type":"halden-sdk/MsgModifyWithdrawAddress","value":{"delegator_address":")" + del.String() +
                R"(","withdraw_address":")" + wd.String() + R"("}})");
  EXPECT_EQ(Text(NewMsgWithdrawDelegatorReward(del, val).GetSignBytes()),
            R"({"type":"halden-sdk/MsgWithdrawDelegationReward","value":{"delegator_address":")" + del.String() +
                R"(","validator_address":")" + val.String() + R"("}})");
  EXPECT_EQ(Text(NewMsgWithdrawValidatorCommission(val).GetSignBytes()),
            R"({"type":"halden-sdk/MsgWithdrawValidatorCommission","value":{"validator_address":")" + val.String() +
                R"("}})");
  // The same body serves both expectations below: kChain wraps it in an object with "type" and
  // "value", while kFramework signs the bare body.
  const std::string body = R"({"amount":[{"amount":"10","denom":"stake"}],"depositor":")" + del.String() + R"("})";
  EXPECT_EQ(Text(NewMsgFundCommunityPool(amount, del, Copy::kChain).GetSignBytes()),
            R"({"type":"halden-sdk/MsgFundCommunityPool","value":)" + body + "}");
  EXPECT_EQ(Text(NewMsgFundCommunityPool(amount, del, Copy::kFramework).GetSignBytes()), body);

  // The signer of a commission withdrawal is the validator's own address, with its bytes carried
  // over unchanged into an account address.
  auto signers = NewMsgWithdrawValidatorCommission(val).GetSigners();
  ASSERT_EQ(signers.size(), 1u);
  EXPECT_EQ(signers[0].Bytes(), val.Bytes());
  EXPECT_EQ(NewMsgWithdrawDelegatorReward(del, val).Route(), "distribution");
  EXPECT_EQ(NewMsgFundCommunityPool({}, del, Copy::kChain).Type(), "fund_community_pool");
}

TEST_F(DistributionTypes, ValidateBasicTable) {
  // A default-built address has no bytes and counts as empty, whereas twenty zero bytes count as
  // present. The table uses both to show that the checks look for a missing address, not for a
  // zero one.
  const AccAddress none;
  const AccAddress zeros{std::vector<uint8_t>(20, 0)};
  const Coins ok{{Coin("stake", NewInt(1))}};
  // Two ways for coins to be invalid: a zero amount, and denominations out of order, "zz" before
  // "aa". An empty list is neither, and passes.
  const Coins zero{{Coin("stake", NewInt(0))}};
  const Coins unsorted{{Coin("zz", NewInt(1)), Coin("aa", NewInt(1))}};
  struct Case {
    const char* name;
    errors::Error err;
    const char* want;  // empty: passes
  };
  // The errors are computed while the table is built. Rows with two faults fix the order of the
  // checks: with both addresses empty the delegator is reported, and a zero amount is reported
  // ahead of an empty depositor.
  const Case cases[] = {
      {"both empty reports the delegator", NewMsgSetWithdrawAddress(none, none).ValidateBasic(),
       "delegator address is empty"},
      {"empty withdraw", NewMsgSetWithdrawAddress(del, none).ValidateBasic(), "withdraw address is empty"},
      {"withdraw equal to delegator", NewMsgSetWithdrawAddress(del, del).ValidateBasic(), ""},
      {"reward without validator", NewMsgWithdrawDelegatorReward(del, ValAddress()).ValidateBasic(),
       "validator address is empty"},
      {"reward of zero bytes", NewMsgWithdrawDelegatorReward(zeros, ValAddress(zeros.Bytes())).ValidateBasic(), ""},
      {"commission empty", NewMsgWithdrawValidatorCommission(ValAddress()).ValidateBasic(),
       "validator address is empty"},
      {"empty coin list passes", NewMsgFundCommunityPool(Coins{}, del, Copy::kChain).ValidateBasic(), ""},
      {"zero amount before empty depositor", NewMsgFundCommunityPool(zero, none, Copy::kChain).ValidateBasic(),
       "invalid coins: 0stake"},
      {"unsorted", NewMsgFundCommunityPool(unsorted, del, Copy::kChain).ValidateBasic(), "invalid coins: 1zz,1aa"},
      {"empty depositor", NewMsgFundCommunityPool(ok, none, Copy::kFramework).ValidateBasic(), "invalid address: "},
      {"zero-byte depositor", NewMsgFundCommunityPool(ok, zeros, Copy::kChain).ValidateBasic(), ""},
  };
  for (const auto& c : cases) {
    if (*c.want == '\0') {
      EXPECT_FALSE(c.err) << c.name << ": " << c.err.what();
    } else {
      // Stops at a missing error, since the comparison after it needs an error text to read.
      ASSERT_TRUE(c.err) << c.name;
      EXPECT_EQ(std::string(c.err.what()), c.want) << c.name;
    }
  }
  // Texts alone would not show that the error is the registered one, so its identity, its numeric
  // code and its codespace are checked too.
  EXPECT_TRUE(NewMsgSetWithdrawAddress(none, none).ValidateBasic().Is(ErrEmptyDelegatorAddr()));
  EXPECT_EQ(sdk::types::errors::ABCIInfo(ErrNoDelegationExists()).code, 12u);
  EXPECT_EQ(sdk::types::errors::ABCIInfo(ErrEmptyProposalRecipient()).codespace, "distribution");
}

// Params are checked in two ways, as a whole by p.ValidateBasic and one value at a time by the
// Validate functions. The two word the same fault differently, and only the first can see how
// values relate to each other.
TEST_F(DistributionTypes, ParamsChecksAndForms) {
  Params p = DefaultParams();
  EXPECT_FALSE(p.ValidateBasic());
  EXPECT_EQ(p.String(),
            "community_tax: \"0.020000000000000000\"\nbase_proposer_reward: \"0.010000000000000000\"\n"
            "bonus_proposer_reward: \"0.040000000000000000\"\nwithdraw_addr_enabled: true\n");
  auto pairs = p.GetParamSetPairs();
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0].Key, "communitytax");
  EXPECT_EQ(pairs[3].Key, "withdrawaddrenabled");

  // The upper bound is inclusive: exactly 1 passes both checks, although the message says "less
  // than one". The next value tried is larger by a single unit in the eighteenth decimal place,
  // the last one printed, and both checks refuse it.
  p.CommunityTax = MustNewDecFromStr("1");
  EXPECT_FALSE(p.ValidateBasic());
  EXPECT_FALSE(ValidateCommunityTax(p.CommunityTax));
  p.CommunityTax = MustNewDecFromStr("1.000000000000000001");
  EXPECT_STREQ(p.ValidateBasic().what(), "community tax should non-negative and less than one: 1.000000000000000001");
  EXPECT_STREQ(ValidateCommunityTax(p.CommunityTax).what(), "community tax too large: 1.000000000000000001");
  p.CommunityTax = MustNewDecFromStr("-0.1");
  EXPECT_STREQ(p.ValidateBasic().what(), "community tax should non-negative and less than one: -0.100000000000000000");

  // Each reward is below one and passes its own check, but 0.6 + 0.5 = 1.1 exceeds one, which only
  // the check of the whole set can find.
  p = DefaultParams();
  p.BaseProposerReward = MustNewDecFromStr("0.6");
  p.BonusProposerReward = MustNewDecFromStr("0.5");
  EXPECT_FALSE(ValidateBaseProposerReward(p.BaseProposerReward));
  EXPECT_FALSE(ValidateBonusProposerReward(p.BonusProposerReward));
  EXPECT_STREQ(
      p.ValidateBasic().what(), "sum of base and bonus proposer reward cannot greater than one: 1.100000000000000000");

  // The single-value checks take a std::any, so a value of the wrong type has to come back as an
  // error. A bool is refused where a decimal is expected, and a decimal where a bool is expected.
  EXPECT_STREQ(ValidateBaseProposerReward(std::any(true)).what(), "invalid parameter type: bool");
  EXPECT_FALSE(ValidateWithdrawAddrEnabled(std::any(false)));
  EXPECT_TRUE(ValidateWithdrawAddrEnabled(std::any(MustNewDecFromStr("1"))));
}

TEST_F(DistributionTypes, GenesisAndRecords) {
  const GenesisState g = DefaultGenesisState();
  // The default genesis writes its empty lists as [], not null, and its decimals as strings with
  // eighteen places.
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(Copy::kChain), g),
            R"({"params":{"community_tax":"0.020000000000000000","base_proposer_reward":"0.010000000000000000",)"
            R"("bonus_proposer_reward":"0.040000000000000000","withdraw_addr_enabled":true},)"
            R"("fee_pool":{"community_pool":[]},"delegator_withdraw_infos":[],"previous_proposer":"",)"
            R"("outstanding_rewards":[],"validator_accumulated_commissions":[],"validator_historical_rewards":[],)"
            R"("validator_current_rewards":[],"delegator_starting_infos":[],"validator_slash_events":[]})");
  EXPECT_FALSE(ValidateGenesis(g));
  // Only the pool changes in this copy of the passing default, so the error can come from nothing
  // else.
  GenesisState bad = g;
  bad.FeePool.CommunityPool = DecCoins{DecCoin{"stake", MustNewDecFromStr("-1")}};
  EXPECT_STREQ(
      ValidateGenesis(bad).what(), "negative CommunityPool in distribution fee pool, is -1.000000000000000000stake");

  const auto& cdc = ModuleCdc(Copy::kFramework);
  // The period and height are written as quoted strings, as amino JSON does for 64-bit integers,
  // while reference_count stays a bare number. An empty DecCoins in a record built by hand is
  // written as null, unlike the empty pool in the default genesis above.
  EXPECT_EQ(amino::json::MustMarshalJSON(cdc, ValidatorSlashEvent{4, MustNewDecFromStr("0.5")}),
            R"({"validator_period":"4","fraction":"0.500000000000000000"})");
  EXPECT_EQ(amino::json::MustMarshalJSON(cdc, ValidatorHistoricalRewards{DecCoins{}, 2}),
            R"({"cumulative_reward_ratio":null,"reference_count":2})");
  EXPECT_EQ(amino::json::MustMarshalJSON(cdc, DelegatorStartingInfo{1, MustNewDecFromStr("2"), 3}),
            R"({"previous_period":"1","stake":"2.000000000000000000","creation_height":"3"})");
  // Only the key is looked for, to show that the event stays nested under its own name and is not
  // merged into the record.
  ValidatorSlashEventRecord rec;
  EXPECT_NE(amino::json::MustMarshalJSON(cdc, rec).find(R"("validator_slash_event":{)"), std::string::npos);

  // Slashes are numbered by their position in the list, starting at 0, and not by their period,
  // which is 3 and 7 here. The text ends without a line break, and an empty list leaves just the
  // heading.
  const ValidatorSlashEvents two{{{3, MustNewDecFromStr("0.01")}, {7, MustNewDecFromStr("0.5")}}};
  EXPECT_EQ(two.String(),
            "Validator Slash Events:\n  Slash 0:\n    Period:   3\n    Fraction: 0.010000000000000000\n"
            "  Slash 1:\n    Period:   7\n    Fraction: 0.500000000000000000");
  EXPECT_EQ(ValidatorSlashEvents{}.String(), "Validator Slash Events:");
  EXPECT_EQ(
      ValidatorSlashEvent({3, MustNewDecFromStr("0.01")}).String(), "Period:   3\nFraction: 0.010000000000000000");
  EXPECT_EQ(QueryDelegatorTotalRewardsResponse{}.String(), "Delegator Total Rewards:\n  Rewards:\n  Total:");
  QueryDelegatorTotalRewardsResponse one;
  one.Rewards.push_back({val, DecCoins{DecCoin{"stake", MustNewDecFromStr("1")}}});
  one.Total = DecCoins{DecCoin{"stake", MustNewDecFromStr("1")}};
  // A null list must decode without error and leave the rewards empty.
  QueryDelegatorTotalRewardsResponse decoded;
  EXPECT_FALSE(amino::json::UnmarshalJSON(cdc, R"({"rewards":null,"total":null})", &decoded));
  EXPECT_TRUE(decoded.Rewards.empty());
  // The two spaces after "Rewards:" appear only when there is a reward to print; the empty
  // response above has none.
  EXPECT_EQ(one.String(), "Delegator Total Rewards:\n  Rewards:  \n\tValidatorAddress: " + val.String() +
                              "\n\tReward: 1.000000000000000000stake\n  Total: 1.000000000000000000stake");
}

TEST_F(DistributionTypes, CommunityPoolSpendProposal) {
  const Coins amount{{Coin("stake", NewInt(5))}};
  // A title of 140 characters sits exactly on the limit and passes. The single space shows that a
  // blank description is accepted, while a blank title is refused further down.
  auto p = NewCommunityPoolSpendProposal(std::string(140, 't'), " ", del, amount);
  EXPECT_FALSE(p.ValidateBasic());
  EXPECT_EQ(p.ProposalRoute(), "distribution");
  EXPECT_EQ(p.ProposalType(), "CommunityPoolSpend");
  EXPECT_TRUE(gov::types::IsValidProposalType("CommunityPoolSpend"));
  // Start-up runs once however often it is called; a second registration is fatal.
  RegisterModule();
  // The suite has already registered the proposal type, so this direct call must panic.
  // ADD_FAILURE is reached only if it returns normally.
  try {
    RegisterProposalTypeWithGov();
    ADD_FAILURE();
  } catch (const errors::Panic& e) {
    EXPECT_STREQ(e.what(), "already registered proposal type: CommunityPoolSpend");
  }
  struct Case {
    CommunityPoolSpendProposal p;
    const char* want;
  };
  // Each row fails for one reported reason, in the order of the checks. The lengths are one past
  // their limits, 141 and 5001. The blank title also has an empty recipient, yet the title is
  // reported. The coins repeat "a", which makes the list invalid. The last row has no coins, which
  // is allowed, so its empty recipient is what gets reported.
  const Case cases[] = {
      {NewCommunityPoolSpendProposal(std::string(141, 't'), "d", del, amount),
       "invalid proposal content: proposal title is longer than max length of 140"},
      {NewCommunityPoolSpendProposal("   ", "d", AccAddress(), amount),
       "invalid proposal content: proposal title cannot be blank"},
      {NewCommunityPoolSpendProposal("t", std::string(5001, 'd'), del, amount),
       "invalid proposal content: proposal description is longer than max length of 5000"},
      {NewCommunityPoolSpendProposal("t", "d", del, Coins{{Coin("a", NewInt(1)), Coin("a", NewInt(2))}}),
       "invalid community pool spend proposal amount"},
      {NewCommunityPoolSpendProposal("t", "d", AccAddress(), Coins{}),
       "invalid community pool spend proposal recipient"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.p.ValidateBasic().what(), c.want);
  // The counterpart of the last row: with a recipient present, the empty coin list passes.
  EXPECT_FALSE(NewCommunityPoolSpendProposal("t", "d", del, Coins{}).ValidateBasic());
  EXPECT_EQ(NewCommunityPoolSpendProposal("t", "d", del, amount).String(),
            "Community Pool Spend Proposal:\n  Title:       t\n  Description: d\n  Recipient:   " + del.String() +
                "\n  Amount:      5stake\n");

  // The proposal goes into the message through a shared pointer, as a governance content. The sign
  // bytes must therefore name its registered type, and "amount" comes first in the value because
  // the keys are sorted.
  auto content = std::make_shared<CommunityPoolSpendProposal>(NewCommunityPoolSpendProposal("t", "d", del, amount));
  auto msg = gov::types::NewMsgSubmitProposal(content, amount, del);
  EXPECT_FALSE(msg.ValidateBasic());
  const std::string sb = Text(msg.GetSignBytes());
  EXPECT_NE(
      sb.find(R"("content":{"type":"halden-sdk/CommunityPoolSpendProposal","value":{"amount":)"), std::string::npos)
      << sb;
}

}  // namespace
}  // namespace zyx::sdk::distribution::types
