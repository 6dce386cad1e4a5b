/*
 * Builds gov's genesis state, compares states and validates them. Comparison goes through the
 * binary encoding under ModuleCdc rather than field by field, and IsEmpty rests on it by comparing
 * with a default-constructed state. ValidateGenesis reports the first failure it meets, in the
 * order threshold, veto, minimum deposit.
 */
#include "framework/chain-app/x/gov/types/genesis.h"

#include "framework/chain-app/x/gov/types/codec.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::gov::types {

// Deposits, votes and proposals stay empty; callers that need them fill them in.
GenesisState NewGenesisState(uint64_t starting_proposal_id, gov::types::DepositParams dp, gov::types::VotingParams vp,
                             gov::types::TallyParams tp) {
  GenesisState g;
  g.StartingProposalID = starting_proposal_id;
  g.DepositParams = std::move(dp);
  g.VotingParams = std::move(vp);
  g.TallyParams = std::move(tp);
  return g;
}

GenesisState DefaultGenesisState() {
  return NewGenesisState(1, DefaultDepositParams(), gov::types::VotingParams{48 * time::kHour},
                         gov::types::TallyParams{DefaultQuorum(), DefaultThreshold(), DefaultVeto()});
}

bool GenesisState::Equal(const GenesisState& o) const {
  const auto a = errors::Must(ModuleCdc().MarshalBinaryBare(*this));
  const auto b = errors::Must(ModuleCdc().MarshalBinaryBare(o));
  return a == b;
}

bool GenesisState::IsEmpty() const { return Equal(GenesisState{}); }

namespace {
// The nil test comes first so that the comparisons do not run on an unset value. Both ends count
// as inside: 0 and 1 pass, while 1.000000000000000001 fails on GT.
bool InUnitRange(const sdk::types::Dec& d) { return !d.IsNil() && !d.IsNegative() && !d.GT(sdk::types::OneDec()); }
}  // namespace

errors::Error ValidateGenesis(const GenesisState& data) {
  const auto& tally = data.TallyParams;
  if (!InUnitRange(tally.Threshold)) {
    return format::Errorf(
        "governance vote threshold should be positive and less or equal to one, is %s", tally.Threshold.String());
  }
  if (!InUnitRange(tally.Veto)) {
    return format::Errorf(
        "governance vote veto threshold should be positive and less or equal to one, is %s", tally.Veto.String());
  }
  // An empty coin list counts as valid; one out of denomination order, such as 1zyx,1abc, does
  // not.
  if (!data.DepositParams.MinDeposit.IsValid()) {
    return format::Errorf(
        "governance deposit amount must be a valid sdk.Coins amount, is %s", data.DepositParams.MinDeposit.String());
  }
  return {};
}

}  // namespace zyx::sdk::gov::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::GenesisState)
