#include "libs/evm/uint256.h"

#include <bit>
#include <cstring>

#include "libs/bigint/limbs.h"

namespace zyx::evm {

namespace limbs = bigint::limbs;

// Addresses, hashes and storage slots cross between bytes and words on
// every state access: whole limbs, byte-swapped, rather than byte by byte.
Uint256 Uint256::FromBigEndian(const uint8_t* data, size_t len) {
  if (len > 32) {
    data += len - 32;
    len = 32;
  }
  if constexpr (std::endian::native == std::endian::little) {
    uint8_t buf[32] = {};
    if (len) std::memcpy(buf + (32 - len), data, len);
    uint64_t c[4];
    std::memcpy(c, buf, 32);
    return {__builtin_bswap64(c[3]), __builtin_bswap64(c[2]), __builtin_bswap64(c[1]), __builtin_bswap64(c[0])};
  }
  Uint256 r;
  for (size_t i = 0; i < len; ++i) {
    size_t bit = (len - 1 - i) * 8;
    r.w[bit / 64] |= static_cast<uint64_t>(data[i]) << (bit % 64);
  }
  return r;
}

void Uint256::ToBigEndian(uint8_t* out) const {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t c[4] = {
        __builtin_bswap64(w[3]), __builtin_bswap64(w[2]), __builtin_bswap64(w[1]), __builtin_bswap64(w[0])};
    std::memcpy(out, c, 32);
    return;
  }
  for (int i = 0; i < 32; ++i) out[31 - i] = static_cast<uint8_t>(w[i / 8] >> ((i % 8) * 8));
}

unsigned Uint256::BitLen() const { return limbs::BitLen(w.data(), 4); }

std::string Uint256::ToDecimal() const { return limbs::ToDecimal(w.data(), 4); }

std::string Uint256::ToHex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  unsigned nibbles = (BitLen() + 3) / 4;
  if (nibbles == 0) return "0x0";
  for (unsigned i = nibbles; i-- > 0;) out += kDigits[(w[i / 16] >> ((i % 16) * 4)) & 0xf];
  return out;
}

bool Uint256::Parse(const std::string& text, Uint256* out) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  size_t start = hex ? 2 : 0;
  if (text.size() == start) return false;
  std::array<uint64_t, 5> acc{};  // one spare limb catches overflow
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    limbs::MulAddSmall(acc.data(), 5, hex ? 16 : 10, d);
    if (acc[4] != 0) return false;
  }
  for (int i = 0; i < 4; ++i) out->w[i] = acc[i];
  return true;
}

Uint256 Shl(const Uint256& a, const Uint256& shift) {
  if (!shift.FitsU64() || shift.w[0] >= 256) return {};
  unsigned s = static_cast<unsigned>(shift.w[0]), limb = s / 64, bits = s % 64;
  Uint256 r;
  for (int i = 3; i >= static_cast<int>(limb); --i) {
    uint64_t v = a.w[i - limb] << bits;
    if (bits && i - static_cast<int>(limb) - 1 >= 0) v |= a.w[i - limb - 1] >> (64 - bits);
    r.w[i] = v;
  }
  return r;
}

Uint256 Shr(const Uint256& a, const Uint256& shift) {
  if (!shift.FitsU64() || shift.w[0] >= 256) return {};
  unsigned s = static_cast<unsigned>(shift.w[0]), limb = s / 64, bits = s % 64;
  Uint256 r;
  for (unsigned i = 0; i + limb < 4; ++i) {
    uint64_t v = a.w[i + limb] >> bits;
    if (bits && i + limb + 1 < 4) v |= a.w[i + limb + 1] << (64 - bits);
    r.w[i] = v;
  }
  return r;
}

Uint256 Sar(const Uint256& a, const Uint256& shift) {
  if (!a.IsNegative()) return Shr(a, shift);
  if (!shift.FitsU64() || shift.w[0] >= 256) return Uint256::Max();
  // For negative a, a >> s = ~(~a >> s).
  return ~Shr(~a, shift);
}

namespace {

// q = a / b, r = a % b over 4-limb values, b != 0.
void DivMod4(const Uint256& a, const Uint256& b, Uint256* q, Uint256* r) {
  size_t an = limbs::Normalized(a.w.data(), 4), bn = limbs::Normalized(b.w.data(), 4);
  Uint256 qq, rr;
  if (limbs::Compare(a.w.data(), an, b.w.data(), bn) < 0) {
    rr = a;
  } else if (bn == 1) {
    rr.w[0] = limbs::DivSmall(qq.w.data(), a.w.data(), an, b.w[0]);
  } else {
    limbs::DivMod(qq.w.data(), rr.w.data(), a.w.data(), an, b.w.data(), bn);
  }
  if (q) *q = qq;
  if (r) *r = rr;
}

// x[0..n) mod m for 4-limb m != 0.
Uint256 ModWide(const uint64_t* x, size_t n, const Uint256& m) {
  size_t xn = limbs::Normalized(x, n), mn = limbs::Normalized(m.w.data(), 4);
  Uint256 r;
  if (limbs::Compare(x, xn, m.w.data(), mn) < 0) {
    for (size_t i = 0; i < xn; ++i) r.w[i] = x[i];
    return r;
  }
  uint64_t q[8];
  if (mn == 1) {
    r.w[0] = limbs::DivSmall(q, x, xn, m.w[0]);
  } else {
    limbs::DivMod(q, r.w.data(), x, xn, m.w.data(), mn);
  }
  return r;
}

}  // namespace

Uint256 Div(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  Uint256 q;
  DivMod4(a, b, &q, nullptr);
  return q;
}

Uint256 Mod(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  Uint256 r;
  DivMod4(a, b, nullptr, &r);
  return r;
}

Uint256 SDiv(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  bool an = a.IsNegative(), bn = b.IsNegative();
  Uint256 q = Div(an ? -a : a, bn ? -b : b);
  return an != bn ? -q : q;
}

Uint256 SMod(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  bool an = a.IsNegative();
  Uint256 r = Mod(an ? -a : a, b.IsNegative() ? -b : b);
  return an ? -r : r;
}

Uint256 AddMod(const Uint256& a, const Uint256& b, const Uint256& n) {
  if (n.IsZero()) return {};
  uint64_t sum[5];
  sum[4] = limbs::Add(sum, a.w.data(), 4, b.w.data(), 4);
  return ModWide(sum, 5, n);
}

Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& n) {
  if (n.IsZero()) return {};
  uint64_t prod[8];
  limbs::Mul(prod, a.w.data(), 4, b.w.data(), 4);
  return ModWide(prod, 8, n);
}

Uint256 Exp(const Uint256& base, const Uint256& exponent) {
  Uint256 result = 1, b = base;
  unsigned bits = exponent.BitLen();
  for (unsigned i = 0; i < bits; ++i) {
    if ((exponent.w[i / 64] >> (i % 64)) & 1) result = result * b;
    if (i + 1 < bits) b = b * b;
  }
  return result;
}

Uint256 SignExtend(const Uint256& byteIndex, const Uint256& value) {
  if (!byteIndex.FitsU64() || byteIndex.w[0] >= 31) return value;
  unsigned bit = static_cast<unsigned>(byteIndex.w[0]) * 8 + 7;
  Uint256 mask = Shl(Uint256(1), Uint256(bit + 1)) - Uint256(1);  // bits 0..bit
  bool neg = (value.w[bit / 64] >> (bit % 64)) & 1;
  return neg ? (value | ~mask) : (value & mask);
}

Uint256 Byte(const Uint256& index, const Uint256& value) {
  if (!index.FitsU64() || index.w[0] >= 32) return {};
  unsigned fromLow = 31 - static_cast<unsigned>(index.w[0]);
  return Uint256((value.w[fromLow / 8] >> ((fromLow % 8) * 8)) & 0xff);
}

}  // namespace zyx::evm
