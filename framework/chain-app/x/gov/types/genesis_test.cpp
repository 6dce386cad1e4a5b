/*
 * Checks the genesis defaults, the validation messages and the binary comparison of states. The
 * validation cases start from the default state, change the fields they are about and compare the
 * exact error text. The comparison test then fills a state with a vote, a deposit and a proposal
 * and sends it through ModuleCdc and back.
 */
#include "framework/chain-app/x/gov/types/genesis.h"

#include <gtest/gtest.h>

#include "framework/chain-app/x/gov/types/codec.h"

namespace zyx::sdk::gov::types {
namespace {

using sdk::types::MustNewDecFromStr;

TEST(GenesisTest, ValidateGenesis) {
  RegisterModule();
  const GenesisState def = DefaultGenesisState();
  EXPECT_EQ(def.StartingProposalID, 1u);
  EXPECT_EQ(def.VotingParams.VotingPeriod, 48 * time::kHour);
  // 172800000000000 nanoseconds are 48 hours, the same length as the voting period.
  EXPECT_EQ(def.DepositParams.MaxDepositPeriod.Nanoseconds(), 172800000000000);

  // Each call works on its own copy of def, so a change cannot leak into another case. Returning
  // the error lets the table below hold results instead of inputs: validation runs while the table
  // is built, and the loop only compares.
  auto with = [&](auto change) {
    GenesisState g = def;
    change(g);
    return ValidateGenesis(g);
  };
  struct Case {
    std::string name;
    errors::Error err;
    std::string want;  // "" passes
  };
  const std::string thr = "governance vote threshold should be positive and less or equal to one, is ";
  const std::string veto = "governance vote veto threshold should be positive and less or equal to one, is ";
  const std::vector<Case> cases = {
      {"default", ValidateGenesis(def), ""},
      {"threshold just above one",
       with([](GenesisState& g) { g.TallyParams.Threshold = MustNewDecFromStr("1.000000000000000001"); }),
       thr + "1.000000000000000001"},
      {"threshold one", with([](GenesisState& g) { g.TallyParams.Threshold = sdk::types::OneDec(); }), ""},
      {"threshold zero", with([](GenesisState& g) { g.TallyParams.Threshold = sdk::types::ZeroDec(); }), ""},
      {"threshold negative", with([](GenesisState& g) { g.TallyParams.Threshold = MustNewDecFromStr("-0.1"); }),
       thr + "-0.100000000000000000"},
      {"threshold absent", with([](GenesisState& g) { g.TallyParams.Threshold = sdk::types::Dec(); }), thr + "<nil>"},
      {"quorum 5 is not checked", with([](GenesisState& g) { g.TallyParams.Quorum = sdk::types::NewDec(5); }), ""},
      {"veto above one", with([](GenesisState& g) { g.TallyParams.Veto = sdk::types::NewDec(2); }),
       veto + "2.000000000000000000"},
      {"veto and threshold bad: threshold first", with([](GenesisState& g) {
         g.TallyParams.Veto = sdk::types::NewDec(2);
         g.TallyParams.Threshold = sdk::types::NewDec(2);
       }),
       thr + "2.000000000000000000"},
      {"unsorted min deposit", with([](GenesisState& g) {
         // Both amounts are positive, so the order alone, zyx before abc, makes these coins
         // invalid.
         g.DepositParams.MinDeposit =
             sdk::types::Coins{sdk::types::NewInt64Coin("zyx", 1), sdk::types::NewInt64Coin("abc", 1)};
       }),
       "governance deposit amount must be a valid sdk.Coins amount, is 1zyx,1abc"},
      {"empty min deposit", with([](GenesisState& g) { g.DepositParams.MinDeposit = {}; }), ""},
  };
  for (const Case& c : cases) {
    if (c.want.empty()) {
      EXPECT_FALSE(c.err) << c.name << ": " << c.err.Text();
    } else {
      EXPECT_EQ(c.err.Text(), c.want) << c.name;
    }
  }
}

TEST(GenesisTest, EqualAndEmpty) {
  // No explicit start-up is needed: the getters for the default tally values run RegisterModule.
  const GenesisState def = DefaultGenesisState();
  EXPECT_TRUE(def.Equal(DefaultGenesisState()));
  EXPECT_FALSE(def.IsEmpty());
  EXPECT_TRUE(GenesisState{}.IsEmpty());
  GenesisState g = def;
  g.Votes.push_back(Vote{1, sdk::types::AccAddress(std::vector<uint8_t>(20, 3)), OptionYes});
  EXPECT_FALSE(g.Equal(def));
  GenesisState h = def;
  // A separately built but identical vote, so the match below is by content and not by identity.
  h.Votes.push_back(Vote{1, sdk::types::AccAddress(std::vector<uint8_t>(20, 3)), OptionYes});
  EXPECT_TRUE(g.Equal(h));

  // The binary form travels whole.
  g.Deposits.push_back(Deposit{
      1, sdk::types::AccAddress(std::vector<uint8_t>(20, 4)), sdk::types::Coins{sdk::types::NewInt64Coin("zyx", 3)}});
  Proposal p;
  // The content is held through an interface, so the round trip relies on TextProposal being
  // registered on ModuleCdc.
  p.Content = NewTextProposal("t", "d");
  p.ProposalID = 1;
  g.Proposals.push_back(p);
  auto bz = ModuleCdc().MarshalBinaryBare(g);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  GenesisState back;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryBare(bz.value, &back));
  EXPECT_TRUE(back.Equal(g));
  // Equal compares encodings, so a field missing from the encoding would go unnoticed there; these
  // checks read decoded fields directly.
  ASSERT_EQ(back.Votes.size(), 1u);
  EXPECT_EQ(back.Votes[0].Voter.Bytes(), std::vector<uint8_t>(20, 3));
  EXPECT_EQ(back.Proposals[0].GetTitle(), "t");
}

}  // namespace
}  // namespace zyx::sdk::gov::types
