// Precompile 9: the BLAKE2b compression function F with a chosen number
// of rounds.
#include <cstring>

#include "libs/evm/precompiles_impl.h"

namespace zyx::evm {

namespace {

constexpr uint64_t kIV[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                             0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
// Each row is a permutation of 0 to 15, so a round uses every message word exactly once.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// n must be 1 to 63, since a shift by 64 is undefined; the callers pass 32, 24, 16 and 63.
uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Starts at the last byte so that p[0] ends up lowest: 01 02 followed by six zero bytes gives
// 0x0201.
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

ZYX_SENTINEL(ErrBlake2FInputLength, "invalid input length")
ZYX_SENTINEL(ErrBlake2FFinalFlag, "invalid final block indicator flag")

}  // namespace

// Updates h in place. With no rounds, zero counters and final false, h[i] ^ h[i] ^ kIV[i] leaves
// just kIV[i].
void Blake2F(uint64_t h[8], const uint64_t m[16], const uint64_t t[2], bool final, uint32_t rounds) {
  uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIV[i];
  }
  v[12] ^= t[0];
  v[13] ^= t[1];
  if (final) v[14] = ~v[14];
  // The sums wrap modulo 2^64, as the function requires; each step uses the word the previous one
  // changed, so the order is fixed.
  auto g = [&](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 63);
  };
  for (uint32_t r = 0; r < rounds; ++r) {
    const uint8_t* s = kSigma[r % 10];
    // Four calls mix the columns of the 4x4 state, then four mix its diagonals, which need the
    // columns' results.
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

// One gas per round, read big-endian: 00 00 00 0c costs 12. A wrong length costs 0 here and is
// refused by Blake2FRun.
uint64_t Blake2FGas(const Bytes& in) {
  if (in.size() != 213) return 0;
  return (uint64_t{in[0]} << 24) | (uint64_t{in[1]} << 16) | (uint64_t{in[2]} << 8) | in[3];
}

// The input is 4 bytes of rounds, 64 of h, 128 of m, 16 of t and 1 flag, 213 in all; hence the
// offsets 4, 68, 196, 204 and 212.
errors::Result<Bytes> Blake2FRun(const Bytes& in) {
  if (in.size() != 213) return {Bytes{}, ErrBlake2FInputLength()};
  if (in[212] > 1) return {Bytes{}, ErrBlake2FFinalFlag()};
  // The gas is the round count and comes from four bytes, so the cast loses nothing.
  uint32_t rounds = static_cast<uint32_t>(Blake2FGas(in));
  uint64_t h[8], m[16], t[2];
  for (int i = 0; i < 8; ++i) h[i] = Le64(in.data() + 4 + 8 * i);
  for (int i = 0; i < 16; ++i) m[i] = Le64(in.data() + 68 + 8 * i);
  t[0] = Le64(in.data() + 196);
  t[1] = Le64(in.data() + 204);
  Blake2F(h, m, t, in[212] == 1, rounds);
  Bytes out(64);
  // Words go out lowest byte first, mirroring Le64.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(h[i] >> (8 * j));
  return {out, {}};
}

}  // namespace zyx::evm
