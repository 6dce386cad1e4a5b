/*
 * Implements gov's three messages: their checks, sign bytes, printed text and the step that takes
 * over decoded amino values. Decoding only moves fields into the message and accepts whatever
 * arrived, so ValidateBasic is what rejects bad addresses, coins, options and contents. Sign bytes
 * are the message's JSON under ModuleCdc with sorted keys, and the proposal type is looked up in
 * the process-wide set of valid types.
 */
#include "framework/chain-app/x/gov/types/msgs.h"

#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/errors.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
// After the amount headers: its namespace errors shadows zyx::errors inside sdk::types.
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::gov::types {

namespace sdkerrors = ::zyx::sdk::types::errors;

namespace {

// Broken invariants when they fail: Msg gives GetSignBytes no error result.
template <class M>
std::vector<uint8_t> SignBytesOf(const M& msg) {
  // Sorting the keys makes the bytes independent of the order in which fields are declared. A
  // proposal's content is encoded through the Content interface, so its concrete type must be
  // registered on ModuleCdc; registering it on an application codec alone is not enough.
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), msg));
  return std::vector<uint8_t>(sorted.begin(), sorted.end());
}

// The address is tested first, so a message with both parts bad reports the address. An empty coin
// list passes.
errors::Error CheckAddressAndCoins(const sdk::types::AccAddress& addr, const sdk::types::Coins& coins) {
  if (addr.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), addr.String());
  if (!coins.IsValid()) return sdkerrors::Wrap(sdkerrors::ErrInvalidCoins(), coins.String());
  return {};
}

}  // namespace

// ---- MsgSubmitProposal ----

MsgSubmitProposal NewMsgSubmitProposal(ContentPtr content, sdk::types::Coins initial_deposit,
                                       sdk::types::AccAddress proposer) {
  MsgSubmitProposal m;
  m.Content = std::move(content);
  m.InitialDeposit = std::move(initial_deposit);
  m.Proposer = std::move(proposer);
  return m;
}

errors::Error MsgSubmitProposal::ValidateBasic() const {
  // A null content must be caught before the calls through Content below.
  if (!Content) return sdkerrors::Wrap(ErrInvalidProposalContent(), "missing content");
  if (auto err = CheckAddressAndCoins(Proposer, InitialDeposit)) return err;
  const std::string type = Content->ProposalType();
  // The type comes before the content's own check: a content of an unregistered type gets the type
  // error even when its title is blank too.
  if (!IsValidProposalType(type)) return sdkerrors::Wrap(ErrInvalidProposalType(), type);
  return Content->ValidateBasic();
}

std::vector<uint8_t> MsgSubmitProposal::GetSignBytes() const { return SignBytesOf(*this); }

std::string MsgSubmitProposal::String() const {
  // String may run on a message that was never validated, so a null content prints as empty text
  // instead of being dereferenced.
  return format::Sprintf("Submit Proposal Message:\n  Content:         %s\n  Initial Deposit: %s\n",
                         Content ? Content->String() : std::string(), InitialDeposit);
}

errors::Error MsgSubmitProposal::UnmarshalAmino(Amino a) {
  Content = std::move(a.Content);
  InitialDeposit = std::move(a.InitialDeposit);
  // The amino form wraps the address, so its inner addr is what moves across.
  Proposer = std::move(a.Proposer.addr);
  return {};
}

// ---- MsgDeposit ----

errors::Error MsgDeposit::ValidateBasic() const { return CheckAddressAndCoins(Depositor, Amount); }

std::vector<uint8_t> MsgDeposit::GetSignBytes() const { return SignBytesOf(*this); }

std::string MsgDeposit::String() const {
  return format::Sprintf(
      "Deposit Message:\n  Depositer:   %s\n  Proposal ID: %d\n  Amount:      %s\n", Depositor, ProposalID, Amount);
}

errors::Error MsgDeposit::UnmarshalAmino(Amino a) {
  ProposalID = a.ProposalID;
  Depositor = std::move(a.Depositor.addr);
  Amount = std::move(a.Amount);
  return {};
}

// ---- MsgVote ----

errors::Error MsgVote::ValidateBasic() const {
  if (Voter.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), Voter.String());
  // UnmarshalAmino copies the option as it came, so an unknown value is rejected here. ProposalID
  // is not checked by this method.
  if (!ValidVoteOption(Option)) return sdkerrors::Wrap(ErrInvalidVote(), "");
  return {};
}

std::vector<uint8_t> MsgVote::GetSignBytes() const { return SignBytesOf(*this); }

std::string MsgVote::String() const {
  return format::Sprintf("Vote Message:\n  Proposal ID: %d\n  Option:      %s\n", ProposalID, Option);
}

errors::Error MsgVote::UnmarshalAmino(Amino a) {
  ProposalID = a.ProposalID;
  Voter = std::move(a.Voter.addr);
  Option = a.Option;
  return {};
}

}  // namespace zyx::sdk::gov::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::gov::types::MsgSubmitProposal)
ZYX_RECORD_DEFINE(zyx::sdk::gov::types::MsgDeposit)
ZYX_RECORD_DEFINE(zyx::sdk::gov::types::MsgVote)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::MsgSubmitProposal)
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::MsgDeposit)
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::MsgVote)
