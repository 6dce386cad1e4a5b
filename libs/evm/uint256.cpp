#include "libs/evm/uint256.h"

#include <array>
#include <bit>
#include <cstring>

#include "libs/bigint/limbs.h"

namespace zyx::evm {

namespace limbs = bigint::limbs;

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

using u128 = unsigned __int128;

// The division family runs per opcode, so it divides words of a known size
// in fixed arrays: Knuth's long division with each quotient digit from a
// two-by-one division by the divisor's top limb through its reciprocal
// (Moller and Granlund), which costs two products instead of a hardware
// division per digit.

// floor((2^128 - 1) / d) - 2^64 for d with its top bit set, by Moller and
// Granlund's Newton steps from an 11-bit table: a hardware division of 128
// by 64 bits costs several times as much on the machines this runs on.
constexpr std::array<uint16_t, 256> kReciprocalTable = [] {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(((1u << 19) - 3 * (1u << 8)) / (256 + i));
  return t;
}();
inline uint64_t Reciprocal(uint64_t d) {
  const uint64_t v0 = kReciprocalTable[(d >> 55) - 256];
  const uint64_t d40 = (d >> 24) + 1;
  const uint64_t v1 = (v0 << 11) - ((v0 * v0 * d40) >> 40) - 1;
  const uint64_t v2 = (v1 << 13) + ((v1 * ((uint64_t{1} << 60) - v1 * d40)) >> 47);
  const uint64_t d0 = d & 1, d63 = (d >> 1) + d0;  // d63 = ceil(d / 2)
  const uint64_t e = ((v2 >> 1) & (0 - d0)) - v2 * d63;
  const uint64_t v3 = (static_cast<uint64_t>((static_cast<u128>(v2) * e) >> 64) >> 1) + (v2 << 31);
  return v3 - static_cast<uint64_t>((static_cast<u128>(v3) * d + d) >> 64) - d;
}

// (u1 u0) / d and the remainder, for d with its top bit set, u1 < d and
// v = Reciprocal(d).
inline uint64_t DivRem2By1(uint64_t u1, uint64_t u0, uint64_t d, uint64_t v, uint64_t* r) {
  u128 q = static_cast<u128>(v) * u1;
  q += (static_cast<u128>(u1) << 64) | u0;
  uint64_t q1 = static_cast<uint64_t>(q >> 64) + 1;
  const uint64_t q0 = static_cast<uint64_t>(q);
  uint64_t rem = u0 - q1 * d;
  if (rem > q0) {
    --q1;
    rem += d;
  }
  if (rem >= d) {
    ++q1;
    rem -= d;
  }
  *r = rem;
  return q1;
}

inline unsigned char AddCarry(unsigned char c, uint64_t a, uint64_t b, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long r;
  c = __builtin_ia32_addcarryx_u64(c, a, b, &r);
  *out = r;
  return c;
#else
  const u128 t = static_cast<u128>(a) + b + c;
  *out = static_cast<uint64_t>(t);
  return static_cast<unsigned char>(t >> 64);
#endif
}

inline unsigned char SubBorrow(unsigned char c, uint64_t a, uint64_t b, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long r;
  c = __builtin_ia32_sbb_u64(c, a, b, &r);
  *out = r;
  return c;
#else
  const uint64_t d = a - b, r = d - c;
  *out = r;
  return static_cast<unsigned char>((a < b) | (d < c));
#endif
}

// x[0..xn) / m[0..N) for m[N - 1] != 0 and xn >= N (xn <= 8): the
// quotient's xn - N + 1 limbs into q (when given), the remainder into r.
template <int N>
void DivRem(const uint64_t* x, int xn, const uint64_t* m, uint64_t* q, uint64_t* r) {
  const int s = __builtin_clzll(m[N - 1]);
  uint64_t v[N], u[9];
  // Both shifted so that the divisor's top bit is set.
  if (s == 0) {
    for (int i = 0; i < N; ++i) v[i] = m[i];
    for (int i = 0; i < xn; ++i) u[i] = x[i];
    u[xn] = 0;
  } else {
    for (int i = N - 1; i > 0; --i) v[i] = (m[i] << s) | (m[i - 1] >> (64 - s));
    v[0] = m[0] << s;
    u[xn] = x[xn - 1] >> (64 - s);
    for (int i = xn - 1; i > 0; --i) u[i] = (x[i] << s) | (x[i - 1] >> (64 - s));
    u[0] = x[0] << s;
  }
  const uint64_t dh = v[N - 1], recip = Reciprocal(dh);
  if constexpr (N == 1) {
    uint64_t rem = u[xn];  // below 2^s, so below the shifted divisor
    for (int j = xn - 1; j >= 0; --j) {
      const uint64_t d = DivRem2By1(rem, u[j], dh, recip, &rem);
      if (q) q[j] = d;
    }
    r[0] = rem >> s;
    return;
  } else {
    const uint64_t dl = v[N - 2];
    for (int j = xn - N; j >= 0; --j) {
      // The digit from the top two limbs, at most two too large after the
      // test against the next limb, at most one after it.
      const uint64_t u2 = u[j + N], u1 = u[j + N - 1], u0 = u[j + N - 2];
      uint64_t qhat, rhat;
      bool big;        // rhat is 2^64 or more: the test cannot fail
      if (u2 >= dh) {  // u2 == dh: the digit is at most 2^64 - 1
        qhat = ~uint64_t{0};
        rhat = u1 + dh;
        big = rhat < u1;
      } else {
        qhat = DivRem2By1(u2, u1, dh, recip, &rhat);
        big = false;
      }
      while (!big && static_cast<u128>(qhat) * dl > ((static_cast<u128>(rhat) << 64) | u0)) {
        --qhat;
        rhat += dh;
        big = rhat < dh;
      }
      // u[j .. j + N] -= qhat * v: the products' limbs first, then one
      // subtract-with-borrow chain.
      uint64_t p[N + 1], carry = 0;
      for (int i = 0; i < N; ++i) {
        const u128 t = static_cast<u128>(qhat) * v[i] + carry;
        p[i] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
      }
      p[N] = carry;
      unsigned char borrow = 0;
      for (int i = 0; i <= N; ++i) borrow = SubBorrow(borrow, u[i + j], p[i], &u[i + j]);
      if (borrow) {  // one too large: add the divisor back
        --qhat;
        unsigned char c = 0;
        for (int i = 0; i < N; ++i) c = AddCarry(c, u[i + j], v[i], &u[i + j]);
        u[j + N] += c;
      }
      if (q) q[j] = qhat;
    }
    if (s == 0) {
      for (int i = 0; i < N; ++i) r[i] = u[i];
    } else {
      for (int i = 0; i < N - 1; ++i) r[i] = (u[i] >> s) | (u[i + 1] << (64 - s));
      r[N - 1] = u[N - 1] >> s;
    }
  }
}

inline int Limbs(const uint64_t* x, int n) {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// x[0..xn) mod m, or with q also the quotient (xn - limbs(m) + 1 limbs,
// the rest left as they are); m != 0.
Uint256 Reduce(const uint64_t* x, int xn, const Uint256& m, uint64_t* q) {
  const int mn = Limbs(m.w.data(), 4);
  xn = Limbs(x, xn);
  Uint256 r;
  if (xn < mn) {
    for (int i = 0; i < xn; ++i) r.w[i] = x[i];
    return r;
  }
  switch (mn) {
    case 1: DivRem<1>(x, xn, m.w.data(), q, r.w.data()); break;
    case 2: DivRem<2>(x, xn, m.w.data(), q, r.w.data()); break;
    case 3: DivRem<3>(x, xn, m.w.data(), q, r.w.data()); break;
    default: DivRem<4>(x, xn, m.w.data(), q, r.w.data()); break;
  }
  return r;
}

}  // namespace

Uint256 Div(const Uint256& a, const Uint256& b) {
  if (b.IsZero() || a < b) return {};
  if (a.FitsU64()) return a.w[0] / b.w[0];
  Uint256 q;
  (void)Reduce(a.w.data(), 4, b, q.w.data());
  return q;
}

Uint256 Mod(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  if (a < b) return a;
  if (a.FitsU64()) return a.w[0] % b.w[0];
  return Reduce(a.w.data(), 4, b, nullptr);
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
  if (a < n && b < n) {  // the sum is below 2n: one subtraction at most
    const Uint256 sum = a + b;
    return sum < a || sum >= n ? sum - n : sum;  // wrapped past 2^256, or at least n
  }
  uint64_t sum[5];
  unsigned __int128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<unsigned __int128>(a.w[i]) + b.w[i];
    sum[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  sum[4] = static_cast<uint64_t>(c);
  return Reduce(sum, 5, n, nullptr);
}

Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& n) {
  if (n.IsZero()) return {};
  uint64_t prod[8] = {};
  for (int i = 0; i < 4; ++i) {  // all sixteen products, without a branch
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      const unsigned __int128 p = static_cast<unsigned __int128>(a.w[i]) * b.w[j] + prod[i + j] + carry;
      prod[i + j] = static_cast<uint64_t>(p);
      carry = static_cast<uint64_t>(p >> 64);
    }
    prod[i + 4] = carry;
  }
  return Reduce(prod, 8, n, nullptr);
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
