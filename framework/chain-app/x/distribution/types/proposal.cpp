/*
 * Builds, checks, prints and encodes the proposal that pays coins out of the community pool.
 * NewCommunityPoolSpendProposal only fills in the fields, so whoever builds a proposal has to call
 * ValidateBasic before relying on it. Encoding goes through the Amino mirror struct, which differs
 * from the class in wrapping the recipient address: MarshalAmino copies the fields out and
 * UnmarshalAmino moves them back in.
 */
#include "framework/chain-app/x/distribution/types/proposal.h"

#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::distribution::types {

CommunityPoolSpendProposal NewCommunityPoolSpendProposal(std::string title, std::string description,
                                                         sdk::types::AccAddress recipient, sdk::types::Coins amount) {
  CommunityPoolSpendProposal p;
  p.Title = std::move(title);
  p.Description = std::move(description);
  p.Recipient = std::move(recipient);
  p.Amount = std::move(amount);
  return p;
}

std::string CommunityPoolSpendProposal::ProposalRoute() const { return std::string(kRouterKey); }
std::string CommunityPoolSpendProposal::ProposalType() const { return std::string(kProposalTypeCommunityPoolSpend); }

// The first failing check decides the error, so a bad title hides a bad amount, and a bad amount
// hides an empty recipient. An empty coin list counts as valid, so a proposal for no coins passes.
errors::Error CommunityPoolSpendProposal::ValidateBasic() const {
  if (auto err = gov::types::ValidateAbstract(*this)) return err;
  if (!Amount.IsValid()) return ErrInvalidProposalAmount();
  if (Recipient.Empty()) return ErrEmptyProposalRecipient();
  return {};
}

std::string CommunityPoolSpendProposal::String() const {
  return format::Sprintf(
      "Community Pool Spend Proposal:\n  Title:       %s\n  Description: %s\n  Recipient:   %s\n  Amount:      %s\n",
      Title, Description, Recipient.String(), Amount.String());
}

std::string CommunityPoolSpendProposal::MarshalYAML() const {
  return ::zyx::errors::Must(sdk::types::RecordYAML(*this));
}

errors::Result<CommunityPoolSpendProposal::Amino> CommunityPoolSpendProposal::MarshalAmino() const {
  return Amino{Title, Description, Recipient, Amount};
}

errors::Error CommunityPoolSpendProposal::UnmarshalAmino(Amino a) {
  Title = std::move(a.Title);
  Description = std::move(a.Description);
  // Takes the plain address out of its wrapper. None of the decoded values is checked here.
  Recipient = std::move(a.Recipient.addr);
  Amount = std::move(a.Amount);
  return {};
}

}  // namespace zyx::sdk::distribution::types

ZYX_RECORD_DEFINE(zyx::sdk::distribution::types::CommunityPoolSpendProposal)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::distribution::types::CommunityPoolSpendProposal)
