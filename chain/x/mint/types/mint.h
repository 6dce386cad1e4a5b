// The chain's mint records: the minter with its halving schedule and
// inflation step, the parameters with their validators, the genesis record
// and the module codec (sealed, the key types only: the records travel as
// plain JSON objects).
#pragma once

#include <string>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/x/mint/types/params.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::chain::mint::types {

using sdk::types::Dec;

// The names, keys, parameters and their validators are the framework
// mint's.
using sdk::mint::types::kKeyBlocksPerYear;
using sdk::mint::types::kKeyGoalBonded;
using sdk::mint::types::kKeyInflationMax;
using sdk::mint::types::kKeyInflationMin;
using sdk::mint::types::kKeyInflationRateChange;
using sdk::mint::types::kKeyMintDenom;
using sdk::mint::types::kMinterKey;
using sdk::mint::types::kModuleName;
using sdk::mint::types::kQueryAnnualProvisions;
using sdk::mint::types::kQueryInflation;
using sdk::mint::types::kQueryParameters;

// The inflation step's divisor: the blocks of a year as the chain was
// planned, independent of the BlocksPerYear parameter.
inline constexpr int64_t kBlocksPerYearDivisor = 6311520;

// 2 x 10^26 base units over the whole schedule.
Dec TotalMintSupply();
// 8 x 10^17 per second, as a rate per nanosecond (8 x 10^8).
Dec InitSupplyPerDuration();

using sdk::mint::types::DefaultParams;
using sdk::mint::types::Params;
using sdk::mint::types::ValidateBlocksPerYear;
using sdk::mint::types::ValidateGoalBonded;
using sdk::mint::types::ValidateInflationMax;
using sdk::mint::types::ValidateInflationMin;
using sdk::mint::types::ValidateInflationRateChange;
using sdk::mint::types::ValidateMintDenom;

struct Minter {
  Dec TotalProvisions;    // base units over the schedule; the first era has half
  Dec MintedPerDuration;  // base units per nanosecond at the start
  time::Time GenesisBlockTime = time::ZeroTime();
  time::Time LatestBlockTime = time::ZeroTime();
  Dec Inflation;
  Dec AnnualProvisions;

  // The inflation moved toward the bonding goal, within the bounds.
  Dec NextInflationRate(const Params& params, const Dec& bonded_ratio) const;
  // The coins for the block of `ctx`: a Panic for a block not later than
  // the previous one (past height 1) and for an invalid coin.
  sdk::types::Coin BlockProvision(const sdk::types::Context& ctx, const Params& params) const;

  ZYX_RECORD(Minter, "types.Minter", ZYX_F(TotalProvisions, "total_provisions"),
             ZYX_F(MintedPerDuration, "minted_per_duration"), ZYX_F(GenesisBlockTime, "genesis_block_time"),
             ZYX_F(LatestBlockTime, "latest_block_time"), ZYX_F(Inflation, "inflation"),
             ZYX_F(AnnualProvisions, "annual_provisions"))
};

Minter InitialMinter(Dec total_provisions, Dec minted_per_duration, Dec inflation);
Minter DefaultInitialMinter();
// A negative inflation only.
errors::Error ValidateMinter(const Minter& m);

// The rate per nanosecond `delta_t` nanoseconds into an era whose share is
// `last_remain` at the rate `last_supply`; halved era by era.
Dec Supply(const Dec& last_supply, const Dec& delta_t, const Dec& last_remain);

struct GenesisState {
  Minter minter;
  Params params;
  ZYX_RECORD(GenesisState, "types.GenesisState", F(&GenesisState::minter, "Minter", "minter"),
             F(&GenesisState::params, "Params", "params"))
};

GenesisState DefaultGenesisState();
errors::Error ValidateGenesis(const GenesisState& state);

// Start-up: a new codec with the key types, sealed. Idempotent.
void RegisterModuleCodec();
const amino::Codec& ModuleCdc();

}  // namespace zyx::chain::mint::types
