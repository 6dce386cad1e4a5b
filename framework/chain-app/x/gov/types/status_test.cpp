/*
 * Checks the text tables of statuses and options in both directions, then JSON, raw bytes and
 * format verbs. Each table test runs accepted and refused texts through the same loop, where a
 * negative value marks a refusal.
 */
#include "framework/chain-app/x/gov/types/status.h"

#include <gtest/gtest.h>

#include "libs/format/format.h"

namespace zyx::sdk::gov::types {
namespace {

TEST(StatusTest, ProposalStatusTable) {
  struct Case {
    std::string text;
    int value;  // -1: refused
  };
  // The refused texts are near misses: snake case, wrong letter case, a trailing blank and the
  // bare number. The lookup must match exactly and must not trim or convert.
  const std::vector<Case> cases = {
      {"", 0},       {"DepositPeriod", 1},  {"VotingPeriod", 2},  {"Passed", 3},  {"Rejected", 4},
      {"Failed", 5}, {"voting_period", -1}, {"votingperiod", -1}, {"PASSED", -1}, {"Passed ", -1},
      {"5", -1},
  };
  for (const Case& c : cases) {
    auto r = ProposalStatusFromString(c.text);
    if (c.value < 0) {
      ASSERT_TRUE(r.err) << c.text;
      EXPECT_EQ(r.err.Text(), "'" + c.text + "' is not a valid proposal status");
      // The error comes with 255, not 0, so a refused text cannot be mistaken for StatusNil.
      EXPECT_EQ(r.value.value, 255);
      continue;
    }
    ASSERT_FALSE(r.err) << c.text;
    EXPECT_EQ(r.value.value, c.value);
    EXPECT_EQ(r.value.String(), c.text);
  }
  // 6 is the first value past the table.
  EXPECT_EQ(ProposalStatus(6).String(), "");
  EXPECT_FALSE(ValidProposalStatus(StatusNil));
  EXPECT_TRUE(ValidProposalStatus(StatusFailed));
}

TEST(StatusTest, VoteOptionTable) {
  struct Case {
    std::string text;
    int value;
  };
  // The empty text is refused here, while the status table above accepts it as 0.
  const std::vector<Case> cases = {
      {"Yes", 1},  {"Abstain", 2},       {"No", 3}, {"NoWithVeto", 4}, {"", -1}, {"yes", -1},
      {"YES", -1}, {"no_with_veto", -1}, {"1", -1},
  };
  for (const Case& c : cases) {
    auto r = VoteOptionFromString(c.text);
    if (c.value < 0) {
      ASSERT_TRUE(r.err) << c.text;
      EXPECT_EQ(r.err.Text(), "'" + c.text + "' is not a valid vote option");
      EXPECT_EQ(r.value.value, 255);
      continue;
    }
    ASSERT_FALSE(r.err) << c.text;
    EXPECT_EQ(r.value.value, c.value);
    EXPECT_EQ(r.value.String(), c.text);
  }
  EXPECT_EQ(VoteOption(0).String(), "");
  EXPECT_EQ(VoteOption(9).String(), "");
}

TEST(StatusTest, JSONBytesAndFormat) {
  EXPECT_EQ(StatusVotingPeriod.MarshalJSON(), R"("VotingPeriod")");
  // Status 0 goes round as the empty text; option 0 writes it but cannot read it back.
  ProposalStatus s = StatusPassed;
  // s held StatusPassed before, so reading StatusNil afterwards proves that the decode really
  // stored a value.
  ASSERT_FALSE(s.UnmarshalJSON(StatusNil.MarshalJSON()));
  EXPECT_EQ(s, StatusNil);
  EXPECT_EQ(OptionEmpty.MarshalJSON(), R"("")");
  // Starting from OptionNo makes it visible that the failed decode below changes nothing.
  VoteOption o = OptionNo;
  auto err = o.UnmarshalJSON(R"("")");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "'' is not a valid vote option");
  EXPECT_EQ(o, OptionNo) << "a failed decode leaves the value";
  EXPECT_TRUE(o.UnmarshalJSON("1"));  // not a JSON string
  EXPECT_TRUE(s.UnmarshalJSON("{"));
  ASSERT_FALSE(o.UnmarshalJSON(R"("NoWithVeto")"));
  EXPECT_EQ(o, OptionNoWithVeto);

  // 12 is chosen for %x because hexadecimal would give "c"; the expected "12" shows that this verb
  // prints decimal too.
  EXPECT_EQ(format::Sprintf("%s|%v|%d|%x", StatusRejected, StatusRejected, StatusRejected, ProposalStatus(12)),
            "Rejected|4|4|12");
  EXPECT_EQ(format::Sprintf("%s|%v", OptionYes, OptionYes), "Yes|1");

  EXPECT_EQ(OptionAbstain.Marshal(), std::vector<uint8_t>{2});
  // Two bytes go in and the first, 3, decides the option; the 9 after it is ignored.
  const std::vector<uint8_t> bytes = {3, 9};
  ASSERT_FALSE(o.Unmarshal(bytes));
  EXPECT_EQ(o, OptionNo);
  // An empty span is an error, not a zero value.
  EXPECT_TRUE(o.Unmarshal({}));
  EXPECT_TRUE(s.Unmarshal({}));
}

}  // namespace
}  // namespace zyx::sdk::gov::types
