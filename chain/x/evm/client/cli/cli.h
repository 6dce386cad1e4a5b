// The "evm" command groups: queries of storage, code, sub-addresses and
// account names; transactions that send (or call), create a contract, or
// set the account name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "libs/amino/codec.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::evm::client::cli {

using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;

::zyx::cli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetTxCmd(const std::string& store_key, const CodecPtr& cdc);

// Call data or bytecode: "0x" put in front unless the text starts with the
// lower-case "0x", then read as "0x"-prefixed hexadecimal.
errors::Result<ethereum::Bytes> DecodeData(std::string_view text);

}  // namespace zyx::chain::evm::client::cli
