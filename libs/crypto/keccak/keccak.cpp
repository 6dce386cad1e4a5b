/*
 * Computes Keccak-256 by absorbing input into 25 64-bit lanes, 136 bytes at a time, and running
 * the 24-round permutation after each block. The byte-array entry point and the hash share
 * Permute; the lane helpers fix the byte order as little-endian on any host. The address text is
 * built on the hash, using its nibbles to choose the case of each letter.
 */
#include "libs/crypto/keccak/keccak.h"

#include <bit>
#include <cstring>

namespace zyx::crypto::keccak {
namespace {

// One constant per round, in round order; Permute takes its number of rounds from this table's
// length.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL, 0x000000000000808bULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000aULL, 0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// In bytes: the 200-byte state less a capacity of twice the 32-byte digest, 200 - 64 = 136, which
// is 17 lanes.
constexpr size_t kRate = 136;

inline uint64_t Rotl(uint64_t v, int n) { return std::rotl(v, n); }

// The rounds on 25 lanes, indexed x + 5y. Theta, rho and pi are fused into
// one pass with every lane named, so the compiler keeps them in registers;
// the permutation indices are worked out here rather than with % 5.
void Permute(uint64_t a[25]) {
  for (uint64_t rc : kRoundConstants) {
    // Theta: c is the parity of each column x, and d for column x mixes the parity of column x - 1
    // with that of x + 1 rotated by one, indices wrapping at 5.
    const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    const uint64_t d0 = c4 ^ Rotl(c1, 1);
    const uint64_t d1 = c0 ^ Rotl(c2, 1);
    const uint64_t d2 = c1 ^ Rotl(c3, 1);
    const uint64_t d3 = c2 ^ Rotl(c4, 1);
    const uint64_t d4 = c3 ^ Rotl(c0, 1);
    // Lane (x, y) moves to (y, 2x + 3y), rotated by its rho offset.
    const uint64_t b0 = a[0] ^ d0;
    // For example a[6] is lane (1, 1); it moves to (1, 2 + 3 = 5, wrapped to 0), which is index 1,
    // and is rotated by 44.
    const uint64_t b1 = Rotl(a[6] ^ d1, 44);
    const uint64_t b2 = Rotl(a[12] ^ d2, 43);
    const uint64_t b3 = Rotl(a[18] ^ d3, 21);
    const uint64_t b4 = Rotl(a[24] ^ d4, 14);
    const uint64_t b5 = Rotl(a[3] ^ d3, 28);
    const uint64_t b6 = Rotl(a[9] ^ d4, 20);
    const uint64_t b7 = Rotl(a[10] ^ d0, 3);
    const uint64_t b8 = Rotl(a[16] ^ d1, 45);
    const uint64_t b9 = Rotl(a[22] ^ d2, 61);
    const uint64_t b10 = Rotl(a[1] ^ d1, 1);
    const uint64_t b11 = Rotl(a[7] ^ d2, 6);
    const uint64_t b12 = Rotl(a[13] ^ d3, 25);
    const uint64_t b13 = Rotl(a[19] ^ d4, 8);
    const uint64_t b14 = Rotl(a[20] ^ d0, 18);
    const uint64_t b15 = Rotl(a[4] ^ d4, 27);
    const uint64_t b16 = Rotl(a[5] ^ d0, 36);
    const uint64_t b17 = Rotl(a[11] ^ d1, 10);
    const uint64_t b18 = Rotl(a[17] ^ d2, 15);
    const uint64_t b19 = Rotl(a[23] ^ d3, 56);
    const uint64_t b20 = Rotl(a[2] ^ d2, 62);
    const uint64_t b21 = Rotl(a[8] ^ d3, 55);
    const uint64_t b22 = Rotl(a[14] ^ d4, 39);
    const uint64_t b23 = Rotl(a[15] ^ d0, 41);
    const uint64_t b24 = Rotl(a[21] ^ d1, 2);
    // Chi, then iota on lane 0.
    a[0] = b0 ^ (~b1 & b2) ^ rc;
    // Chi combines each lane with the next two of its row. All of b is computed before a is
    // written, so no line reads a lane that has already been replaced.
    a[1] = b1 ^ (~b2 & b3);
    a[2] = b2 ^ (~b3 & b4);
    a[3] = b3 ^ (~b4 & b0);
    a[4] = b4 ^ (~b0 & b1);
    a[5] = b5 ^ (~b6 & b7);
    a[6] = b6 ^ (~b7 & b8);
    a[7] = b7 ^ (~b8 & b9);
    a[8] = b8 ^ (~b9 & b5);
    a[9] = b9 ^ (~b5 & b6);
    a[10] = b10 ^ (~b11 & b12);
    a[11] = b11 ^ (~b12 & b13);
    a[12] = b12 ^ (~b13 & b14);
    a[13] = b13 ^ (~b14 & b10);
    a[14] = b14 ^ (~b10 & b11);
    a[15] = b15 ^ (~b16 & b17);
    a[16] = b16 ^ (~b17 & b18);
    a[17] = b17 ^ (~b18 & b19);
    a[18] = b18 ^ (~b19 & b15);
    a[19] = b19 ^ (~b15 & b16);
    a[20] = b20 ^ (~b21 & b22);
    a[21] = b21 ^ (~b22 & b23);
    a[22] = b22 ^ (~b23 & b24);
    a[23] = b23 ^ (~b24 & b20);
    a[24] = b24 ^ (~b20 & b21);
  }
}

uint64_t LoadLane(const uint8_t* p) {
  uint64_t v;
  // The copy allows p at any alignment, as the input span may start anywhere.
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

void StoreLane(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

void KeccakF1600(KeccakState& state) {
  uint64_t a[25];
  for (size_t i = 0; i < 25; ++i) a[i] = LoadLane(state.data() + 8 * i);
  Permute(a);
  for (size_t i = 0; i < 25; ++i) StoreLane(state.data() + 8 * i, a[i]);
}

Hash256 Keccak256(std::span<const uint8_t> data) {
  uint64_t a[25] = {};
  // Whole blocks go straight into the lanes; the padded tail through a block
  // buffer (0x01 after the data, 0x80 in the block's last byte).
  while (data.size() >= kRate) {
    // Only the first 17 lanes take input; the other 8 are the capacity and change through Permute
    // alone.
    for (size_t i = 0; i < kRate / 8; ++i) a[i] ^= LoadLane(data.data() + 8 * i);
    Permute(a);
    data = data.subspan(kRate);
  }
  uint8_t block[kRate] = {};
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes. At
  // most 135 bytes are left here, so block[data.size()] below is in range.
  if (!data.empty()) std::memcpy(block, data.data(), data.size());
  block[data.size()] ^= 0x01;
  // XOR rather than assignment, because with 135 bytes left both marks fall on byte 135 and must
  // combine to 0x81.
  block[kRate - 1] ^= 0x80;
  for (size_t i = 0; i < kRate / 8; ++i) a[i] ^= LoadLane(block + 8 * i);
  Permute(a);
  Hash256 out{};
  // Four lanes make the 32-byte digest; this is less than one rate block, so no further
  // permutation is needed.
  for (size_t i = 0; i < 4; ++i) StoreLane(out.data() + 8 * i, a[i]);
  return out;
}

Hash256 Keccak256(std::string_view data) {
  return Keccak256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::string ChecksumHex(std::span<const uint8_t, 20> address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char lower[40];
  for (size_t i = 0; i < 20; ++i) {
    lower[2 * i] = kDigits[address[i] >> 4];
    lower[2 * i + 1] = kDigits[address[i] & 0x0f];
  }
  // The hash covers the 40 lower-case ASCII digits, without "0x", and not the 20 raw address
  // bytes.
  const Hash256 hash = Keccak256(std::string_view(lower, 40));
  std::string out = "0x";
  out.reserve(42);
  for (size_t i = 0; i < 40; ++i) {
    // Digit i pairs with nibble i of the hash, high half first: i = 2 takes the high nibble of
    // hash[1], i = 3 the low one.
    const uint8_t nibble = (i & 1) == 0 ? (hash[i / 2] >> 4) : (hash[i / 2] & 0x0f);
    char c = lower[i];
    // '0' to '9' sort below 'a', so digits pass unchanged; an 'a' whose nibble is 8 becomes 'A',
    // and with 7 it stays.
    if (c >= 'a' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

}  // namespace zyx::crypto::keccak
