#include "framework/chain-app/x/staking/types/commission.h"

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/internal.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

namespace sdkerrors = sdk::types::errors;

CommissionRates NewCommissionRates(Dec rate, Dec max_rate, Dec max_change_rate) {
  return CommissionRates{std::move(rate), std::move(max_rate), std::move(max_change_rate)};
}

bool CommissionRates::Empty() const { return Rate.IsNil() && MaxRate.IsNil() && MaxChangeRate.IsNil(); }

errors::Error CommissionRates::Validate() const {
  // Rates that came from outside may be partly given; an unset rate has no
  // value to compare, so the whole set is refused as missing.
  if (Rate.IsNil() || MaxRate.IsNil() || MaxChangeRate.IsNil())
    return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "empty commission");
  if (MaxRate.IsNegative()) return ErrCommissionNegative();
  if (MaxRate.GT(sdk::types::OneDec())) return ErrCommissionHuge();
  if (Rate.IsNegative()) return ErrCommissionNegative();
  if (Rate.GT(MaxRate)) return ErrCommissionGTMaxRate();
  if (MaxChangeRate.IsNegative()) return ErrCommissionChangeRateNegative();
  if (MaxChangeRate.GT(MaxRate)) return ErrCommissionChangeRateGTMaxRate();
  return {};
}

namespace {

std::string DecText(const Dec& d) { return d.String(); }

}  // namespace

bool CommissionRates::Equal(const CommissionRates& o) const {
  return DecEqual(Rate, o.Rate) && DecEqual(MaxRate, o.MaxRate) && DecEqual(MaxChangeRate, o.MaxChangeRate);
}

Commission NewCommission(Dec rate, Dec max_rate, Dec max_change_rate) {
  return NewCommissionWithTime(std::move(rate), std::move(max_rate), std::move(max_change_rate), time::FromUnix(0, 0));
}

Commission NewCommissionWithTime(Dec rate, Dec max_rate, Dec max_change_rate, time::Time update_time) {
  return Commission{NewCommissionRates(std::move(rate), std::move(max_rate), std::move(max_change_rate)), update_time};
}

errors::Error Commission::ValidateNewRate(const Dec& new_rate, const time::Time& block_time) const {
  // Sub saturates, so a change long after (or before) the last one compares
  // correctly; exactly 24 hours is enough.
  if (block_time.Sub(UpdateTime) < time::Duration(24LL * 3600 * 1000000000)) return ErrCommissionUpdateTime();
  if (new_rate.IsNil() || Rates.MaxRate.IsNil() || Rates.Rate.IsNil() || Rates.MaxChangeRate.IsNil())
    return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "empty commission");
  if (new_rate.IsNegative()) return ErrCommissionNegative();
  if (new_rate.GT(Rates.MaxRate)) return ErrCommissionGTMaxRate();
  // Signed: a decrease of any size passes.
  if (new_rate.Sub(Rates.Rate).GT(Rates.MaxChangeRate)) return ErrCommissionGTMaxChangeRate();
  return {};
}

bool Commission::Equal(const Commission& o) const { return Rates.Equal(o.Rates) && UpdateTime.Equal(o.UpdateTime); }

std::string Commission::String() const {
  return "rate: " + DecText(Rates.Rate) + ", maxRate: " + DecText(Rates.MaxRate) +
         ", maxChangeRate: " + DecText(Rates.MaxChangeRate) + ", updateTime: " + UpdateTime.String();
}

}  // namespace zyx::sdk::staking::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Commission)
