/*
 * Pins the outward behaviour of parameter-change proposals: error codes, order of checks, printed
 * forms and encodings. The fixture runs the module's start-up before each test, which the codec
 * and message tests rely on. Expected texts are written out in full, so a change in spacing, field
 * order or quoting fails here.
 */
#include "framework/chain-app/x/params/types/proposal.h"

#include <gtest/gtest.h>

#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/errors.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/params/types/codec.h"
#include "framework/chain-app/x/params/types/errors.h"
#include "libs/amino/json/json.h"
// After the amount headers: its namespace errors shadows zyx::errors inside sdk::types.
#include "framework/chain-app/types/errors/errors.h"

namespace zyx::sdk::params::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;
using sdk::types::AccAddress;

// Turns sign bytes into a string so that a mismatch prints as readable JSON.
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Runs RegisterModule ahead of each test; since it is idempotent, the tests can share one process
// and run in any order.
class ParamsProposalTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterModule(); }
};

TEST_F(ParamsProposalTest, ErrorsAreRegisteredUnderParams) {
  // Listed in code order, because the loop derives the expected code from the position.
  const std::vector<std::pair<errors::Error, std::string>> want = {
      {ErrUnknownSubspace(), "unknown subspace"},
      {ErrSettingParameter(), "failed to set parameter"},
      {ErrEmptyChanges(), "submitted parameter changes are empty"},
      {ErrEmptySubspace(), "parameter subspace is empty"},
      {ErrEmptyKey(), "parameter key is empty"},
      {ErrEmptyValue(), "parameter value is empty"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].first.Text(), want[i].second);
    const auto info = sdkerrors::ABCIInfo(want[i].first);
    EXPECT_EQ(info.codespace, "params");
    // Codes start at 1: index 0, "unknown subspace", must have code 1, and index 5, "parameter
    // value is empty", code 6.
    EXPECT_EQ(info.code, i + 1);
  }
}

TEST_F(ParamsProposalTest, ValidateChangesReportsTheFirstFault) {
  const auto ok = NewParamChange("staking", "MaxValidators", "105");
  struct Case {
    std::string name;
    std::vector<ParamChange> changes;
    errors::Error want;  // empty: passes
  };
  // Each faulty case but the mixed ones breaks a single rule, so a wrong error points at the check
  // that was skipped or moved.
  const std::vector<Case> cases = {
      {"one change", {ok}, {}},
      {"empty list", {}, ErrEmptyChanges()},
      {"no subspace", {NewParamChange("", "k", "1")}, ErrEmptySubspace()},
      {"no key", {NewParamChange("s", "", "1")}, ErrEmptyKey()},
      {"no value", {NewParamChange("s", "k", "")}, ErrEmptyValue()},
      // Subspace before key before value within a change.
      {"nothing at all", {NewParamChange("", "", "")}, ErrEmptySubspace()},
      // The first faulty change in order decides.
      {"second change faulty", {ok, NewParamChange("s", "", ""), NewParamChange("", "k", "1")}, ErrEmptyKey()},
      // Nothing checks whether the value fits a parameter.
      {"any value text", {NewParamChange("nowhere", "nothing", "{not json")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = ValidateChanges(c.changes);
    // An empty error in the table means the changes must pass; it cannot be handed to Is as a
    // target, so the two outcomes are tested apart.
    if (!c.want) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_TRUE(err.Is(c.want)) << err.Text();
    }
  }
}

TEST_F(ParamsProposalTest, ValidateBasicRunsGovChecksFirst) {
  // Both the title and the list of changes are empty, so the error shows which check ran first: it
  // has to be governance's.
  auto p = NewParameterChangeProposal("", "d", {});
  auto err = p->ValidateBasic();
  EXPECT_TRUE(err.Is(gov::types::ErrInvalidProposalContent())) << err.Text();
  EXPECT_EQ(err.Text(), "invalid proposal content: proposal title cannot be blank");

  // With the title filled in, the same empty list now reaches ValidateChanges and gives this
  // module's own error.
  p = NewParameterChangeProposal("t", "d", {});
  EXPECT_EQ(p->ValidateBasic().Text(), "submitted parameter changes are empty");
  p = NewParameterChangeProposal("t", "d", {NewParamChange("staking", "MaxValidators", "105")});
  EXPECT_FALSE(p->ValidateBasic());
  EXPECT_EQ(p->ProposalRoute(), "params");
  EXPECT_EQ(p->ProposalType(), "ParameterChange");
  EXPECT_EQ(p->GetTitle(), "t");
  EXPECT_EQ(p->GetDescription(), "d");
}

// The values are printed byte by byte: "105" is 31 30 35, and "zyx" with its quotation marks is 22
// 7A 79 78 22, which shows that the marks belong to the value.
TEST_F(ParamsProposalTest, StringPrintsValuesInUpperCaseHex) {
  auto p = NewParameterChangeProposal(
      "Staking Param Change", "Update max validators",
      {NewParamChange("staking", "MaxValidators", "105"), NewParamChange("staking", "BondDenom", "\"zyx\"")});
  EXPECT_EQ(
      p->String(),
      "Parameter Change Proposal:\n"
      "  Title:       Staking Param Change\n"
      "  Description: Update max validators\n"
      "  Changes:\n"
      "    Param Change:\n"
      "      Subspace: staking\n"
      "      Key:      MaxValidators\n"
      "      Value:    313035\n"
      "    Param Change:\n"
      "      Subspace: staking\n"
      "      Key:      BondDenom\n"
      "      Value:    227A797822\n");
  // Without changes the "Changes:" heading is still printed, with nothing below it.
  EXPECT_EQ(NewParameterChangeProposal("t", "d", {})->String(),
            "Parameter Change Proposal:\n  Title:       t\n  Description: d\n  Changes:\n");
  // A change printed alone has its fields two spaces in, against six inside a proposal.
  EXPECT_EQ(NewParamChange("s", "k", "1").String(), "Param Change:\n  Subspace: s\n  Key:      k\n  Value:    31\n");
}

TEST_F(ParamsProposalTest, YAMLListsTheChanges) {
  auto p = NewParameterChangeProposal(
      "t", "d", {NewParamChange("staking", "MaxValidators", "105"), NewParamChange("staking", "BondDenom", "\"zyx\"")});
  // Quoting keeps both values strings: a bare 105 would read back as a number, so it gets double
  // quotes, while a text that holds double quotes itself is wrapped in single ones.
  EXPECT_EQ(p->MarshalYAML(),
            "title: t\ndescription: d\nchanges:\n"
            "- subspace: staking\n  key: MaxValidators\n  value: \"105\"\n"
            "- subspace: staking\n  key: BondDenom\n  value: '\"zyx\"'\n");
  EXPECT_EQ(NewParameterChangeProposal("t", "d", {})->MarshalYAML(), "title: t\ndescription: d\nchanges: []\n");
}

TEST_F(ParamsProposalTest, CodecsCarryTheProposal) {
  // One proposal goes through both codecs, back through governance's, and into a message, so every
  // step can be compared with the same value.
  auto p = NewParameterChangeProposal("t", "d", {NewParamChange("staking", "MaxValidators", "105")});
  const std::string value = R"({"title":"t","description":"d","changes":[{"subspace":"staking","key":"MaxValidators",)"
                            R"("value":"105"}]})";
  // Its own codec and governance's both know it under one name.
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), *p),
            R"({"type":"halden-sdk/ParameterChangeProposal","value":)" + value + "}");
  // Encoded through the interface pointer, as a message holds it; the concrete type has to be
  // found from governance's codec, and the JSON must equal that of the module's codec.
  gov::types::ContentPtr content = p;
  EXPECT_EQ(amino::json::MustMarshalJSON(gov::types::ModuleCdc(), content),
            R"({"type":"halden-sdk/ParameterChangeProposal","value":)" + value + "}");

  gov::types::ContentPtr back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(
      gov::types::ModuleCdc(), R"({"type":"halden-sdk/ParameterChangeProposal","value":)" + value + "}", &back));
  // Decoding fills an interface pointer, so the cast proves that the registered name led back to
  // this concrete type. It must succeed before the fields are compared.
  const auto* got = dynamic_cast<const ParameterChangeProposal*>(back.get());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Changes, p->Changes);

  // The proposal type is valid, so the message checks; its sign bytes are
  // made with governance's codec.
  const AccAddress proposer(std::vector<uint8_t>(20, 1));
  // The message check depends on start-up having added "ParameterChange" to governance's valid
  // types.
  auto msg = gov::types::NewMsgSubmitProposal(p, {sdk::types::NewInt64Coin("stake", 10)}, proposer);
  EXPECT_FALSE(msg.ValidateBasic());
  // Sign bytes have their keys sorted at every level: "changes" comes before "description" and
  // "title", and "key" before "subspace", unlike the field order in the plain JSON above.
  // Signatures cover these exact bytes, so a changed order would make them fail to verify.
  EXPECT_EQ(Text(msg.GetSignBytes()),
            R"({"type":"halden-sdk/MsgSubmitProposal","value":{"content":{"type":"halden-sdk/ParameterChangeProposal",)"
            R"("value":{"changes":[{"key":"MaxValidators","subspace":"staking","value":"105"}],"description":"d",)"
            R"("title":"t"}},"initial_deposit":[{"amount":"10","denom":"stake"}],"proposer":")" +
                proposer.String() + R"("}})");
}

// The fixture has already registered the type, so the direct call below is the second one.
// RegisterModule may be repeated because its once-flag skips the body, whereas governance's
// function has no such tolerance for a repeated name.
TEST_F(ParamsProposalTest, SecondRegistrationOfTheTypeIsFatal) {
  RegisterModule();  // idempotent
  try {
    gov::types::RegisterProposalType("ParameterChange");
    // Reached when nothing was thrown, so a silent second registration fails the test.
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "already registered proposal type: ParameterChange");
  }
}

}  // namespace
}  // namespace zyx::sdk::params::types
