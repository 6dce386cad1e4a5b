/*
 * Verifies nothing by itself but supplies the point arithmetic for it: decoding bytes to a point,
 * encoding back, and [a]A + [b]B over one shared chain of doublings. Multiples of A are rebuilt on
 * each call, while those of B sit in a static table built on first use. Decode takes the constants
 * as an argument because building that table itself needs Decode.
 */
#include "libs/crypto/ed25519/edwards25519.h"

#include "libs/crypto/ed25519/edwards25519_ops.h"
#include "libs/strings/ascii.h"

namespace zyx::crypto::ed25519::edwards25519 {
namespace {

Fe FeFromHex(const char* hex) {
  uint8_t b[32];
  for (int i = 0; i < 32; ++i) {
    b[i] = static_cast<uint8_t>(strings::HexDigitValue(hex[2 * i]) * 16 + strings::HexDigitValue(hex[2 * i + 1]));
  }
  return FeFromBytes(b);
}

// Odd multiples of B kept for verification: B, 3B, ..., 63B, with Z = 1.
constexpr int kBaseTable = 32;

struct Constants {
  Fe d, d2, sqrtm1;
  Cached bi[kBaseTable];
};

std::optional<Point> Decode(const uint8_t* s, const Constants& k) {
  const Fe y = FeFromBytes(s);
  const Fe yy = Sq(y);
  const Fe u = Sub(yy, FeOne());
  const Fe v = Add(Mul(yy, k.d), FeOne());
  const Fe v3 = Mul(Sq(v), v);
  const Fe v7 = Mul(Sq(v3), v);
  // Candidate root of u/v, from -x^2 + y^2 = 1 + d x^2 y^2 solved for x^2. One exponentiation
  // covers both the division and the root, leaving v x^2 equal to u, to -u, or to neither when no
  // root exists.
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
    // Needs c.d and c.sqrtm1 already set. Calling Consts() here would re-enter its own
    // initialization.
    const Point b = *Decode(base, c);
    const Cached b2 = ToCached(Double(b), c.d2);
    Point cur = b;
    for (int i = 0; i < kBaseTable; ++i) {
      // Entry i is (2i + 1)B. Z must be 1 because AddCached<true> skips the multiplication by it.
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
        // Takes 2^b away instead of adding it, then repays 2^(b+1) by a carry from bit i + b. With
        // bound 15, scalar 31 first gathers 15, then 15 - 16 = -1, and the carry sets r[5]: -1 +
        // 32 = 31. A scalar below 2^255 leaves room for the carry at r[255].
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

const Fe& CurveD2() { return Consts().d2; }

std::optional<Point> FromBytes(std::span<const uint8_t, 32> s) { return Decode(s.data(), Consts()); }

std::array<uint8_t, 32> ToBytes(const Point& p) {
  const Fe zinv = InvertVartime(p.Z);
  const Fe x = Mul(p.X, zinv);
  const Fe y = Mul(p.Y, zinv);
  auto out = FeToBytes(y);
  // y is below 2^255, so the top bit is still clear here.
  out[31] ^= static_cast<uint8_t>(FeIsNegative(x) << 7);
  return out;
}

Point Negate(const Point& p) { return Point{Neg(p.X), p.Y, p.Z, Neg(p.T)}; }

Point DoubleScalarMultVartime(std::span<const uint8_t, 32> a, const Point& A, std::span<const uint8_t, 32> b) {
  const Constants& k = Consts();
  int8_t aslide[256], bslide[256];
  Slide(aslide, a.data(), 15, 6);
  // The bound must match the table: digit 63 reads entry 31, the last one.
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
    // AddCached reads T, so it is computed just when a digit follows.
    r = Double(r, aslide[i] != 0 || bslide[i] != 0);
    // Halving an odd digit gives its index: 5 / 2 = 2 selects 5A.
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
