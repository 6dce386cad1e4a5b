/*
 * Builds genesis states and gives LastValidatorPower its codec and YAML forms. The codec goes
 * through the Amino mirror, which wraps the address, while YAML is written from the record itself.
 */
#include "framework/chain-app/x/staking/types/genesis.h"

#include "framework/chain-app/types/yaml_record.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

std::string LastValidatorPower::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

errors::Result<LastValidatorPower::Amino> LastValidatorPower::MarshalAmino() const { return Amino{Address, Power}; }

errors::Error LastValidatorPower::UnmarshalAmino(Amino a) {
  Address = std::move(a.Address.addr);
  Power = a.Power;
  return {};
}

// Both list arguments land in optionals, so an empty one is still present and is written [], while
// the lists left untouched stay absent and are written null.
GenesisState NewGenesisState(staking::types::Params params, staking::types::Validators validators,
                             staking::types::Delegations delegations) {
  GenesisState g;
  g.Params = std::move(params);
  g.Validators = std::move(validators);
  g.Delegations = std::move(delegations);
  return g;
}

GenesisState DefaultGenesisState() {
  GenesisState g;
  g.Params = DefaultParams();
  return g;
}

}  // namespace zyx::sdk::staking::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::GenesisState)
