// The chain's mint records: the minter with its halving schedule and
// inflation step, the parameters with their validators, the genesis record
// and the module codec (sealed, the key types only: the records travel as
// plain JSON objects).
#pragma once

#include <any>
#include <string>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::chain::mint::types {

using sdk::types::Dec;

inline constexpr const char* kModuleName = "mint";
inline constexpr const char* kQueryParameters = "parameters";
inline constexpr const char* kQueryInflation = "inflation";
inline constexpr const char* kQueryAnnualProvisions = "annual_provisions";

// The minter's key in the module's store, and the parameter keys.
inline constexpr std::string_view kMinterKey{"\x00", 1};
inline constexpr std::string_view kKeyMintDenom = "MintDenom";
inline constexpr std::string_view kKeyInflationRateChange = "InflationRateChange";
inline constexpr std::string_view kKeyInflationMax = "InflationMax";
inline constexpr std::string_view kKeyInflationMin = "InflationMin";
inline constexpr std::string_view kKeyGoalBonded = "GoalBonded";
inline constexpr std::string_view kKeyBlocksPerYear = "BlocksPerYear";

// The inflation step's divisor: the blocks of a year as the chain was
// planned, independent of the BlocksPerYear parameter.
inline constexpr int64_t kBlocksPerYearDivisor = 6311520;

// 2 x 10^26 base units over the whole schedule.
Dec TotalMintSupply();
// 8 x 10^17 per second, as a rate per nanosecond (8 x 10^8).
Dec InitSupplyPerDuration();

struct Params final : public sdk::params::subspace::ParamSet {
  std::string MintDenom;
  Dec InflationRateChange;
  Dec InflationMax;
  Dec InflationMin;
  Dec GoalBonded;
  uint64_t BlocksPerYear = 0;

  // The six validators in order, then the bounds' order.
  errors::Error Validate() const;
  // "Minting Params:" and six indented lines.
  std::string String() const;
  std::string MarshalYAML() const;
  sdk::params::subspace::ParamSetPairs GetParamSetPairs() override;

  ZYX_RECORD(Params, "types.Params", ZYX_F(MintDenom, "mint_denom"),
             ZYX_F(InflationRateChange, "inflation_rate_change"),
             ZYX_F(InflationMax, "inflation_max"),
             ZYX_F(InflationMin, "inflation_min"),
             ZYX_F(GoalBonded, "goal_bonded"),
             ZYX_F(BlocksPerYear, "blocks_per_year"))
};

Params DefaultParams();

errors::Error ValidateMintDenom(const std::any& v);
errors::Error ValidateInflationRateChange(const std::any& v);
errors::Error ValidateInflationMax(const std::any& v);
errors::Error ValidateInflationMin(const std::any& v);
errors::Error ValidateGoalBonded(const std::any& v);
errors::Error ValidateBlocksPerYear(const std::any& v);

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
             ZYX_F(MintedPerDuration, "minted_per_duration"),
             ZYX_F(GenesisBlockTime, "genesis_block_time"),
             ZYX_F(LatestBlockTime, "latest_block_time"),
             ZYX_F(Inflation, "inflation"),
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
