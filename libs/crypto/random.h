// Random bytes from the operating system's cryptographic source, for nonces,
// salts and keys. (Non-secret randomness is rand::Rand.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyx::crypto {

// `n` bytes from the operating system's cryptographic random source. A
// failing source, or a negative count, throws errors::Panic.
std::vector<uint8_t> CRandBytes(int64_t n);

// CRandBytes(n / 2) as lower-case hexadecimal: n rounded down to an even
// number of digits (7 gives 6).
std::string CRandHex(int64_t n);

}  // namespace zyx::crypto
