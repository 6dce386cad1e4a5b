// The mint parameters, shared by the framework's mint and the chain's:
// the record with its six validators and texts, the module's names and
// keys, and the inflation step both minters take (each with its divisor).
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::mint::types {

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
             ZYX_F(InflationRateChange, "inflation_rate_change"), ZYX_F(InflationMax, "inflation_max"),
             ZYX_F(InflationMin, "inflation_min"), ZYX_F(GoalBonded, "goal_bonded"),
             ZYX_F(BlocksPerYear, "blocks_per_year"))
};

// "zyx", 0.13, 0.20, 0.07, 0.67, 6311520.
Params DefaultParams();

errors::Error ValidateMintDenom(const std::any& v);
errors::Error ValidateInflationRateChange(const std::any& v);
errors::Error ValidateInflationMax(const std::any& v);
errors::Error ValidateInflationMin(const std::any& v);
errors::Error ValidateGoalBonded(const std::any& v);
errors::Error ValidateBlocksPerYear(const std::any& v);

// The inflation moved toward the bonding goal by a step of
// (1 - bonded/goal) x rate change / divisor, then held within
// [InflationMin, InflationMax] (the upper bound first). A zero goal or
// divisor is Dec's "division by zero" Panic.
Dec NextInflation(const Dec& inflation, const Params& params, const Dec& bonded_ratio, int64_t divisor);

// "mint parameter Inflation should be positive, is %s" for a negative one.
errors::Error ValidateInflation(const Dec& inflation);

}  // namespace zyx::sdk::mint::types
