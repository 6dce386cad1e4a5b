// Account texts and storage keys in their Ethereum hexadecimal forms.
#pragma once

#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::chain::utils {

// A bech32 "zyx..." account or a 40-digit hexadecimal address (with or
// without "0x"), as EIP-55 checksummed text.
errors::Result<std::string> AccountToHex(std::string_view account);

// The key read leniently into 32 bytes: "0x" and 64 lower-case digits.
std::string FormatKeyToHash(std::string_view key);

}  // namespace zyx::chain::utils
