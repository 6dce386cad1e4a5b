/*
 * Builds, checks, compares and prints the staking module's parameters. The validators take a
 * std::any, because the parameter subspace handles values without knowing their types, and each
 * first confirms the held type. GetParamSetPairs ties every field to its key and validator, while
 * Validate runs validators directly over a whole Params. Equality goes through the module codec's
 * binary form.
 */
#include "framework/chain-app/x/staking/types/params.h"

#include <typeinfo>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

namespace {

using params::subspace::TypeNameOf;

errors::Error WrongType(const std::any& v) { return format::Errorf("invalid parameter type: %s", TypeNameOf(v)); }

// The pointer form of any_cast gives null on a mismatch instead of throwing, and it needs the
// exact type: an int holding 5 is refused just like a string. `text` must contain one %d for the
// rejected value.
errors::Error PositiveUint16(const std::any& v, std::string_view text) {
  const auto* n = std::any_cast<uint16_t>(&v);
  if (n == nullptr) return WrongType(v);
  if (*n == 0) return format::Errorf(text, *n);
  return {};
}

}  // namespace

errors::Error ValidateUnbondingTime(const std::any& v) {
  const auto* d = std::any_cast<time::Duration>(&v);
  if (d == nullptr) return WrongType(v);
  if (d->Nanoseconds() <= 0) return format::Errorf("unbonding time must be positive: %d", d->Nanoseconds());
  return {};
}

errors::Error ValidateMaxValidators(const std::any& v) {
  return PositiveUint16(v, "max validators must be positive: %d");
}

errors::Error ValidateMaxEntries(const std::any& v) { return PositiveUint16(v, "max entries must be positive: %d"); }

// Zero is allowed here, unlike for the other two counts, so the type is all there is to check.
errors::Error ValidateHistoricalEntries(const std::any& v) {
  if (std::any_cast<uint16_t>(&v) == nullptr) return WrongType(v);
  return {};
}

errors::Error ValidateBondDenom(const std::any& v) {
  const auto* s = std::any_cast<std::string>(&v);
  if (s == nullptr) return WrongType(v);
  if (strings::TrimSpace(*s).empty()) return errors::Error::New("bond denom cannot be blank");
  // The untrimmed text: surrounding blanks fail here.
  return sdk::types::ValidateDenom(*s);
}

Params NewParams(time::Duration unbonding_time, uint16_t max_validators, uint16_t max_entries,
                 uint16_t historical_entries, std::string bond_denom) {
  Params p;
  p.UnbondingTime = unbonding_time;
  p.MaxValidators = max_validators;
  p.MaxEntries = max_entries;
  p.HistoricalEntries = historical_entries;
  p.BondDenom = std::move(bond_denom);
  return p;
}

Params DefaultParams() {
  return NewParams(kDefaultUnbondingTime, kDefaultMaxValidators, kDefaultMaxEntries, kDefaultHistoricalEntries,
                   std::string(kDefaultBondDenom));
}

params::subspace::KeyTable ParamKeyTable() {
  Params p;
  return params::subspace::NewKeyTable().RegisterParamSet(p);
}

// The pairs receive the addresses of this object's own fields, so the Params must stay alive and
// in place while they are in use. A new parameter needs an entry here with a validator that
// expects exactly the field's type.
params::subspace::ParamSetPairs Params::GetParamSetPairs() {
  using params::subspace::NewParamSetPair;
  return {NewParamSetPair(kKeyUnbondingTime, &UnbondingTime, ValidateUnbondingTime),
          NewParamSetPair(kKeyMaxValidators, &MaxValidators, ValidateMaxValidators),
          NewParamSetPair(kKeyMaxEntries, &MaxEntries, ValidateMaxEntries),
          NewParamSetPair(kKeyHistoricalEntries, &HistoricalEntries, ValidateHistoricalEntries),
          NewParamSetPair(kKeyBondDenom, &BondDenom, ValidateBondDenom)};
}

// Stops at the first failure, in the order written. HistoricalEntries does not appear because its
// validator looks only at the type, which the field already fixes.
errors::Error Params::Validate() const {
  if (auto err = ValidateUnbondingTime(UnbondingTime)) return err;
  if (auto err = ValidateMaxValidators(MaxValidators)) return err;
  if (auto err = ValidateMaxEntries(MaxEntries)) return err;
  return ValidateBondDenom(BondDenom);
}

// Two values are equal when their encodings match byte for byte, so a field left out of the
// codec's form would not be compared. The Must calls panic if encoding fails.
bool Params::Equal(const Params& other) const {
  return ModuleCdc().MustMarshalBinaryLengthPrefixed(*this) == ModuleCdc().MustMarshalBinaryLengthPrefixed(other);
}

std::string Params::String() const {
  return format::Sprintf(
      "Params:\n  Unbonding Time:     %s\n  Max Validators:     %d\n  Max Entries:        %d\n"
      "  Historical Entries: %d\n  Bonded Coin Denom:  %s",
      UnbondingTime, MaxValidators, MaxEntries, HistoricalEntries, BondDenom);
}

std::string Params::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

}  // namespace zyx::sdk::staking::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::staking::types::Params)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Params)
