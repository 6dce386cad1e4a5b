#include "libs/crypto/ed25519/edwards25519.h"
#include "libs/strings/ascii.h"

#include <cstring>

namespace zyx::crypto::ed25519::edwards25519 {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMask = (uint64_t{1} << 51) - 1;

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads 32 little-endian bytes; bit 255 is ignored and the value is not
// compared with p.
Fe FeFromBytes(const uint8_t* s) {
  Fe f;
  f.v[0] = Load64(s) & kMask;
  f.v[1] = (Load64(s + 6) >> 3) & kMask;
  f.v[2] = (Load64(s + 12) >> 6) & kMask;
  f.v[3] = (Load64(s + 19) >> 1) & kMask;
  f.v[4] = (Load64(s + 24) >> 12) & kMask;
  return f;
}

Fe FeZero() { return Fe{{0, 0, 0, 0, 0}}; }
Fe FeOne() { return Fe{{1, 0, 0, 0, 0}}; }

// Carry chains one limb to a row and the exponent chains with their
// exponents: laid out by hand.
// clang-format off
void Carry(Fe& f) {
  uint64_t c;
  c = f.v[0] >> 51; f.v[0] &= kMask; f.v[1] += c;
  c = f.v[1] >> 51; f.v[1] &= kMask; f.v[2] += c;
  c = f.v[2] >> 51; f.v[2] &= kMask; f.v[3] += c;
  c = f.v[3] >> 51; f.v[3] &= kMask; f.v[4] += c;
  c = f.v[4] >> 51; f.v[4] &= kMask; f.v[0] += c * 19;
}

// Limbs of the inputs stay below 2^52; the sum below 2^53 (fine for Mul).
Fe Add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}

// a - b + 4p, carried; b's limbs must stay below 2^53.
Fe Sub(const Fe& a, const Fe& b) {
  Fe r;
  r.v[0] = a.v[0] + 0x1FFFFFFFFFFFB4ULL - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + 0x1FFFFFFFFFFFFCULL - b.v[i];
  Carry(r);
  return r;
}

Fe Neg(const Fe& a) { return Sub(FeZero(), a); }

// a - b + 4p without the carry pass: limbs stay below 2^54, fine as an
// input of Mul and Sq (not of Sub).
Fe SubLoose(const Fe& a, const Fe& b) {
  Fe r;
  r.v[0] = a.v[0] + 0x1FFFFFFFFFFFB4ULL - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + 0x1FFFFFFFFFFFFCULL - b.v[i];
  return r;
}

Fe ReduceWide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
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

Fe Mul(const Fe& a, const Fe& b) {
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

Fe Sq(const Fe& a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const uint64_t d0 = a0 * 2, d1 = a1 * 2, d2 = a2 * 2 * 19, d3 = a3 * 19, d4 = a4 * 19;
  const u128 r0 = (u128)a0 * a0 + (u128)d1 * d4 + (u128)d2 * a3;
  const u128 r1 = (u128)d0 * a1 + (u128)d3 * a3 + (u128)d2 * a4;
  const u128 r2 = (u128)d0 * a2 + (u128)a1 * a1 + (u128)(d3 * 2) * a4;
  const u128 r3 = (u128)d0 * a3 + (u128)d1 * a2 + (u128)d4 * a4;
  const u128 r4 = (u128)d0 * a4 + (u128)d1 * a3 + (u128)a2 * a2;
  return ReduceWide(r0, r1, r2, r3, r4);
}

Fe SqTimes(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = Sq(a);
  return a;
}

// The canonical value in [0, p) as 32 little-endian bytes.
std::array<uint8_t, 32> FeToBytes(Fe f) {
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

bool FeIsZero(const Fe& f) {
  const auto b = FeToBytes(f);
  uint8_t acc = 0;
  for (uint8_t x : b) acc |= x;
  return acc == 0;
}

int FeIsNegative(const Fe& f) { return FeToBytes(f)[0] & 1; }

// z^(2^250 - 1) and z^11, the common head of the two exponent chains.
void Pow2250(const Fe& z, Fe& z2_250_1, Fe& z11) {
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

Fe Invert(const Fe& z) {  // z^(p - 2)
  Fe t, z11;
  Pow2250(z, t, z11);
  return Mul(SqTimes(t, 5), z11);
}

Fe Pow22523(const Fe& z) {  // z^((p - 5) / 8) = z^(2^252 - 3)
  Fe t, z11;
  Pow2250(z, t, z11);
  return Mul(SqTimes(t, 2), z);
}

Fe FeFromHex(const char* hex) {
  uint8_t b[32];
  for (int i = 0; i < 32; ++i) {
    b[i] = static_cast<uint8_t>(strings::HexDigitValue(hex[2 * i]) * 16 + strings::HexDigitValue(hex[2 * i + 1]));
  }
  return FeFromBytes(b);
}

// A point prepared for additions: (Y+X, Y-X, Z, 2d*T).
struct Cached {
  Fe YplusX, YminusX, Z, T2d;
};

// Odd multiples of B kept for verification: B, 3B, ..., 63B, with Z = 1.
constexpr int kBaseTable = 32;

struct Constants {
  Fe d, d2, sqrtm1;
  Cached bi[kBaseTable];
};

Point Identity() { return Point{FeZero(), FeOne(), FeOne(), FeZero()}; }

Cached ToCached(const Point& p, const Fe& d2) { return Cached{Add(p.Y, p.X), SubLoose(p.Y, p.X), p.Z, Mul(p.T, d2)}; }

// p + q or p - q. With `affine`, q.Z is 1 and is not multiplied in.
template <bool kAffine = false>
Point AddCached(const Point& p, const Cached& q, bool subtract) {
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
Point Double(const Point& p, bool need_t = true) {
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
Point Normalize(const Point& p) {
  const Fe zinv = Invert(p.Z);
  const Fe x = Mul(p.X, zinv);
  const Fe y = Mul(p.Y, zinv);
  return Point{x, y, FeOne(), Mul(x, y)};
}

std::optional<Point> Decode(const uint8_t* s, const Constants& k) {
  const Fe y = FeFromBytes(s);
  const Fe yy = Sq(y);
  const Fe u = Sub(yy, FeOne());
  const Fe v = Add(Mul(yy, k.d), FeOne());
  const Fe v3 = Mul(Sq(v), v);
  const Fe v7 = Mul(Sq(v3), v);
  Fe x = Mul(Mul(u, v3), Pow22523(Mul(u, v7)));
  const Fe vxx = Mul(v, Sq(x));
  if (!FeIsZero(Sub(vxx, u))) {
    if (!FeIsZero(Add(vxx, u))) return std::nullopt;
    x = Mul(x, k.sqrtm1);
  }
  if (FeIsNegative(x) != (s[31] >> 7)) x = Neg(x);
  Point p{x, y, FeOne(), Mul(x, y)};
  Carry(p.X);
  Carry(p.Y);
  return p;
}

const Constants& Consts() {
  static const Constants k = [] {
    Constants c{};
    c.d = FeFromHex("a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352");
    c.d2 = Add(c.d, c.d);
    Carry(c.d2);
    c.sqrtm1 = FeFromHex("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b");
    const uint8_t base[32] = {
        0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
        0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
    const Point b = *Decode(base, c);
    const Cached b2 = ToCached(Double(b), c.d2);
    Point cur = b;
    for (int i = 0; i < kBaseTable; ++i) {
      c.bi[i] = ToCached(Normalize(cur), c.d2);
      cur = AddCached(cur, b2, false);
    }
    return c;
  }();
  return k;
}

// Signed sliding-window digits: odd values in [-bound, bound] or 0, with
// sum r[i] * 2^i equal to the scalar (bound 15 or 63).
void Slide(int8_t r[256], const uint8_t* a, int bound, int span) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<int8_t>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= span && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      if (r[i] + (r[i + b] << b) <= bound) {
        r[i] = static_cast<int8_t>(r[i] + (r[i + b] << b));
        r[i + b] = 0;
      } else if (r[i] - (r[i + b] << b) >= -bound) {
        r[i] = static_cast<int8_t>(r[i] - (r[i + b] << b));
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

}  // namespace

std::optional<Point> FromBytes(std::span<const uint8_t, 32> s) { return Decode(s.data(), Consts()); }

std::array<uint8_t, 32> ToBytes(const Point& p) {
  const Fe zinv = Invert(p.Z);
  const Fe x = Mul(p.X, zinv);
  const Fe y = Mul(p.Y, zinv);
  auto out = FeToBytes(y);
  out[31] ^= static_cast<uint8_t>(FeIsNegative(x) << 7);
  return out;
}

Point Negate(const Point& p) { return Point{Neg(p.X), p.Y, p.Z, Neg(p.T)}; }

Point DoubleScalarMultVartime(std::span<const uint8_t, 32> a, const Point& A, std::span<const uint8_t, 32> b) {
  const Constants& k = Consts();
  int8_t aslide[256], bslide[256];
  Slide(aslide, a.data(), 15, 6);
  Slide(bslide, b.data(), 2 * kBaseTable - 1, 8);
  Cached ai[8];
  ai[0] = ToCached(A, k.d2);
  const Cached a2 = ToCached(Double(A), k.d2);
  Point cur = A;
  for (int i = 1; i < 8; ++i) {
    cur = AddCached(cur, a2, false);
    ai[i] = ToCached(cur, k.d2);
  }
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) --i;
  Point r = Identity();
  for (; i >= 0; --i) {
    r = Double(r, aslide[i] != 0 || bslide[i] != 0);
    if (aslide[i] > 0) r = AddCached(r, ai[aslide[i] / 2], false);
    if (aslide[i] < 0) r = AddCached(r, ai[-aslide[i] / 2], true);
    if (bslide[i] > 0) r = AddCached<true>(r, k.bi[bslide[i] / 2], false);
    if (bslide[i] < 0) r = AddCached<true>(r, k.bi[-bslide[i] / 2], true);
  }
  return r;
}

bool ScMinimal(std::span<const uint8_t, 32> s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kGroupOrder[i]) return true;
    if (s[i] > kGroupOrder[i]) return false;
  }
  return false;  // equal to L
}

}  // namespace zyx::crypto::ed25519::edwards25519
