// The staking module's chain-wide settings: their parameter-store keys,
// defaults, checks and printed forms.
//
//   auto p = DefaultParams();          // 21 days, 100, 7, 0, "zyx"
//   if (auto err = p.Validate()) ...;  // plain errors, no codespace
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

// The subspace of the parameter store that holds these settings.
inline constexpr std::string_view kDefaultParamspace = "staking";

inline constexpr time::Duration kDefaultUnbondingTime{1814400000000000};  // 21 days
inline constexpr uint16_t kDefaultMaxValidators = 100;
inline constexpr uint16_t kDefaultMaxEntries = 7;
inline constexpr uint16_t kDefaultHistoricalEntries = 0;
inline constexpr std::string_view kDefaultBondDenom = "zyx";

// The parameter-store keys. The maximum-entries key is "KeyMaxEntries", not
// the field name: stored chains hold it under that name.
inline constexpr std::string_view kKeyUnbondingTime = "UnbondingTime";
inline constexpr std::string_view kKeyMaxValidators = "MaxValidators";
inline constexpr std::string_view kKeyMaxEntries = "KeyMaxEntries";
inline constexpr std::string_view kKeyHistoricalEntries = "HistoricalEntries";
inline constexpr std::string_view kKeyBondDenom = "BondDenom";

struct Params final : params::subspace::ParamSet {
  time::Duration UnbondingTime;  // codec JSON: quoted nanoseconds
  uint16_t MaxValidators = 0;
  uint16_t MaxEntries = 0;
  uint16_t HistoricalEntries = 0;
  std::string BondDenom;

  // The five pairs in field order, each with its check.
  params::subspace::ParamSetPairs GetParamSetPairs() override;
  // Unbonding time, max validators, max entries, bond denomination: the
  // first failure. HistoricalEntries takes any value.
  errors::Error Validate() const;
  // Equal length-prefixed binary encodings under ModuleCdc (fatal when one
  // cannot be encoded).
  bool Equal(const Params& other) const;
  // "Params:\n  Unbonding Time:     504h0m0s\n  Max Validators:     100\n..."
  std::string String() const;
  // The YAML form: the JSON keys, the unbonding time as its duration text.
  std::string MarshalYAML() const;

  ZYX_RECORD(Params, "types.Params", ZYX_F(UnbondingTime, "unbonding_time"), ZYX_F(MaxValidators, "max_validators"),
             ZYX_F(MaxEntries, "max_entries"), ZYX_F(HistoricalEntries, "historical_entries"),
             ZYX_F(BondDenom, "bond_denom"))
  ZYX_AMINO_OUT_OF_LINE(Params);
};

Params NewParams(time::Duration unbonding_time, uint16_t max_validators, uint16_t max_entries,
                 uint16_t historical_entries, std::string bond_denom);
Params DefaultParams();

// The key table of the staking subspace.
params::subspace::KeyTable ParamKeyTable();

// The checks of the five pairs. Each takes a value of any type; a value of
// another type than the field's fails with "invalid parameter type: %T".
errors::Error ValidateUnbondingTime(const std::any& v);
errors::Error ValidateMaxValidators(const std::any& v);
errors::Error ValidateMaxEntries(const std::any& v);
errors::Error ValidateHistoricalEntries(const std::any& v);
errors::Error ValidateBondDenom(const std::any& v);

}  // namespace zyx::sdk::staking::types
