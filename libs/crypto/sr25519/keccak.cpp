/*
 * Applies the 24-round Keccak permutation in place to a 200-byte state. The bytes are loaded into
 * 25 little-endian 64-bit lanes, each round mixes the lanes through theta, rho, pi, chi and iota
 * in that order, and the lanes are written back.
 */
#include "libs/crypto/sr25519/keccak.h"

namespace zyx::crypto::sr25519 {
namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offset of each lane, indexed x + 5y.
constexpr int kRho[25] = {
    0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14,
};

// Zero is handled apart because shifting a 64-bit value by 64 is undefined.
constexpr uint64_t Rotl(uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

}  // namespace

void KeccakF1600(KeccakState& state) {
  uint64_t a[25];
  for (int i = 0; i < 25; ++i) {
    uint64_t lane = 0;
    // Starts at the highest byte so that byte 0 ends up lowest: 01 00 ... 00 loads as 1.
    for (int b = 7; b >= 0; --b) lane = (lane << 8) | state[static_cast<std::size_t>(8 * i + b)];
    a[i] = lane;
  }

  for (uint64_t rc : kRoundConstants) {
    // theta
    uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      // x + 4 stands for x - 1 modulo 5 without going negative.
      const uint64_t d = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[x + y] ^= d;
    }
    // rho and pi: lane (x, y) moves to (y, 2x + 3y)
    uint64_t b[25];
    for (int x = 0; x < 5; ++x) {
      for (int y = 0; y < 5; ++y) {
        // Written to a second array, since moving in place would overwrite lanes not yet read.
        // Lane (1, 0) is rotated by 1 and lands at index 0 + 5 * 2 = 10.
        b[y + 5 * ((2 * x + 3 * y) % 5)] = Rotl(a[x + 5 * y], kRho[x + 5 * y]);
      }
    }
    // chi
    for (int y = 0; y < 25; y += 5) {
      // Reads only b, so the lanes already changed in this row do not affect the rest.
      for (int x = 0; x < 5; ++x) a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
    }
    // iota
    a[0] ^= rc;
  }

  for (int i = 0; i < 25; ++i) {
    // The inverse of the load: the lowest byte of each lane goes first.
    for (int b = 0; b < 8; ++b) state[static_cast<std::size_t>(8 * i + b)] = static_cast<uint8_t>(a[i] >> (8 * b));
  }
}

}  // namespace zyx::crypto::sr25519
