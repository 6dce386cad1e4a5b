// Gov's records as the client sees them: tally results, deposits, votes and
// proposals, with their text forms (String) and the YAML of the text output
// (MarshalYAML: statuses and options as numbers, times in RFC 3339).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/x/gov/types/amino_address.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/status.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::gov::types {

using sdk::types::AccAddress;
using sdk::types::Coins;

struct TallyResult {
  sdk::types::Int Yes = sdk::types::ZeroInt();
  sdk::types::Int Abstain = sdk::types::ZeroInt();
  sdk::types::Int No = sdk::types::ZeroInt();
  sdk::types::Int NoWithVeto = sdk::types::ZeroInt();

  bool Equals(const TallyResult& o) const;
  // "Tally Result:\n  Yes:        %s\n  Abstain:    %s\n  No:         %s\n  NoWithVeto: %s"
  std::string String() const;
  std::string MarshalYAML() const;

  ZYX_RECORD(TallyResult, "types.TallyResult", ZYX_F(Yes, "yes"), ZYX_F(Abstain, "abstain"), ZYX_F(No, "no"),
             ZYX_F(NoWithVeto, "no_with_veto"))
  ZYX_AMINO_OUT_OF_LINE(TallyResult);
};

TallyResult NewTallyResult(sdk::types::Int yes, sdk::types::Int abstain, sdk::types::Int no,
                           sdk::types::Int no_with_veto);

struct Deposit {
  uint64_t ProposalID = 0;
  AccAddress Depositor;
  Coins Amount;

  // Same depositor, proposal and amounts (in any order).
  bool Equals(const Deposit& o) const;
  bool Empty() const;
  // "deposit by %s on Proposal %d is for the amount %s"
  std::string String() const;
  std::string MarshalYAML() const;

  struct Amino {
    uint64_t ProposalID = 0;
    AminoAccAddress Depositor;
    Coins Amount;
    ZYX_RECORD(Amino, "types.Deposit", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Depositor, "depositor"),
               ZYX_F(Amount, "amount"))
  };
  errors::Result<Amino> MarshalAmino() const { return Amino{ProposalID, Depositor, Amount}; }
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(Deposit, "types.Deposit", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Depositor, "depositor"),
             ZYX_F(Amount, "amount"))
  ZYX_AMINO_OUT_OF_LINE(Deposit);
};

using Deposits = std::vector<Deposit>;
// "[]" when empty; else "Deposits for Proposal %d:" (the first deposit's
// proposal) and "\n  %s: %s" (depositor, amount) for each.
std::string DepositsString(const Deposits& deposits);
// The YAML sequence of the deposits ("[]" when empty).
std::string DepositsYAML(const Deposits& deposits);

struct Vote {
  uint64_t ProposalID = 0;
  AccAddress Voter;
  VoteOption Option;

  bool Equals(const Vote& o) const;
  bool Empty() const;
  // "voter %s voted with option %s on proposal %d"
  std::string String() const;
  std::string MarshalYAML() const;

  struct Amino {
    uint64_t ProposalID = 0;
    AminoAccAddress Voter;
    VoteOption Option;
    ZYX_RECORD(Amino, "types.Vote", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Voter, "voter"), ZYX_F(Option, "option"))
  };
  errors::Result<Amino> MarshalAmino() const { return Amino{ProposalID, Voter, Option}; }
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(Vote, "types.Vote", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Voter, "voter"), ZYX_F(Option, "option"))
  ZYX_AMINO_OUT_OF_LINE(Vote);
};

using Votes = std::vector<Vote>;
// "[]" when empty; else "Votes for Proposal %d:" and "\n  %s: %s" (voter,
// option text) for each.
std::string VotesString(const Votes& votes);
std::string VotesYAML(const Votes& votes);

struct Proposal {
  ContentPtr Content;  // the proposal answers title, description, route and type through it
  uint64_t ProposalID = 0;
  ProposalStatus Status;
  TallyResult FinalTallyResult;
  time::Time SubmitTime = time::ZeroTime();
  time::Time DepositEndTime = time::ZeroTime();
  Coins TotalDeposit;
  time::Time VotingStartTime = time::ZeroTime();
  time::Time VotingEndTime = time::ZeroTime();

  // Empty texts when there is no content.
  std::string GetTitle() const;
  std::string GetDescription() const;
  std::string ProposalRoute() const;
  std::string ProposalType() const;
  // ErrInvalidProposalContent "missing content" when there is none.
  errors::Error ValidateBasic() const;

  std::string String() const;
  std::string MarshalYAML() const;

  ZYX_RECORD(Proposal, "types.Proposal", ZYX_F(Content, "content"), ZYX_F(ProposalID, "id"),
             ZYX_F(Status, "proposal_status"), ZYX_F(FinalTallyResult, "final_tally_result"),
             ZYX_F(SubmitTime, "submit_time"), ZYX_F(DepositEndTime, "deposit_end_time"),
             ZYX_F(TotalDeposit, "total_deposit"), ZYX_F(VotingStartTime, "voting_start_time"),
             ZYX_F(VotingEndTime, "voting_end_time"))
  ZYX_AMINO_OUT_OF_LINE(Proposal);
};

using Proposals = std::vector<Proposal>;
// "ID - (Status) [Type] Title" and a line "%d - (%s) [%s] %s" per proposal,
// trimmed.
std::string ProposalsString(const Proposals& proposals);
std::string ProposalsYAML(const Proposals& proposals);

}  // namespace zyx::sdk::gov::types
