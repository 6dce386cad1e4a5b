// Precompile 8: the BN254 pairing check. Fp12 is Fp[w]/(w^12 - 18w^6 + 82),
// into which the twist's points map by w^2 and w^3; the Miller loop runs
// over the group order with the G1 point's multiples, and the final
// exponentiation raises to (p^12 - 1) / n. Only whether the product of the
// pairings is 1 is reported, which any non-degenerate bilinear pairing
// decides alike.
#include <array>
#include <optional>

#include "libs/bigint/bigint.h"
#include "libs/testsupport/bn254oracle/bn254oracle.h"

namespace zyx::evm::bn254oracle {

namespace {

ZYX_SENTINEL(ErrPairingInputLength, "bad elliptic curve pairing size")
ZYX_SENTINEL(ErrPairingInvalidPoint, "bn256: malformed point")

Uint256 ParseConst(const char* hex) {
  Uint256 v;
  Uint256::Parse(hex, &v);
  return v;
}

// 0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47
constexpr Uint256 kFieldP{0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029};
constexpr const Uint256& P() { return kFieldP; }
const Uint256& N() {
  static const Uint256 n = ParseConst("0x30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000001");
  return n;
}

// Fp
Uint256 FAdd(const Uint256& a, const Uint256& b) {
  Uint256 s = a + b;  // below 2^255: no carry
  return s >= P() ? s - P() : s;
}
Uint256 FSub(const Uint256& a, const Uint256& b) { return a >= b ? a - b : a + P() - b; }
// -p^-1 mod 2^64, by Newton's iteration (each step doubles the correct bits).
constexpr uint64_t MontgomeryFactor(uint64_t p0) {
  uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - p0 * inv;
  return ~inv + 1;
}
// a * b / 2^256 mod p for a, b below p, word by word (the interleaved
// Montgomery product): four multiply-accumulate rows with no division.
inline Uint256 MontMul(const Uint256& a, const Uint256& b) {
  constexpr const Uint256& p = kFieldP;
  constexpr uint64_t k = MontgomeryFactor(kFieldP.w[0]);
  static_assert(kFieldP.w[0] * ~(k - 1) == 1, "k is -p^-1 mod 2^64");
  using U128 = unsigned __int128;
  uint64_t t[6] = {};
  for (int i = 0; i < 4; ++i) {
    U128 c = 0;
    for (int j = 0; j < 4; ++j) {
      c += static_cast<U128>(a.w[i]) * b.w[j] + t[j];
      t[j] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    c += t[4];
    t[4] = static_cast<uint64_t>(c);
    t[5] = static_cast<uint64_t>(c >> 64);
    // Adds m p so that the lowest word becomes zero, and drops it.
    uint64_t m = t[0] * k;
    c = (static_cast<U128>(m) * p.w[0] + t[0]) >> 64;
    for (int j = 1; j < 4; ++j) {
      c += static_cast<U128>(m) * p.w[j] + t[j];
      t[j - 1] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    c += t[4];
    t[3] = static_cast<uint64_t>(c);
    t[4] = t[5] + static_cast<uint64_t>(c >> 64);
  }
  Uint256 r{t[0], t[1], t[2], t[3]};
  // The result is below 2p; p < 2^254, so t[4] is zero here.
  return (t[4] != 0 || r >= p) ? r - p : r;
}
// Field elements are kept in Montgomery form, a 2^256 mod p: one
// Montgomery product multiplies, sums and differences are unchanged, and
// zero stays zero. Inputs enter through ToField; constants are built alike.
Uint256 FMul(const Uint256& a, const Uint256& b) { return MontMul(a, b); }
Uint256 ToField(const Uint256& plain) {
  static const Uint256 r2 = [] {                        // 2^512 mod p
    Uint256 r = Mod(Uint256::Max(), P()) + Uint256(1);  // 2^256 mod p
    if (r >= P()) r = r - P();
    return MulMod(r, r, P());
  }();
  return MontMul(plain, r2);
}
const Uint256& FOne() {
  static const Uint256 one = ToField(1);
  return one;
}
// A small constant in Montgomery form.
template <uint64_t C>
const Uint256& Small() {
  static const Uint256 c = ToField(C);
  return c;
}
Uint256 FPow(Uint256 base, const Uint256& e) {
  Uint256 r = FOne();
  for (unsigned i = e.BitLen(); i-- > 0;) {
    r = FMul(r, r);
    if ((e.w[i / 64] >> (i % 64)) & 1) r = FMul(r, base);
  }
  return r;
}
Uint256 FInv(const Uint256& a) { return FPow(a, P() - 2); }

// Fp2 = Fp[i]/(i^2 + 1)
struct F2 {
  Uint256 a, b;  // a + b i
  bool operator==(const F2&) const = default;
};
F2 Add(const F2& x, const F2& y) { return {FAdd(x.a, y.a), FAdd(x.b, y.b)}; }
F2 Sub(const F2& x, const F2& y) { return {FSub(x.a, y.a), FSub(x.b, y.b)}; }
F2 Mul(const F2& x, const F2& y) {
  return {FSub(FMul(x.a, y.a), FMul(x.b, y.b)), FAdd(FMul(x.a, y.b), FMul(x.b, y.a))};
}
F2 Inv(const F2& x) {
  Uint256 d = FInv(FAdd(FMul(x.a, x.a), FMul(x.b, x.b)));
  return {FMul(x.a, d), FSub(0, FMul(x.b, d))};
}
bool IsZero(const F2& x) { return x.a.IsZero() && x.b.IsZero(); }

// Affine points on the twist y^2 = x^3 + 3 / (9 + i); nullopt is infinity.
using G2 = std::optional<std::pair<F2, F2>>;
G2 G2Add(const G2& p, const G2& q) {
  if (!p) return q;
  if (!q) return p;
  auto [x1, y1] = *p;
  auto [x2, y2] = *q;
  F2 lambda;
  if (x1 == x2) {
    if (!(y1 == y2) || IsZero(y1)) return std::nullopt;
    F2 x1sq = Mul(x1, x1);
    lambda = Mul(Add(Add(x1sq, x1sq), x1sq), Inv(Add(y1, y1)));
  } else {
    lambda = Mul(Sub(y2, y1), Inv(Sub(x2, x1)));
  }
  F2 x3 = Sub(Sub(Mul(lambda, lambda), x1), x2);
  return std::make_pair(x3, Sub(Mul(lambda, Sub(x1, x3)), y1));
}
G2 G2Mul(const G2& p, const Uint256& k) {
  G2 r;
  for (unsigned i = k.BitLen(); i-- > 0;) {
    r = G2Add(r, r);
    if ((k.w[i / 64] >> (i % 64)) & 1) r = G2Add(r, p);
  }
  return r;
}

// Fp12 as polynomials of degree below 12 in w.
using F12 = std::array<Uint256, 12>;
F12 One12() {
  F12 r{};
  r[0] = FOne();
  return r;
}
// Reduces a product of degree up to 22 by w^12 = 18 w^6 - 82.
F12 Reduce12(std::array<Uint256, 23>& t) {
  for (int k = 22; k >= 12; --k) {
    if (t[k].IsZero()) continue;
    t[k - 6] = FAdd(t[k - 6], FMul(t[k], Small<18>()));
    t[k - 12] = FSub(t[k - 12], FMul(t[k], Small<82>()));
  }
  F12 r;
  for (int i = 0; i < 12; ++i) r[i] = t[i];
  return r;
}
// Skips x's zero coefficients: pass a sparse factor (a line) as x.
F12 Mul12(const F12& x, const F12& y) {
  std::array<Uint256, 23> t{};
  for (int i = 0; i < 12; ++i) {
    if (x[i].IsZero()) continue;
    for (int j = 0; j < 12; ++j) t[i + j] = FAdd(t[i + j], FMul(x[i], y[j]));
  }
  return Reduce12(t);
}
// x^2 with each cross product computed once and doubled.
F12 Sqr12(const F12& x) {
  std::array<Uint256, 23> t{};
  for (int i = 0; i < 12; ++i) {
    if (x[i].IsZero()) continue;
    for (int j = i + 1; j < 12; ++j) t[i + j] = FAdd(t[i + j], FMul(x[i], x[j]));
  }
  for (Uint256& c : t) c = FAdd(c, c);
  for (int i = 0; i < 12; ++i) t[2 * i] = FAdd(t[2 * i], FMul(x[i], x[i]));
  return Reduce12(t);
}
// The twist's coordinate a + b i as an element of Fp12 times w^shift.
F12 Embed(const F2& v, int shift) {
  // i maps to w^6 - 9.
  F12 r{};
  r[shift] = FSub(v.a, FMul(v.b, Small<9>()));
  r[shift + 6] = v.b;
  return r;
}

// f_{n,P}(Q) for P in G1 and Q the embedded twist point, up to factors
// the final exponentiation removes (vertical lines).
F12 Miller(const Uint256& xp, const Uint256& yp, const F12& xq, const F12& yq) {
  F12 f = One12();
  Uint256 xt = xp, yt = yp;
  auto line = [&](const Uint256& lambda) {
    // yq - yt - lambda (xq - xt) = yq - lambda xq + (lambda xt - yt)
    F12 l;
    for (int i = 0; i < 12; ++i) l[i] = FSub(yq[i], FMul(lambda, xq[i]));
    l[0] = FAdd(l[0], FSub(FMul(lambda, xt), yt));
    f = Mul12(l, f);  // l has five non-zero coefficients
  };
  const Uint256& n = N();
  for (unsigned i = n.BitLen() - 1; i-- > 0;) {
    f = Sqr12(f);
    Uint256 lambda = FMul(FMul(FMul(xt, xt), Small<3>()), FInv(FAdd(yt, yt)));
    line(lambda);
    Uint256 x3 = FSub(FSub(FMul(lambda, lambda), xt), xt);
    yt = FSub(FMul(lambda, FSub(xt, x3)), yt);
    xt = x3;
    if ((n.w[i / 64] >> (i % 64)) & 1) {
      if (xt == xp) break;  // T = -P: the last, vertical, line
      Uint256 l2 = FMul(FSub(yp, yt), FInv(FSub(xp, xt)));
      line(l2);
      Uint256 x4 = FSub(FSub(FMul(l2, l2), xt), xp);
      yt = FSub(FMul(l2, FSub(xt, x4)), yt);
      xt = x4;
    }
  }
  return f;
}

// Whether f^((p^12 - 1) / n) is 1. The exponent is (p^6 - 1) (p^6 + 1) / n
// (n, prime and not dividing p^6 - 1, divides p^6 + 1). Raising f to the
// second factor first gives h, and h^(p^6 - 1) is 1 exactly when h^(p^6)
// equals h. The p^6-th power is the field's one automorphism of order 2,
// w -> -w (the modulus is even in w), which negates the odd coefficients:
// h^(p^6) = h when those are all zero. Only an exponent of half the length
// is spent.
bool FinalExpIsOne(const F12& f) {
  static const bigint::BigInt exponent = [] {
    bigint::BigInt p = bigint::BigInt::FromLimbs(P().w.data(), 4, false), e = 1;
    for (int i = 0; i < 6; ++i) e *= p;
    return (e + 1) / bigint::BigInt::FromLimbs(N().w.data(), 4, false);
  }();
  F12 h = One12();
  for (unsigned i = exponent.BitLen(); i-- > 0;) {
    h = Sqr12(h);
    if (exponent.TestBit(i)) h = Mul12(h, f);
  }
  bool zero = true;
  for (const Uint256& c : h) zero = zero && c.IsZero();
  if (zero) return false;  // 0 to any power is not 1
  for (int i = 1; i < 12; i += 2)
    if (!h[i].IsZero()) return false;
  return true;
}

Uint256 Word(const uint8_t* p) { return Uint256::FromBigEndian(p, 32); }

}  // namespace

errors::Result<Bytes> Pairing(const Bytes& in) {
  if (in.size() % 192 != 0) return {Bytes{}, ErrPairingInputLength()};
  static const F2 twistB = Mul(F2{Small<3>(), 0}, Inv(F2{Small<9>(), FOne()}));
  F12 acc = One12();
  for (size_t off = 0; off < in.size(); off += 192) {
    const uint8_t* d = in.data() + off;
    Uint256 x1 = Word(d), y1 = Word(d + 32);
    F2 x2{Word(d + 96), Word(d + 64)}, y2{Word(d + 160), Word(d + 128)};  // imaginary part first
    for (Uint256* c : {&x1, &y1, &x2.a, &x2.b, &y2.a, &y2.b}) {
      if (*c >= P()) return {Bytes{}, ErrPairingInvalidPoint()};
      *c = ToField(*c);
    }
    bool g1Zero = x1.IsZero() && y1.IsZero();
    if (!g1Zero && FMul(y1, y1) != FAdd(FMul(FMul(x1, x1), x1), Small<3>())) return {Bytes{}, ErrPairingInvalidPoint()};
    bool g2Zero = IsZero(x2) && IsZero(y2);
    if (!g2Zero) {
      if (!(Mul(y2, y2) == Add(Mul(Mul(x2, x2), x2), twistB))) return {Bytes{}, ErrPairingInvalidPoint()};
      if (G2Mul(G2(std::make_pair(x2, y2)), N())) return {Bytes{}, ErrPairingInvalidPoint()};  // not in the subgroup
    }
    if (g1Zero || g2Zero) continue;
    acc = Mul12(acc, Miller(x1, y1, Embed(x2, 2), Embed(y2, 3)));
  }
  Bytes out(32, 0);
  out[31] = FinalExpIsOne(acc) ? 1 : 0;
  return {out, {}};
}

Bytes G2ScalarMul(const Bytes& point, const Uint256& k) {
  const uint8_t* d = point.data();
  F2 x{ToField(Word(d + 32)), ToField(Word(d))}, y{ToField(Word(d + 96)), ToField(Word(d + 64))};
  G2 q;
  if (!(IsZero(x) && IsZero(y))) q = std::make_pair(x, y);
  G2 r = G2Mul(q, k);
  Bytes out(128, 0);
  if (!r) return out;
  auto put = [&](const Uint256& v, size_t off) {
    Uint256 plain = MontMul(v, 1);  // out of Montgomery form
    plain.ToBigEndian(out.data() + off);
  };
  put(r->first.b, 0);
  put(r->first.a, 32);
  put(r->second.b, 64);
  put(r->second.a, 96);
  return out;
}

}  // namespace zyx::evm::bn254oracle
