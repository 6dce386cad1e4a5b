// Keccak-256: the original Keccak padding (0x01) at rate 136 over the
// Keccak-f[1600] permutation. This is the hash of Ethereum addresses and
// checksums; it differs from the standardised SHA3-256, which pads with 0x06.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zyx::sdk::types {

std::array<uint8_t, 32> Keccak256(std::span<const uint8_t> data);
std::array<uint8_t, 32> Keccak256(std::string_view data);

// The EIP-55 mixed-case text of 20 address bytes: "0x" and 40 hexadecimal
// digits, each letter upper case where the matching nibble of the Keccak-256
// hash of the lower-case digits is 8 or more.
std::string ChecksumHex(std::span<const uint8_t, 20> address);

}  // namespace zyx::sdk::types
