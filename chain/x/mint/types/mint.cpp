#include "chain/x/mint/types/mint.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::chain::mint::types {
namespace {

using sdk::params::subspace::TypeNameOf;

errors::Error WrongType(const std::any& v) { return format::Errorf("invalid parameter type: %s", TypeNameOf(v)); }

// A Dec in [0, 1], with the two texts of its failures.
errors::Error UnitDec(const std::any& v, const char* negative, const char* too_large) {
  const auto* d = std::any_cast<Dec>(&v);
  if (d == nullptr) return WrongType(v);
  if (d->IsNegative()) return format::Errorf(negative, d->String());
  if (d->GT(sdk::types::OneDec())) return format::Errorf(too_large, d->String());
  return {};
}

}  // namespace

Dec TotalMintSupply() { return sdk::types::MustNewDecFromStr("200000000000000000000000000"); }
Dec InitSupplyPerDuration() { return sdk::types::MustNewDecFromStr("800000000000000000").QuoInt64(1000000000); }

errors::Error ValidateMintDenom(const std::any& v) {
  const auto* s = std::any_cast<std::string>(&v);
  if (s == nullptr) return WrongType(v);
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
  return {NewParamSetPair(kKeyMintDenom, &MintDenom, ValidateMintDenom),
          NewParamSetPair(kKeyInflationRateChange, &InflationRateChange, ValidateInflationRateChange),
          NewParamSetPair(kKeyInflationMax, &InflationMax, ValidateInflationMax),
          NewParamSetPair(kKeyInflationMin, &InflationMin, ValidateInflationMin),
          NewParamSetPair(kKeyGoalBonded, &GoalBonded, ValidateGoalBonded),
          NewParamSetPair(kKeyBlocksPerYear, &BlocksPerYear, ValidateBlocksPerYear)};
}

Minter InitialMinter(Dec total_provisions, Dec minted_per_duration, Dec inflation) {
  Minter m;
  m.TotalProvisions = std::move(total_provisions);
  m.MintedPerDuration = std::move(minted_per_duration);
  m.Inflation = std::move(inflation);
  m.AnnualProvisions = sdk::types::NewDecWithPrec(0, 0);
  return m;
}

Minter DefaultInitialMinter() {
  return InitialMinter(TotalMintSupply(), InitSupplyPerDuration(), sdk::types::NewDecWithPrec(13, 2));
}

errors::Error ValidateMinter(const Minter& m) {
  if (m.Inflation.IsNegative()) {
    return format::Errorf("mint parameter Inflation should be positive, is %s", m.Inflation.String());
  }
  return {};
}

Dec Minter::NextInflationRate(const Params& params, const Dec& bonded_ratio) const {
  const Dec ratio = bonded_ratio.Quo(params.GoalBonded);
  const Dec yearly = sdk::types::OneDec().Sub(ratio).Mul(params.InflationRateChange);
  const Dec step = yearly.Quo(sdk::types::NewDecWithPrec(kBlocksPerYearDivisor, 0));
  Dec next = Inflation.Add(step);
  if (next.GT(params.InflationMax)) next = params.InflationMax;
  if (next.LT(params.InflationMin)) next = params.InflationMin;
  return next;
}

Dec Supply(const Dec& last_supply, const Dec& delta_t, const Dec& last_remain) {
  Dec supply = last_supply, dt = delta_t, remain = last_remain;
  // Era by era; each era is as long as its share lasts at its rate.
  while (true) {
    const Dec era = remain.Quo(supply);
    if (dt.LTE(era)) return supply;
    dt = dt.Sub(era);
    supply = supply.QuoInt64(2);
    remain = remain.QuoInt64(2);
  }
}

sdk::types::Coin Minter::BlockProvision(const sdk::types::Context& ctx, const Params& params) const {
  const int64_t elapsed = LatestBlockTime.Sub(GenesisBlockTime).Nanoseconds();
  const Dec remain = TotalProvisions.QuoInt64(2);
  Dec rate = Supply(MintedPerDuration, sdk::types::NewDecWithPrec(elapsed, 0), remain);
  if (ctx.BlockHeight() > 1) {
    const int64_t interval = ctx.BlockTime().Sub(LatestBlockTime).Nanoseconds();
    if (interval <= 0) {
      throw errors::Panic(format::Sprintf("invalid block time, current block time %s, previous block time %s",
                                          ctx.BlockTime().String(), LatestBlockTime.String()));
    }
    rate = rate.MulInt64(interval);
  }
  return sdk::types::NewCoin(params.MintDenom, rate.TruncateInt());
}

GenesisState DefaultGenesisState() { return GenesisState{DefaultInitialMinter(), DefaultParams()}; }

errors::Error ValidateGenesis(const GenesisState& state) {
  if (auto err = state.params.Validate()) return err;
  return ValidateMinter(state.minter);
}

namespace {
constinit sdk::codec::ModuleCodec g_cdc([](amino::Codec& cdc) { sdk::codec::RegisterCrypto(cdc); },
                                        sdk::codec::ModuleCodec::kSealed);
}  // namespace

void RegisterModuleCodec() { g_cdc.Get(); }

const amino::Codec& ModuleCdc() { return g_cdc.Get(); }

}  // namespace zyx::chain::mint::types

ZYX_RECORD_DEFINE(zyx::chain::mint::types::Params)
