/*
 * Supplies the text, YAML, equality and default values of gov's parameter groups. Params::String
 * builds on the String of each group, while each MarshalYAML hands its own record to RecordYAML.
 * The result is unwrapped with errors::Must, because a plain string return leaves no room for an
 * error.
 */
#include "framework/chain-app/x/gov/types/params.h"

#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::gov::types {

bool DepositParams::Equal(const DepositParams& o) const {
  return MinDeposit.IsEqual(o.MinDeposit) && MaxDepositPeriod == o.MaxDepositPeriod;
}

std::string DepositParams::String() const {
  return format::Sprintf(
      "Deposit Params:\n  Min Deposit:        %s\n  Max Deposit Period: %s", MinDeposit, MaxDepositPeriod);
}

std::string DepositParams::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

std::string VotingParams::String() const {
  return format::Sprintf("Voting Params:\n  Voting Period:      %s", VotingPeriod);
}

std::string VotingParams::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

std::string TallyParams::String() const {
  return format::Sprintf("Tally Params:\n  Quorum:             %s\n  Threshold:          %s\n  Veto:               %s",
                         Quorum, Threshold, Veto);
}

std::string TallyParams::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

std::string Params::String() const {
  // These names are the members, not the types. No group text ends in a newline, so the two added
  // here are the only separators.
  return VotingParams.String() + "\n" + TallyParams.String() + "\n" + DepositParams.String();
}

std::string Params::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

Params NewParams(gov::types::VotingParams voting, gov::types::TallyParams tally, gov::types::DepositParams deposit) {
  // Aggregate initialisation goes by position, so the order must follow the declaration in Params:
  // voting, tally, deposit.
  return Params{std::move(voting), std::move(tally), std::move(deposit)};
}

DepositParams DefaultDepositParams() {
  // The amount is asked of DefaultMinDepositTokens on each call; 48 * kHour makes two days.
  return DepositParams{sdk::types::NewCoins({sdk::types::NewCoin("zyx", DefaultMinDepositTokens())}), 48 * time::kHour};
}

}  // namespace zyx::sdk::gov::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::Params)
