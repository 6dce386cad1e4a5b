// Precompiles 6, 7 and 8 on BN254: the curve y^2 = x^3 + 3 over Fp, its
// sextic twist y^2 = x^3 + 3 / xi over Fp2 (xi = 9 + i) and the optimal-ate
// pairing into Fp12.
//
// Field elements are four 64-bit limbs in Montgomery form (a 2^256 mod p),
// so a product is one interleaved multiply-and-reduce. The tower is
//   Fp2 = Fp[i] / (i^2 + 1), Fp6 = Fp2[v] / (v^3 - xi), Fp12 = Fp6[w] / (w^2 - v),
// so w^6 = xi and a twist point (x, y) maps into E(Fp12) as (x w^2, y w^3).
// G1 multiples run in Jacobian coordinates (one inversion at the end), a
// sum in affine form (one inversion either way); the pairing shares one Miller loop over 6u + 2 among all pairs and
// finishes with the final exponentiation split into its easy part and the
// hard part (p^4 - p^2 + 1) / n written in powers of u.
//
// Everything is in one unit so that the limb arithmetic inlines into the
// curve and tower code; the hot paths are a few thousand field products.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "libs/evm/precompiles_impl.h"

namespace zyx::evm {

namespace bn254 {
namespace {

ZYX_SENTINEL(ErrInvalidPoint, "bn256: malformed point")
ZYX_SENTINEL(ErrPairingInputLength, "bad elliptic curve pairing size")

using U128 = unsigned __int128;

// ---- Fp ------------------------------------------------------------------

struct Fp {
  uint64_t l[4];
};

// p = 0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47
constexpr Fp kP{{0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029}};
// n, the order of G1 and G2
constexpr uint64_t kN[4] = {0x43e1f593f0000001, 0x2833e84879b97091, 0xb85045b68181585d, 0x30644e72e131a029};
// -p^-1 mod 2^64
constexpr uint64_t kPInv = 0x87d20782e4866389;
// 2^512 mod p: a Montgomery product with it enters the form.
constexpr Fp kR2{{0xf32cfc5b538afa89, 0xb5e71911d44501fb, 0x47ab1eff0a417ff6, 0x06d89f71cab8351f}};
// 1 and 3 in Montgomery form
constexpr Fp kOne{{0xd35d438dc58f0d9d, 0x0a78eb28f5c70b3d, 0x666ea36f7879462c, 0x0e0a77c19a07df2f}};
constexpr Fp kThree{{0x7a17caa950ad28d7, 0x1f6ac17ae15521b9, 0x334bea4e696bd284, 0x2a1f6744ce179d8e}};
constexpr Fp kZero{};

static_assert(kP.l[0] * (0 - kPInv) == 1, "kPInv is -p^-1 mod 2^64");

inline bool IsZero(const Fp& a) { return (a.l[0] | a.l[1] | a.l[2] | a.l[3]) == 0; }
inline bool operator==(const Fp& a, const Fp& b) {
  return ((a.l[0] ^ b.l[0]) | (a.l[1] ^ b.l[1]) | (a.l[2] ^ b.l[2]) | (a.l[3] ^ b.l[3])) == 0;
}

// Carry chains through the flag register where the compiler offers it:
// written with 128-bit sums, the carries go through memory and vector
// registers instead.
#if defined(__x86_64__)
inline uint8_t AddCarry(uint8_t c, uint64_t a, uint64_t b, uint64_t* r) {
  unsigned long long o;
  c = _addcarry_u64(c, a, b, &o);
  *r = o;
  return c;
}
inline uint8_t SubBorrow(uint8_t c, uint64_t a, uint64_t b, uint64_t* r) {
  unsigned long long o;
  c = _subborrow_u64(c, a, b, &o);
  *r = o;
  return c;
}
#else
inline uint8_t AddCarry(uint8_t c, uint64_t a, uint64_t b, uint64_t* r) {
  const U128 s = static_cast<U128>(a) + b + c;
  *r = static_cast<uint64_t>(s);
  return static_cast<uint8_t>(s >> 64);
}
inline uint8_t SubBorrow(uint8_t c, uint64_t a, uint64_t b, uint64_t* r) {
  const U128 d = static_cast<U128>(a) - b - c;
  *r = static_cast<uint64_t>(d);
  return static_cast<uint8_t>((d >> 64) & 1);
}
#endif

// r = a - b over the limbs; the borrow out.
inline uint64_t SubLimbs(const uint64_t a[4], const uint64_t b[4], uint64_t r[4]) {
  uint8_t c = SubBorrow(0, a[0], b[0], &r[0]);
  c = SubBorrow(c, a[1], b[1], &r[1]);
  c = SubBorrow(c, a[2], b[2], &r[2]);
  return SubBorrow(c, a[3], b[3], &r[3]);
}

// r, less p when r is at least p. Selected by mask, not by a branch: the
// condition is as good as random, and a mispredicted branch costs more than
// the arithmetic around it.
inline Fp Reduced(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3) {
  uint64_t t0, t1, t2, t3;
  uint8_t c = SubBorrow(0, r0, kP.l[0], &t0);
  c = SubBorrow(c, r1, kP.l[1], &t1);
  c = SubBorrow(c, r2, kP.l[2], &t2);
  c = SubBorrow(c, r3, kP.l[3], &t3);
  const uint64_t keep = 0 - static_cast<uint64_t>(c);
  return {
      {(r0 & keep) | (t0 & ~keep), (r1 & keep) | (t1 & ~keep), (r2 & keep) | (t2 & ~keep), (r3 & keep) | (t3 & ~keep)}};
}

// p < 2^254, so a sum of two reduced values never carries out of 256 bits.
inline Fp operator+(const Fp& a, const Fp& b) {
  uint64_t r0, r1, r2, r3;
  uint8_t c = AddCarry(0, a.l[0], b.l[0], &r0);
  c = AddCarry(c, a.l[1], b.l[1], &r1);
  c = AddCarry(c, a.l[2], b.l[2], &r2);
  AddCarry(c, a.l[3], b.l[3], &r3);
  return Reduced(r0, r1, r2, r3);
}

inline Fp operator-(const Fp& a, const Fp& b) {
  uint64_t r0, r1, r2, r3;
  uint8_t c = SubBorrow(0, a.l[0], b.l[0], &r0);
  c = SubBorrow(c, a.l[1], b.l[1], &r1);
  c = SubBorrow(c, a.l[2], b.l[2], &r2);
  c = SubBorrow(c, a.l[3], b.l[3], &r3);
  const uint64_t m = 0 - static_cast<uint64_t>(c);  // p back on a borrow
  Fp r;
  c = AddCarry(0, r0, kP.l[0] & m, &r.l[0]);
  c = AddCarry(c, r1, kP.l[1] & m, &r.l[1]);
  c = AddCarry(c, r2, kP.l[2] & m, &r.l[2]);
  AddCarry(c, r3, kP.l[3] & m, &r.l[3]);
  return r;
}

inline Fp operator-(const Fp& a) { return kZero - a; }
inline Fp Dbl(const Fp& a) { return a + a; }

// (hi, lo) = a b + t + c, which cannot overflow 128 bits.
inline void MulAdd(uint64_t a, uint64_t b, uint64_t t, uint64_t c, uint64_t& lo, uint64_t& hi) {
  const U128 p = static_cast<U128>(a) * b + t + c;
  lo = static_cast<uint64_t>(p);
  hi = static_cast<uint64_t>(p >> 64);
}

// a b / 2^256 mod p, word by word: each row adds a[i] b and then the
// multiple of p that clears the lowest word, which is dropped. With p below
// 2^254 the running sum stays below 2p, so it fits in four words between
// rows and no fifth-word carry is kept.
inline Fp operator*(const Fp& a, const Fp& b) {
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4, c, m, drop;
  for (int i = 0; i < 4; ++i) {
    const uint64_t x = a.l[i];
    MulAdd(x, b.l[0], t0, 0, t0, c);
    MulAdd(x, b.l[1], t1, c, t1, c);
    MulAdd(x, b.l[2], t2, c, t2, c);
    MulAdd(x, b.l[3], t3, c, t3, t4);
    m = t0 * kPInv;
    MulAdd(m, kP.l[0], t0, 0, drop, c);
    MulAdd(m, kP.l[1], t1, c, t0, c);
    MulAdd(m, kP.l[2], t2, c, t1, c);
    MulAdd(m, kP.l[3], t3, c, t2, c);
    t3 = t4 + c;
  }
  (void)drop;
  return Reduced(t0, t1, t2, t3);
}

// a^2 / 2^256 mod p: the six cross products once and doubled, the four
// squares, then the same word-by-word reduction over the eight words.
inline Fp Sqr(const Fp& a) {
  uint64_t t[8], c, hi;
  MulAdd(a.l[0], a.l[1], 0, 0, t[1], c);
  MulAdd(a.l[0], a.l[2], 0, c, t[2], c);
  MulAdd(a.l[0], a.l[3], 0, c, t[3], t[4]);
  MulAdd(a.l[1], a.l[2], t[3], 0, t[3], c);
  MulAdd(a.l[1], a.l[3], t[4], c, t[4], t[5]);
  MulAdd(a.l[2], a.l[3], t[5], 0, t[5], t[6]);
  t[7] = t[6] >> 63;
  for (int i = 6; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[1] <<= 1;
  MulAdd(a.l[0], a.l[0], 0, 0, t[0], hi);
  uint8_t k = AddCarry(0, t[1], hi, &t[1]);
  for (int i = 1; i < 4; ++i) {
    uint64_t lo;
    MulAdd(a.l[i], a.l[i], 0, 0, lo, hi);
    k = AddCarry(k, t[2 * i], lo, &t[2 * i]);
    k = AddCarry(k, t[2 * i + 1], hi, &t[2 * i + 1]);
  }
  // The square is below p^2 < 2^508, and with the multiples of p added the
  // sum stays below 2^511: no ninth word.
  for (int i = 0; i < 4; ++i) {
    const uint64_t m = t[i] * kPInv;
    uint64_t drop;
    MulAdd(m, kP.l[0], t[i], 0, drop, c);
    MulAdd(m, kP.l[1], t[i + 1], c, t[i + 1], c);
    MulAdd(m, kP.l[2], t[i + 2], c, t[i + 2], c);
    MulAdd(m, kP.l[3], t[i + 3], c, t[i + 3], c);
    (void)drop;
    k = AddCarry(0, t[i + 4], c, &t[i + 4]);
    for (int j = i + 5; j < 8; ++j) k = AddCarry(k, t[j], 0, &t[j]);
  }
  return Reduced(t[4], t[5], t[6], t[7]);
}

// a^(p - 2) with 4-bit windows over the fixed exponent.
Fp InvByPower(const Fp& a) {
  Fp table[16];
  table[0] = kOne;
  for (int i = 1; i < 16; ++i) table[i] = table[i - 1] * a;
  uint64_t e[4];
  const uint64_t two[4] = {2, 0, 0, 0};
  SubLimbs(kP.l, two, e);
  Fp r = kOne;
  bool started = false;
  for (int nib = 63; nib >= 0; --nib) {
    if (started)
      for (int k = 0; k < 4; ++k) r = Sqr(r);
    const unsigned d = (e[nib / 16] >> (4 * (nib % 16))) & 15;
    if (d != 0) {
      r = started ? r * table[d] : table[d];
      started = true;
    }
  }
  return r;
}

// |f| x as five words, negated (two's complement) when f < 0.
inline void MulSigned(const uint64_t x[4], int64_t f, uint64_t out[5]) {
  const uint64_t m = f < 0 ? 0 - static_cast<uint64_t>(f) : static_cast<uint64_t>(f);
  uint64_t c = 0;
  for (int i = 0; i < 4; ++i) MulAdd(x[i], m, 0, c, out[i], c);
  out[4] = c;
  if (f < 0) {
    uint8_t k = 1;
    for (int i = 0; i < 5; ++i) k = AddCarry(k, ~out[i], 0, &out[i]);
  }
}

inline void Add5(uint64_t a[5], const uint64_t b[5]) {
  uint8_t k = 0;
  for (int i = 0; i < 5; ++i) k = AddCarry(k, a[i], b[i], &a[i]);
}

inline void Negate5(uint64_t a[5]) {
  uint8_t k = 1;
  for (int i = 0; i < 5; ++i) k = AddCarry(k, ~a[i], 0, &a[i]);
}

inline int BitLen(const uint64_t x[4]) {
  for (int i = 3; i >= 0; --i)
    if (x[i] != 0) return 64 * i + 64 - __builtin_clzll(x[i]);
  return 0;
}

inline uint64_t Bits64(const uint64_t x[4], int s) {
  const int limb = s / 64, off = s % 64;
  uint64_t lo = x[limb] >> off;
  if (off != 0 && limb + 1 < 4) lo |= x[limb + 1] << (64 - off);
  return lo;
}

// (f a + g b) / 2^31 into a (its sign fixed); returns whether it was negative.
inline bool UpdateAB(uint64_t out[4], const uint64_t a[4], const uint64_t b[4], int64_t f, int64_t g) {
  uint64_t t[5], u[5];
  MulSigned(a, f, t);
  MulSigned(b, g, u);
  Add5(t, u);
  const bool neg = (t[4] >> 63) != 0;
  if (neg) Negate5(t);
  for (int i = 0; i < 4; ++i) out[i] = (t[i] >> 31) | (t[i + 1] << 33);
  return neg;
}

// (f u + g v) / 2^64 mod p, for u, v below p.
inline Fp UpdateUV(const Fp& u, const Fp& v, int64_t f, int64_t g) {
  uint64_t t[5], w[5];
  MulSigned(u.l, f, t);
  MulSigned(v.l, g, w);
  Add5(t, w);
  const uint64_t m = t[0] * kPInv;
  uint64_t mp[5], c = 0;
  for (int i = 0; i < 4; ++i) MulAdd(m, kP.l[i], 0, c, mp[i], c);
  mp[4] = c;
  Add5(t, mp);  // t[0] is now zero
  const bool neg = (t[4] >> 63) != 0;
  Fp r{{t[1], t[2], t[3], t[4]}};
  if (neg) {
    uint8_t k = 0;
    for (int i = 0; i < 4; ++i) k = AddCarry(k, r.l[i], kP.l[i], &r.l[i]);
    return r;
  }
  return Reduced(r.l[0], r.l[1], r.l[2], r.l[3]);
}

// 1/x by the binary extended Euclid on p and x, 31 steps at a time: the
// steps run on 64-bit stand-ins (the low 31 bits exact, the top 33 bits of
// the larger length), their matrix is then applied to the whole numbers, so
// the invariants hold exactly whatever the stand-ins decide, and only the
// pace depends on them. Invariant: a 2^(31 r) = u x 2^(64 r) and the same
// for b and v, mod p; when a reaches 0, b is gcd(x, p) = 1, and v times a
// table constant is the inverse in Montgomery form. Variable time: the
// precompiles handle no secrets.
Fp Inv(const Fp& x) {
  static const auto table = [] {
    std::array<Fp, 48> c;
    c[0] = kR2 * kR2;  // R^3
    const Fp two33 = Fp{{uint64_t{1} << 33, 0, 0, 0}} * kR2;
    for (size_t r = 1; r < c.size(); ++r) c[r] = c[r - 1] * two33;
    return c;
  }();
  uint64_t a[4] = {x.l[0], x.l[1], x.l[2], x.l[3]}, b[4] = {kP.l[0], kP.l[1], kP.l[2], kP.l[3]};
  Fp u{{1, 0, 0, 0}}, v{};
  for (size_t round = 0; round < table.size(); ++round) {
    if ((a[0] | a[1] | a[2] | a[3]) == 0) return v * table[round];
    const int n = std::max(BitLen(a), BitLen(b));
    uint64_t a_, b_;
    if (n <= 64) {
      a_ = a[0];
      b_ = b[0];
    } else {
      a_ = ((Bits64(a, n - 64) >> 31) << 31) | (a[0] & 0x7fffffff);
      b_ = ((Bits64(b, n - 64) >> 31) << 31) | (b[0] & 0x7fffffff);
    }
    int64_t f0 = 1, g0 = 0, f1 = 0, g1 = 1;
    for (int i = 0; i < 31; ++i) {
      const uint64_t odd = 0 - (a_ & 1);
      const uint64_t swap = odd & (0 - static_cast<uint64_t>(a_ < b_));
      const uint64_t ta = (a_ ^ b_) & swap;
      a_ ^= ta;
      b_ ^= ta;
      const int64_t tf = (f0 ^ f1) & static_cast<int64_t>(swap);
      f0 ^= tf;
      f1 ^= tf;
      const int64_t tg = (g0 ^ g1) & static_cast<int64_t>(swap);
      g0 ^= tg;
      g1 ^= tg;
      a_ -= b_ & odd;
      f0 -= f1 & static_cast<int64_t>(odd);
      g0 -= g1 & static_cast<int64_t>(odd);
      a_ >>= 1;
      f1 *= 2;
      g1 *= 2;
    }
    uint64_t na[4], nb[4];
    if (UpdateAB(na, a, b, f0, g0)) {
      f0 = -f0;
      g0 = -g0;
    }
    if (UpdateAB(nb, a, b, f1, g1)) {
      f1 = -f1;
      g1 = -g1;
    }
    const Fp nu = UpdateUV(u, v, f0, g0), nv = UpdateUV(u, v, f1, g1);
    std::memcpy(a, na, sizeof a);
    std::memcpy(b, nb, sizeof b);
    u = nu;
    v = nv;
  }
  return InvByPower(x);  // not reached: every input ends in far fewer rounds
}

// A 32-byte big-endian coordinate; false when it is not below p.
bool ReadFp(const uint8_t* in, Fp* out) {
  Fp plain;
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w = (w << 8) | in[(3 - i) * 8 + k];
    plain.l[i] = w;
  }
  uint64_t t[4];
  if (!SubLimbs(plain.l, kP.l, t)) return false;
  *out = plain * kR2;
  return true;
}

void WriteFp(const Fp& a, uint8_t* out) {
  const Fp plain = a * Fp{{1, 0, 0, 0}};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 8; ++k) out[(3 - i) * 8 + k] = static_cast<uint8_t>(plain.l[i] >> (56 - 8 * k));
}

// ---- Fp2 = Fp[i] / (i^2 + 1) ---------------------------------------------

struct Fp2 {
  Fp a, b;  // a + b i
};

constexpr Fp2 kOne2{kOne, kZero};
constexpr Fp2 kZero2{};

inline bool IsZero(const Fp2& x) { return IsZero(x.a) && IsZero(x.b); }
inline bool operator==(const Fp2& x, const Fp2& y) { return x.a == y.a && x.b == y.b; }
inline Fp2 operator+(const Fp2& x, const Fp2& y) { return {x.a + y.a, x.b + y.b}; }
inline Fp2 operator-(const Fp2& x, const Fp2& y) { return {x.a - y.a, x.b - y.b}; }
inline Fp2 operator-(const Fp2& x) { return {-x.a, -x.b}; }
inline Fp2 Dbl(const Fp2& x) { return x + x; }
inline Fp2 Conj(const Fp2& x) { return {x.a, -x.b}; }
inline Fp2 operator*(const Fp2& x, const Fp& s) { return {x.a * s, x.b * s}; }

// Three products instead of four.
inline Fp2 operator*(const Fp2& x, const Fp2& y) {
  const Fp t0 = x.a * y.a, t1 = x.b * y.b;
  return {t0 - t1, (x.a + x.b) * (y.a + y.b) - t0 - t1};
}

inline Fp2 Sqr(const Fp2& x) {
  const Fp ab = x.a * x.b;
  return {(x.a + x.b) * (x.a - x.b), Dbl(ab)};
}

// x (9 + i) by additions.
inline Fp2 MulXi(const Fp2& x) {
  const Fp a8 = Dbl(Dbl(Dbl(x.a))), b8 = Dbl(Dbl(Dbl(x.b)));
  return {a8 + x.a - x.b, b8 + x.b + x.a};
}

Fp2 Inv(const Fp2& x) {
  const Fp d = Inv(Sqr(x.a) + Sqr(x.b));
  return {x.a * d, -(x.b * d)};
}

// ---- Fp6 = Fp2[v] / (v^3 - xi) -------------------------------------------

struct Fp6 {
  Fp2 c0, c1, c2;
};

inline Fp6 operator+(const Fp6& x, const Fp6& y) { return {x.c0 + y.c0, x.c1 + y.c1, x.c2 + y.c2}; }
inline Fp6 operator-(const Fp6& x, const Fp6& y) { return {x.c0 - y.c0, x.c1 - y.c1, x.c2 - y.c2}; }
inline Fp6 operator-(const Fp6& x) { return {-x.c0, -x.c1, -x.c2}; }
// x v
inline Fp6 MulV(const Fp6& x) { return {MulXi(x.c2), x.c0, x.c1}; }

// Six products instead of nine (v^3 folds to xi).
Fp6 operator*(const Fp6& x, const Fp6& y) {
  const Fp2 t0 = x.c0 * y.c0, t1 = x.c1 * y.c1, t2 = x.c2 * y.c2;
  return {t0 + MulXi((x.c1 + x.c2) * (y.c1 + y.c2) - t1 - t2), (x.c0 + x.c1) * (y.c0 + y.c1) - t0 - t1 + MulXi(t2),
          (x.c0 + x.c2) * (y.c0 + y.c2) - t0 - t2 + t1};
}

// x (b0 + b1 v), the shape a line's second half has.
Fp6 MulBy01(const Fp6& x, const Fp2& b0, const Fp2& b1) {
  const Fp2 t0 = x.c0 * b0, t1 = x.c1 * b1;
  return {t0 + MulXi(x.c2 * b1), (x.c0 + x.c1) * (b0 + b1) - t0 - t1, x.c2 * b0 + t1};
}

inline Fp6 MulBy0(const Fp6& x, const Fp2& b0) { return {x.c0 * b0, x.c1 * b0, x.c2 * b0}; }

// The adjugate over the norm to Fp2.
Fp6 Inv(const Fp6& x) {
  const Fp2 a = Sqr(x.c0) - MulXi(x.c1 * x.c2);
  const Fp2 b = MulXi(Sqr(x.c2)) - x.c0 * x.c1;
  const Fp2 c = Sqr(x.c1) - x.c0 * x.c2;
  const Fp2 f = Inv(x.c0 * a + MulXi(x.c2 * b + x.c1 * c));
  return {a * f, b * f, c * f};
}

// ---- Fp12 = Fp6[w] / (w^2 - v) -------------------------------------------

struct Fp12 {
  Fp6 g, h;  // g + h w
};

const Fp12 kOne12{{kOne2, kZero2, kZero2}, {kZero2, kZero2, kZero2}};

bool IsOne(const Fp12& x) {
  return x.g.c0 == kOne2 && IsZero(x.g.c1) && IsZero(x.g.c2) && IsZero(x.h.c0) && IsZero(x.h.c1) && IsZero(x.h.c2);
}

Fp12 operator*(const Fp12& x, const Fp12& y) {
  const Fp6 t0 = x.g * y.g, t1 = x.h * y.h;
  return {t0 + MulV(t1), (x.g + x.h) * (y.g + y.h) - t0 - t1};
}

// (g + h w)^2 = g^2 + h^2 v + 2 g h w, with two Fp6 products.
Fp12 Sqr(const Fp12& x) {
  const Fp6 gh = x.g * x.h;
  const Fp6 s = (x.g + x.h) * (x.g + MulV(x.h)) - gh - MulV(gh);
  return {s, gh + gh};
}

// The p^6-th power: w -> -w.
inline Fp12 Conj(const Fp12& x) { return {x.g, -x.h}; }

Fp12 Inv(const Fp12& x) {
  const Fp6 d = Inv(x.g * x.g - MulV(x.h * x.h));
  return {x.g * d, -(x.h * d)};
}

// gamma_k = xi^(k (p - 1) / 6) = w^(k (p - 1)), k = 1..5, in Montgomery form.
constexpr Fp2 kGamma[6] = {
    {},
    {{{0xaf9ba69633144907, 0xca6b1d7387afb78a, 0x11bded5ef08a2087, 0x02f34d751a1f3a7c}},
     {{0xa222ae234c492d72, 0xd00f02a4565de15b, 0xdc2ff3a253dfc926, 0x10a75716b3899551}}},
    {{{0xb5773b104563ab30, 0x347f91c8a9aa6454, 0x7a007127242e0991, 0x1956bcd8118214ec}},
     {{0x6e849f1ea0aa4757, 0xaa1c7b6d89f89141, 0xb6e713cdfae0ca3a, 0x26694fbb4e82ebc3}}},
    {{{0xe4bbdd0c2936b629, 0xbb30f162e133bacb, 0x31a9d1b6f9645366, 0x253570bea500f8dd}},
     {{0xa1d77ce45ffe77c7, 0x07affd117826d1db, 0x6d16bd27bb7edc6b, 0x2c87200285defecc}}},
    {{{0x7361d77f843abe92, 0xa5bb2bd3273411fb, 0x9c941f314b3e2399, 0x15df9cddbb9fd3ec}},
     {{0x5dddfd154bd8c949, 0x62cb29a5a4445b60, 0x37bc870a0c7dd2b9, 0x24830a9d3171f0fd}}},
    {{{0xc970692f41690fe7, 0xe240342127694b0b, 0x32bee66b83c459e8, 0x12aabced0ab08841}},
     {{0x0d485d2340aebfa9, 0x05193418ab2fcc57, 0xd3b0a40b8a4910f5, 0x2f21ebb535d2925a}}},
};

// x^p. Written in w, x = g0 + h0 w + g1 w^2 + h1 w^3 + g2 w^4 + h2 w^5; the
// p-th power conjugates each coefficient (i^p = -i) and takes w^k to
// w^k gamma_k.
Fp12 Frobenius(const Fp12& x) {
  return {{Conj(x.g.c0), Conj(x.g.c1) * kGamma[2], Conj(x.g.c2) * kGamma[4]},
          {Conj(x.h.c0) * kGamma[1], Conj(x.h.c1) * kGamma[3], Conj(x.h.c2) * kGamma[5]}};
}

// The BN parameter u: p and n are polynomials in it.
constexpr uint64_t kU = 0x44e992b44a6909f1;

// x^u; r starts at x for u's top bit, bit 62.
Fp12 PowU(const Fp12& x) {
  static_assert(kU >> 62 == 1);
  Fp12 r = x;
  for (int i = 61; i >= 0; --i) {
    r = Sqr(r);
    if ((kU >> i) & 1) r = r * x;
  }
  return r;
}

// f^((p^12 - 1) / n). The easy part, (p^6 - 1)(p^2 + 1), leaves an element
// of order dividing p^4 - p^2 + 1, whose inverse is its conjugate. The hard
// part (p^4 - p^2 + 1) / n is l0 + l1 p + l2 p^2 + p^3 with
//   l2 = 6u^2 + 1, l1 = -36u^3 - 18u^2 - 12u + 1, l0 = -36u^3 - 30u^2 - 18u - 2,
// evaluated from f^u, f^(u^2), f^(u^3) and Frobenius powers by one fixed
// chain of products and squarings.
Fp12 FinalExponentiation(const Fp12& in) {
  Fp12 f = Conj(in) * Inv(in);
  f = Frobenius(Frobenius(f)) * f;

  const Fp12 fu = PowU(f), fu2 = PowU(fu), fu3 = PowU(fu2);
  const Fp12 fp = Frobenius(f), fp2 = Frobenius(fp), fp3 = Frobenius(fp2);
  const Fp12 y0 = fp * fp2 * fp3;
  const Fp12 y1 = Conj(f);
  const Fp12 y2 = Frobenius(Frobenius(fu2));
  const Fp12 y3 = Conj(Frobenius(fu));
  const Fp12 y4 = Conj(fu * Frobenius(fu2));
  const Fp12 y5 = Conj(fu2);
  const Fp12 y6 = Conj(fu3 * Frobenius(fu3));

  Fp12 t0 = Sqr(y6) * y4 * y5;
  Fp12 t1 = y3 * y5 * t0;
  t0 = t0 * y2;
  t1 = Sqr(t1) * t0;
  t1 = Sqr(t1);
  t0 = t1 * y1;
  t1 = t1 * y0;
  t0 = Sqr(t0);
  return t0 * t1;
}

// ---- Curve points --------------------------------------------------------

template <class F>
struct Affine {
  F x, y;
  bool infinity = false;
};

// (X / Z^2, Y / Z^3); Z = 0 is infinity.
template <class F>
struct Jacobian {
  F X, Y, Z;
};

template <class F>
Jacobian<F> Double(const Jacobian<F>& p) {
  const F a = Sqr(p.X), b = Sqr(p.Y), c = Sqr(b);
  const F d = Dbl(Sqr(p.X + b) - a - c);  // 4 X Y^2
  const F e = a + a + a;                  // 3 X^2
  const F x3 = Sqr(e) - Dbl(d);
  return {x3, e * (d - x3) - Dbl(Dbl(Dbl(c))), Dbl(p.Y * p.Z)};
}

// p + q for q affine and not infinity, every case handled.
template <class F>
Jacobian<F> AddMixed(const Jacobian<F>& p, const Affine<F>& q, const F& one) {
  if (IsZero(p.Z)) return {q.x, q.y, one};
  const F zz = Sqr(p.Z);
  const F h = q.x * zz - p.X, r = q.y * p.Z * zz - p.Y;
  if (IsZero(h)) {
    if (IsZero(r)) return Double(p);
    return {one, one, F{}};
  }
  const F hh = Sqr(h), hhh = h * hh, v = p.X * hh;
  const F x3 = Sqr(r) - hhh - Dbl(v);
  return {x3, r * (v - x3) - p.Y * hhh, p.Z * h};
}

// The non-adjacent form of k < 2^255: digits in {-1, 0, 1}, no two
// adjacent ones non-zero, least significant first; a third of the digits
// are non-zero where binary has half.
int Naf(const uint64_t k[4], int8_t digits[257]) {
  uint64_t w[4] = {k[0], k[1], k[2], k[3]};
  int n = 0;
  while ((w[0] | w[1] | w[2] | w[3]) != 0) {
    int8_t d = 0;
    if (w[0] & 1) {
      d = (w[0] & 2) ? -1 : 1;
      // w -= d: a borrow or a carry through the words
      if (d == 1) {
        w[0] -= 1;
      } else {
        for (int i = 0; i < 4 && ++w[i] == 0; ++i) {
        }
      }
    }
    digits[n++] = d;
    for (int i = 0; i < 3; ++i) w[i] = (w[i] >> 1) | (w[i + 1] << 63);
    w[3] >>= 1;
  }
  return n;
}

// k q by signed digits, most significant first.
template <class F>
Jacobian<F> ScalarMul(const Affine<F>& q, const uint64_t k[4], const F& one) {
  Jacobian<F> r{one, one, F{}};
  if (q.infinity) return r;
  int8_t digits[257];
  const Affine<F> minus{q.x, -q.y, false};
  for (int i = Naf(k, digits); i-- > 0;) {
    r = Double(r);
    if (digits[i] == 1) r = AddMixed(r, q, one);
    if (digits[i] == -1) r = AddMixed(r, minus, one);
  }
  return r;
}

template <class F>
Affine<F> ToAffine(const Jacobian<F>& p) {
  if (IsZero(p.Z)) return {F{}, F{}, true};
  const F zi = Inv(p.Z), zi2 = Sqr(zi);
  return {p.X * zi2, p.Y * zi2 * zi, false};
}

// A G1 point from 64 bytes: coordinates below p and on the curve; (0, 0)
// is infinity.
bool ReadG1(const uint8_t* in, Affine<Fp>* out) {
  if (!ReadFp(in, &out->x) || !ReadFp(in + 32, &out->y)) return false;
  out->infinity = IsZero(out->x) && IsZero(out->y);
  return out->infinity || Sqr(out->y) == Sqr(out->x) * out->x + kThree;
}

void WriteG1(const Affine<Fp>& p, uint8_t* out) {
  if (p.infinity) {
    std::memset(out, 0, 64);
    return;
  }
  WriteFp(p.x, out);
  WriteFp(p.y, out + 32);
}

// 3 / xi, the twist's constant.
constexpr Fp2 kTwistB{{{0x3bf938e377b802a8, 0x020b1b273633535d, 0x26b7edf049755260, 0x2514c6324384a86d}},
                      {{0x38e7ecccd1dcff67, 0x65f0b37d93ce0d3e, 0xd749d0dd22ac00aa, 0x0141b9ce4a688d4d}}};

// A G2 point from 128 bytes (each coordinate imaginary part first): below
// p, on the twist and of order n; all zeros is infinity.
bool ReadG2(const uint8_t* in, Affine<Fp2>* out) {
  if (!ReadFp(in, &out->x.b) || !ReadFp(in + 32, &out->x.a) || !ReadFp(in + 64, &out->y.b) ||
      !ReadFp(in + 96, &out->y.a))
    return false;
  out->infinity = IsZero(out->x) && IsZero(out->y);
  if (out->infinity) return true;
  if (!(Sqr(out->y) == Sqr(out->x) * out->x + kTwistB)) return false;
  // The twist has points of other orders too: only n Q = 0 admits Q.
  return IsZero(ScalarMul(*out, kN, kOne2).Z);
}

// ---- The Miller loop -----------------------------------------------------

// A line evaluated at a G1 point: l0 + (l1 + l2 v) w.
struct Line {
  Fp2 l0, l1, l2;
};

Fp12 MulByLine(const Fp12& f, const Line& l) {
  const Fp6 t0 = MulBy0(f.g, l.l0);
  const Fp6 t1 = MulBy01(f.h, l.l1, l.l2);
  const Fp6 s = MulBy01(f.g + f.h, l.l0 + l.l1, l.l2);
  return {t0 + MulV(t1), s - t0 - t1};
}

// The tangent at T through the untwisted point, scaled by 2 Y Z^3 (an Fp2
// factor, which the final exponentiation removes):
//   2 Y Z^3 yP - 3 X^2 Z^2 xP w + (3 X^3 - 2 Y^2) w^3, and T doubles.
Line DoubleStep(Jacobian<Fp2>& t, const Affine<Fp>& p) {
  const Fp2 zz = Sqr(t.Z);
  const Fp2 a = Sqr(t.X), b = Sqr(t.Y), c = Sqr(b);
  const Fp2 e = a + a + a;
  const Fp2 z3 = Dbl(t.Y * t.Z);
  const Line l{(z3 * zz) * p.y, -((e * zz) * p.x), e * t.X - Dbl(b)};
  const Fp2 d = Dbl(Sqr(t.X + b) - a - c);
  const Fp2 x3 = Sqr(e) - Dbl(d);
  t = {x3, e * (d - x3) - Dbl(Dbl(Dbl(c))), z3};
  return l;
}

// The line through T and Q, scaled by Z H:
//   Z H yP - R xP w + (R xQ - yQ Z H) w^3, and T becomes T + Q. The loop's
// points never meet: T and Q are distinct multiples of one point of prime
// order below n.
Line AddStep(Jacobian<Fp2>& t, const Affine<Fp2>& q, const Affine<Fp>& p) {
  const Fp2 zz = Sqr(t.Z);
  const Fp2 h = q.x * zz - t.X, r = q.y * t.Z * zz - t.Y;
  const Fp2 z3 = t.Z * h;
  const Line l{z3 * p.y, -(r * p.x), r * q.x - q.y * z3};
  const Fp2 hh = Sqr(h), hhh = h * hh, v = t.X * hh;
  const Fp2 x3 = Sqr(r) - hhh - Dbl(v);
  t = {x3, r * (v - x3) - t.Y * hhh, z3};
  return l;
}

// The p-power map on the twist: untwist, raise to p, twist back.
Affine<Fp2> TwistFrobenius(const Affine<Fp2>& q) { return {Conj(q.x) * kGamma[2], Conj(q.y) * kGamma[3], false}; }

// 6u + 2 = 0x19d797039be763ba8, 65 bits.
constexpr uint64_t kLoopHi = 0x1, kLoopLo = 0x9d797039be763ba8;

struct Pair {
  Affine<Fp> p;
  Affine<Fp2> q;
};

// The product of f_{6u+2,Q}(P) l_{T,pi(Q)}(P) l_{T',-pi^2(Q)}(P) over the
// pairs, with one squaring of the accumulator per step for all of them.
Fp12 Miller(const std::vector<Pair>& pairs) {
  std::vector<Jacobian<Fp2>> ts;
  ts.reserve(pairs.size());
  for (const Pair& pr : pairs) ts.push_back({pr.q.x, pr.q.y, kOne2});
  Fp12 f = kOne12;
  for (int i = 63; i >= 0; --i) {  // below the top bit (bit 64)
    f = Sqr(f);
    for (size_t k = 0; k < pairs.size(); ++k) f = MulByLine(f, DoubleStep(ts[k], pairs[k].p));
    if ((kLoopLo >> i) & 1)
      for (size_t k = 0; k < pairs.size(); ++k) f = MulByLine(f, AddStep(ts[k], pairs[k].q, pairs[k].p));
  }
  static_assert(kLoopHi == 1, "the loop starts at T = Q");
  for (size_t k = 0; k < pairs.size(); ++k) {
    const Affine<Fp2> q1 = TwistFrobenius(pairs[k].q);
    Affine<Fp2> q2 = TwistFrobenius(q1);
    q2.y = -q2.y;
    f = MulByLine(f, AddStep(ts[k], q1, pairs[k].p));
    f = MulByLine(f, AddStep(ts[k], q2, pairs[k].p));
  }
  return f;
}

Bytes Padded(const Bytes& in, size_t n) {
  Bytes out(n, 0);
  if (!in.empty()) std::memcpy(out.data(), in.data(), std::min(n, in.size()));
  return out;
}

}  // namespace
}  // namespace bn254

uint64_t Bn254AddGas(const Bytes&) { return 150; }
uint64_t Bn254MulGas(const Bytes&) { return 6000; }
uint64_t Bn254PairingGas(const Bytes& in) { return 45000 + 34000 * static_cast<uint64_t>(in.size() / 192); }

errors::Result<Bytes> Bn254Add(const Bytes& input) {
  using namespace bn254;
  const Bytes in = Padded(input, 128);
  Affine<Fp> a, b;
  if (!ReadG1(in.data(), &a) || !ReadG1(in.data() + 64, &b)) return {Bytes{}, ErrInvalidPoint()};
  Affine<Fp> r;
  if (a.infinity) {
    r = b;
  } else if (b.infinity) {
    r = a;
  } else {
    // In affine form: one inversion either way, and fewer products than
    // going through Jacobian coordinates.
    Fp lambda;
    if (a.x == b.x) {
      // a = -b (no point of order 2 lies on the curve): infinity
      if (!(a.y == b.y)) return {Bytes(64, 0), {}};
      const Fp xx = Sqr(a.x);
      lambda = (xx + xx + xx) * Inv(Dbl(a.y));
    } else {
      lambda = (b.y - a.y) * Inv(b.x - a.x);
    }
    r.x = Sqr(lambda) - a.x - b.x;
    r.y = lambda * (a.x - r.x) - a.y;
    r.infinity = false;
  }
  Bytes out(64);
  WriteG1(r, out.data());
  return {out, {}};
}

errors::Result<Bytes> Bn254Mul(const Bytes& input) {
  using namespace bn254;
  const Bytes in = Padded(input, 96);
  Affine<Fp> a;
  if (!ReadG1(in.data(), &a)) return {Bytes{}, ErrInvalidPoint()};
  // Every curve point has order n, so the scalar counts modulo n; reduced,
  // the running multiple never meets the point itself.
  uint64_t k[4];
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j) w = (w << 8) | in[64 + (3 - i) * 8 + j];
    k[i] = w;
  }
  for (uint64_t t[4]; !SubLimbs(k, kN, t);) std::memcpy(k, t, sizeof t);
  Bytes out(64);
  WriteG1(ToAffine(ScalarMul(a, k, kOne)), out.data());
  return {out, {}};
}

errors::Result<Bytes> Bn254Pairing(const Bytes& in) {
  using namespace bn254;
  if (in.size() % 192 != 0) return {Bytes{}, ErrPairingInputLength()};
  std::vector<Pair> pairs;
  pairs.reserve(in.size() / 192);
  for (size_t off = 0; off < in.size(); off += 192) {
    Pair pr;
    if (!ReadG1(in.data() + off, &pr.p) || !ReadG2(in.data() + off + 64, &pr.q)) return {Bytes{}, ErrInvalidPoint()};
    // A pair with infinity contributes 1.
    if (!pr.p.infinity && !pr.q.infinity) pairs.push_back(pr);
  }
  Bytes out(32, 0);
  out[31] = pairs.empty() || IsOne(FinalExponentiation(Miller(pairs))) ? 1 : 0;
  return {out, {}};
}

}  // namespace zyx::evm
