// `tx decode [amino-byte-string]`: the transaction document of a wire-form
// transaction given as standard, padded base64 (or hexadecimal with --hex),
// printed as the codec's JSON (output "json") or YAML (output "text").
//
//   tx->AddCommand(cli::GetDecodeCommand(cdc));
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// Registry key and name of decode's flag.
inline constexpr char kFlagHex[] = "hex";

::zyx::cli::CommandPtr GetDecodeCommand(const CodecPtr& cdc);

// The bytes of decode's argument: hexadecimal (either case) when `hex`,
// else standard base64 with its padding.
errors::Result<std::vector<uint8_t>> DecodeTxText(std::string_view text, bool hex);

}  // namespace zyx::sdk::auth::client::cli
