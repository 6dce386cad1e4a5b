// The distribution queries and withdraw-message builders that the commands
// and REST routes share. Paths are "custom/<route>/<query>"; request records
// travel as amino JSON with the context's codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::distribution::client::common {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using ::zyx::sdk::auth::types::MsgPtr;

struct RawAnswer {
  std::vector<uint8_t> value;
  int64_t height = 0;
};

// "delegation_rewards": the parsers' errors unchanged (delegator first), the
// query's answer, height and error as they come.
errors::Result<RawAnswer> QueryDelegationRewards(const CLIContext& ctx, const std::string& query_route,
                                                 const std::string& del_addr, const std::string& val_addr);
// "delegator_validators": the raw list of validator addresses.
errors::Result<std::vector<uint8_t>> QueryDelegatorValidators(const CLIContext& ctx, const std::string& query_route,
                                                              const sdk::types::AccAddress& delegator);
// "validator_commission": the raw commission coins.
errors::Result<std::vector<uint8_t>> QueryValidatorCommission(const CLIContext& ctx, const std::string& query_route,
                                                              const sdk::types::ValAddress& validator);
// One MsgWithdrawDelegatorReward per validator in the node's order
// (duplicates kept), each checked; none for a delegator without delegations.
errors::Result<std::vector<MsgPtr>> WithdrawAllDelegatorRewards(const CLIContext& ctx, const std::string& query_route,
                                                                const sdk::types::AccAddress& delegator);
// The commission message, then the operator's own reward message. No query.
errors::Result<std::vector<MsgPtr>> WithdrawValidatorRewardsAndCommission(const sdk::types::ValAddress& validator);

}  // namespace zyx::sdk::distribution::client::common
