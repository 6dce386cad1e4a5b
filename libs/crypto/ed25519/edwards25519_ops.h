// The field and group operations beneath this package's multiplications,
// inline because the inner loops of verification are made of them. Internal
// to the package: its two multiplication files and the variable-time
// inverse share them (and its tests and bench_keys look inside).
//
// Field elements are loosely reduced between operations (see each bound);
// only FeToBytes gives the canonical value. Points are extended (X:Y:Z:T).
#pragma once

#include <array>
#include <cstdint>

#include "libs/crypto/ed25519/edwards25519.h"

namespace zyx::crypto::ed25519::edwards25519 {

using u128 = unsigned __int128;
inline constexpr uint64_t kMask = (uint64_t{1} << 51) - 1;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads 32 little-endian bytes; bit 255 is ignored and the value is not
// compared with p.
inline Fe FeFromBytes(const uint8_t* s) {
  Fe f;
  f.v[0] = Load64(s) & kMask;
  f.v[1] = (Load64(s + 6) >> 3) & kMask;
  f.v[2] = (Load64(s + 12) >> 6) & kMask;
  f.v[3] = (Load64(s + 19) >> 1) & kMask;
  f.v[4] = (Load64(s + 24) >> 12) & kMask;
  return f;
}

inline Fe FeZero() { return Fe{{0, 0, 0, 0, 0}}; }
inline Fe FeOne() { return Fe{{1, 0, 0, 0, 0}}; }

// Carry chains one limb to a row and the exponent chains with their
// exponents: laid out by hand.
// clang-format off
inline void Carry(Fe& f) {
  uint64_t c;
  c = f.v[0] >> 51; f.v[0] &= kMask; f.v[1] += c;
  c = f.v[1] >> 51; f.v[1] &= kMask; f.v[2] += c;
  c = f.v[2] >> 51; f.v[2] &= kMask; f.v[3] += c;
  c = f.v[3] >> 51; f.v[3] &= kMask; f.v[4] += c;
  c = f.v[4] >> 51; f.v[4] &= kMask; f.v[0] += c * 19;
}

// Limbs of the inputs stay below 2^52; the sum below 2^53 (fine for Mul).
inline Fe Add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}

// a - b + 4p, carried; b's limbs must stay below 2^53.
inline Fe Sub(const Fe& a, const Fe& b) {
  Fe r;
  r.v[0] = a.v[0] + 0x1FFFFFFFFFFFB4ULL - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + 0x1FFFFFFFFFFFFCULL - b.v[i];
  Carry(r);
  return r;
}

inline Fe Neg(const Fe& a) { return Sub(FeZero(), a); }

// a - b + 4p without the carry pass: limbs stay below 2^54, fine as an
// input of Mul and Sq (not of Sub).
inline Fe SubLoose(const Fe& a, const Fe& b) {
  Fe r;
  r.v[0] = a.v[0] + 0x1FFFFFFFFFFFB4ULL - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + 0x1FFFFFFFFFFFFCULL - b.v[i];
  return r;
}

inline Fe ReduceWide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  Fe f;
  r1 += r0 >> 51;
  f.v[0] = static_cast<uint64_t>(r0) & kMask;
  r2 += r1 >> 51;
  f.v[1] = static_cast<uint64_t>(r1) & kMask;
  r3 += r2 >> 51;
  f.v[2] = static_cast<uint64_t>(r2) & kMask;
  r4 += r3 >> 51;
  f.v[3] = static_cast<uint64_t>(r3) & kMask;
  const uint64_t c = static_cast<uint64_t>(r4 >> 51);
  f.v[4] = static_cast<uint64_t>(r4) & kMask;
  f.v[0] += c * 19;
  f.v[1] += f.v[0] >> 51;
  f.v[0] &= kMask;
  return f;
}

inline Fe Mul(const Fe& a, const Fe& b) {
  const uint64_t b1 = b.v[1] * 19, b2 = b.v[2] * 19, b3 = b.v[3] * 19, b4 = b.v[4] * 19;
  const u128 r0 = (u128)a.v[0] * b.v[0] + (u128)a.v[1] * b4 + (u128)a.v[2] * b3 + (u128)a.v[3] * b2 +
                  (u128)a.v[4] * b1;
  const u128 r1 = (u128)a.v[0] * b.v[1] + (u128)a.v[1] * b.v[0] + (u128)a.v[2] * b4 + (u128)a.v[3] * b3 +
                  (u128)a.v[4] * b2;
  const u128 r2 = (u128)a.v[0] * b.v[2] + (u128)a.v[1] * b.v[1] + (u128)a.v[2] * b.v[0] + (u128)a.v[3] * b4 +
                  (u128)a.v[4] * b3;
  const u128 r3 = (u128)a.v[0] * b.v[3] + (u128)a.v[1] * b.v[2] + (u128)a.v[2] * b.v[1] +
                  (u128)a.v[3] * b.v[0] + (u128)a.v[4] * b4;
  const u128 r4 = (u128)a.v[0] * b.v[4] + (u128)a.v[1] * b.v[3] + (u128)a.v[2] * b.v[2] +
                  (u128)a.v[3] * b.v[1] + (u128)a.v[4] * b.v[0];
  return ReduceWide(r0, r1, r2, r3, r4);
}

inline Fe Sq(const Fe& a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const uint64_t d0 = a0 * 2, d1 = a1 * 2, d2 = a2 * 2 * 19, d3 = a3 * 19, d4 = a4 * 19;
  const u128 r0 = (u128)a0 * a0 + (u128)d1 * d4 + (u128)d2 * a3;
  const u128 r1 = (u128)d0 * a1 + (u128)d3 * a3 + (u128)d2 * a4;
  const u128 r2 = (u128)d0 * a2 + (u128)a1 * a1 + (u128)(d3 * 2) * a4;
  const u128 r3 = (u128)d0 * a3 + (u128)d1 * a2 + (u128)d4 * a4;
  const u128 r4 = (u128)d0 * a4 + (u128)d1 * a3 + (u128)a2 * a2;
  return ReduceWide(r0, r1, r2, r3, r4);
}

inline Fe SqTimes(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = Sq(a);
  return a;
}

// The canonical value in [0, p) as 32 little-endian bytes.
inline std::array<uint8_t, 32> FeToBytes(Fe f) {
  Carry(f);
  Carry(f);
  uint64_t q = (f.v[0] + 19) >> 51;
  q = (f.v[1] + q) >> 51;
  q = (f.v[2] + q) >> 51;
  q = (f.v[3] + q) >> 51;
  q = (f.v[4] + q) >> 51;
  f.v[0] += 19 * q;
  uint64_t c;
  c = f.v[0] >> 51; f.v[0] &= kMask; f.v[1] += c;
  c = f.v[1] >> 51; f.v[1] &= kMask; f.v[2] += c;
  c = f.v[2] >> 51; f.v[2] &= kMask; f.v[3] += c;
  c = f.v[3] >> 51; f.v[3] &= kMask; f.v[4] += c;
  f.v[4] &= kMask;
  std::array<uint8_t, 32> out{};
  Store64(out.data(), f.v[0] | (f.v[1] << 51));
  Store64(out.data() + 8, (f.v[1] >> 13) | (f.v[2] << 38));
  Store64(out.data() + 16, (f.v[2] >> 26) | (f.v[3] << 25));
  Store64(out.data() + 24, (f.v[3] >> 39) | (f.v[4] << 12));
  return out;
}

inline bool FeIsZero(const Fe& f) {
  const auto b = FeToBytes(f);
  uint8_t acc = 0;
  for (uint8_t x : b) acc |= x;
  return acc == 0;
}

inline int FeIsNegative(const Fe& f) { return FeToBytes(f)[0] & 1; }

// z^(2^250 - 1) and z^11, the common head of the two exponent chains.
inline void Pow2250(const Fe& z, Fe& z2_250_1, Fe& z11) {
  Fe t0 = Sq(z);                 // 2
  Fe t1 = SqTimes(t0, 2);        // 8
  t1 = Mul(z, t1);               // 9
  t0 = Mul(t0, t1);              // 11
  z11 = t0;
  Fe t2 = Sq(t0);                // 22
  t1 = Mul(t1, t2);              // 2^5 - 1
  t2 = SqTimes(t1, 5);
  t1 = Mul(t2, t1);              // 2^10 - 1
  t2 = SqTimes(t1, 10);
  t2 = Mul(t2, t1);              // 2^20 - 1
  Fe t3 = SqTimes(t2, 20);
  t2 = Mul(t3, t2);              // 2^40 - 1
  t2 = SqTimes(t2, 10);
  t1 = Mul(t2, t1);              // 2^50 - 1
  t2 = SqTimes(t1, 50);
  t2 = Mul(t2, t1);              // 2^100 - 1
  t3 = SqTimes(t2, 100);
  t2 = Mul(t3, t2);              // 2^200 - 1
  t2 = SqTimes(t2, 50);
  z2_250_1 = Mul(t2, t1);        // 2^250 - 1
}
// clang-format on

inline Fe Invert(const Fe& z) {  // z^(p - 2)
  Fe t, z11;
  Pow2250(z, t, z11);
  return Mul(SqTimes(t, 5), z11);
}

// The same inverse (0 for z = 0 mod p) in variable time, several times
// cheaper: for public values only (edwards25519_invert.cpp).
Fe InvertVartime(const Fe& z);

inline Fe Pow22523(const Fe& z) {  // z^((p - 5) / 8) = z^(2^252 - 3)
  Fe t, z11;
  Pow2250(z, t, z11);
  return Mul(SqTimes(t, 2), z);
}

// A point prepared for additions: (Y+X, Y-X, Z, 2d*T).
struct Cached {
  Fe YplusX, YminusX, Z, T2d;
};

inline Point Identity() { return Point{FeZero(), FeOne(), FeOne(), FeZero()}; }

inline Cached ToCached(const Point& p, const Fe& d2) {
  return Cached{Add(p.Y, p.X), SubLoose(p.Y, p.X), p.Z, Mul(p.T, d2)};
}

// p + q or p - q. With `affine`, q.Z is 1 and is not multiplied in.
template <bool kAffine = false>
inline Point AddCached(const Point& p, const Cached& q, bool subtract) {
  const Fe a = Mul(SubLoose(p.Y, p.X), subtract ? q.YplusX : q.YminusX);
  const Fe b = Mul(Add(p.Y, p.X), subtract ? q.YminusX : q.YplusX);
  const Fe c = Mul(p.T, q.T2d);
  Fe d = kAffine ? p.Z : Mul(p.Z, q.Z);
  d = Add(d, d);
  const Fe e = SubLoose(b, a);
  const Fe h = Add(b, a);
  const Fe f = subtract ? Add(d, c) : SubLoose(d, c);
  const Fe g = subtract ? SubLoose(d, c) : Add(d, c);
  return Point{Mul(e, f), Mul(g, h), Mul(f, g), Mul(e, h)};
}

// 2p; T is computed only when `need_t` (an addition follows). Reads no T.
inline Point Double(const Point& p, bool need_t = true) {
  const Fe a = Sq(p.X);
  const Fe b = Sq(p.Y);
  Fe c = Sq(p.Z);
  c = Add(c, c);
  const Fe h = Add(a, b);
  const Fe e = SubLoose(h, Sq(Add(p.X, p.Y)));
  Fe g = Sub(a, b);
  const Fe f = Add(c, g);
  Point r{Mul(e, f), Mul(g, h), Mul(f, g), FeZero()};
  if (need_t) r.T = Mul(e, h);
  return r;
}

// The same point with Z = 1.
inline Point Normalize(const Point& p) {
  const Fe zinv = Invert(p.Z);
  const Fe x = Mul(p.X, zinv);
  const Fe y = Mul(p.Y, zinv);
  return Point{x, y, FeOne(), Mul(x, y)};
}

// 2d, the constant of the cached form.
const Fe& CurveD2();

}  // namespace zyx::crypto::ed25519::edwards25519
