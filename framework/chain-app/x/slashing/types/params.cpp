/*
 * Supplies the default slashing parameters, a validator for each, and the table that ties both to
 * the parameter store. Values reach the validators as std::any, so each one checks the held type
 * first and the range second. GetParamSetPairs joins a store key, a field and its validator, and
 * ParamKeyTable builds the key table from those pairs. The fraction bounds are shared with the
 * genesis check through OutsideZeroToOne.
 */
#include "framework/chain-app/x/slashing/types/params.h"

#include "framework/chain-app/types/yaml_record.h"
#include "libs/format/format.h"

namespace zyx::sdk::slashing::types {

namespace {

using params::subspace::TypeNameOf;

errors::Error WrongType(const std::any& v) { return format::Errorf("invalid parameter type: %s", TypeNameOf(v)); }

// IsNil is tested first so that the sign of an unset decimal is never asked for. A nil value is
// neither negative nor above one, and so passes the fraction checks.
bool Negative(const Dec& d) { return !d.IsNil() && d.IsNegative(); }
bool AboveOne(const Dec& d) { return !d.IsNil() && d.GT(sdk::types::OneDec()); }

// A fraction between zero and one, with the two texts of its failures.
errors::Error CheckFraction(const std::any& v, const char* negative, const char* too_large) {
  // The pointer form of any_cast gives null on a mismatch where the reference form would throw.
  // The held type has to be exactly Dec; nothing is converted.
  const auto* d = std::any_cast<Dec>(&v);
  if (d == nullptr) return WrongType(v);
  if (Negative(*d)) return format::Errorf(negative, d->String());
  // The comparison is strict, so exactly one is accepted, as is exactly zero above.
  if (AboveOne(*d)) return format::Errorf(too_large, d->String());
  return {};
}

}  // namespace

bool OutsideZeroToOne(const Dec& d) { return Negative(d) || AboveOne(d); }

// 5 with one decimal place, that is 0.5. The static is built on first use and shared by reference
// afterwards.
const Dec& DefaultMinSignedPerWindow() {
  static const Dec d = sdk::types::NewDecWithPrec(5, 1);
  return d;
}
// 1 / 20 = 0.05, a slash of five percent.
const Dec& DefaultSlashFractionDoubleSign() {
  static const Dec d = sdk::types::NewDec(1).Quo(sdk::types::NewDec(20));
  return d;
}
// 1 / 100 = 0.01, a fifth of the double-sign fraction.
const Dec& DefaultSlashFractionDowntime() {
  static const Dec d = sdk::types::NewDec(1).Quo(sdk::types::NewDec(100));
  return d;
}

errors::Error ValidateSignedBlocksWindow(const std::any& v) {
  // The value must hold an int64_t exactly: a std::any made from a plain int literal such as 100
  // is a wrong type on platforms where int is 32 bits.
  const auto* n = std::any_cast<int64_t>(&v);
  if (n == nullptr) return WrongType(v);
  if (*n <= 0) return format::Errorf("signed blocks window must be positive: %d", *n);
  return {};
}

errors::Error ValidateMinSignedPerWindow(const std::any& v) {
  return CheckFraction(v, "min signed per window cannot be negative: %s", "min signed per window too large: %s");
}

errors::Error ValidateDowntimeJailDuration(const std::any& v) {
  const auto* d = std::any_cast<time::Duration>(&v);
  if (d == nullptr) return WrongType(v);
  // Zero is refused along with negative durations; one nanosecond is the smallest that passes.
  if (d->Nanoseconds() <= 0) return format::Errorf("downtime jail duration must be positive: %s", *d);
  return {};
}

errors::Error ValidateSlashFractionDoubleSign(const std::any& v) {
  return CheckFraction(
      v, "double sign slash fraction cannot be negative: %s", "double sign slash fraction too large: %s");
}

errors::Error ValidateSlashFractionDowntime(const std::any& v) {
  return CheckFraction(v, "downtime slash fraction cannot be negative: %s", "downtime slash fraction too large: %s");
}

Params NewParams(int64_t signed_blocks_window, Dec min_signed_per_window, time::Duration downtime_jail_duration,
                 Dec slash_fraction_double_sign, Dec slash_fraction_downtime) {
  Params p;
  p.SignedBlocksWindow = signed_blocks_window;
  p.MinSignedPerWindow = std::move(min_signed_per_window);
  p.DowntimeJailDuration = downtime_jail_duration;
  p.SlashFractionDoubleSign = std::move(slash_fraction_double_sign);
  p.SlashFractionDowntime = std::move(slash_fraction_downtime);
  return p;
}

Params DefaultParams() {
  return NewParams(kDefaultSignedBlocksWindow, DefaultMinSignedPerWindow(), kDefaultDowntimeJailDuration,
                   DefaultSlashFractionDoubleSign(), DefaultSlashFractionDowntime());
}

params::subspace::KeyTable ParamKeyTable() {
  Params p;
  return params::subspace::NewKeyTable().RegisterParamSet(p);
}

// Each pair receives the address of a field in this object, so the pairs must not outlive it, and
// the method cannot be const. A new parameter needs its own entry here to get into the key table.
params::subspace::ParamSetPairs Params::GetParamSetPairs() {
  using params::subspace::NewParamSetPair;
  return {NewParamSetPair(kKeySignedBlocksWindow, &SignedBlocksWindow, ValidateSignedBlocksWindow),
          NewParamSetPair(kKeyMinSignedPerWindow, &MinSignedPerWindow, ValidateMinSignedPerWindow),
          NewParamSetPair(kKeyDowntimeJailDuration, &DowntimeJailDuration, ValidateDowntimeJailDuration),
          NewParamSetPair(kKeySlashFractionDoubleSign, &SlashFractionDoubleSign, ValidateSlashFractionDoubleSign),
          NewParamSetPair(kKeySlashFractionDowntime, &SlashFractionDowntime, ValidateSlashFractionDowntime)};
}

std::string Params::String() const {
  return format::Sprintf(
      "Slashing Params:\n  SignedBlocksWindow:      %d\n  MinSignedPerWindow:      %s\n"
      "  DowntimeJailDuration:    %s\n  SlashFractionDoubleSign: %s\n  SlashFractionDowntime:   %s",
      SignedBlocksWindow, MinSignedPerWindow, DowntimeJailDuration, SlashFractionDoubleSign, SlashFractionDowntime);
}

// The return type has no room for an error, so the result of the encoding is unwrapped with Must.
std::string Params::MarshalYAML() const { return ::zyx::errors::Must(sdk::types::RecordYAML(*this)); }

}  // namespace zyx::sdk::slashing::types

ZYX_RECORD_DEFINE(zyx::sdk::slashing::types::Params)
