// A validator's commission: the rate it charges, the ceiling the rate may
// ever reach and the most it may rise in one change, with the time of the
// last change.
#pragma once

#include <string>

#include "framework/chain-app/types/dec.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

using sdk::types::Dec;

struct CommissionRates {
  Dec Rate;
  Dec MaxRate;
  Dec MaxChangeRate;

  // True when none of the three rates is set.
  bool Empty() const;
  // The rate checks in order: max rate negative, above 1; rate negative,
  // above the max rate; max change rate negative, above the max rate. A rate
  // left unset is refused with the invalid-request error wrapped with
  // "empty commission" (an unset rate cannot be compared).
  errors::Error Validate() const;
  bool Equal(const CommissionRates& o) const;

  ZYX_RECORD(CommissionRates, "types.CommissionRates", ZYX_F(Rate, "rate"), ZYX_F(MaxRate, "max_rate"),
             ZYX_F(MaxChangeRate, "max_change_rate"))
};

CommissionRates NewCommissionRates(Dec rate, Dec max_rate, Dec max_change_rate);

struct Commission {
  CommissionRates Rates;  // "commission_rates"
  time::Time UpdateTime;  // "update_time": the last change of the rate

  errors::Error Validate() const { return Rates.Validate(); }
  // A change to `new_rate` at `block_time`: refused less than 24 hours after
  // UpdateTime, then when negative, above the max rate, or rising more than
  // the max change rate.
  errors::Error ValidateNewRate(const Dec& new_rate, const time::Time& block_time) const;
  // The three rates equal and the update times the same instant.
  bool Equal(const Commission& o) const;
  // "rate: %s, maxRate: %s, maxChangeRate: %s, updateTime: %s".
  std::string String() const;

  ZYX_RECORD(Commission, "types.Commission", F(&Commission::Rates, "CommissionRates", "commission_rates"),
             ZYX_F(UpdateTime, "update_time"))
  ZYX_AMINO_OUT_OF_LINE(Commission);
};

Commission NewCommission(Dec rate, Dec max_rate, Dec max_change_rate);  // update time: 1970-01-01 UTC
Commission NewCommissionWithTime(Dec rate, Dec max_rate, Dec max_change_rate, time::Time update_time);

}  // namespace zyx::sdk::staking::types
