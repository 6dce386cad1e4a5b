/*
 * Pins the exact output of gov's proposals, deposits, votes, tallies and params as display text,
 * YAML and amino JSON, and checks that JSON reads back to the same records. The fixture registers
 * the module before each test, because the JSON checks go through the codec from ModuleCdc().
 * Expected strings are compared byte for byte, so a change in field order, column padding or
 * number quoting fails here. Further checks cover refused input and the rules of Equals and Empty.
 */
#include "framework/chain-app/x/gov/types/records.h"

#include <gtest/gtest.h>

#include "framework/chain-app/x/gov/types/addr_test.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/errors.h"
#include "framework/chain-app/x/gov/types/genesis.h"
#include "framework/chain-app/x/gov/types/params.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::gov::types {
namespace {

using testing_support::Addr;

using sdk::types::NewInt64Coin;

// The tally is left at its default, so the YAML and JSON checks also show how untouched counts are
// written: as "0", not as an empty text.
Proposal SampleProposal() {
  Proposal p;
  p.Content = NewTextProposal("T", "D");
  p.ProposalID = 7;
  p.Status = StatusVotingPeriod;
  p.SubmitTime = time::FromCivil(2020, 1, 2, 3, 4, 5);
  // The last argument is nanoseconds: 500000000 is half a second, printed as "05.5" with the
  // trailing zeros dropped. The other times have no fraction and print none.
  p.DepositEndTime = time::FromCivil(2020, 1, 4, 3, 4, 5, 500000000);
  p.TotalDeposit = sdk::types::Coins{NewInt64Coin("zyx", 10)};
  p.VotingStartTime = time::FromCivil(2020, 1, 3);
  p.VotingEndTime = time::FromCivil(2020, 1, 5);
  return p;
}

class RecordsTest : public ::testing::Test {
 protected:
  // Runs before each test, so RegisterModule is called several times in one process and has to
  // bear repetition.
  void SetUp() override { RegisterModule(); }
};

TEST_F(RecordsTest, ProposalTexts) {
  const Proposal p = SampleProposal();
  EXPECT_EQ(p.String(),
            "Proposal 7:\n  Title:              T\n  Type:               Text\n  Status:             VotingPeriod\n"
            "  Submit Time:        2020-01-02 03:04:05 +0000 UTC\n"
            "  Deposit End Time:   2020-01-04 03:04:05.5 +0000 UTC\n  Total Deposit:      10zyx\n"
            "  Voting Start Time:  2020-01-03 00:00:00 +0000 UTC\n"
            "  Voting End Time:    2020-01-05 00:00:00 +0000 UTC\n  Description:        D");
  // q starts as a copy of p, and only the three fields shown in the listing are changed.
  Proposal q = p;
  q.ProposalID = 8;
  q.Status = StatusPassed;
  q.Content = NewTextProposal("Other", "x");
  EXPECT_EQ(
      ProposalsString({p, q}), "ID - (Status) [Type] Title\n7 - (VotingPeriod) [Text] T\n8 - (Passed) [Text] Other");
  // An empty proposal list still prints its header, unlike deposits and votes, whose empty text is
  // "[]". None of the list texts ends in a newline.
  EXPECT_EQ(ProposalsString({}), "ID - (Status) [Type] Title");

  // In YAML the status is the number 2 and the id is bare, while tally counts and coin amounts are
  // quoted. The content appears as title and description alone, without the type name that JSON
  // carries.
  EXPECT_EQ(p.MarshalYAML(),
            "content:\n  title: T\n  description: D\nid: 7\nproposal_status: 2\n"
            "final_tally_result:\n  yes: \"0\"\n  abstain: \"0\"\n  no: \"0\"\n  no_with_veto: \"0\"\n"
            "submit_time: 2020-01-02T03:04:05Z\ndeposit_end_time: 2020-01-04T03:04:05.5Z\n"
            "total_deposit:\n- denom: zyx\n  amount: \"10\"\n"
            "voting_start_time: 2020-01-03T00:00:00Z\nvoting_end_time: 2020-01-05T00:00:00Z\n");
  // A proposal without content (an odd node answer) still prints.
  EXPECT_EQ(Proposal().String().substr(0, 35), "Proposal 0:\n  Title:              \n");
  // A default proposal can be printed but not validated: the missing content is reported as an
  // error instead of being dereferenced.
  EXPECT_TRUE(Proposal().ValidateBasic().Is(ErrInvalidProposalContent()));
}

TEST_F(RecordsTest, ProposalCodecJSON) {
  const Proposal p = SampleProposal();
  // Content is held through an interface, so JSON wraps it in "type" and "value"; the type name is
  // what lets the decoder pick the concrete class. The 64-bit id is written as a string, and the
  // status as its text, not as the 2 seen in YAML.
  const std::string json = amino::json::MustMarshalJSON(ModuleCdc(), p);
  EXPECT_EQ(
      json,
      R"({"content":{"type":"halden-sdk/TextProposal","value":{"title":"T","description":"D"}},"id":"7",)"
      R"("proposal_status":"VotingPeriod","final_tally_result":{"yes":"0","abstain":"0","no":"0","no_with_veto":"0"},)"
      R"("submit_time":"2020-01-02T03:04:05Z","deposit_end_time":"2020-01-04T03:04:05.5Z",)"
      R"("total_deposit":[{"denom":"zyx","amount":"10"}],"voting_start_time":"2020-01-03T00:00:00Z",)"
      R"("voting_end_time":"2020-01-05T00:00:00Z"})");
  Proposal back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), json, &back));
  // Comparing the two texts covers content, status, times and deposit in one check.
  EXPECT_EQ(back.String(), p.String());
  // An unknown status text is refused.
  std::string bad = json;
  // The first "VotingPeriod" in the JSON is the status value, since the time keys are lower case
  // with underscores; 12 is its length.
  bad.replace(bad.find("VotingPeriod"), 12, "voting");
  EXPECT_TRUE(amino::json::UnmarshalJSON(ModuleCdc(), bad, &back));
}

TEST_F(RecordsTest, DepositAndVoteTexts) {
  // The two deposits belong to different proposals on purpose, so that the list header below shows
  // which one it takes its number from.
  const Deposit d1{1, Addr(1), sdk::types::Coins{NewInt64Coin("zyx", 5)}};
  const Deposit d2{2, Addr(2), sdk::types::Coins{NewInt64Coin("zyx", 7)}};
  EXPECT_EQ(d1.String(), "deposit by " + Addr(1).String() + " on Proposal 1 is for the amount 5zyx");
  EXPECT_EQ(DepositsString({}), "[]");
  // The header names only the first deposit's proposal.
  EXPECT_EQ(DepositsString({d1, d2}),
            "Deposits for Proposal 1:\n  " + Addr(1).String() + ": 5zyx\n  " + Addr(2).String() + ": 7zyx");
  EXPECT_EQ(d1.MarshalYAML(),
            "proposal_id: 1\ndepositor: " + Addr(1).String() + "\namount:\n- denom: zyx\n  amount: \"5\"\n");

  // The option has the value 4, so the checks below tell its text form "NoWithVeto" from its YAML
  // form, the number 4.
  const Vote v{3, Addr(1), OptionNoWithVeto};
  EXPECT_EQ(v.String(), "voter " + Addr(1).String() + " voted with option NoWithVeto on proposal 3");
  EXPECT_EQ(VotesString({}), "[]");
  // As with deposits, the header takes its number from the first entry: 3, although the second
  // vote is on proposal 4.
  EXPECT_EQ(VotesString({v, Vote{4, Addr(2), OptionYes}}),
            "Votes for Proposal 3:\n  " + Addr(1).String() + ": NoWithVeto\n  " + Addr(2).String() + ": Yes");
  EXPECT_EQ(v.MarshalYAML(), "proposal_id: 3\nvoter: " + Addr(1).String() + "\noption: 4\n");
  // The empty YAML list ends in a newline, the empty display text above does not.
  EXPECT_EQ(VotesYAML({}), "[]\n");
  // Each record's YAML moves two columns to the right, with "- " taking the place of the first
  // line's blanks. The nested coin entries move along with it, which keeps them under their own
  // "amount" key.
  EXPECT_EQ(DepositsYAML({d1, d2}),
            "- proposal_id: 1\n  depositor: " + Addr(1).String() +
                "\n  amount:\n  - denom: zyx\n    amount: \"5\"\n- proposal_id: 2\n  depositor: " + Addr(2).String() +
                "\n  amount:\n  - denom: zyx\n    amount: \"7\"\n");

  EXPECT_EQ(
      TallyResult().String(), "Tally Result:\n  Yes:        0\n  Abstain:    0\n  No:         0\n  NoWithVeto: 0");
}

TEST_F(RecordsTest, VoteAndDepositCodecJSON) {
  const Votes votes = {Vote{3, Addr(1), OptionYes}};
  // The same option that YAML writes as a number is written here as "Yes", and the proposal id as
  // a string.
  const std::string json = amino::json::MustMarshalJSON(ModuleCdc(), votes);
  EXPECT_EQ(json, R"([{"proposal_id":"3","voter":")" + Addr(1).String() + R"(","option":"Yes"}])");
  Votes back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), json, &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].Equals(votes[0]));
  // Node answers with a wrong option text or address are refused, not guessed.
  std::string lower = json;
  lower.replace(lower.find("Yes"), 3, "yes");
  EXPECT_TRUE(amino::json::UnmarshalJSON(ModuleCdc(), lower, &back));
  // The voter is the sole field given, so the refusal can come only from the address.
  EXPECT_TRUE(amino::json::UnmarshalJSON(ModuleCdc(), R"([{"voter":"nope"}])", &back));

  const Deposit d{2, Addr(2), sdk::types::Coins{NewInt64Coin("zyx", 4)}};
  Deposit d2;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), amino::json::MustMarshalJSON(ModuleCdc(), d), &d2));
  EXPECT_TRUE(d2.Equals(d));
}

TEST_F(RecordsTest, Equality) {
  const Deposit d{1, Addr(1), sdk::types::Coins{NewInt64Coin("abc", 1), NewInt64Coin("zyx", 5)}};
  Deposit reordered = d;
  // Swapping the two coins leaves the same amounts in another order, and Equals must still hold:
  // it compares deposits without regard to coin order.
  std::swap(reordered.Amount.items[0], reordered.Amount.items[1]);
  EXPECT_TRUE(d.Equals(reordered));
  Deposit other = d;
  other.ProposalID = 2;
  EXPECT_FALSE(d.Equals(other));
  EXPECT_TRUE(Deposit{}.Empty());
  // Id and coins are both empty here, so the address alone decides. Empty must tell an absent
  // address from one whose bytes are all zero.
  EXPECT_FALSE((Deposit{0, Addr(0), {}}).Empty()) << "twenty zero bytes are an address";
  EXPECT_TRUE(Vote{}.Empty());
  // An option on its own is enough to make a vote non-empty.
  EXPECT_FALSE((Vote{0, {}, OptionYes}).Empty());
  EXPECT_TRUE((Vote{1, Addr(1), OptionYes}).Equals(Vote{1, Addr(1), OptionYes}));
  EXPECT_FALSE((Vote{1, Addr(1), OptionYes}).Equals(Vote{1, Addr(1), OptionNo}));
  // A default tally must equal one built from explicit zeros, so counts that were never set
  // compare as zero.
  EXPECT_TRUE(TallyResult().Equals(
      NewTallyResult(sdk::types::ZeroInt(), sdk::types::ZeroInt(), sdk::types::ZeroInt(), sdk::types::ZeroInt())));
  EXPECT_FALSE(TallyResult().Equals(
      NewTallyResult(sdk::types::NewInt(1), sdk::types::ZeroInt(), sdk::types::ZeroInt(), sdk::types::ZeroInt())));
}

TEST_F(RecordsTest, ParamsTextsAndForms) {
  const GenesisState g = DefaultGenesisState();
  // The arguments go voting, tally, deposit, the same order in which all three output forms list
  // them.
  const Params params = NewParams(g.VotingParams, g.TallyParams, g.DepositParams);
  EXPECT_EQ(params.String(),
            "Voting Params:\n  Voting Period:      48h0m0s\n"
            "Tally Params:\n  Quorum:             0.334000000000000000\n  Threshold:          0.500000000000000000\n"
            "  Veto:               0.334000000000000000\n"
            "Deposit Params:\n  Min Deposit:        10000000000000000000zyx\n  Max Deposit Period: 48h0m0s");
  // YAML keeps the chain's "deposit_parmas"; JSON says "deposit_params".
  EXPECT_EQ(params.MarshalYAML(),
            "voting_params:\n  voting_period: 48h0m0s\n"
            "tally_params:\n  quorum: \"0.334000000000000000\"\n  threshold: \"0.500000000000000000\"\n"
            "  veto: \"0.334000000000000000\"\n"
            "deposit_parmas:\n  min_deposit:\n  - denom: zyx\n    amount: \"10000000000000000000\"\n"
            "  max_deposit_period: 48h0m0s\n");
  // JSON writes durations as nanoseconds in a string: 48 hours are 172800 seconds, hence
  // "172800000000000". Text and YAML print the same value as "48h0m0s".
  EXPECT_EQ(
      amino::json::MustMarshalJSON(ModuleCdc(), params),
      R"({"voting_params":{"voting_period":"172800000000000"},)"
      R"("tally_params":{"quorum":"0.334000000000000000","threshold":"0.500000000000000000","veto":"0.334000000000000000"},)"
      R"("deposit_params":{"min_deposit":[{"denom":"zyx","amount":"10000000000000000000"}],"max_deposit_period":"172800000000000"}})");
  // Empty fields are left out of both forms.
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), VotingParams{}), "{}");
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), DepositParams{}), "{}");
  // Inside Params an empty group keeps its key and shows "{}"; only the fields within a group are
  // left out.
  EXPECT_EQ(Params{}.MarshalYAML(), "voting_params: {}\ntally_params: {}\ndeposit_parmas: {}\n");
  EXPECT_EQ(DepositParams{}.MarshalYAML(), "{}\n");
  EXPECT_EQ(g.VotingParams.MarshalYAML(), "voting_period: 48h0m0s\n");

  EXPECT_TRUE(DefaultDepositParams().Equal(g.DepositParams));
  DepositParams longer = g.DepositParams;
  // One second more is enough to break equality, although the minimum deposit is unchanged.
  longer.MaxDepositPeriod = longer.MaxDepositPeriod + time::kSecond;
  EXPECT_FALSE(longer.Equal(g.DepositParams));
}

}  // namespace
}  // namespace zyx::sdk::gov::types
