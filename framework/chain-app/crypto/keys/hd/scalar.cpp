// Addition mod the secp256k1 group order on four 64-bit limbs. Written here
// rather than taken from libsecp256k1 because its tweak functions refuse a
// zero result and tweaks of n or more, both of which derivation accepts.
// Branch-free on the values, since they are private keys.
#include <cstdint>

#include "framework/chain-app/crypto/keys/hd/derive.h"

namespace zyx::sdk::crypto::keys::hd {
namespace {

// Least significant limb first.
struct U256 {
  uint64_t w[4] = {0, 0, 0, 0};
};

constexpr U256 kOrder = {{0xBFD25E8CD0364141ull, 0xBAAEDCE6AF48A03Bull, 0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull}};

// r - n when `overflow` (a 257th bit of the true value) is set or r >= n, else
// r. The true value must be below 2n, so one subtraction is enough.
U256 CondSubtractOrder(const U256& r, uint64_t overflow) {
  U256 d;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned __int128 t = (unsigned __int128)r.w[i] - kOrder.w[i] - borrow;
    d.w[i] = uint64_t(t);
    borrow = uint64_t(t >> 64) & 1;
  }
  uint64_t take = 0 - ((overflow | (borrow ^ 1)) & 1);  // all ones: take d
  U256 out;
  for (int i = 0; i < 4; ++i) out.w[i] = (d.w[i] & take) | (r.w[i] & ~take);
  return out;
}

// A big-endian integer of any length, mod n. Up to 32 bytes the value is
// below 2^256 < 2n and one subtraction does; longer inputs are shifted in one
// bit at a time, keeping the running value below n.
U256 ReduceBigEndian(std::span<const uint8_t> in) {
  U256 r;
  if (in.size() <= 32) {
    for (size_t i = 0; i < in.size(); ++i) {
      size_t pos = in.size() - 1 - i;  // byte i counted from the least significant end
      r.w[i / 8] |= uint64_t(in[pos]) << (8 * (i % 8));
    }
    return CondSubtractOrder(r, 0);
  }
  for (uint8_t byte : in) {
    for (int bit = 7; bit >= 0; --bit) {
      uint64_t top = r.w[3] >> 63;
      for (int i = 3; i > 0; --i) r.w[i] = (r.w[i] << 1) | (r.w[i - 1] >> 63);
      r.w[0] = (r.w[0] << 1) | ((byte >> bit) & 1);
      r = CondSubtractOrder(r, top);
    }
  }
  return r;
}

}  // namespace

Bytes32 addScalars(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  U256 x = ReduceBigEndian(a), y = ReduceBigEndian(b), s;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned __int128 t = (unsigned __int128)x.w[i] + y.w[i] + carry;
    s.w[i] = uint64_t(t);
    carry = uint64_t(t >> 64);
  }
  s = CondSubtractOrder(s, carry);
  Bytes32 out;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) out[size_t(31 - (i * 8 + j))] = uint8_t(s.w[i] >> (8 * j));
  }
  return out;
}

}  // namespace zyx::sdk::crypto::keys::hd
