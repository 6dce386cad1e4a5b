// The staking module's read-only commands under `query staking`: validators,
// delegations, unbonding delegations, redelegations, historical information,
// the pool and the parameters, fetched from the node and printed with the
// context's PrintOutput.
//
//   auto staking = cli::GetQueryCmd("staking", cdc);   // the group
//   query->AddCommand(staking);
//
// `validator` and `validators` read the staking store directly (the
// validator records under the prefix 0x21); the other twelve ask the module's
// custom query paths ("custom/staking/<endpoint>") with a request record in
// codec JSON. A node answer that does not decode ends the command with the
// decoding error; nothing is printed then.
#pragma once

#include <string>

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"

namespace zyx::sdk::staking::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// The group command with its fourteen children, in this order: delegation,
// delegations, unbonding-delegation, unbonding-delegations, redelegation,
// redelegations, validator, validators, delegations-to,
// unbonding-delegations-from, redelegations-from, historical-info, params,
// pool. Each child carries the query flags.
::zyx::cli::CommandPtr GetQueryCmd(const std::string& store_key, const CodecPtr& cdc);

::zyx::cli::CommandPtr GetCmdQueryDelegation(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryDelegations(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryUnbondingDelegation(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryUnbondingDelegations(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryRedelegation(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryRedelegations(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryValidator(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryValidators(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryValidatorDelegations(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryValidatorUnbondingDelegations(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryValidatorRedelegations(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryHistoricalInfo(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryParams(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryPool(const std::string& store_name, const CodecPtr& cdc);

}  // namespace zyx::sdk::staking::client::cli
