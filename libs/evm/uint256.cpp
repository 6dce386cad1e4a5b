#include "libs/evm/uint256.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

#define ZYX_UNROLL _Pragma("GCC unroll 8")
// GCC's vectoriser would pair limbs in vector registers and move them back
// one at a time, which costs more than it saves here.
#if defined(__GNUC__) && !defined(__clang__)
#define ZYX_SCALAR __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define ZYX_SCALAR
#endif

// The division family runs per opcode, so it divides words of a known size
// in fixed arrays: Knuth's long division with each quotient digit from a
// division of three limbs by the divisor's top two through their
// reciprocal (Moller and Granlund), which costs three products instead of
// a hardware division and a correction loop per digit.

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
  // One too large about half the time: masks, which the processor cannot
  // mispredict, rather than a branch.
  const uint64_t over = 0 - static_cast<uint64_t>(rem > q0);
  q1 += over;
  rem += d & over;
  if (__builtin_expect(rem >= d, 0)) {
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
#if defined(__clang__)
  c = __builtin_ia32_subborrow_u64(c, a, b, &r);
#else
  c = __builtin_ia32_sbb_u64(c, a, b, &r);
#endif
  *out = r;
  return c;
#else
  const uint64_t d = a - b, r = d - c;
  *out = r;
  return static_cast<unsigned char>((a < b) | (d < c));
#endif
}

// hi shifted left by s (0 <= s < 64), lo's top s bits entering: one
// double shift on x86-64. The portable form shifts lo in two steps, as
// a shift by 64 is undefined: (lo >> 1) >> (63 - s) is lo >> (64 - s),
// and 0 for s = 0.
inline uint64_t ShiftIn(uint64_t hi, uint64_t lo, int s) {
#if defined(__x86_64__)
  asm("shldq %%cl, %1, %0" : "+r"(hi) : "r"(lo), "c"(s) : "cc");
  return hi;
#else
  return (hi << s) | ((lo >> 1) >> (63 - s));
#endif
}
// lo shifted right by s (0 <= s < 64), hi's low s bits entering.
inline uint64_t ShiftOut(uint64_t lo, uint64_t hi, int s) {
#if defined(__x86_64__)
  asm("shrdq %%cl, %1, %0" : "+r"(lo) : "r"(hi), "c"(s) : "cc");
  return lo;
#else
  return (lo >> s) | ((hi << 1) << (63 - s));
#endif
}

// floor((2^192 - 1) / (d1 d0)) - 2^64 for d1 with its top bit set: the
// two-by-one reciprocal of d1 corrected for d0 (Moller and Granlund).
inline uint64_t Reciprocal3By2(uint64_t d1, uint64_t d0) {
  // Each correction below happens for about half of all divisors: masks
  // rather than branches.
  uint64_t v = Reciprocal(d1);
  uint64_t p = d1 * v + d0;
  const uint64_t carry = 0 - static_cast<uint64_t>(p < d0);
  const uint64_t twice = carry & (0 - static_cast<uint64_t>(p >= d1));
  v += carry + twice;
  p -= (d1 & carry) + (d1 & twice);
  const u128 t = static_cast<u128>(v) * d0;
  const uint64_t t1 = static_cast<uint64_t>(t >> 64), t0 = static_cast<uint64_t>(t);
  p += t1;
  const uint64_t carry2 = 0 - static_cast<uint64_t>(p < t1);
  const uint64_t twice2 = carry2 & (0 - static_cast<uint64_t>(p > d1 || (p == d1 && t0 >= d0)));
  return v + carry2 + twice2;
}

// (u2 u1 u0) / (d1 d0) and the two-limb remainder (r1 r0), for d1 with
// its top bit set, (u2 u1) < (d1 d0) and v = Reciprocal3By2(d1, d0):
// three products and no hardware division.
inline uint64_t DivRem3By2(uint64_t u2, uint64_t u1, uint64_t u0, uint64_t d1, uint64_t d0, uint64_t v, uint64_t* r1,
                           uint64_t* r0) {
  const u128 q = static_cast<u128>(v) * u2 + ((static_cast<u128>(u2) << 64) | u1);
  uint64_t q1 = static_cast<uint64_t>(q >> 64);
  const uint64_t q0 = static_cast<uint64_t>(q);
  const u128 t = static_cast<u128>(d0) * q1;
  // (h l) = (u1 - q1 d1, u0) - t - (d1 d0), modulo 2^128
  uint64_t h = u1 - q1 * d1, l;
  unsigned char b = SubBorrow(0, u0, static_cast<uint64_t>(t), &l);
  (void)SubBorrow(b, h, static_cast<uint64_t>(t >> 64), &h);
  b = SubBorrow(0, l, d0, &l);
  (void)SubBorrow(b, h, d1, &h);
  // The estimate q1 + 1 is one too large about half the time: masks,
  // which the processor cannot mispredict, rather than a branch.
  const uint64_t over = 0 - static_cast<uint64_t>(h >= q0);
  q1 += 1 + over;
  b = AddCarry(0, l, d0 & over, &l);
  (void)AddCarry(b, h, d1 & over, &h);
  if (__builtin_expect(((static_cast<u128>(h) << 64) | l) >= ((static_cast<u128>(d1) << 64) | d0), 0)) {
    ++q1;
    b = SubBorrow(0, l, d0, &l);
    (void)SubBorrow(b, h, d1, &h);
  }
  *r1 = h;
  *r0 = l;
  return q1;
}

// A divisor of n limbs shifted left by s so that its top bit is set, and
// the reciprocal of its top limb (n = 1) or top two limbs. A four-limb
// modulus that MULMOD meets again also gets floor((2^512 - 1) / m) (mu),
// by which its products reduce without a long division; a shorter one
// gets the residues of the product's limb weights instead.
struct Divisor {
  Uint256 m;  // as given
  uint64_t v[4] = {};
  int n = 0, s = 0;
  uint64_t recip = 0;
  int products = 0;  // products reduced by it so far, while it has neither
  bool hasMu = false;
  bool hasWeights = false;
  bool belowFifth = false;  // four limbs and m < 2^256 / 5
  bool nearWord = false;    // m = 2^256 - c for 0 < c < 2^64 (secp256k1's prime)
  bool powerOfTwo = false;  // m = 2^k: a product's remainder is its low k bits
  uint64_t mu[5] = {};
  uint64_t low[4] = {};         // MULMOD's product's low limbs, within its one block
  uint64_t weights[7][3] = {};  // 2^(64 (n + i)) mod m, n limbs each
};

// The rare quotient digit whose window's top two limbs equal the
// divisor's (shifted): it is 2^64 - 1 or one less, and the whole window
// less it times the divisor. Out of the unrolled loop, and by value so
// that the loop's limbs need not live in memory.
template <int N>
struct Window {
  std::array<uint64_t, N + 1> w;
  uint64_t digit;
};
template <int N>
[[gnu::noinline, gnu::cold]] Window<N> TopLimbsEqualStep(Window<N> x, std::array<uint64_t, N> v) {
  x.digit = ~uint64_t{0};
  uint64_t p[N + 1], carry = 0;
  for (int i = 0; i < N; ++i) {
    const u128 t = static_cast<u128>(x.digit) * v[i] + carry;
    p[i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  p[N] = carry;
  unsigned char borrow = 0;
  for (int i = 0; i <= N; ++i) borrow = SubBorrow(borrow, x.w[i], p[i], &x.w[i]);
  if (borrow) {
    --x.digit;
    unsigned char c = 0;
    for (int i = 0; i < N; ++i) c = AddCarry(c, x.w[i], v[i], &x.w[i]);
  }
  return x;
}

// x[0..XN) / m[0..N) for m[N - 1] != 0 and N <= XN <= 8: the quotient's
// XN - N + 1 limbs into q (when given), the remainder into r. Knuth's long
// division on the operands shifted so that the divisor's top bit is set,
// each quotient digit from the window's top three limbs by the divisor's
// top two (two limbs by one for a one-limb divisor) through a reciprocal, so
// that it is exact or one too large, which the subtraction's borrow shows.
// Both sizes are fixed so that every loop unrolls and the limbs stay in
// registers.
template <int N, int XN, bool Quotient>
ZYX_SCALAR void DivRem(const uint64_t* x, const Divisor& div, uint64_t* q, uint64_t* r) {
  constexpr int xn = XN;
  // The dividend shifted left as the divisor was.
  const int s = div.s;
  const auto in = [s](uint64_t hi, uint64_t lo) { return ShiftIn(hi, lo, s); };
  uint64_t v[N], u[XN + 1];
  ZYX_UNROLL
  for (int i = 0; i < N; ++i) v[i] = div.v[i];
  u[xn] = in(0, x[xn - 1]);
  ZYX_UNROLL
  for (int i = xn - 1; i > 0; --i) u[i] = in(x[i], x[i - 1]);
  u[0] = x[0] << s;
  if constexpr (N == 1) {
    const uint64_t d = v[0], recip = div.recip;
    uint64_t rem = u[xn];  // below 2^s, so below the shifted divisor
    ZYX_UNROLL
    for (int j = xn - 1; j >= 0; --j) {
      const uint64_t digit = DivRem2By1(rem, u[j], d, recip, &rem);
      if constexpr (Quotient) q[j] = digit;
    }
    r[0] = rem >> s;
  } else {
    const uint64_t d1 = v[N - 1], d0 = v[N - 2], recip = div.recip;
    // The window u[j .. j + N] is below the divisor times 2^64 throughout.
    ZYX_UNROLL
    for (int j = xn - N; j >= 0; --j) {
      uint64_t* w = u + j;
      uint64_t digit;
      if (j == xn - N && w[N] == 0 && w[N - 1] < d1) {
        // The top digit is zero when the window is below the divisor's top
        // limb: so it is for most products of operands already reduced
        // (below the modulus), which thus take a digit less.
        digit = 0;
      } else if (__builtin_expect(w[N] == d1 && w[N - 1] == d0, 0)) {
        Window<N> x{};
        std::array<uint64_t, N> d;
        ZYX_UNROLL
        for (int i = 0; i <= N; ++i) x.w[i] = w[i];
        ZYX_UNROLL
        for (int i = 0; i < N; ++i) d[i] = v[i];
        x = TopLimbsEqualStep<N>(x, d);
        ZYX_UNROLL
        for (int i = 0; i <= N; ++i) w[i] = x.w[i];
        digit = x.digit;
      } else {
        uint64_t r1, r0;
        digit = DivRem3By2(w[N], w[N - 1], w[N - 2], d1, d0, recip, &r1, &r0);
        if constexpr (N > 2) {
          // The top three limbs are done: the digit times the divisor's
          // other limbs comes off the rest, its borrow off (r1 r0).
          uint64_t p[N - 2], carry = 0;
          ZYX_UNROLL
          for (int i = 0; i < N - 2; ++i) {
            const u128 t = static_cast<u128>(digit) * v[i] + carry;
            p[i] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
          }
          unsigned char borrow = 0;
          ZYX_UNROLL
          for (int i = 0; i < N - 2; ++i) borrow = SubBorrow(borrow, w[i], p[i], &w[i]);
          borrow = SubBorrow(borrow, r0, carry, &r0);
          borrow = SubBorrow(borrow, r1, 0, &r1);
          if (__builtin_expect(borrow, 0)) {  // one too large: add the divisor back
            --digit;
            unsigned char c = 0;
            ZYX_UNROLL
            for (int i = 0; i < N - 2; ++i) c = AddCarry(c, w[i], v[i], &w[i]);
            c = AddCarry(c, r0, d0, &r0);
            (void)AddCarry(c, r1, d1, &r1);
          }
        }
        w[N - 2] = r0;
        w[N - 1] = r1;
      }
      if constexpr (Quotient) q[j] = digit;
    }
    // The remainder shifted back.
    ZYX_UNROLL
    for (int i = 0; i < N - 1; ++i) r[i] = ShiftOut(u[i], u[i + 1], s);
    r[N - 1] = u[N - 1] >> s;
  }
}

// x[0..xn) / m[0..N) as DivRem for any N <= xn <= XN.
template <int N, int XN, bool Quotient>
void DivRemUpTo(const uint64_t* x, int xn, const Divisor& div, uint64_t* q, uint64_t* r) {
  if constexpr (XN > N) {
    if (xn < XN) return DivRemUpTo<N, XN - 1, Quotient>(x, xn, div, q, r);
  }
  DivRem<N, XN, Quotient>(x, div, q, r);
}

inline int Limbs(const uint64_t* x, int n) {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// The divisor m != 0 prepared. Contracts most often divide by the same
// modulus over and over (a field's prime, a group's order), or by two in
// turn (a fixed-point scale and a ratio's denominator, a field's prime
// and a group's order), so each thread keeps the last two it prepared.
struct Divisors {
  Divisor entries[2];
  // The entry used last, as its offset in bytes: one add to reach it
  // rather than a multiplication by the entry's size.
  uint32_t last = 0;
  Divisor& Last() { return *reinterpret_cast<Divisor*>(reinterpret_cast<char*>(entries) + last); }
};
thread_local Divisors divisors;  // m = 0 matches no divisor
// Limb by limb: through a pointer worked out at run time, the compiler
// compares the words by calling memcmp.
inline bool SameWord(const Uint256& a, const Uint256& b) {
  return ((a.w[0] ^ b.w[0]) | (a.w[1] ^ b.w[1]) | (a.w[2] ^ b.w[2]) | (a.w[3] ^ b.w[3])) == 0;
}
[[gnu::noinline]] Divisor& PrepareNew(const Uint256& m);
inline Divisor& Prepare(const Uint256& m) {
  Divisor& d = divisors.Last();
  if (SameWord(d.m, m)) return d;
  return PrepareNew(m);
}
// The other entry, met again or prepared anew in its place (it was used
// less recently), becomes the last.
Divisor& PrepareNew(const Uint256& m) {
  Divisors& c = divisors;
  c.last ^= static_cast<uint32_t>(sizeof(Divisor));
  Divisor& d = c.Last();
  if (SameWord(d.m, m)) return d;
  // In place: the tables are left as they are, unused until worked out
  // again, rather than copied or cleared with every new divisor.
  const int n = Limbs(m.w.data(), 4), s = __builtin_clzll(m.w[n - 1]);
  uint64_t v[4] = {};
  for (int i = n - 1; i > 0; --i) v[i] = ShiftIn(m.w[i], m.w[i - 1], s);
  v[0] = m.w[0] << s;
  d.m = m;
  d.n = n;
  d.s = s;
  for (int i = 0; i < 4; ++i) d.v[i] = v[i];
  d.recip = n == 1 ? Reciprocal(v[0]) : Reciprocal3By2(v[n - 1], v[n - 2]);
  d.products = 0;
  d.hasMu = d.hasWeights = false;
  d.belowFifth = n == 4 && m.w[3] < 0x3333333333333333;
  d.nearWord = (m.w[1] & m.w[2] & m.w[3]) == ~uint64_t{0} && m.w[0] != 0;
  d.powerOfTwo = (m.w[n - 1] & (m.w[n - 1] - 1)) == 0 && Limbs(m.w.data(), n - 1) == 0;
  return d;
}

// x[0..xn) by m = 2^k for xn >= limbs(m): the remainder is x's low k bits
// and the quotient (xn - limbs(m) + 1 limbs, where asked) x shifted right
// by k. Multiply-divide routines divide by fixed-point scales (2^96,
// 2^128) passed to them as any other denominator.
template <bool Quotient>
[[gnu::always_inline]] inline Uint256 SplitAtPowerOfTwo(const uint64_t* x, int xn, const Divisor& div, uint64_t* q) {
  const int n = div.n, t = 63 - div.s;  // k = 64 (n - 1) + t
  Uint256 r;
  for (int i = 0; i < n - 1; ++i) r.w[i] = x[i];
  r.w[n - 1] = x[n - 1] & (div.m.w[n - 1] - 1);
  if constexpr (Quotient) {
    for (int i = 0; i + n - 1 < xn; ++i) {
      const uint64_t above = i + n < xn ? x[i + n] : 0;
      q[i] = t == 0 ? x[i + n - 1] : (x[i + n - 1] >> t) | (above << (64 - t));
    }
  }
  return r;
}

// x[0..xn) mod m for xn <= XN, and with Quotient also the quotient into q
// (xn - limbs(m) + 1 limbs, the rest left as they are); m != 0.
template <int XN, bool Quotient>
Uint256 Reduce(const uint64_t* x, int xn, const Uint256& m, uint64_t* q) {
  const Divisor& div = Prepare(m);
  xn = Limbs(x, xn);
  Uint256 r;
  if (xn < div.n) {
    for (int i = 0; i < xn; ++i) r.w[i] = x[i];
    return r;
  }
  if (div.powerOfTwo) return SplitAtPowerOfTwo<Quotient>(x, xn, div, q);
  switch (div.n) {
    case 1: DivRemUpTo<1, XN, Quotient>(x, xn, div, q, r.w.data()); break;
    case 2: DivRemUpTo<2, XN, Quotient>(x, xn, div, q, r.w.data()); break;
    case 3: DivRemUpTo<3, XN, Quotient>(x, xn, div, q, r.w.data()); break;
    default: DivRemUpTo<4, XN, Quotient>(x, xn, div, q, r.w.data()); break;
  }
  return r;
}

// The products are summed column by column into a three-limb accumulator
// (c2 c1 c0), as MUL sums its own.
struct Accumulator {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  void Add(uint64_t a, uint64_t b) { detail::MulAccumulate(a, b, c0, c1, c2); }
  // The column's limb out, the accumulator moved down a limb.
  uint64_t Next() {
    const uint64_t out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return out;
  }
};

// Columns [From, To) of the product of a (NA limbs) and b (NB limbs), into
// out[0 .. To - From), the columns below From left out (their carries too);
// returns the low limb carried into column To.
template <int NA, int NB, int From, int To>
inline uint64_t ProductColumns(const uint64_t* a, const uint64_t* b, uint64_t* out) {
  Accumulator acc;
  ZYX_UNROLL
  for (int k = From; k < To; ++k) {
    ZYX_UNROLL
    for (int i = 0; i < NA; ++i)
      if (k - i >= 0 && k - i < NB) acc.Add(a[i], b[k - i]);
    out[k - From] = acc.Next();
  }
  return acc.c0;
}

// clang-format off
#if defined(__x86_64__)
// The same products by mulx (BMI2), which leaves the flags alone, and two
// carry chains at once, adcx (CF) for the high halves and adox (OF) for the
// low ones (ADX): a row of a times one limb of b adds each product's halves
// into the running sum in three instructions. The sum's limbs rotate
// through a few registers: a row finishes its lowest limb and starts a new
// top one, which takes the finished one's register.
//
// R(k) names the register of the sum's limb k; the rows of the product of
// N limbs use N of them.
#define ZYX_R4(k) "%[r" #k "]"
// One row i > 0 of four limbs, by rdx = b[i]: r_i .. r_{i+3} += a * b[i],
// r_{i+4} made, in the register r_i leaves (stored first, when `keep`).
#define ZYX_MULX_ROW4(ri, ri1, ri2, ri3, keep)                               \
  "xorl %k[z], %k[z]\n\t"                                                    \
  "mulxq (%[a]), %[lo], %[hi]\n\t"                                           \
  "adoxq %[lo], " ri "\n\t"                                                  \
  "adcxq %[hi], " ri1 "\n\t" keep                                            \
  "mulxq 8(%[a]), %[lo], %[hi]\n\t"                                          \
  "adoxq %[lo], " ri1 "\n\t"                                                 \
  "adcxq %[hi], " ri2 "\n\t"                                                 \
  "mulxq 16(%[a]), %[lo], %[hi]\n\t"                                         \
  "adoxq %[lo], " ri2 "\n\t"                                                 \
  "adcxq %[hi], " ri3 "\n\t"                                                 \
  "mulxq 24(%[a]), %[lo], " ri "\n\t"                                        \
  "adoxq %[lo], " ri3 "\n\t"                                                 \
  "adcxq %[z], " ri "\n\t"                                                   \
  "adoxq %[z], " ri "\n\t"

// out[0..8) = a * b, four limbs each. The limbs are addressed through the
// three pointers: as a memory operand each, an unoptimised build would
// give every one a register of its own, more than there are.
[[gnu::always_inline]] inline void ProductMulx(const uint64_t* a, const uint64_t* b, uint64_t* out) {
  uint64_t r0, r1, r2, r3, lo, hi, z;
  asm("movq (%[b]), %%rdx\n\t"
      "mulxq (%[a]), %[r0], %[r1]\n\t"
      "movq %[r0], (%[out])\n\t"
      "mulxq 8(%[a]), %[lo], %[r2]\n\t"
      "addq %[lo], %[r1]\n\t"
      "mulxq 16(%[a]), %[lo], %[r3]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "mulxq 24(%[a]), %[lo], %[r0]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r0]\n\t"
      "movq 8(%[b]), %%rdx\n\t"  //
      ZYX_MULX_ROW4(ZYX_R4(1), ZYX_R4(2), ZYX_R4(3), ZYX_R4(0), "movq %[r1], 8(%[out])\n\t")  //
      "movq 16(%[b]), %%rdx\n\t"  //
      ZYX_MULX_ROW4(ZYX_R4(2), ZYX_R4(3), ZYX_R4(0), ZYX_R4(1), "movq %[r2], 16(%[out])\n\t")  //
      "movq 24(%[b]), %%rdx\n\t"  //
      ZYX_MULX_ROW4(ZYX_R4(3), ZYX_R4(0), ZYX_R4(1), ZYX_R4(2), "movq %[r3], 24(%[out])\n\t")
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [z] "=&r"(z)
      : [a] "r"(a), [b] "r"(b), [out] "r"(out)
      : "rdx", "cc", "memory");
  // The top four limbs, r4 .. r7, ended in r0 .. r3.
  out[4] = r0;
  out[5] = r1;
  out[6] = r2;
  out[7] = r3;
}

// Barrett's whole step by mulx, adcx and adox, in one block so that the
// limbs stay in registers from one product to the next (apart, the
// compiler moved them through memory between the blocks): for x (eight
// limbs) and a four-limb modulus m with mu = floor((2^512 - 1) / m),
//   q = columns 5 to 9 of floor(x / 2^192) * mu (columns 0 to 2 left
//       out: six products fewer, at most one less in q),
//   r = x - q * m modulo 2^320, then less m twice where it is at least m,
// the subtractions kept or not by conditional moves. (r0 .. r4) is the
// result; the return is true when the second subtraction was kept, which
// leaves r possibly still at least m (rarely: see ReduceBarrett).
//
// Registers: q ends the first product in R0 .. R4; the second product's
// sum s takes T0 .. T3 and the register mu's pointer leaves, R0 and R1
// serving as its halves once each row has moved its limb of q to rdx.
#define ZYX_B_ROW5(ri, ri1, ri2, ri3, ri4) \
  "xorl %k[t2], %k[t2]\n\t"                \
  "mulxq (%[mu]), %[t0], %[t1]\n\t"        \
  "adoxq %[t0], " ri "\n\t"                \
  "adcxq %[t1], " ri1 "\n\t"               \
  "mulxq 8(%[mu]), %[t0], %[t1]\n\t"       \
  "adoxq %[t0], " ri1 "\n\t"               \
  "adcxq %[t1], " ri2 "\n\t"               \
  "mulxq 16(%[mu]), %[t0], %[t1]\n\t"      \
  "adoxq %[t0], " ri2 "\n\t"               \
  "adcxq %[t1], " ri3 "\n\t"               \
  "mulxq 24(%[mu]), %[t0], %[t1]\n\t"      \
  "adoxq %[t0], " ri3 "\n\t"               \
  "adcxq %[t1], " ri4 "\n\t"               \
  "mulxq 32(%[mu]), %[t0], " ri "\n\t"     \
  "adoxq %[t0], " ri4 "\n\t"               \
  "adcxq %[t2], " ri "\n\t"                \
  "adoxq %[t2], " ri "\n\t"
// r -= m where r >= m (five limbs, m's fifth zero); CF is left set when
// r was below m.
#define ZYX_B_SUBTRACT_IF_AT_LEAST                                                                \
  "movq %[r0], %[t0]\n\tmovq %[r1], %[t1]\n\tmovq %[r2], %[t2]\n\tmovq %[r3], %[t3]\n\t"          \
  "movq %[r4], %[mu]\n\t"                                                                         \
  "subq (%[m]), %[t0]\n\tsbbq 8(%[m]), %[t1]\n\tsbbq 16(%[m]), %[t2]\n\tsbbq 24(%[m]), %[t3]\n\t" \
  "sbbq $0, %[mu]\n\t"                                                                            \
  "cmovncq %[t0], %[r0]\n\tcmovncq %[t1], %[r1]\n\tcmovncq %[t2], %[r2]\n\tcmovncq %[t3], %[r3]\n\t" \
  "cmovncq %[mu], %[r4]\n\t"
[[gnu::always_inline]] inline bool BarrettStepMulx(const uint64_t* x, const uint64_t* m, const uint64_t* mu,
                                                   uint64_t& r0, uint64_t& r1, uint64_t& r2, uint64_t& r3,
                                                   uint64_t& r4) {
  uint64_t t0, t1, t2, t3;
  bool again;
  asm(// q: columns 5 .. 9 of x[3..8) * mu, a row per limb of x; the
      // products of columns 0 .. 2 left out, as in the portable form
      "movq 24(%[x]), %%rdx\n\t"
      "mulxq 24(%[mu]), %[r3], %[r4]\n\t"
      "mulxq 32(%[mu]), %[t0], %[r0]\n\t"
      "addq %[t0], %[r4]\n\t"
      "adcq $0, %[r0]\n\t"
      "movq 32(%[x]), %%rdx\n\t"
      "xorl %k[t2], %k[t2]\n\t"
      "mulxq 16(%[mu]), %[t0], %[t1]\n\t"
      "adoxq %[t0], %[r3]\n\t"
      "adcxq %[t1], %[r4]\n\t"
      "mulxq 24(%[mu]), %[t0], %[t1]\n\t"
      "adoxq %[t0], %[r4]\n\t"
      "adcxq %[t1], %[r0]\n\t"
      "mulxq 32(%[mu]), %[t0], %[r1]\n\t"
      "adoxq %[t0], %[r0]\n\t"
      "adcxq %[t2], %[r1]\n\t"
      "adoxq %[t2], %[r1]\n\t"
      "movq 40(%[x]), %%rdx\n\t"
      "xorl %k[t2], %k[t2]\n\t"
      "mulxq 8(%[mu]), %[t0], %[t1]\n\t"
      "adoxq %[t0], %[r3]\n\t"
      "adcxq %[t1], %[r4]\n\t"
      "mulxq 16(%[mu]), %[t0], %[t1]\n\t"
      "adoxq %[t0], %[r4]\n\t"
      "adcxq %[t1], %[r0]\n\t"
      "mulxq 24(%[mu]), %[t0], %[t1]\n\t"
      "adoxq %[t0], %[r0]\n\t"
      "adcxq %[t1], %[r1]\n\t"
      "mulxq 32(%[mu]), %[t0], %[r2]\n\t"
      "adoxq %[t0], %[r1]\n\t"
      "adcxq %[t2], %[r2]\n\t"
      "adoxq %[t2], %[r2]\n\t"
      "movq 48(%[x]), %%rdx\n\t"  //
      ZYX_B_ROW5("%[r3]", "%[r4]", "%[r0]", "%[r1]", "%[r2]")  //
      "movq 56(%[x]), %%rdx\n\t"  //
      ZYX_B_ROW5("%[r4]", "%[r0]", "%[r1]", "%[r2]", "%[r3]")  //
      // s = q * m modulo 2^320 in t0 t1 t2 t3 mu: the columns 0 .. 4 only
      "movq %[r0], %%rdx\n\t"
      "mulxq (%[m]), %[t0], %[t1]\n\t"
      "mulxq 8(%[m]), %[r0], %[t2]\n\t"
      "addq %[r0], %[t1]\n\t"
      "mulxq 16(%[m]), %[r0], %[t3]\n\t"
      "adcq %[r0], %[t2]\n\t"
      "mulxq 24(%[m]), %[r0], %[mu]\n\t"
      "adcq %[r0], %[t3]\n\t"
      "adcq $0, %[mu]\n\t"
      "movq %[r1], %%rdx\n\t"
      "xorl %k[r0], %k[r0]\n\t"
      "mulxq (%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[t1]\n\t"
      "adcxq %[r1], %[t2]\n\t"
      "mulxq 8(%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[t2]\n\t"
      "adcxq %[r1], %[t3]\n\t"
      "mulxq 16(%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[t3]\n\t"
      "adcxq %[r1], %[mu]\n\t"
      "mulxq 24(%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[mu]\n\t"
      "movq %[r2], %%rdx\n\t"
      "xorl %k[r0], %k[r0]\n\t"
      "mulxq (%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[t2]\n\t"
      "adcxq %[r1], %[t3]\n\t"
      "mulxq 8(%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[t3]\n\t"
      "adcxq %[r1], %[mu]\n\t"
      "mulxq 16(%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[mu]\n\t"
      "movq %[r3], %%rdx\n\t"
      "xorl %k[r0], %k[r0]\n\t"
      "mulxq (%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[t3]\n\t"
      "adcxq %[r1], %[mu]\n\t"
      "mulxq 8(%[m]), %[r0], %[r1]\n\t"
      "adoxq %[r0], %[mu]\n\t"
      "movq %[r4], %%rdx\n\t"
      "imulq (%[m]), %%rdx\n\t"
      "addq %%rdx, %[mu]\n\t"
      // r = x[0..5) - s
      "movq (%[x]), %[r0]\n\t"
      "subq %[t0], %[r0]\n\t"
      "movq 8(%[x]), %[r1]\n\t"
      "sbbq %[t1], %[r1]\n\t"
      "movq 16(%[x]), %[r2]\n\t"
      "sbbq %[t2], %[r2]\n\t"
      "movq 24(%[x]), %[r3]\n\t"
      "sbbq %[t3], %[r3]\n\t"
      "movq 32(%[x]), %[r4]\n\t"
      "sbbq %[mu], %[r4]\n\t"  //
      ZYX_B_SUBTRACT_IF_AT_LEAST  //
      ZYX_B_SUBTRACT_IF_AT_LEAST
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [t0] "=&r"(t0),
        [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [mu] "+&r"(mu), "=@ccnc"(again)
      : [x] "r"(x), [m] "r"(m)
      : "rdx", "cc", "memory");
  return again;
}

// MULMOD by a four-limb modulus below 2^256 / 5 with mu worked out: the
// product and Barrett's step in one block. Its remainder, below 5m, then
// fits a word, so q is needed only modulo 2^256 (columns 5 to 8 of the
// estimate, the top one's carry left out) and q * m only in its four low
// columns, their last products by their low halves: ten multiplies where
// the general step takes fourteen, and four-limb subtractions. The
// product's top limbs go from its rows straight into the estimate's (its
// low ones wait in div.low, addressed through the divisor: no register is
// left for another pointer), and the estimate's first row starts as soon
// as the product's limb 3 is done. Rows end their carries by a zero in
// rdx, whose limb is used up by then, rather than in a register of their
// own. r goes into r0 .. r3; the return is true when the second
// subtraction was kept, as BarrettStepMulx's.
#define ZYX_F_M(k) #k "(%[d])"
#define ZYX_F_MU(k) "%c[omu]+" #k "(%[d])"
#define ZYX_F_LOW(k) "%c[olow]+" #k "(%[d])"
[[gnu::always_inline]] inline bool MulModMulxBelowFifth(const uint64_t* a, const uint64_t* b, Divisor& div,
                                                        uint64_t& r0, uint64_t& r1, uint64_t& r2, uint64_t& r3) {
  uint64_t p0, p1, p2, p3, e0, e1, e2, e3, lo, hi;
  uint64_t ga = reinterpret_cast<uintptr_t>(a), gb = reinterpret_cast<uintptr_t>(b);
  bool again;
  asm(// x = a * b: x[0..4) into div.low, x3 also into gb, x[4..8) into p0 .. p3
      "movq (%[b]), %%rdx\n\t"
      "mulxq (%[a]), %[p0], %[p1]\n\t"
      "movq %[p0], " ZYX_F_LOW(0) "\n\t"
      "mulxq 8(%[a]), %[lo], %[p2]\n\t"
      "addq %[lo], %[p1]\n\t"
      "mulxq 16(%[a]), %[lo], %[p3]\n\t"
      "adcq %[lo], %[p2]\n\t"
      "mulxq 24(%[a]), %[lo], %[p0]\n\t"
      "adcq %[lo], %[p3]\n\t"
      "adcq $0, %[p0]\n\t"
      // row 1: p1 p2 p3 p0
      "xorl %%edx, %%edx\n\t"
      "movq 8(%[b]), %%rdx\n\t"
      "mulxq (%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p1]\n\t"
      "adcxq %[hi], %[p2]\n\t"
      "movq %[p1], " ZYX_F_LOW(8) "\n\t"
      "mulxq 8(%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p2]\n\t"
      "adcxq %[hi], %[p3]\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p3]\n\t"
      "adcxq %[hi], %[p0]\n\t"
      "mulxq 24(%[a]), %[lo], %[p1]\n\t"
      "adoxq %[lo], %[p0]\n\t"
      "movl $0, %%edx\n\t"
      "adcxq %%rdx, %[p1]\n\t"
      "adoxq %%rdx, %[p1]\n\t"
      // row 2: p2 p3 p0 p1
      "xorl %%edx, %%edx\n\t"
      "movq 16(%[b]), %%rdx\n\t"
      "mulxq (%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p2]\n\t"
      "adcxq %[hi], %[p3]\n\t"
      "movq %[p2], " ZYX_F_LOW(16) "\n\t"
      "mulxq 8(%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p3]\n\t"
      "adcxq %[hi], %[p0]\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p0]\n\t"
      "adcxq %[hi], %[p1]\n\t"
      "mulxq 24(%[a]), %[lo], %[p2]\n\t"
      "adoxq %[lo], %[p1]\n\t"
      "movl $0, %%edx\n\t"
      "adcxq %%rdx, %[p2]\n\t"
      "adoxq %%rdx, %[p2]\n\t"
      // row 3: p3 p0 p1 p2; b's pointer is free once its last limb is in rdx
      "xorl %%edx, %%edx\n\t"
      "movq 24(%[b]), %%rdx\n\t"
      "mulxq (%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p3]\n\t"
      "adcxq %[hi], %[p0]\n\t"
      "movq %[p3], " ZYX_F_LOW(24) "\n\t"
      "movq %[p3], %[b]\n\t"
      "mulxq 8(%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p0]\n\t"
      "adcxq %[hi], %[p1]\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p1]\n\t"
      "adcxq %[hi], %[p2]\n\t"
      "mulxq 24(%[a]), %[lo], %[p3]\n\t"
      "adoxq %[lo], %[p2]\n\t"
      "movl $0, %%edx\n\t"
      "adcxq %%rdx, %[p3]\n\t"
      "adoxq %%rdx, %[p3]\n\t"
      // q: columns 5 .. 8 of x[3..8) * mu, the columns c3 .. c8 rotating
      // through e0 e1 e2 e3 b; row x3: c3 c4 c5 in e0 e1 e2
      "movq %[b], %%rdx\n\t"
      "mulxq " ZYX_F_MU(24) ", %[e0], %[e1]\n\t"
      "mulxq " ZYX_F_MU(32) ", %[lo], %[e2]\n\t"
      "addq %[lo], %[e1]\n\t"
      "adcq $0, %[e2]\n\t"
      // row x4: c6 into e3
      "xorl %%edx, %%edx\n\t"
      "movq %[p0], %%rdx\n\t"
      "mulxq " ZYX_F_MU(16) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e0]\n\t"
      "adcxq %[hi], %[e1]\n\t"
      "mulxq " ZYX_F_MU(24) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e1]\n\t"
      "adcxq %[hi], %[e2]\n\t"
      "mulxq " ZYX_F_MU(32) ", %[lo], %[e3]\n\t"
      "adoxq %[lo], %[e2]\n\t"
      "movl $0, %%edx\n\t"
      "adcxq %%rdx, %[e3]\n\t"
      "adoxq %%rdx, %[e3]\n\t"
      // row x5: c7 into b
      "xorl %%edx, %%edx\n\t"
      "movq %[p1], %%rdx\n\t"
      "mulxq " ZYX_F_MU(8) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e0]\n\t"
      "adcxq %[hi], %[e1]\n\t"
      "mulxq " ZYX_F_MU(16) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e1]\n\t"
      "adcxq %[hi], %[e2]\n\t"
      "mulxq " ZYX_F_MU(24) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e2]\n\t"
      "adcxq %[hi], %[e3]\n\t"
      "mulxq " ZYX_F_MU(32) ", %[lo], %[b]\n\t"
      "adoxq %[lo], %[e3]\n\t"
      "movl $0, %%edx\n\t"
      "adcxq %%rdx, %[b]\n\t"
      "adoxq %%rdx, %[b]\n\t"
      // row x6: c8 into e0, which c3 leaves
      "xorl %%edx, %%edx\n\t"
      "movq %[p2], %%rdx\n\t"
      "mulxq " ZYX_F_MU(0) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e0]\n\t"
      "adcxq %[hi], %[e1]\n\t"
      "mulxq " ZYX_F_MU(8) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e1]\n\t"
      "adcxq %[hi], %[e2]\n\t"
      "mulxq " ZYX_F_MU(16) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e2]\n\t"
      "adcxq %[hi], %[e3]\n\t"
      "mulxq " ZYX_F_MU(24) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e3]\n\t"
      "adcxq %[hi], %[b]\n\t"
      "mulxq " ZYX_F_MU(32) ", %[lo], %[e0]\n\t"
      "adoxq %[lo], %[b]\n\t"
      "movl $0, %%edx\n\t"
      "adcxq %%rdx, %[e0]\n\t"
      "adoxq %%rdx, %[e0]\n\t"
      // row x7, column 8's carry left out; its low-half product first
      // (imul changes the flags), into a's register, free now
      "movq " ZYX_F_MU(32) ", %[a]\n\t"
      "imulq %[p3], %[a]\n\t"
      "xorl %%edx, %%edx\n\t"
      "movq %[p3], %%rdx\n\t"
      "mulxq " ZYX_F_MU(0) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e1]\n\t"
      "adcxq %[hi], %[e2]\n\t"
      "mulxq " ZYX_F_MU(8) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e2]\n\t"
      "adcxq %[hi], %[e3]\n\t"
      "mulxq " ZYX_F_MU(16) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[e3]\n\t"
      "adcxq %[hi], %[b]\n\t"
      "mulxq " ZYX_F_MU(24) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[b]\n\t"
      "adcxq %[hi], %[e0]\n\t"
      "adoxq %[a], %[e0]\n\t"
      // s = q * m modulo 2^256 into p0 .. p3, q = e2 e3 b e0
      "movq %[e2], %%rdx\n\t"
      "movq " ZYX_F_M(24) ", %[p3]\n\t"
      "imulq %%rdx, %[p3]\n\t"
      "mulxq " ZYX_F_M(0) ", %[p0], %[p1]\n\t"
      "mulxq " ZYX_F_M(8) ", %[lo], %[p2]\n\t"
      "addq %[lo], %[p1]\n\t"
      "mulxq " ZYX_F_M(16) ", %[lo], %%rdx\n\t"
      "adcq %[lo], %[p2]\n\t"
      "adcq %%rdx, %[p3]\n\t"
      "movq %[e3], %%rdx\n\t"
      "movq " ZYX_F_M(16) ", %[a]\n\t"
      "imulq %%rdx, %[a]\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulxq " ZYX_F_M(0) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p1]\n\t"
      "adcxq %[hi], %[p2]\n\t"
      "mulxq " ZYX_F_M(8) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[p2]\n\t"
      "adcxq %[hi], %[p3]\n\t"
      "adoxq %[a], %[p3]\n\t"
      "movq %[b], %%rdx\n\t"
      "movq " ZYX_F_M(8) ", %[a]\n\t"
      "imulq %%rdx, %[a]\n\t"
      "mulxq " ZYX_F_M(0) ", %[lo], %[hi]\n\t"
      "addq %[lo], %[p2]\n\t"
      "adcq %[hi], %[p3]\n\t"
      "addq %[a], %[p3]\n\t"
      "movq %[e0], %%rdx\n\t"
      "imulq " ZYX_F_M(0) ", %%rdx\n\t"
      "addq %%rdx, %[p3]\n\t"
      // r = x[0..4) - s into e1 e2 e3 b, then less m twice where at least m
      "movq " ZYX_F_LOW(0) ", %[e1]\n\t"
      "subq %[p0], %[e1]\n\t"
      "movq " ZYX_F_LOW(8) ", %[e2]\n\t"
      "sbbq %[p1], %[e2]\n\t"
      "movq " ZYX_F_LOW(16) ", %[e3]\n\t"
      "sbbq %[p2], %[e3]\n\t"
      "movq " ZYX_F_LOW(24) ", %[b]\n\t"
      "sbbq %[p3], %[b]\n\t"
#define ZYX_F_SUBTRACT_IF_AT_LEAST                                                                   \
  "movq %[e1], %[lo]\n\tmovq %[e2], %[hi]\n\tmovq %[e3], %[a]\n\tmovq %[b], %[p0]\n\t"              \
  "subq " ZYX_F_M(0) ", %[lo]\n\tsbbq " ZYX_F_M(8) ", %[hi]\n\tsbbq " ZYX_F_M(16) ", %[a]\n\t"        \
  "sbbq " ZYX_F_M(24) ", %[p0]\n\t"                                                                  \
  "cmovncq %[lo], %[e1]\n\tcmovncq %[hi], %[e2]\n\tcmovncq %[a], %[e3]\n\tcmovncq %[p0], %[b]\n\t"
      ZYX_F_SUBTRACT_IF_AT_LEAST  //
      ZYX_F_SUBTRACT_IF_AT_LEAST
#undef ZYX_F_SUBTRACT_IF_AT_LEAST
      : [p0] "=&r"(p0), [p1] "=&r"(p1), [p2] "=&r"(p2), [p3] "=&r"(p3), [e0] "=&r"(e0), [e1] "=&r"(e1),
        [e2] "=&r"(e2), [e3] "=&r"(e3), [lo] "=&r"(lo), [hi] "=&r"(hi), [a] "+&r"(ga), [b] "+&r"(gb),
        "=@ccnc"(again)
      : [d] "r"(&div), [omu] "i"(offsetof(Divisor, mu)), [olow] "i"(offsetof(Divisor, low))
      : "rdx", "cc", "memory");
  r0 = e1;
  r1 = e2;
  r2 = e3;
  r3 = gb;
  return again;
}
// ReduceNearWord's steps by mulx, adcx and adox for the product x = H 2^256 +
// L, H in h0 .. h3 and L in l: rdx holds c throughout, the four products
// of H's limbs by it run at once, their low halves summed with L on the
// overflow flag's chain while the high halves enter a limb up on the
// carry's. The two sums' carries past the word add up in z, which is at
// most one (see ReduceNearWord): not zero, the low word plus c is kept.
// The remainder ends in h0 .. h3.
[[gnu::always_inline]] inline void FoldNearWordMulx(const uint64_t* l, uint64_t c, uint64_t& h0, uint64_t& h1,
                                                    uint64_t& h2, uint64_t& h3) {
  uint64_t t0, t1, t2, top, z;
  asm("xorl %k[z], %k[z]\n\t"
      "mulxq %[h0], %[h0], %[t0]\n\t"
      "mulxq %[h1], %[h1], %[t1]\n\t"
      "mulxq %[h2], %[h2], %[t2]\n\t"
      "mulxq %[h3], %[h3], %[top]\n\t"
      "adoxq %[l0], %[h0]\n\t"
      "adoxq %[l1], %[h1]\n\t"
      "adcxq %[t0], %[h1]\n\t"
      "adoxq %[l2], %[h2]\n\t"
      "adcxq %[t1], %[h2]\n\t"
      "adoxq %[l3], %[h3]\n\t"
      "adcxq %[t2], %[h3]\n\t"
      "adoxq %[z], %[top]\n\t"
      "adcxq %[z], %[top]\n\t"
      // + top c, its carry into z
      "mulxq %[top], %[t0], %[t1]\n\t"
      "addq %[t0], %[h0]\n\t"
      "adcq %[t1], %[h1]\n\t"
      "adcq $0, %[h2]\n\t"
      "adcq $0, %[h3]\n\t"
      "adcq $0, %[z]\n\t"
      // + c, its carry into z too
      "movq %[h0], %[t0]\n\tmovq %[h1], %[t1]\n\tmovq %[h2], %[t2]\n\tmovq %[h3], %[top]\n\t"
      "addq %%rdx, %[t0]\n\t"
      "adcq $0, %[t1]\n\t"
      "adcq $0, %[t2]\n\t"
      "adcq $0, %[top]\n\t"
      "adcq $0, %[z]\n\t"
      "cmovnzq %[t0], %[h0]\n\tcmovnzq %[t1], %[h1]\n\tcmovnzq %[t2], %[h2]\n\tcmovnzq %[top], %[h3]\n\t"
      : [h0] "+&r"(h0), [h1] "+&r"(h1), [h2] "+&r"(h2), [h3] "+&r"(h3), [t0] "=&r"(t0), [t1] "=&r"(t1),
        [t2] "=&r"(t2), [top] "=&r"(top), [z] "=&r"(z), "+d"(c)
      : [l0] "m"(l[0]), [l1] "m"(l[1]), [l2] "m"(l[2]), [l3] "m"(l[3])
      : "cc");
}
#undef ZYX_F_LOW
#undef ZYX_F_MU
#undef ZYX_F_M
#undef ZYX_B_SUBTRACT_IF_AT_LEAST
#undef ZYX_B_ROW5
#undef ZYX_MULX_ROW4
#undef ZYX_R4
// clang-format on

// Whether this processor has mulx, adcx and adox: BMI2 and ADX, bits 8
// and 19 of the seventh leaf's EBX.
bool DetectMulx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
}
#else
bool DetectMulx() { return false; }
#endif

const bool kHasMulx = DetectMulx();
// Read on every MULMOD; only tests change it (UseMulx).
std::atomic<bool> useMulx{kHasMulx};

// d = a - b over five limbs; true when it borrows (a < b). One
// subtract-with-borrow chain on x86-64 with the limbs in registers, where
// the compiler would keep them in memory.
[[gnu::always_inline]] inline bool Subtract5(const uint64_t* a, const uint64_t* b, uint64_t* d) {
#if defined(__x86_64__)
  uint64_t d0 = a[0], d1 = a[1], d2 = a[2], d3 = a[3], d4 = a[4];
  uint64_t borrow;  // all ones when a < b
  asm("subq %[b0], %[d0]\n\tsbbq %[b1], %[d1]\n\tsbbq %[b2], %[d2]\n\tsbbq %[b3], %[d3]\n\tsbbq %[b4], %[d4]\n\tsbbq %[borrow], %[borrow]"
      : [d0] "+r"(d0), [d1] "+r"(d1), [d2] "+r"(d2), [d3] "+r"(d3), [d4] "+r"(d4), [borrow] "=r"(borrow)
      : [b0] "m"(b[0]), [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3]), [b4] "m"(b[4]));
  d[0] = d0;
  d[1] = d1;
  d[2] = d2;
  d[3] = d3;
  d[4] = d4;
  return borrow != 0;
#else
  unsigned char c = 0;
  for (int i = 0; i < 5; ++i) c = SubBorrow(c, a[i], b[i], &d[i]);
  return c != 0;
#endif
}

// (r4 .. r0) less m (four limbs) where it is at least m, with no branch:
// the difference is kept by moves that the subtraction's borrow decides
// (a mask in the portable form). True when it was kept.
[[gnu::always_inline]] inline bool SubtractIfAtLeast(uint64_t& r0, uint64_t& r1, uint64_t& r2, uint64_t& r3,
                                                     uint64_t& r4, const uint64_t* m) {
#if defined(__x86_64__)
  uint64_t d0 = r0, d1 = r1, d2 = r2, d3 = r3, d4 = r4;
  uint64_t below;  // all ones when r < m
  asm("subq %[m0], %[d0]\n\tsbbq %[m1], %[d1]\n\tsbbq %[m2], %[d2]\n\tsbbq %[m3], %[d3]\n\tsbbq $0, %[d4]\n\t"
      "cmovncq %[d0], %[r0]\n\tcmovncq %[d1], %[r1]\n\tcmovncq %[d2], %[r2]\n\tcmovncq %[d3], %[r3]\n\t"
      "cmovncq %[d4], %[r4]\n\t"
      "sbbq %[below], %[below]"
      : [r0] "+r"(r0), [r1] "+r"(r1), [r2] "+r"(r2), [r3] "+r"(r3), [r4] "+r"(r4), [d0] "+&r"(d0), [d1] "+&r"(d1),
        [d2] "+&r"(d2), [d3] "+&r"(d3), [d4] "+&r"(d4), [below] "=r"(below)
      : [m0] "m"(m[0]), [m1] "m"(m[1]), [m2] "m"(m[2]), [m3] "m"(m[3]));
  return below == 0;
#else
  uint64_t r[5] = {r0, r1, r2, r3, r4}, d[5];
  unsigned char c = 0;
  for (int i = 0; i < 4; ++i) c = SubBorrow(c, r[i], m[i], &d[i]);
  c = SubBorrow(c, r[4], 0, &d[4]);
  const uint64_t keep = 0 - static_cast<uint64_t>(c);  // all ones when r < m
  r0 = (r[0] & keep) | (d[0] & ~keep);
  r1 = (r[1] & keep) | (d[1] & ~keep);
  r2 = (r[2] & keep) | (d[2] & ~keep);
  r3 = (r[3] & keep) | (d[3] & ~keep);
  r4 = (r[4] & keep) | (d[4] & ~keep);
  return c == 0;
#endif
}

// r = d, less m (four limbs) while it is at least m: the rare end of
// Barrett's reduction, apart so that its loop stays out of the common path.
[[gnu::noinline, gnu::cold]] void SubtractModulusWhileAbove(const uint64_t* d, const uint64_t* m, uint64_t* r) {
  uint64_t x[5] = {d[0], d[1], d[2], d[3], d[4]};
  for (;;) {
    uint64_t y[5];
    unsigned char c = 0;
    for (int i = 0; i < 4; ++i) c = SubBorrow(c, x[i], m[i], &y[i]);
    c = SubBorrow(c, x[4], 0, &y[4]);
    if (c) break;
    for (int i = 0; i < 5; ++i) x[i] = y[i];
  }
  for (int i = 0; i < 5; ++i) r[i] = x[i];
}

// Barrett's reduction of a product x (eight limbs) by a modulus m of four
// limbs, given mu = floor((2^512 - 1) / m): the quotient estimate
// q3 = floor(floor(x / 2^192) * mu / 2^320) is never above the true
// quotient and a few below it: two for the exact floor(2^512 / m), which
// mu is unless m is a power of two, one more for that, and one more for
// the three lowest columns of the product, which are left out (together
// below 2^320). So x - q3 * m, taken modulo 2^320, is below 5m, and a few
// subtractions of m finish it. Two products of independent limbs instead
// of five dependent quotient digits: the processor overlaps their
// multiplications.
//
// With mulx the estimate leaves out the same columns, and the whole step
// is one block (BarrettStepMulx).
template <bool Mulx>
[[gnu::always_inline]] ZYX_SCALAR inline Uint256 ReduceBarrett(const uint64_t* x, const Divisor& div) {
  const uint64_t* const m = div.m.w.data();
  uint64_t r[5];
#if defined(__x86_64__)
  if constexpr (Mulx) {
    uint64_t r0, r1, r2, r3, r4;
    if (__builtin_expect(BarrettStepMulx(x, m, div.mu, r0, r1, r2, r3, r4), 0)) {
      const uint64_t rest[5] = {r0, r1, r2, r3, r4};
      SubtractModulusWhileAbove(rest, m, r);
      return {r[0], r[1], r[2], r[3]};
    }
    return {r0, r1, r2, r3};
  }
#endif
  uint64_t t[7];
  const uint64_t* const q = t + 2;  // columns 5 to 9
  (void)ProductColumns<5, 5, 3, 10>(x + 3, div.mu, t);
  // q3 * m modulo 2^320: its last column needs only the low halves.
  uint64_t s[5];
  s[4] = ProductColumns<5, 4, 0, 4>(q, m, s);
  s[4] += q[1] * m[3] + q[2] * m[2] + q[3] * m[1] + q[4] * m[0];
  // r = x - q3 * m modulo 2^320, then below m.
  (void)Subtract5(x, s, r);
  // Short by one or not at all as often as not, by two rarely: two
  // subtractions are kept or not with no branch, which the processor could
  // mispredict, any more by a loop apart that is seldom entered. (The
  // portable form's estimate leaves out the lowest columns, which
  // are below 2^258 in all, against the 2^320 of one unit of the
  // estimate: they change it about as often as never.)
  uint64_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4];
  (void)SubtractIfAtLeast(r0, r1, r2, r3, r4, m);
  if (__builtin_expect(SubtractIfAtLeast(r0, r1, r2, r3, r4, m), 0)) {
    uint64_t rest[5] = {r0, r1, r2, r3, r4};
    SubtractModulusWhileAbove(rest, m, r);
    return {r[0], r[1], r[2], r[3]};
  }
  return {r0, r1, r2, r3};
}

// x (eight limbs) mod a one-limb modulus met again (a small field's
// prime): x is congruent to the sum of its limbs times their weights'
// residues, seven independent products where the long division would
// take eight dependent digits. With m below 2^(64 - s) the sum is below
// 2^(131 - s): shifted as the divisor was, three limbs, the top one below
// 8 and so below the divisor, which leaves two digits.
ZYX_SCALAR inline Uint256 ReduceByWeights(const uint64_t* x, const Divisor& div) {
  uint64_t c0 = x[0], c1 = 0, c2 = 0;
  ZYX_UNROLL
  for (int i = 1; i < 8; ++i) detail::MulAccumulate(x[i], div.weights[i - 1][0], c0, c1, c2);
  const int s = div.s;
  const uint64_t d = div.v[0], recip = div.recip;
  uint64_t rem = ShiftIn(c2, c1, s);
  (void)DivRem2By1(rem, ShiftIn(c1, c0, s), d, recip, &rem);
  (void)DivRem2By1(rem, c0 << s, d, recip, &rem);
  return rem >> s;
}

// The same for a modulus of N = 2 or 3 limbs: x's low N limbs and the
// other limbs times their weights' residues (N limbs each) sum to below
// 2^(64 N + 67 - s), which the long division finishes in two digits
// (the first of N + 3 limbs shifted is zero) instead of 9 - N.
template <int N>
ZYX_SCALAR inline Uint256 ReduceByWeightsOf(const uint64_t* x, const Divisor& div) {
  static_assert(N == 2 || N == 3);
  uint64_t acc[N + 2] = {};
  ZYX_UNROLL
  for (int j = 0; j < N; ++j) acc[j] = x[j];
  ZYX_UNROLL
  for (int i = N; i < 8; ++i) {
    const uint64_t* const w = div.weights[i - N];
    uint64_t carry = 0;
    ZYX_UNROLL
    for (int j = 0; j < N; ++j) {
      const u128 t = static_cast<u128>(x[i]) * w[j] + acc[j] + carry;
      acc[j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    const u128 t = static_cast<u128>(acc[N]) + carry;
    acc[N] = static_cast<uint64_t>(t);
    acc[N + 1] += static_cast<uint64_t>(t >> 64);
  }
  Uint256 r;
  DivRem<N, N + 2, false>(acc, div, nullptr, r.w.data());
  return r;
}

// x (eight limbs) mod 2^256 - 1, the modulus by which 512-bit multiply-
// divide routines recover a product's high word (a MULMOD by not(0) with
// every product): 2^256 is 1 modulo it, so x is its two words' sum, the
// sum's carry added back (which cannot carry again: the sum is at most
// 2^257 - 2), and 0 where that is the modulus itself.
ZYX_SCALAR inline Uint256 ReduceByAllOnes(const uint64_t* x) {
  uint64_t s[4];
  unsigned char c = 0;
  ZYX_UNROLL
  for (int i = 0; i < 4; ++i) c = AddCarry(c, x[i], x[i + 4], &s[i]);
  ZYX_UNROLL
  for (int i = 0; i < 4; ++i) c = AddCarry(c, s[i], 0, &s[i]);
  if ((s[0] & s[1] & s[2] & s[3]) == ~uint64_t{0}) return {};
  return {s[0], s[1], s[2], s[3]};
}

// x (eight limbs) mod m = 2^256 - c for 0 < c < 2^64 (secp256k1's field
// prime has c = 2^32 + 977): 2^256 is c modulo m, so x = H 2^256 + L is
// congruent to L + H c, five limbs whose top one t is at most c, and that
// to their low word s plus t c, below 2^256 + 2^128. That sum's carry past
// the word, 2^256, is c once more, and where it carries its low word is
// below 2^128, so that adding c cannot carry again and leaves it below m;
// where it does not, the low word is below 2^256 < 2m, at least m exactly
// where adding c to it carries past the word, and then less m by that
// very sum. So the remainder is the low word plus c, modulo 2^256, where
// either sum carried, else the low word. Five products besides the
// product's, against about thirty for Barrett's step, and no table.
ZYX_SCALAR inline Uint256 ReduceNearWord(const uint64_t* x, uint64_t c) {
  // s = L + H c: each limb's product, its high half carried a limb up
  uint64_t s[4], hi[4];
  ZYX_UNROLL
  for (int i = 0; i < 4; ++i) {
    const u128 t = static_cast<u128>(x[4 + i]) * c;
    s[i] = static_cast<uint64_t>(t);
    hi[i] = static_cast<uint64_t>(t >> 64);
  }
  unsigned char k = AddCarry(0, s[0], x[0], &s[0]);
  k = AddCarry(k, s[1], x[1], &s[1]);
  k = AddCarry(k, s[2], x[2], &s[2]);
  k = AddCarry(k, s[3], x[3], &s[3]);
  uint64_t top = hi[3] + k;  // no carry: at most c - 1 + 1
  k = AddCarry(0, s[1], hi[0], &s[1]);
  k = AddCarry(k, s[2], hi[1], &s[2]);
  k = AddCarry(k, s[3], hi[2], &s[3]);
  top += k;  // at most c
  // s + top c, its carry past the word in `over`
  const u128 f = static_cast<u128>(top) * c;
  k = AddCarry(0, s[0], static_cast<uint64_t>(f), &s[0]);
  k = AddCarry(k, s[1], static_cast<uint64_t>(f >> 64), &s[1]);
  k = AddCarry(k, s[2], 0, &s[2]);
  k = AddCarry(k, s[3], 0, &s[3]);
  uint64_t over = k;
  // s + c, kept where either sum carried
  uint64_t d[4];
  k = AddCarry(0, s[0], c, &d[0]);
  k = AddCarry(k, s[1], 0, &d[1]);
  k = AddCarry(k, s[2], 0, &d[2]);
  k = AddCarry(k, s[3], 0, &d[3]);
  const uint64_t keep = 0 - ((over | k) & 1);
  return {(d[0] & keep) | (s[0] & ~keep), (d[1] & keep) | (s[1] & ~keep), (d[2] & keep) | (s[2] & ~keep),
          (d[3] & keep) | (s[3] & ~keep)};
}

// The weights' residues of a divisor of one to three limbs: apart, so
// that the products' path stays short.
[[gnu::noinline]] void PrepareWeights(Divisor& div) {
  if (div.n == 1) {
    // Each weight is the last times 2^64: shifted as the divisor was,
    // one limb and a zero one, one digit.
    uint64_t w = 1 % div.m.w[0];
    for (auto& weight : div.weights) {
      uint64_t rem;
      (void)DivRem2By1(w << div.s, 0, div.v[0], div.recip, &rem);
      weight[0] = w = rem >> div.s;
    }
  } else {
    // 2^(64 n) mod m, then each the last times 2^64.
    uint64_t limbs[5] = {};
    limbs[div.n] = 1;
    for (int i = 0; i < 8 - div.n; ++i) {
      const Uint256 w = Reduce<5, false>(limbs, div.n + 1, div.m, nullptr);
      limbs[0] = 0;
      for (int j = 0; j < div.n; ++j) limbs[j + 1] = div.weights[i][j] = w.w[j];
    }
  }
  div.hasWeights = true;
}

// x (eight limbs) mod m for m != 0: by the words' sum for 2^256 - 1, by
// Barrett's reduction for another four-limb modulus met again (a field's
// prime, a group's order), by the limbs' weights for a shorter one met
// again, else by the long division. Working out mu or the weights costs
// about one long division, so a modulus used once does without them.
inline bool IsAllOnes(const Uint256& m) { return (m.w[0] & m.w[1] & m.w[2] & m.w[3]) == ~uint64_t{0}; }
template <bool Mulx>
Uint256 ReducePrepared(const uint64_t* x, Divisor& div) {
  const Uint256& m = div.m;
  if (div.powerOfTwo) return Uint256(x[0], x[1], x[2], x[3]) & (m - 1);
  if (div.n == 4) {
    if (div.nearWord) return ReduceNearWord(x, 0 - m.w[0]);
    if (__builtin_expect(div.hasMu, 1)) return ReduceBarrett<Mulx>(x, div);
    if (++div.products < 2) return Reduce<8, false>(x, 8, m, nullptr);
    uint64_t ones[8], r[4];
    for (uint64_t& limb : ones) limb = ~uint64_t{0};
    DivRem<4, 8, true>(ones, div, div.mu, r);
    div.hasMu = true;
    return ReduceBarrett<Mulx>(x, div);
  }
  if (!div.hasWeights) {
    if (++div.products < 2) return Reduce<8, false>(x, 8, m, nullptr);
    PrepareWeights(div);
  }
  switch (div.n) {
    case 1: return ReduceByWeights(x, div);
    case 2: return ReduceByWeightsOf<2>(x, div);
    default: return ReduceByWeightsOf<3>(x, div);
  }
}
template <bool Mulx>
Uint256 ReduceProduct(const uint64_t* x, const Uint256& m) {
  // Before the divisor is prepared: multiply-divide routines alternate
  // this modulus with their divisor, which thus stays the last one.
  if (IsAllOnes(m)) return ReduceByAllOnes(x);
  return ReducePrepared<Mulx>(x, Prepare(m));
}

// The division by a four-limb divisor of a dividend whose top limb,
// shifted as the divisor was, stays below the divisor's top limb: a word
// (x4 = 0), or the sum of two (x4 <= 1) by a divisor shifted by at most
// 62 bits. Its quotient is then a single digit, from the top three limbs
// by the divisor's top two, exact or one too large, which the subtraction
// of the digit times the two lower limbs shows; the general long division
// takes the same digit through its loops and shifts a limb more.
template <bool Quotient>
[[gnu::always_inline]] ZYX_SCALAR inline uint64_t OneDigit(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3,
                                                           uint64_t x4, const Divisor& div, Uint256* rem) {
  const int s = div.s;
  const uint64_t u4 = ShiftIn(x4, x3, s), u3 = ShiftIn(x3, x2, s), u2 = ShiftIn(x2, x1, s);
  const uint64_t u1 = ShiftIn(x1, x0, s), u0 = x0 << s;
  const uint64_t v0 = div.v[0], v1 = div.v[1], d0 = div.v[2], d1 = div.v[3];
  uint64_t r1, r0;
  uint64_t digit = DivRem3By2(u4, u3, u2, d1, d0, div.recip, &r1, &r0);
  // (r1 r0 u1 u0) less the digit times (v1 v0)
  const u128 t0 = static_cast<u128>(digit) * v0;
  const u128 t1 = static_cast<u128>(digit) * v1 + static_cast<uint64_t>(t0 >> 64);
  uint64_t w0, w1;
  unsigned char borrow = SubBorrow(0, u0, static_cast<uint64_t>(t0), &w0);
  borrow = SubBorrow(borrow, u1, static_cast<uint64_t>(t1), &w1);
  borrow = SubBorrow(borrow, r0, static_cast<uint64_t>(t1 >> 64), &r0);
  borrow = SubBorrow(borrow, r1, 0, &r1);
  if (__builtin_expect(borrow, 0)) {  // one too large: add the divisor back
    --digit;
    unsigned char c = AddCarry(0, w0, v0, &w0);
    c = AddCarry(c, w1, v1, &w1);
    c = AddCarry(c, r0, d0, &r0);
    (void)AddCarry(c, r1, d1, &r1);
  }
  if constexpr (!Quotient) *rem = {ShiftOut(w0, w1, s), ShiftOut(w1, r0, s), ShiftOut(r0, r1, s), r1 >> s};
  return digit;
}

// DIV, MOD and ADDMOD by a four-limb divisor, apart: inline, the digit's
// registers would cost every other call of those opcodes its saves.
// A power of two (2^192, a fixed-point scale squared, among them) shifts
// or masks instead.
[[gnu::noinline]] Uint256 QuotientByFourLimbs(const Uint256& a, const Uint256& b) {
  const Divisor& div = Prepare(b);
  if (div.powerOfTwo) {
    Uint256 q;
    (void)SplitAtPowerOfTwo<true>(a.w.data(), 4, div, q.w.data());
    return q;
  }
  return OneDigit<true>(a.w[0], a.w[1], a.w[2], a.w[3], 0, div, nullptr);
}
[[gnu::noinline]] Uint256 RemainderByFourLimbs(const Uint256& a, const Uint256& b) {
  const Divisor& div = Prepare(b);
  if (div.powerOfTwo) return SplitAtPowerOfTwo<false>(a.w.data(), 4, div, nullptr);
  Uint256 r;
  (void)OneDigit<false>(a.w[0], a.w[1], a.w[2], a.w[3], 0, div, &r);
  return r;
}
[[gnu::noinline]] Uint256 SumModFourLimbs(const Uint256& a, const Uint256& b, const Uint256& n) {
  uint64_t x0, x1, x2, x3;
  unsigned char c = AddCarry(0, a.w[0], b.w[0], &x0);
  c = AddCarry(c, a.w[1], b.w[1], &x1);
  c = AddCarry(c, a.w[2], b.w[2], &x2);
  c = AddCarry(c, a.w[3], b.w[3], &x3);
  Uint256 r;
  (void)OneDigit<false>(x0, x1, x2, x3, c, Prepare(n), &r);
  return r;
}

// (a + b) mod n for a, b < n: the sum is below 2n, so it is the sum less n
// where that difference does not borrow or the sum carried past the word
// (its low word is then below n, so that the difference borrows: the two
// flags agree exactly where n is taken off), else the sum. Which of the
// two varies from one sum to the next as often as not (a chained sum
// doubles its value), so conditional moves pick it rather than a branch
// the processor would mispredict. The words are addressed through their
// pointers, which leaves an unoptimised build the registers it needs.
inline Uint256 SumModOnce(const Uint256& a, const Uint256& b, const Uint256& n) {
#if defined(__x86_64__)
  uint64_t s0 = a.w[0], s1 = a.w[1], s2 = a.w[2], s3 = a.w[3], d0, d1, d2, d3, k;
  asm("addq (%[b]), %[s0]\n\tadcq 8(%[b]), %[s1]\n\tadcq 16(%[b]), %[s2]\n\tadcq 24(%[b]), %[s3]\n\t"
      "sbbq %[k], %[k]\n\t"  // minus the carry
      "movq %[s0], %[d0]\n\tmovq %[s1], %[d1]\n\tmovq %[s2], %[d2]\n\tmovq %[s3], %[d3]\n\t"
      "subq (%[n]), %[d0]\n\tsbbq 8(%[n]), %[d1]\n\tsbbq 16(%[n]), %[d2]\n\tsbbq 24(%[n]), %[d3]\n\t"
      "adcq $0, %[k]\n\t"  // the borrow less the carry: zero where n comes off
      "cmovzq %[d0], %[s0]\n\tcmovzq %[d1], %[s1]\n\tcmovzq %[d2], %[s2]\n\tcmovzq %[d3], %[s3]"
      : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [d0] "=&r"(d0), [d1] "=&r"(d1), [d2] "=&r"(d2),
        [d3] "=&r"(d3), [k] "=&r"(k)
      : [b] "r"(b.w.data()), [n] "r"(n.w.data())
      : "cc", "memory");
  return {s0, s1, s2, s3};
#else
  const Uint256 sum = a + b;
  return sum < a || sum >= n ? sum - n : sum;  // wrapped past 2^256, or at least n
#endif
}

#undef ZYX_SCALAR
#undef ZYX_UNROLL

}  // namespace

Uint256 Div(const Uint256& a, const Uint256& b) {
  if (b.IsZero() || a < b) return {};
  if (a.FitsU64()) return a.w[0] / b.w[0];
  // a divisor with its top bit set is over half the word: a < 2b
  if (b.w[3] >> 63) return 1;
  if (b.w[3] != 0) return QuotientByFourLimbs(a, b);
  Uint256 q;
  (void)Reduce<4, true>(a.w.data(), 4, b, q.w.data());
  return q;
}

Uint256 Mod(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  if (a < b) return a;
  if (a.FitsU64()) return a.w[0] % b.w[0];
  if (b.w[3] >> 63) return a - b;  // a < 2b, as for Div (a hash reduced by a field's prime)
  if (b.w[3] != 0) return RemainderByFourLimbs(a, b);
  return Reduce<4, false>(a.w.data(), 4, b, nullptr);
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
  if (a < n && b < n) return SumModOnce(a, b, n);
  // n over half the word: each operand is below 2n, one subtraction from
  // below n
  if (n.w[3] >> 63) return SumModOnce(a < n ? a : a - n, b < n ? b : b - n, n);
  if (n.w[3] > 1) return SumModFourLimbs(a, b, n);  // four limbs, shifted by at most 62 bits
  uint64_t sum[5];
  unsigned __int128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<unsigned __int128>(a.w[i]) + b.w[i];
    sum[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  sum[4] = static_cast<uint64_t>(c);
  return Reduce<5, false>(sum, 5, n, nullptr);
}

Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& n) {
  if (n.IsZero()) return {};
  uint64_t prod[8];
#if defined(__x86_64__)
  if (useMulx.load(std::memory_order_relaxed)) {
    if (IsAllOnes(n)) {
      ProductMulx(a.w.data(), b.w.data(), prod);
      return ReduceByAllOnes(prod);
    }
    Divisor& div = Prepare(n);
    // By 2^k (fixed-point arithmetic's scales, 2^96 and 2^128 among
    // them): the low k bits, of the product's low word, which MUL makes.
    if (div.powerOfTwo) return (a * b) & (n - 1);
    if (div.nearWord) {
      ProductMulx(a.w.data(), b.w.data(), prod);
      uint64_t r0 = prod[4], r1 = prod[5], r2 = prod[6], r3 = prod[7];
      FoldNearWordMulx(prod, 0 - div.m.w[0], r0, r1, r2, r3);
      return {r0, r1, r2, r3};
    }
    // A modulus below a fifth of the word met again: one block from the
    // operands to the remainder.
    if (div.belowFifth && div.hasMu) {
      uint64_t r0, r1, r2, r3;
      if (__builtin_expect(MulModMulxBelowFifth(a.w.data(), b.w.data(), div, r0, r1, r2, r3), 0)) {
        const uint64_t rest[5] = {r0, r1, r2, r3, 0};
        uint64_t r[5];
        SubtractModulusWhileAbove(rest, div.m.w.data(), r);
        return {r[0], r[1], r[2], r[3]};
      }
      return {r0, r1, r2, r3};
    }
    ProductMulx(a.w.data(), b.w.data(), prod);
    return ReducePrepared<true>(prod, div);
  }
#endif
  prod[7] = ProductColumns<4, 4, 0, 7>(a.w.data(), b.w.data(), prod);
  return ReduceProduct<false>(prod, n);
}

namespace detail {
bool HasMulx() { return kHasMulx; }
void UseMulx(bool on) { useMulx.store(on && kHasMulx, std::memory_order_relaxed); }
}  // namespace detail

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
