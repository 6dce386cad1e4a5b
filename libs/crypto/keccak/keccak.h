// The Keccak-f[1600] permutation (FIPS 202) and the hashes built on it:
// Keccak-256 with the original Keccak padding (0x01 at rate 136, the hash of
// Ethereum addresses, code and tries; not SHA3-256, which pads with 0x06) and
// the EIP-55 checksummed address text. STROBE (sr25519 transcripts) runs its
// duplex on the same permutation.
//
//   auto h = keccak::Keccak256("abc");          // 32 bytes
//   std::string t = keccak::ChecksumHex(addr);  // "0x5aAeb6..."
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zyx::crypto::keccak {

// 200 bytes; lane i is the little-endian word at bytes 8i..8i+7.
using KeccakState = std::array<uint8_t, 200>;

// The 24 rounds, in place.
void KeccakF1600(KeccakState& state);

using Hash256 = std::array<uint8_t, 32>;

Hash256 Keccak256(std::span<const uint8_t> data);
Hash256 Keccak256(std::string_view data);

// "0x" and 40 hexadecimal digits, each letter upper case where the matching
// nibble of the Keccak-256 of the lower-case digits is 8 or more.
std::string ChecksumHex(std::span<const uint8_t, 20> address);

}  // namespace zyx::crypto::keccak
