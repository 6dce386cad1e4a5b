// The slashing commands:
//   query slashing signing-info [validator-conspub]   read straight from the node's "slashing" store
//   query slashing params
//   tx slashing unjail                                 by --from, for its own validator
#pragma once

#include <memory>
#include <string>

#include "libs/amino/amino.h"
#include "libs/cli/command.h"

namespace zyx::sdk::slashing::client::cli {

using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;

// `slashing` with signing-info and params (query flags).
::zyx::cli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc);
// `slashing` with unjail (transaction flags).
::zyx::cli::CommandPtr GetTxCmd(const CodecPtr& cdc);

// The key 0x01 ‖ consensus address of the key's address in the store named
// `store_name`, proof-checked unless the node is trusted; an empty answer
// is "validator %s not found in slashing store".
::zyx::cli::CommandPtr GetCmdQuerySigningInfo(const std::string& store_name, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryParams(const CodecPtr& cdc);
// The message goes to the pipeline unchecked: the node judges it.
::zyx::cli::CommandPtr GetCmdUnjail(const CodecPtr& cdc);

}  // namespace zyx::sdk::slashing::client::cli
