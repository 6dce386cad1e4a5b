/*
 * Implements comparison, text and YAML for tally results, deposits, votes and proposals, and
 * rebuilds deposits and votes from their amino form. A proposal answers questions about its title,
 * description, route and type by forwarding to its content, which may be absent. The list
 * functions print a heading and then one line per record. YAML goes through the shared record
 * helpers and is unwrapped with errors::Must, as these functions return plain strings.
 */
#include "framework/chain-app/x/gov/types/records.h"

#include "framework/chain-app/x/gov/types/errors.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"
// After the amount headers: its namespace errors shadows zyx::errors inside sdk::types.
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::gov::types {

using sdk::types::RecordYAML;

// ---- TallyResult ----

TallyResult NewTallyResult(sdk::types::Int yes, sdk::types::Int abstain, sdk::types::Int no,
                           sdk::types::Int no_with_veto) {
  // Filled in by name because all four counts have the same type, so a swapped pair would still
  // compile. Note the parameter order: abstain comes before no.
  TallyResult t;
  t.Yes = std::move(yes);
  t.Abstain = std::move(abstain);
  t.No = std::move(no);
  t.NoWithVeto = std::move(no_with_veto);
  return t;
}

bool TallyResult::Equals(const TallyResult& o) const {
  auto eq = [](const sdk::types::Int& a, const sdk::types::Int& b) {
    // Settles nil values before Equal is called: two nils match, while nil against a set value
    // does not, even when that value is 0.
    if (a.IsNil() || b.IsNil()) return a.IsNil() == b.IsNil();
    return a.Equal(b);
  };
  return eq(Yes, o.Yes) && eq(Abstain, o.Abstain) && eq(No, o.No) && eq(NoWithVeto, o.NoWithVeto);
}

std::string TallyResult::String() const {
  return format::Sprintf("Tally Result:\n  Yes:        %s\n  Abstain:    %s\n  No:         %s\n  NoWithVeto: %s", Yes,
                         Abstain, No, NoWithVeto);
}

std::string TallyResult::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

// ---- Deposit ----

bool Deposit::Equals(const Deposit& o) const {
  return Depositor.Equals(o.Depositor) && ProposalID == o.ProposalID && Amount.IsEqual(o.Amount);
}

// Empty means equal to a default record: ID 0, no depositor, no coins. A deposit with only
// ProposalID 3 set is therefore not empty.
bool Deposit::Empty() const { return Equals(Deposit{}); }

std::string Deposit::String() const {
  return format::Sprintf("deposit by %s on Proposal %d is for the amount %s", Depositor, ProposalID, Amount);
}

std::string Deposit::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

// Overwrites all three fields, so nothing of the earlier record remains. Nothing is validated and
// the returned error is always empty.
errors::Error Deposit::UnmarshalAmino(Amino a) {
  ProposalID = a.ProposalID;
  Depositor = std::move(a.Depositor.addr);
  Amount = std::move(a.Amount);
  return {};
}

std::string DepositsString(const Deposits& deposits) {
  if (deposits.empty()) return "[]";
  // Reading deposits[0] relies on the early return above. The lines below omit their own proposal
  // ID, so callers should pass deposits of a single proposal.
  std::string out = format::Sprintf("Deposits for Proposal %d:", deposits[0].ProposalID);
  // Each entry begins with its newline, so the finished text does not end in one.
  for (const Deposit& d : deposits) out += format::Sprintf("\n  %s: %s", d.Depositor, d.Amount);
  return out;
}

std::string DepositsYAML(const Deposits& deposits) { return errors::Must(sdk::types::MarshalRecordYAML(deposits)); }

// ---- Vote ----

bool Vote::Equals(const Vote& o) const {
  return Voter.Equals(o.Voter) && ProposalID == o.ProposalID && Option == o.Option;
}

// The option counts as well: a vote with no voter and ID 0 but option Yes is not empty.
bool Vote::Empty() const { return Equals(Vote{}); }

std::string Vote::String() const {
  return format::Sprintf("voter %s voted with option %s on proposal %d", Voter, Option, ProposalID);
}

std::string Vote::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

// Works like Deposit::UnmarshalAmino; the option is copied unchecked, so a number outside the
// valid range gets through here.
errors::Error Vote::UnmarshalAmino(Amino a) {
  ProposalID = a.ProposalID;
  Voter = std::move(a.Voter.addr);
  Option = a.Option;
  return {};
}

std::string VotesString(const Votes& votes) {
  if (votes.empty()) return "[]";
  // The heading takes its ID from the first vote, under the same single-proposal expectation as
  // DepositsString.
  std::string out = format::Sprintf("Votes for Proposal %d:", votes[0].ProposalID);
  for (const Vote& v : votes) out += format::Sprintf("\n  %s: %s", v.Voter, v.Option);
  return out;
}

std::string VotesYAML(const Votes& votes) { return errors::Must(sdk::types::MarshalRecordYAML(votes)); }

// ---- Proposal ----

std::string Proposal::GetTitle() const { return Content ? Content->GetTitle() : std::string(); }
std::string Proposal::GetDescription() const { return Content ? Content->GetDescription() : std::string(); }
std::string Proposal::ProposalRoute() const { return Content ? Content->ProposalRoute() : std::string(); }
std::string Proposal::ProposalType() const { return Content ? Content->ProposalType() : std::string(); }

errors::Error Proposal::ValidateBasic() const {
  if (!Content) return sdk::types::errors::Wrap(ErrInvalidProposalContent(), "missing content");
  // Only the content's own checks run here; the lookup in the set of valid types belongs to
  // MsgSubmitProposal::ValidateBasic.
  return Content->ValidateBasic();
}

std::string Proposal::String() const {
  // Ten verbs take ten arguments, so a new line needs both in the same position. Title, type and
  // description go through the getters, which keeps this usable without content. FinalTallyResult
  // is not printed.
  return format::Sprintf(
      "Proposal %d:\n  Title:              %s\n  Type:               %s\n  Status:             %s\n"
      "  Submit Time:        %s\n  Deposit End Time:   %s\n  Total Deposit:      %s\n"
      "  Voting Start Time:  %s\n  Voting End Time:    %s\n  Description:        %s",
      ProposalID, GetTitle(), ProposalType(), Status, SubmitTime, DepositEndTime, TotalDeposit, VotingStartTime,
      VotingEndTime, GetDescription());
}

std::string Proposal::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

std::string ProposalsString(const Proposals& proposals) {
  // Unlike the deposit and vote lists, an empty list gives this heading alone, not "[]".
  std::string out = "ID - (Status) [Type] Title\n";
  for (const Proposal& p : proposals) {
    out += format::Sprintf("%d - (%s) [%s] %s\n", p.ProposalID, p.Status, p.ProposalType(), p.GetTitle());
  }
  // Drops the newline after the last row, or after the heading when there are no rows.
  return std::string(strings::TrimSpace(out));
}

}  // namespace zyx::sdk::gov::types

namespace zyx::sdk::gov::types {
std::string ProposalsYAML(const Proposals& proposals) { return errors::Must(sdk::types::MarshalRecordYAML(proposals)); }
}  // namespace zyx::sdk::gov::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::Proposal)
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::Deposit)
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::Vote)
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::TallyResult)
