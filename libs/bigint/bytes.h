// Big-endian byte and hexadecimal forms of a BigInt's magnitude, the forms
// Ethereum data (RLP integers, signature values) travel in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/bigint/bigint.h"

namespace zyx::bigint {

// The non-negative number whose big-endian bytes `b` are (leading zeros allowed).
BigInt FromBigEndian(std::span<const uint8_t> b);
// The magnitude's big-endian bytes without leading zeros (none for zero).
std::vector<uint8_t> ToBigEndian(const BigInt& v);
// The magnitude right-aligned in 32 bytes; false when it does not fit.
bool ToBigEndian32(const BigInt& v, std::span<uint8_t, 32> out);
// Lower-case hexadecimal digits without prefix or leading zeros ("0" for
// zero), "-" first for a negative number.
std::string HexText(const BigInt& v);

}  // namespace zyx::bigint
