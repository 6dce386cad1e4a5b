// `query supply total [denom]`: the chain's total supply, or the supply of
// one denomination, as the node answers it.
#pragma once

#include <memory>

#include "libs/amino/amino.h"
#include "libs/cli/command.h"

namespace zyx::sdk::supply::client::cli {

using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;

// `supply` with `total` (query flags) as its only child.
::zyx::cli::CommandPtr GetQueryCmd(const CodecPtr& cdc);
// Without an argument: custom/supply/total_supply with page 1 and limit 0,
// printed as coins. With one: custom/supply/supply_of for that
// denomination (not checked here), printed as an integer.
::zyx::cli::CommandPtr GetCmdQueryTotalSupply(const CodecPtr& cdc);

}  // namespace zyx::sdk::supply::client::cli
