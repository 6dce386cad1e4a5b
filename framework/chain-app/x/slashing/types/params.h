// The slashing module's five parameters: their store keys, defaults,
// checks and printed forms.
//
//   auto p = DefaultParams();   // 100, 0.5, 10m0s, 0.05, 0.01
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::sdk::slashing::types {

using sdk::types::Dec;

inline constexpr std::string_view kDefaultParamspace = "slashing";

inline constexpr std::string_view kKeySignedBlocksWindow = "SignedBlocksWindow";
inline constexpr std::string_view kKeyMinSignedPerWindow = "MinSignedPerWindow";
inline constexpr std::string_view kKeyDowntimeJailDuration = "DowntimeJailDuration";
inline constexpr std::string_view kKeySlashFractionDoubleSign = "SlashFractionDoubleSign";
inline constexpr std::string_view kKeySlashFractionDowntime = "SlashFractionDowntime";

inline constexpr int64_t kDefaultSignedBlocksWindow = 100;
inline constexpr time::Duration kDefaultDowntimeJailDuration{600'000'000'000};  // 10 minutes
// 0.5, 1/20 and 1/100, computed once.
const Dec& DefaultMinSignedPerWindow();
const Dec& DefaultSlashFractionDoubleSign();
const Dec& DefaultSlashFractionDowntime();

struct Params final : params::subspace::ParamSet {
  int64_t SignedBlocksWindow = 0;
  Dec MinSignedPerWindow;
  time::Duration DowntimeJailDuration;  // codec JSON: quoted nanoseconds
  Dec SlashFractionDoubleSign;
  Dec SlashFractionDowntime;

  // The five pairs in field order, each with its check.
  params::subspace::ParamSetPairs GetParamSetPairs() override;
  // "Slashing Params:\n  SignedBlocksWindow:      100\n..."
  std::string String() const;
  // The JSON keys; decimals as their texts, the duration as "10m0s".
  std::string MarshalYAML() const;

  ZYX_RECORD(Params, "types.Params", ZYX_F(SignedBlocksWindow, "signed_blocks_window"),
             ZYX_F(MinSignedPerWindow, "min_signed_per_window"), ZYX_F(DowntimeJailDuration, "downtime_jail_duration"),
             ZYX_F(SlashFractionDoubleSign, "slash_fraction_double_sign"),
             ZYX_F(SlashFractionDowntime, "slash_fraction_downtime"))
};

Params NewParams(int64_t signed_blocks_window, Dec min_signed_per_window, time::Duration downtime_jail_duration,
                 Dec slash_fraction_double_sign, Dec slash_fraction_downtime);
Params DefaultParams();

params::subspace::KeyTable ParamKeyTable();

// The checks of the five pairs. Each takes a value of any type; a value of
// another type than the field's (a pointer to it included) fails with
// "invalid parameter type: %T".
errors::Error ValidateSignedBlocksWindow(const std::any& v);
errors::Error ValidateMinSignedPerWindow(const std::any& v);
errors::Error ValidateDowntimeJailDuration(const std::any& v);
errors::Error ValidateSlashFractionDoubleSign(const std::any& v);
errors::Error ValidateSlashFractionDowntime(const std::any& v);

// Negative (a non-zero value below zero) or above one; an unset decimal
// counts as neither.
bool OutsideZeroToOne(const Dec& d);

}  // namespace zyx::sdk::slashing::types
