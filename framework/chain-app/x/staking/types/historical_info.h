// A block header with the validator set of its height, as the node keeps
// it under HistoricalInfoKey and answers its "historicalInfo" query.
#pragma once

#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

struct HistoricalInfo {
  vestragraph::types::Header Header;
  std::vector<Validator> ValSet;

  ZYX_RECORD(HistoricalInfo, "types.HistoricalInfo", ZYX_F(Header, "header"), ZYX_F(ValSet, "valset"))
  ZYX_AMINO_OUT_OF_LINE(HistoricalInfo);
};

// The header and the set sorted by operator address.
HistoricalInfo NewHistoricalInfo(vestragraph::types::Header header, Validators val_set);

}  // namespace zyx::sdk::staking::types
