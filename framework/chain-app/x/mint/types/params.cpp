/*
 * Checks, prints and registers the mint parameters, and computes the inflation step. The
 * validators take a std::any, so the same functions serve Params::Validate, which passes the
 * fields themselves, and the parameter pairs, which tie a key and a field's address to its
 * validator. A validator sees one value at a time, so the rule relating the two inflation bounds
 * lives only in Params::Validate. NextInflation is plain Dec arithmetic that ends by clamping its
 * result to those bounds.
 */
#include "framework/chain-app/x/mint/types/params.h"

#include "framework/chain-app/types/yaml_record.h"

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/yaml.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::mint::types {
namespace {

using sdk::params::subspace::TypeNameOf;

errors::Error WrongType(const std::any& v) { return format::Errorf("invalid parameter type: %s", TypeNameOf(v)); }

// A Dec in [0, 1], with the two texts of its failures.
errors::Error UnitDec(const std::any& v, const char* negative, const char* too_large) {
  // The cast matches the exact stored type, so a double or a string yields null and is refused by
  // type before the range is looked at. The ends 0 and 1 both pass.
  const auto* d = std::any_cast<Dec>(&v);
  if (d == nullptr) return WrongType(v);
  if (d->IsNegative()) return format::Errorf(negative, d->String());
  if (d->GT(sdk::types::OneDec())) return format::Errorf(too_large, d->String());
  return {};
}

}  // namespace

errors::Error ValidateMintDenom(const std::any& v) {
  const auto* s = std::any_cast<std::string>(&v);
  if (s == nullptr) return WrongType(v);
  // Text of spaces alone counts as blank too, and gets this message rather than the denom check's.
  if (strings::TrimSpace(*s).empty()) return errors::Error::New("mint denom cannot be blank");
  return sdk::types::ValidateDenom(*s);
}

errors::Error ValidateInflationRateChange(const std::any& v) {
  return UnitDec(v, "inflation rate change cannot be negative: %s", "inflation rate change too large: %s");
}
errors::Error ValidateInflationMax(const std::any& v) {
  return UnitDec(v, "max inflation cannot be negative: %s", "max inflation too large: %s");
}
errors::Error ValidateInflationMin(const std::any& v) {
  return UnitDec(v, "min inflation cannot be negative: %s", "min inflation too large: %s");
}
errors::Error ValidateGoalBonded(const std::any& v) {
  return UnitDec(v, "goal bonded cannot be negative: %s", "goal bonded too large: %s");
}

errors::Error ValidateBlocksPerYear(const std::any& v) {
  // Only a uint64_t matches: a plain int 1000 in the std::any is refused as a wrong type.
  const auto* n = std::any_cast<uint64_t>(&v);
  if (n == nullptr) return WrongType(v);
  if (*n == 0) return format::Errorf("blocks per year must be positive: %d", *n);
  return {};
}

Params DefaultParams() {
  Params p;
  p.MintDenom = "zyx";
  p.InflationRateChange = sdk::types::NewDecWithPrec(13, 2);
  p.InflationMax = sdk::types::NewDecWithPrec(20, 2);
  p.InflationMin = sdk::types::NewDecWithPrec(7, 2);
  p.GoalBonded = sdk::types::NewDecWithPrec(67, 2);
  // 3600 x 8766 hours is 31557600 seconds, a year of 365.25 days; divided by 5 that gives 6311520
  // blocks.
  p.BlocksPerYear = 60 * 60 * 8766 / 5;
  return p;
}

errors::Error Params::Validate() const {
  if (auto err = ValidateMintDenom(MintDenom)) return err;
  if (auto err = ValidateInflationRateChange(InflationRateChange)) return err;
  if (auto err = ValidateInflationMax(InflationMax)) return err;
  if (auto err = ValidateInflationMin(InflationMin)) return err;
  if (auto err = ValidateGoalBonded(GoalBonded)) return err;
  if (auto err = ValidateBlocksPerYear(BlocksPerYear)) return err;
  // Both bounds are already known to lie in [0, 1] here. Equal bounds pass and pin the inflation
  // to one value.
  if (InflationMax.LT(InflationMin)) {
    return format::Errorf("max inflation (%s) must be greater than or equal to min inflation (%s)",
                          InflationMax.String(), InflationMin.String());
  }
  return {};
}

std::string Params::String() const {
  return format::Sprintf(
      "Minting Params:\n  Mint Denom:             %s\n  Inflation Rate Change:  %s\n"
      "  Inflation Max:          %s\n  Inflation Min:          %s\n  Goal Bonded:            %s\n"
      "  Blocks Per Year:        %d\n",
      MintDenom, InflationRateChange.String(), InflationMax.String(), InflationMin.String(), GoalBonded.String(),
      BlocksPerYear);
}

std::string Params::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

sdk::params::subspace::ParamSetPairs Params::GetParamSetPairs() {
  using sdk::params::subspace::NewParamSetPair;
  // The pairs hold pointers into this object, so it must stay alive and in place for as long as
  // they are used.
  return {NewParamSetPair(kKeyMintDenom, &MintDenom, ValidateMintDenom),
          NewParamSetPair(kKeyInflationRateChange, &InflationRateChange, ValidateInflationRateChange),
          NewParamSetPair(kKeyInflationMax, &InflationMax, ValidateInflationMax),
          NewParamSetPair(kKeyInflationMin, &InflationMin, ValidateInflationMin),
          NewParamSetPair(kKeyGoalBonded, &GoalBonded, ValidateGoalBonded),
          NewParamSetPair(kKeyBlocksPerYear, &BlocksPerYear, ValidateBlocksPerYear)};
}

Dec NextInflation(const Dec& inflation, const Params& params, const Dec& bonded_ratio, int64_t divisor) {
  // With 0.5 bonded and a goal of 0.67 the ratio is about 0.7463, so the yearly change is 0.2537 x
  // 0.13, about 0.03299. Above the goal the ratio passes 1, the change turns negative and
  // inflation falls.
  const Dec ratio = bonded_ratio.Quo(params.GoalBonded);
  const Dec yearly = sdk::types::OneDec().Sub(ratio).Mul(params.InflationRateChange);
  const Dec step = yearly.Quo(sdk::types::NewDecWithPrec(divisor, 0));
  Dec next = inflation.Add(step);
  if (next.GT(params.InflationMax)) next = params.InflationMax;
  // Applied last, so the lower bound wins if the two are ever crossed.
  if (next.LT(params.InflationMin)) next = params.InflationMin;
  return next;
}

errors::Error ValidateInflation(const Dec& inflation) {
  // Zero passes; only a value below it is refused.
  if (inflation.IsNegative()) {
    return format::Errorf("mint parameter Inflation should be positive, is %s", inflation.String());
  }
  return {};
}

}  // namespace zyx::sdk::mint::types

ZYX_RECORD_DEFINE(zyx::sdk::mint::types::Params)
