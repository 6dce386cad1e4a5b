// One step of a periodic vesting schedule: after `Length` seconds (counted
// from the end of the previous period, the first from the start time)
// `Amount` unlocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/chain-app/types/coin.h"
#include "libs/record/record.h"

namespace zyx::sdk::auth::vesting::types {

struct Period {
  int64_t Length = 0;
  sdk::types::Coins Amount;

  // "Length: 10\n\tAmount: 100zyx"
  std::string String() const;

  ZYX_RECORD(Period, "types.Period", ZYX_F(Length, "length"), ZYX_F(Amount, "amount"))
};

// The periods in schedule order.
using Periods = std::vector<Period>;

// "Vesting Periods:\n\t\t" followed by every period's String joined by ", ",
// trimmed ("Vesting Periods:" when there are none).
std::string PeriodsString(const Periods& periods);

}  // namespace zyx::sdk::auth::vesting::types
