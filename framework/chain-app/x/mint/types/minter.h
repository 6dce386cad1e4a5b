// The framework's minter: inflation moving toward the bonding goal by a
// step over BlocksPerYear, annual provisions of inflation x supply, and a
// block provision that is the annual provisions over BlocksPerYear. The
// genesis record and the sealed module codec (key types only).
#pragma once

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/x/mint/types/params.h"
#include "libs/amino/amino.h"
#include "libs/record/record.h"

namespace zyx::sdk::mint::types {

struct Minter {
  Dec Inflation;
  Dec AnnualProvisions;

  // The shared step with params.BlocksPerYear as the divisor.
  Dec NextInflationRate(const Params& params, const Dec& bonded_ratio) const;
  // Inflation x total supply, exact; the params are not read.
  Dec NextAnnualProvisions(const Params& params, const sdk::types::Int& total_supply) const;
  // AnnualProvisions over BlocksPerYear, truncated, in MintDenom; a Panic
  // for an invalid coin.
  sdk::types::Coin BlockProvision(const Params& params) const;

  ZYX_RECORD(Minter, "types.Minter", ZYX_F(Inflation, "inflation"), ZYX_F(AnnualProvisions, "annual_provisions"))
};

// Inflation 0.13, annual provisions 0.
Minter DefaultInitialMinter();
errors::Error ValidateMinter(const Minter& m);

struct GenesisState {
  Minter minter;
  Params params;
  ZYX_RECORD(GenesisState, "types.GenesisState", F(&GenesisState::minter, "Minter", "minter"),
             F(&GenesisState::params, "Params", "params"))
};

GenesisState DefaultGenesisState();
// The parameters first, then the minter.
errors::Error ValidateGenesis(const GenesisState& state);

// Start-up: a new codec with the key types, sealed. Idempotent.
void RegisterModuleCodec();
const amino::Codec& ModuleCdc();

}  // namespace zyx::sdk::mint::types
