/*
 * Checks gov's three messages from the outside: exact sign bytes and text forms, the order in
 * which ValidateBasic reports failures, content kinds registered after start-up, and binary round
 * trips. Two local content kinds serve as input: StrayContent stays unregistered so that refusals
 * can be reached, while PluggedContent is registered in the middle of a test. The fixture runs
 * RegisterModule before each test body. Registrations last for the whole process, so tests that
 * run together share the codec and the set of proposal types.
 */
#include "framework/chain-app/x/gov/types/msgs.h"

#include <gtest/gtest.h>

#include "framework/chain-app/x/gov/types/addr_test.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/errors.h"
// After the amount headers (see content.cpp).
#include "framework/chain-app/types/errors/errors.h"

namespace zyx::sdk::gov::types {
namespace {

using testing_support::Addr;

namespace sdkerrors = ::zyx::sdk::types::errors;
using sdk::types::AccAddress;
using sdk::types::Coins;
using sdk::types::NewInt64Coin;

// Turns sign bytes into a string one byte per char, so a failed comparison prints readable JSON
// instead of a list of numbers.
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A content kind that is valid but whose type is not in the valid set, and
// that is not registered on the codec.
class StrayContent final : public Content {
 public:
  std::string Title = "t";
  std::string GetDescription() const override { return "d"; }
  std::string GetTitle() const override { return Title; }
  std::string ProposalRoute() const override { return "stray"; }
  // The refusal quotes this text: the case table below expects "invalid proposal type: Stray".
  std::string ProposalType() const override { return "Stray"; }
  std::string String() const override { return "stray"; }
  errors::Error ValidateBasic() const override { return ValidateAbstract(*this); }
  ZYX_RECORD(StrayContent, "types.StrayContent", ZYX_F(Title, "title"))
};
ZYX_RECORD_DEFINE(StrayContent)

// A second kind, plugged in the way other modules plug theirs.
class PluggedContent final : public Content {
 public:
  std::string Title = "t";
  std::string Description = "d";
  std::string GetDescription() const override { return Description; }
  std::string GetTitle() const override { return Title; }
  std::string ProposalRoute() const override { return "plugged"; }
  // Has to equal the name passed to RegisterProposalType, because the valid set is keyed by this
  // text.
  std::string ProposalType() const override { return "Plugged"; }
  std::string String() const override { return "plugged"; }
  errors::Error ValidateBasic() const override { return ValidateAbstract(*this); }
  ZYX_RECORD(PluggedContent, "types.PluggedContent", ZYX_F(Title, "title"), ZYX_F(Description, "description"))
};
ZYX_RECORD_DEFINE(PluggedContent)

class MsgsTest : public ::testing::Test {
 protected:
  // When several tests share a process this runs once for each of them, so RegisterModule has to
  // tolerate repeated calls.
  void SetUp() override { RegisterModule(); }
};

TEST_F(MsgsTest, VoteSignBytes) {
  MsgVote v;
  v.ProposalID = 3;
  v.Voter = Addr(1);
  v.Option = OptionYes;
  // Pins three encoding rules: keys are sorted (option, proposal_id, voter) rather than kept in
  // field order, the uint64 ID becomes the quoted string "3", and the option is written by name.
  const std::string want = R"({"type":"halden-sdk/MsgVote","value":{"option":"Yes","proposal_id":"3","voter":")" +
                           Addr(1).String() + R"("}})";
  EXPECT_EQ(Text(v.GetSignBytes()), want);
  MsgVote same = v;
  EXPECT_EQ(same.GetSignBytes(), v.GetSignBytes());
  EXPECT_EQ(v.Route(), "gov");
  EXPECT_EQ(v.Type(), "vote");
  ASSERT_EQ(v.GetSigners().size(), 1u);
  EXPECT_EQ(v.GetSigners()[0], Addr(1));
  EXPECT_EQ(v.String(), "Vote Message:\n  Proposal ID: 3\n  Option:      Yes\n");
}

TEST_F(MsgsTest, SubmitAndDepositSignBytes) {
  auto m = NewMsgSubmitProposal(NewTextProposal("a <b> & c", "d"), Coins{NewInt64Coin("zyx", 5)}, Addr(2));
  EXPECT_EQ(Text(m.GetSignBytes()),
            R"({"type":"halden-sdk/MsgSubmitProposal","value":{"content":{"type":"halden-sdk/TextProposal",)"
            R"("value":{"description":"d","title":"a \u003cb\u003e \u0026 c"}},)"
            R"("initial_deposit":[{"amount":"5","denom":"zyx"}],"proposer":")" +
                Addr(2).String() + R"("}})");
  EXPECT_EQ(m.Type(), "submit_proposal");
  // The blank line before Initial Deposit comes from two newlines: one ends the content's own
  // text, the other follows %s in the message format.
  EXPECT_EQ(m.String(),
            "Submit Proposal Message:\n  Content:         Text Proposal:\n  Title:       a <b> & c\n"
            "  Description: d\n\n  Initial Deposit: 5zyx\n");

  MsgDeposit d;
  d.ProposalID = 9;
  d.Depositor = Addr(3);
  d.Amount = Coins{NewInt64Coin("zyx", 1)};
  EXPECT_EQ(Text(d.GetSignBytes()),
            R"({"type":"halden-sdk/MsgDeposit","value":{"amount":[{"amount":"1","denom":"zyx"}],)"
            R"("depositor":")" +
                Addr(3).String() + R"(","proposal_id":"9"}})");
  EXPECT_EQ(
      d.String(), "Deposit Message:\n  Depositer:   " + Addr(3).String() + "\n  Proposal ID: 9\n  Amount:      1zyx\n");

  // A content type unknown to gov's codec cannot be signed: a broken invariant.
  auto stray = NewMsgSubmitProposal(std::make_shared<StrayContent>(), {}, Addr(2));
  // GetSignBytes returns bare bytes and has no way to hand back an error, so a codec failure
  // surfaces as a thrown errors::Panic.
  EXPECT_THROW(stray.GetSignBytes(), errors::Panic);
}

TEST_F(MsgsTest, ValidateBasic) {
  // Both amounts are positive; only the order is wrong, since "zyx" stands before "abc". The
  // expected text "1zyx,1abc" also shows that the braces keep the order given.
  const Coins unsorted{NewInt64Coin("zyx", 1), NewInt64Coin("abc", 1)};
  auto submit = [](ContentPtr c, Coins dep, AccAddress who) {
    return NewMsgSubmitProposal(std::move(c), std::move(dep), std::move(who));
  };
  // Takes a raw number so that options with no named constant, such as 0, 5 and 9, can be built
  // too.
  auto vote = [](AccAddress who, uint8_t option) {
    MsgVote v;
    v.ProposalID = 1;
    v.Voter = std::move(who);
    v.Option = VoteOption(option);
    return v;
  };
  // ProposalID stays 0 and Amount stays empty; the table expects both to pass.
  MsgDeposit empty_deposit;
  empty_deposit.Depositor = Addr(1);
  MsgDeposit no_depositor;
  no_depositor.Amount = Coins{NewInt64Coin("zyx", 1)};
  MsgDeposit bad_coins = empty_deposit;
  bad_coins.Amount = unsorted;

  // Each err is computed while the table is being built, and the loop only compares. Where want is
  // empty no error is expected and the last field is not read, which is why those rows give it {}.
  struct Case {
    std::string name;
    errors::Error err;
    std::string want;  // "" passes
    errors::Error is;
  };
  // Rows with two faults pin the order of checks: missing content is reported before the missing
  // proposer, and the missing voter before option 9. Options 0 and 5 lie just outside the accepted
  // range 1..4, whose ends 1 and 4 both pass.
  const std::vector<Case> cases = {
      {"no content, no proposer", submit(nullptr, {}, {}).ValidateBasic(), "invalid proposal content: missing content",
       ErrInvalidProposalContent()},
      {"no proposer", submit(NewTextProposal("t", "d"), {}, {}).ValidateBasic(),
       "invalid address: ", sdkerrors::ErrInvalidAddress()},
      {"empty deposit passes", submit(NewTextProposal("t", "d"), {}, Addr(1)).ValidateBasic(), "", {}},
      {"unsorted deposit", submit(NewTextProposal("t", "d"), unsorted, Addr(1)).ValidateBasic(),
       "invalid coins: 1zyx,1abc", sdkerrors::ErrInvalidCoins()},
      {"type outside the valid set", submit(std::make_shared<StrayContent>(), {}, Addr(1)).ValidateBasic(),
       "invalid proposal type: Stray", ErrInvalidProposalType()},
      {"blank title", submit(NewTextProposal(" ", "d"), {}, Addr(1)).ValidateBasic(),
       "invalid proposal content: proposal title cannot be blank", ErrInvalidProposalContent()},
      {"deposit on proposal 0 with no coins", empty_deposit.ValidateBasic(), "", {}},
      {"no depositor", no_depositor.ValidateBasic(), "invalid address: ", sdkerrors::ErrInvalidAddress()},
      {"deposit coins unsorted", bad_coins.ValidateBasic(), "invalid coins: 1zyx,1abc", sdkerrors::ErrInvalidCoins()},
      {"vote yes", vote(Addr(1), 1).ValidateBasic(), "", {}},
      {"vote option 0", vote(Addr(1), 0).ValidateBasic(), "invalid vote option: ", ErrInvalidVote()},
      {"vote option 5", vote(Addr(1), 5).ValidateBasic(), "invalid vote option: ", ErrInvalidVote()},
      {"no voter first", vote({}, 9).ValidateBasic(), "invalid address: ", sdkerrors::ErrInvalidAddress()},
      {"zero-byte voter is an address", vote(Addr(0), 4).ValidateBasic(), "", {}},
  };
  for (const Case& c : cases) {
    if (c.want.empty()) {
      EXPECT_FALSE(c.err) << c.name << ": " << c.err.Text();
      continue;
    }
    EXPECT_EQ(c.err.Text(), c.want) << c.name;
    // The text and the kind are checked separately: Is must still recognise the base error after a
    // message has been wrapped around it.
    EXPECT_TRUE(c.err.Is(c.is)) << c.name;
  }
}

TEST_F(MsgsTest, ContentKindsPlugInAfterStartUp) {
  // Skips both registrations when the type is already known, as on a repeated run within one
  // process.
  if (!IsValidProposalType("Plugged")) {  // registrations are process-wide
    RegisterProposalType("Plugged");
    RegisterProposalTypeCodec(PluggedContent{}, "test/PluggedContent");
  }
  auto m = NewMsgSubmitProposal(std::make_shared<PluggedContent>(), {}, Addr(1));
  // Passes only because "Plugged" is now in the valid set; a message of the same shape carrying
  // StrayContent is refused.
  EXPECT_FALSE(m.ValidateBasic());
  // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
  // the JSON is left unchecked.
  EXPECT_EQ(
      Text(m.GetSignBytes())
          .rfind(R"({"type":"halden-sdk/MsgSubmitProposal","value":{"content":{"type":"test/PluggedContent",)", 0),
      0u);
  // The codec refuses a second name for a type.
  EXPECT_THROW(RegisterProposalTypeCodec(PluggedContent{}, "test/Again"), errors::Panic);
  // Gov's own kind is held to the same rule: TextProposal already has the name
  // "halden-sdk/TextProposal", seen in the sign bytes above.
  EXPECT_THROW(RegisterProposalTypeCodec(TextProposal{}, "test/TextAgain"), errors::Panic);
}

TEST_F(MsgsTest, BinaryAndJSONRoundTrip) {
  auto m = NewMsgSubmitProposal(NewTextProposal("t", "d"), Coins{NewInt64Coin("zyx", 5)}, Addr(2));
  auto bz = ModuleCdc().MarshalBinaryBare(m);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  // Starts without content, so decoding has to choose the concrete content type from the bytes
  // alone.
  MsgSubmitProposal back;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryBare(bz.value, &back));
  // Content sits behind a pointer, so comparing sign bytes compares what it holds, together with
  // the deposit and the proposer.
  EXPECT_EQ(back.GetSignBytes(), m.GetSignBytes());
  EXPECT_EQ(back.Proposer, Addr(2));

  MsgVote v;
  v.ProposalID = 1;
  v.Voter = Addr(1);
  v.Option = OptionAbstain;
  auto vb = ModuleCdc().MarshalBinaryBare(v);
  ASSERT_FALSE(vb.err);
  MsgVote v2;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryBare(vb.value, &v2));
  EXPECT_EQ(v2.Option, OptionAbstain);
  EXPECT_EQ(v2.Voter, Addr(1));
}

}  // namespace
}  // namespace zyx::sdk::gov::types
