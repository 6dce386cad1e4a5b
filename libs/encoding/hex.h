// Hexadecimal text of byte strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::encoding {

// Lower-case hex, two digits a byte.
std::string HexEncode(std::span<const uint8_t> data);
// Upper-case hex, two digits a byte.
std::string HexEncodeUpper(std::span<const uint8_t> data);
// HexEncodeUpper's digits appended to out.
void AppendHexUpper(std::string& out, std::span<const uint8_t> data);
// Reads hex digits of either case. Errors: "encoding/hex: odd length hex
// string" and "encoding/hex: invalid byte: U+0067 'g'".
errors::Result<std::vector<uint8_t>> HexDecode(std::string_view text);

}  // namespace zyx::encoding
