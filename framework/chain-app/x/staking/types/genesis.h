// The staking module's genesis state and its default.
//
// Lists the chain never filled are absent and written as null, as the
// node's genesis files have them; a list present but empty is written [].
// Reading [] into the plain lists gives an absent list, as the node's codec
// does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/yaml.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/params.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

using sdk::types::AminoAddress;

// A validator's power at the end of the last block. It has no JSON tags:
// its JSON keys are "Address" and "Power", its YAML keys "address" and
// "power".
struct LastValidatorPower {
  ValAddress Address;
  int64_t Power = 0;

  std::string MarshalYAML() const;

  struct Amino {
    AminoAddress<ValAddress> Address;
    int64_t Power = 0;
    ZYX_RECORD(Amino, "types.LastValidatorPower", ZYX_F(Address), ZYX_F(Power))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
  ZYX_RECORD(LastValidatorPower, "types.LastValidatorPower", ZYX_F(Address), ZYX_F(Power))
};

struct GenesisState {
  staking::types::Params Params;
  Int LastTotalPower;  // unset is written as "0"
  std::optional<std::vector<LastValidatorPower>> LastValidatorPowers;
  std::optional<staking::types::Validators> Validators;
  std::optional<staking::types::Delegations> Delegations;
  std::optional<std::vector<UnbondingDelegation>> UnbondingDelegations;
  std::optional<std::vector<Redelegation>> Redelegations;
  bool Exported = false;

  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(Params, "params"), ZYX_F(LastTotalPower, "last_total_power"),
             ZYX_F(LastValidatorPowers, "last_validator_powers"), ZYX_F(Validators, "validators"),
             ZYX_F(Delegations, "delegations"), ZYX_F(UnbondingDelegations, "unbonding_delegations"),
             ZYX_F(Redelegations, "redelegations"), ZYX_F(Exported, "exported"))
  ZYX_AMINO_OUT_OF_LINE(GenesisState);
};

// The given parameters, validators and delegations; nothing else set.
GenesisState NewGenesisState(staking::types::Params params, staking::types::Validators validators,
                             staking::types::Delegations delegations);

// DefaultParams and every other field empty (lists absent, total power
// unset, not exported).
GenesisState DefaultGenesisState();

}  // namespace zyx::sdk::staking::types
