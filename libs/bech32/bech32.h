// bech32 text (BIP-173) for addresses and public keys: the two conversions
// the framework uses, and the lower-level codec they are built on.
//
//   auto s = bech32::ConvertAndEncode("zyx", address_bytes);   // "zyx1..."
//   auto d = bech32::DecodeAndConvert(*s);                     // d->hrp, d->data
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::bech32 {

// The longest bech32 string BIP-173 lets a decoder accept, and the shortest.
inline constexpr size_t kMaxLength = 90;
inline constexpr size_t kMinLength = 8;

struct Decoded {
  std::string hrp;            // the human-readable part, lower case
  std::vector<uint8_t> data;  // 5-bit groups (Decode) or bytes (DecodeAndConvert)
};

// Regroups `in` from `from_bits`-bit groups into `to_bits`-bit groups, most
// significant bits first (1 <= bits <= 8). With `pad` the last group is
// filled up with zero bits; without it, fewer than `from_bits` bits may be
// left over and they must be zero. An input value that does not fit in
// `from_bits` bits is an error.
errors::Result<std::vector<uint8_t>> ConvertBits(std::span<const uint8_t> in, int from_bits, int to_bits, bool pad);

// Encodes `hrp` (written in lower case) and 5-bit `data` with the 6-character
// checksum. No length limit. Errors: an empty hrp, an hrp character outside
// 33..126, a data value of 32 or more.
errors::Result<std::string> Encode(std::string_view hrp, std::span<const uint8_t> data);

// Decodes a BIP-173 string: 8 to 90 characters, each from 33 to 126, not
// mixed upper and lower case, the last "1" as separator after a non-empty
// hrp and before at least 6 characters, data from the bech32 character set
// and a valid checksum. The data comes back as 5-bit groups without the
// checksum, the hrp in lower case.
errors::Result<Decoded> Decode(std::string_view text);

// Bytes -> bech32 string (8-to-5 regrouping with padding, then Encode).
errors::Result<std::string> ConvertAndEncode(std::string_view hrp, std::span<const uint8_t> data);

// bech32 string -> hrp (lower case) and bytes. Every failure reads
// "decoding bech32 failed: <reason>".
errors::Result<Decoded> DecodeAndConvert(std::string_view text);

}  // namespace zyx::bech32
