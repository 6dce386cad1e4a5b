// The Keccak-f[1600] permutation (FIPS 202), on a 200-byte state whose lanes
// are little-endian 64-bit words. The transcript's STROBE duplex runs on it.
#pragma once

#include <array>
#include <cstdint>

namespace zyx::crypto::sr25519 {

using KeccakState = std::array<uint8_t, 200>;

// The 24 rounds of Keccak-f[1600], in place.
void KeccakF1600(KeccakState& state);

}  // namespace zyx::crypto::sr25519
