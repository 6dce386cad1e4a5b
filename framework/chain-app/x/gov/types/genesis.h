// Gov's genesis state, its defaults and its check.
#pragma once

#include <cstdint>

#include "framework/chain-app/x/gov/types/params.h"
#include "framework/chain-app/x/gov/types/records.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::gov::types {

struct GenesisState {
  uint64_t StartingProposalID = 0;
  gov::types::Deposits Deposits;
  gov::types::Votes Votes;
  gov::types::Proposals Proposals;
  gov::types::DepositParams DepositParams;
  gov::types::VotingParams VotingParams;
  gov::types::TallyParams TallyParams;

  // The binary forms under ModuleCdc compared; an encoding failure is fatal.
  bool Equal(const GenesisState& o) const;
  bool IsEmpty() const;

  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(StartingProposalID, "starting_proposal_id"),
             ZYX_F(Deposits, "deposits"), ZYX_F(Votes, "votes"), ZYX_F(Proposals, "proposals"),
             ZYX_F(DepositParams, "deposit_params"), ZYX_F(VotingParams, "voting_params"),
             ZYX_F(TallyParams, "tally_params"))
  ZYX_AMINO_OUT_OF_LINE(GenesisState);
};

GenesisState NewGenesisState(uint64_t starting_proposal_id, DepositParams dp, VotingParams vp, TallyParams tp);
// Proposal ID 1, DefaultDepositParams, a 48-hour voting period and the
// default quorum, threshold and veto.
GenesisState DefaultGenesisState();

// Threshold and veto within 0..1 and valid minimum-deposit coins, each a
// plain error naming the value; the quorum is not checked. An unset
// threshold or veto (absent from the genesis JSON) fails as out of range.
errors::Error ValidateGenesis(const GenesisState& data);

}  // namespace zyx::sdk::gov::types
