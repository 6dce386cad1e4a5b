#include "framework/chain-app/x/staking/types/historical_info.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

HistoricalInfo NewHistoricalInfo(vestragraph::types::Header header, Validators val_set) {
  val_set.Sort();
  HistoricalInfo h;
  h.Header = std::move(header);
  h.ValSet = std::move(val_set.items);
  return h;
}

}  // namespace zyx::sdk::staking::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::HistoricalInfo)
