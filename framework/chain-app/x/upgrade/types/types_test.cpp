/*
 * Checks the plan and the two proposal contents without a node: the order of the validity checks,
 * the printed, YAML, JSON and binary forms, the moment a plan becomes due, and the contents' entry
 * into governance. Only the governance test changes process-wide state, through RegisterModule;
 * the codec test registers on a codec of its own.
 */
#include <gtest/gtest.h>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/startup.h"
#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/upgrade/types/plan.h"
#include "framework/chain-app/x/upgrade/types/proposal.h"
#include "libs/amino/json/json.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::upgrade::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;

// Sets height and time without checking them, so the tests can also build plans that break the
// rules.
Plan At(std::string name, int64_t height, time::Time t = time::ZeroTime(), std::string info = "") {
  Plan p;
  p.Name = std::move(name);
  p.Height = height;
  p.Time = t;
  p.Info = std::move(info);
  return p;
}

// Some rows break more than one rule to pin which is reported: an empty name with height -1 gives
// the name's error. A single space passes, as only an empty name is refused.
TEST(Plan, ChecksInOrder) {
  const time::Time noon = time::FromCivil(2030, 5, 1, 12);
  struct Case {
    Plan plan;
    std::string want;  // empty: valid
  } cases[] = {
      {At("", -1), "name cannot be empty"},
      {At("v2", -1), "height cannot be negative"},
      {At("v2", 0), "must set either time or height"},
      {At("v2", 0, time::ZeroTime()), "must set either time or height"},
      {At("v2", 5, noon), "cannot set both time and height"},
      {At(" ", 100), ""},
      {At("v2", 0, noon), ""},
      // The Unix epoch is a time like any other.
      {At("v2", 0, time::FromUnix(0)), ""},
  };
  for (const auto& c : cases) {
    auto err = c.plan.ValidateBasic();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.plan.Name << " " << err.Text();
      continue;
    }
    ASSERT_TRUE(err) << c.want;
    // The error must keep its kind through the wrapping as well as its text, which puts "invalid
    // request: " before the reason.
    EXPECT_TRUE(err.Is(sdkerrors::ErrInvalidRequest()));
    EXPECT_EQ(err.Text(), "invalid request: " + c.want);
  }
}

TEST(Plan, PrintedForms) {
  Plan by_height = At("v2", 100, time::ZeroTime(), "abc");
  EXPECT_EQ(by_height.DueAt(), "height: 100");
  EXPECT_EQ(by_height.String(), "Upgrade Plan\n  Name: v2\n  Height: 100\n  Info: abc");
  // Noon at an offset of 2 * 3600 seconds is 10:00 in UTC, which is what DueAt prints.
  Plan by_time = At("v2", 0, time::FromCivil(2030, 5, 1, 12, 0, 0, 0, 2 * 3600));
  EXPECT_EQ(by_time.DueAt(), "time: 2030-05-01T10:00:00Z");
  EXPECT_EQ(by_time.String(), "Upgrade Plan\n  Name: v2\n  Time: 2030-05-01T10:00:00Z\n  Info: ");
  // Text: every field, the empty ones JSON omits too.
  EXPECT_EQ(
      sdk::types::MarshalRecordYAML(by_height).value, "name: v2\ntime: 0001-01-01T00:00:00Z\nheight: 100\ninfo: abc\n");
  SoftwareUpgradeProposal p;
  p.Title = "t";
  // A bare true would be a boolean in YAML, so the writer has to quote this string.
  p.Description = "true";
  p.Plan = by_time;
  // The expected time is formatted without the UTC step that DueAt takes.
  EXPECT_EQ(p.MarshalYAML(), "title: t\ndescription: \"true\"\nplan:\n  name: v2\n  time: " +
                                 by_time.Time.FormatRFC3339Nano() + "\n  height: 0\n  info: \"\"\n");
  EXPECT_EQ(sdk::types::MarshalRecordYAML(p).value, p.MarshalYAML());
}

TEST(Plan, ShouldExecute) {
  const sdk::types::Context ctx;
  Plan by_height = At("v2", 100);
  // Blocks 99, 100 and 101 pin the boundary: the plan is due at its own height and stays due
  // afterwards.
  EXPECT_FALSE(by_height.ShouldExecute(ctx.WithBlockHeight(99)));
  EXPECT_TRUE(by_height.ShouldExecute(ctx.WithBlockHeight(100)));
  EXPECT_TRUE(by_height.ShouldExecute(ctx.WithBlockHeight(101)));
  const time::Time at = time::FromCivil(2030, 5, 1, 12);
  Plan by_time = At("v2", 0, at);
  // One tick before the plan's time is still too early; the exact time is not.
  EXPECT_FALSE(by_time.ShouldExecute(ctx.WithBlockTime(at.Add(time::Duration(-1)))));
  EXPECT_TRUE(by_time.ShouldExecute(ctx.WithBlockTime(at)));
  // With neither time nor height set, ShouldExecute reaches its final return, however late the
  // block.
  EXPECT_FALSE(At("v2", 0).ShouldExecute(ctx.WithBlockHeight(1000).WithBlockTime(at)));
}

TEST(Proposals, Checks) {
  SoftwareUpgradeProposal up;
  up.Title = "";
  up.Description = "d";
  up.Plan = At("v2", 0);
  // The plan's fault comes first even with a blank title.
  EXPECT_EQ(up.ValidateBasic().Text(), "invalid request: must set either time or height");
  // The plan is now valid, so the blank title is the next fault to surface.
  up.Plan.Height = 10;
  EXPECT_TRUE(up.ValidateBasic().Text().find("proposal title cannot be blank") != std::string::npos);
  up.Title = "t";
  EXPECT_FALSE(up.ValidateBasic());
  EXPECT_EQ(up.String(), "Software Upgrade Proposal:\n  Title:       t\n  Description: d\n");
  EXPECT_EQ(up.ProposalRoute(), "upgrade");
  EXPECT_EQ(up.ProposalType(), "SoftwareUpgrade");

  CancelSoftwareUpgradeProposal cancel;
  // 140 characters is the longest title accepted; the one added below makes 141 and fails.
  cancel.Title = std::string(140, 't');
  cancel.Description = "d";
  EXPECT_FALSE(cancel.ValidateBasic());
  cancel.Title.push_back('t');
  auto err = cancel.ValidateBasic();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("proposal title is longer than max length of 140"), std::string::npos) << err.Text();
  EXPECT_EQ(cancel.ProposalType(), "CancelSoftwareUpgrade");
  EXPECT_EQ(
      cancel.String(), "Cancel Software Upgrade Proposal:\n  Title:       " + cancel.Title + "\n  Description: d\n");
}

TEST(Proposals, JoinGovernance) {
  sdk::types::RegisterAmounts();
  RegisterModule();
  // The second call would be fatal if it registered again, as the direct registration further down
  // shows.
  RegisterModule();  // idempotent
  EXPECT_TRUE(gov::types::IsValidProposalType("SoftwareUpgrade"));
  EXPECT_TRUE(gov::types::IsValidProposalType("CancelSoftwareUpgrade"));
  // A second registration of the type is fatal.
  EXPECT_TRUE(testsupport::PanicsWith([] { gov::types::RegisterProposalType("SoftwareUpgrade"); },
                                      "already registered proposal type: SoftwareUpgrade"));

  auto content = std::make_shared<SoftwareUpgradeProposal>();
  content->Title = "t";
  content->Description = "d";
  content->Plan = At("v2", 7);
  const sdk::types::AccAddress proposer(std::vector<uint8_t>(20, 3));
  // An empty deposit passes the message's own check.
  auto msg = gov::types::NewMsgSubmitProposal(content, {}, proposer);
  EXPECT_FALSE(msg.ValidateBasic());
  // Sign bytes have their JSON keys sorted, so "height" comes before "name" although the record
  // lists the name first. The unset time and empty info are left out.
  const auto sign = msg.GetSignBytes();
  const std::string text(sign.begin(), sign.end());
  EXPECT_NE(text.find(R"({"type":"halden-sdk/SoftwareUpgradeProposal","value":{"description":"d",)"
                      R"("plan":{"height":"7","name":"v2"},"title":"t"}})"),
            std::string::npos)
      << text;
  auto cancel = std::make_shared<CancelSoftwareUpgradeProposal>();
  cancel->Title = "t";
  cancel->Description = "d";
  EXPECT_FALSE(gov::types::NewMsgSubmitProposal(cancel, {}, proposer).ValidateBasic());
}

TEST(Plan, Codec) {
  // A new codec with the module's types alone is enough for a plan; governance's start-up plays no
  // part.
  auto cdc = sdk::codec::New();
  RegisterCodec(*cdc);
  // This plan goes by time, so its zero height is missing from the JSON, just as the time is for a
  // plan that goes by height.
  Plan p = At("v2", 0, time::FromCivil(2030, 5, 1, 12), "i");
  EXPECT_EQ(amino::json::MustMarshalJSON(*cdc, p),
            R"({"type":"halden-sdk/Plan","value":{"name":"v2","time":"2030-05-01T12:00:00Z","info":"i"}})");
  Plan back;
  // The binary form must bring back the time exactly, not just to the eye.
  ASSERT_FALSE(cdc->UnmarshalBinaryBare(cdc->MustMarshalBinaryBare(p), &back));
  EXPECT_EQ(back.Time, p.Time);
  EXPECT_EQ(back.Name, "v2");
  Plan by_height;
  // The JSON has no "time" key, so the decoded plan must end up with the zero time, or it would
  // count as having both.
  ASSERT_FALSE(amino::json::UnmarshalJSON(*cdc, amino::json::MustMarshalJSON(*cdc, At("x", 3)), &by_height));
  EXPECT_FALSE(by_height.HasTime());
  EXPECT_EQ(by_height.Height, 3);
}

}  // namespace
}  // namespace zyx::sdk::upgrade::types
