#include "libs/evm/uint256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "libs/bigint/limbs.h"
#include "libs/testsupport/bigoracle/bigoracle.h"

namespace zyx::evm {
namespace {

using Oracle = testsupport::OracleInt;

const Oracle kModulus = Oracle(1) << 256;  // a word holds its value mod 2^256

Oracle ToOracle(const Uint256& v) {
  Oracle r = 0;
  for (int i = 3; i >= 0; --i) r = (r << 64) | v.w[i];
  return r;
}

// The word holding `v` mod 2^256: the wrapped result of an exact operation,
// and the two's complement form of a negative value.
Uint256 FromOracle(Oracle v) {
  v %= kModulus;
  if (v < 0) v += kModulus;
  Uint256 r;
  for (int i = 0; i < 4; ++i) {
    r.w[i] = (v & Oracle(~0ULL)).ToUint64();
    v >>= 64;
  }
  return r;
}

// Two's complement value of a word, for the signed operations.
Oracle Signed(const Uint256& v) {
  Oracle x = ToOracle(v);
  if (v.IsNegative()) x -= kModulus;
  return x;
}

// Operands mixing limbs that stress carries and quotient estimates with
// small and short values.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  uint64_t Limb() {
    switch (rng_() % 7) {
      case 0: return 0;
      case 1: return ~0ULL;
      case 2: return 1ULL << 63;
      case 3: return 1;
      case 4: return ~0ULL - 1;
      default: return rng_();
    }
  }
  Uint256 Word() {
    Uint256 r;
    int top = static_cast<int>(rng_() % 5);  // 0..4 limbs
    for (int i = 0; i < top; ++i) r.w[i] = Limb();
    if (rng_() % 8 == 0) r = -r;  // negative small values
    return r;
  }
  uint64_t Small(uint64_t n) { return rng_() % n; }

 private:
  std::mt19937_64 rng_;
};

TEST(Uint256, ArithmeticMatchesOracle) {
  Gen g(1);
  for (int i = 0; i < 20000; ++i) {
    Uint256 a = g.Word(), b = g.Word(), n = g.Word();
    const Oracle oa = ToOracle(a), ob = ToOracle(b), on = ToOracle(n);
    SCOPED_TRACE(a.ToHex() + " " + b.ToHex() + " " + n.ToHex());
    ASSERT_EQ(a + b, FromOracle(oa + ob));
    ASSERT_EQ(a - b, FromOracle(oa - ob));
    ASSERT_EQ(a * b, FromOracle(oa * ob));
    ASSERT_EQ(Div(a, b), b.IsZero() ? Uint256() : FromOracle(oa / ob));
    ASSERT_EQ(Mod(a, b), b.IsZero() ? Uint256() : FromOracle(oa % ob));
    ASSERT_EQ(a < b, oa < ob);
    Uint256 am = n.IsZero() ? Uint256() : FromOracle((oa + ob) % on);
    ASSERT_EQ(AddMod(a, b, n), am);
    Uint256 mm = n.IsZero() ? Uint256() : FromOracle((oa * ob) % on);
    ASSERT_EQ(MulMod(a, b, n), mm);
  }
}

// The division family in its first, straightforward form: the general
// limb routines of libs/bigint on the full-width intermediates. The fixed-
// size long division must give the same words.
namespace plain {
namespace limbs = bigint::limbs;

Uint256 ModWide(const uint64_t* x, size_t n, const Uint256& m) {
  size_t xn = limbs::Normalized(x, n), mn = limbs::Normalized(m.w.data(), 4);
  Uint256 r;
  if (limbs::Compare(x, xn, m.w.data(), mn) < 0) {
    for (size_t i = 0; i < xn; ++i) r.w[i] = x[i];
    return r;
  }
  uint64_t q[8];
  if (mn == 1) r.w[0] = limbs::DivSmall(q, x, xn, m.w[0]);
  else limbs::DivMod(q, r.w.data(), x, xn, m.w.data(), mn);
  return r;
}

Uint256 Div(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  size_t an = limbs::Normalized(a.w.data(), 4), bn = limbs::Normalized(b.w.data(), 4);
  Uint256 q, r;
  if (limbs::Compare(a.w.data(), an, b.w.data(), bn) < 0) return {};
  if (bn == 1) limbs::DivSmall(q.w.data(), a.w.data(), an, b.w[0]);
  else limbs::DivMod(q.w.data(), r.w.data(), a.w.data(), an, b.w.data(), bn);
  return q;
}

Uint256 Mod(const Uint256& a, const Uint256& b) { return b.IsZero() ? Uint256() : ModWide(a.w.data(), 4, b); }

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
}  // namespace plain

void ExpectDivisionFamilyAsPlain(const Uint256& a, const Uint256& b, const Uint256& n) {
  SCOPED_TRACE(a.ToHex() + " " + b.ToHex() + " " + n.ToHex());
  ASSERT_EQ(Div(a, b), plain::Div(a, b));
  ASSERT_EQ(Mod(a, b), plain::Mod(a, b));
  ASSERT_EQ(AddMod(a, b, n), plain::AddMod(a, b, n));
  ASSERT_EQ(MulMod(a, b, n), plain::MulMod(a, b, n));
}

// Every pairing of edge values (zero, one, the maximum, single top bits,
// values just around a modulus, moduli 0 and 1, operands at or above the
// modulus), then seeded random words of every length for about 0.3 s.
TEST(Uint256, DivisionFamilyMatchesThePlainForm) {
  const Uint256 max = Uint256::Max(), top = Shl(Uint256(1), Uint256(255));
  const Uint256 p = Uint256(0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029);
  std::vector<Uint256> edges = {
      0,
      1,
      2,
      3,
      max,
      max - 1,
      top,
      top - 1,
      top + 1,
      ~0ULL,
      Uint256(0, 1, 0, 0),
      Uint256(~0ULL, ~0ULL, 0, 0),
      Uint256(0, 0, 1, 0),
      Uint256(0, 0, 0, 1),
      Uint256(1ULL << 63, 0, 0, 0),
      Uint256(0, 1ULL << 63, 0, 0),
      Uint256(0, 0, 1ULL << 63, 0),
      p,
      p - 1,
      p + 1,
      p + p,
      p * p};
  for (const Uint256& a : edges)
    for (const Uint256& b : edges)
      for (const Uint256& n : edges) ExpectDivisionFamilyAsPlain(a, b, n);

  Gen g(5);
  std::mt19937_64 rng(6);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (int i = 0; i < 2000 || std::chrono::steady_clock::now() < deadline; ++i) {
    Uint256 a = g.Word(), b = g.Word(), n = g.Word();
    switch (rng() % 4) {
      case 0: a = a | top; break;                        // a full-width dividend
      case 1: b = Mod(rng() % 2 ? a : b, n) + n; break;  // at or above the modulus
      case 2: n = n | Uint256(0, 0, 0, rng()); break;    // a full-width modulus
      default: break;
    }
    ExpectDivisionFamilyAsPlain(a, b, n);
    if (HasFatalFailure()) return;
  }
}

// The rare steps of the long division, on operands built for them: a
// window whose top limbs equal the divisor's (the digit 2^64 - 1 or one
// less), a digit from the top limbs one too large for the divisor's lower
// limbs (added back), a remainder just below, at or just above a multiple
// of the modulus. Moduli of every limb count, normalised or not, with
// limbs of all ones or zeros below the top; operands are multiples of the
// modulus, shifted by whole limbs, give or take a little. Then random
// words for about 0.2 s.
TEST(Uint256, DivisionCorrectionStepsMatchThePlainForm) {
  const uint64_t kTops[] = {1ULL << 63, ~0ULL, 3, 0x30644e72e131a029};
  const uint64_t kLows[] = {0, ~0ULL, 1ULL << 63};
  std::vector<Uint256> moduli;
  for (int limbs = 1; limbs <= 4; ++limbs)
    for (uint64_t top : kTops)
      for (uint64_t low : kLows) {
        Uint256 m;
        for (int i = 0; i < limbs - 1; ++i) m.w[i] = low;
        m.w[limbs - 1] = top;
        moduli.push_back(m);
        moduli.push_back(m + 1);
        moduli.push_back(m - 1);
      }
  std::mt19937_64 rng(7);
  const Uint256 deltas[] = {0, 1, 2, Uint256::Max(), Uint256::Max() - 1};  // 0, +1, +2, -1, -2
  for (const Uint256& m : moduli) {
    if (m.IsZero()) continue;
    for (int shift = 0; shift < 256; shift += 64) {
      const Uint256 limbShift = Shl(Uint256(1), Uint256(shift));
      const Uint256 multiples[] = {m, m + m, m * Uint256(~0ULL), m * Uint256(rng())};
      for (const Uint256& k : multiples)
        for (const Uint256& d : deltas) {
          const Uint256 a = k + d;
          // a times a power of two limbs: the modulus's limbs at the top
          // of the product, followed by zeros or the delta's.
          ExpectDivisionFamilyAsPlain(a, limbShift, m);
          ExpectDivisionFamilyAsPlain(a, m + d, m + 1);
          ExpectDivisionFamilyAsPlain(Shl(a, Uint256(shift)), m - d, m);
          ExpectDivisionFamilyAsPlain(a, Uint256::Max() - d, m);
          if (HasFatalFailure()) return;
        }
    }
  }
  Gen g(8);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (int i = 0; i < 2000 || std::chrono::steady_clock::now() < deadline; ++i) {
    const Uint256 m = moduli[rng() % moduli.size()];
    if (m.IsZero()) continue;
    const Uint256 a = m * g.Word() + Uint256(rng() % 5) - 2, b = g.Word();
    ExpectDivisionFamilyAsPlain(a, b, m);
    ExpectDivisionFamilyAsPlain(a, m * g.Word() + Uint256(rng() % 5) - 2, m);
    if (HasFatalFailure()) return;
  }
}

// DIV and MOD by a four-limb divisor and ADDMOD by a four-limb modulus
// take the quotient as one digit: a table of divisors whose top limb sits
// at the edges of the shift (1, 2, 3, 2^62 - 1 .. 2^63, all ones) with
// lower limbs of zeros, ones, a top bit or random, and operands around
// multiples of it, at the word's edges and at and above it, paired so
// that their sums wrap past 2^256 or land on, just below or just above a
// multiple (the table takes about 0.8 s in the default build); then
// seeded random divisors of four limbs for about 0.1 s.
TEST(Uint256, OneDigitQuotientsByAFourLimbDivisorMatchThePlainForm) {
  const uint64_t kTops[] = {1, 2, 3, (1ULL << 62) - 1, 1ULL << 62, (1ULL << 63) - 1, 1ULL << 63, ~0ULL};
  const uint64_t kLows[] = {0, ~0ULL, 1ULL << 63, 0x9e3779b97f4a7c15};
  std::mt19937_64 rng(31);
  Gen g(32);
  const Uint256 max = Uint256::Max();
  auto runOf = [&](const Uint256& m) {
    const Uint256 ops[] = {
        0,
        1,
        m - 1,
        m,
        m + 1,
        m + m - 1,
        m + m,
        max,
        max - 1,
        max - m,
        max - m + 1,
        Shl(Uint256(1), Uint256(255)),
        m * Uint256(rng() % 64) + Uint256(rng() % 5) - 2,
        m * Uint256(rng()) + Uint256(rng() % 5) - 2,
        Uint256(rng(), rng(), rng(), rng())};
    for (const Uint256& a : ops)
      for (const Uint256& b : ops) ExpectDivisionFamilyAsPlain(a, b, m);
  };
  for (uint64_t top : kTops)
    for (uint64_t low : kLows)
      for (const Uint256& m : {Uint256(low, low, low, top), Uint256(~low, low, 0, top), Uint256(0, 0, low, top)}) {
        runOf(m);
        if (HasFatalFailure()) return;
      }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  for (int i = 0; i < 100 || std::chrono::steady_clock::now() < deadline; ++i) {
    Uint256 m(rng(), rng(), rng(), rng() >> (rng() % 64));
    if (m.w[3] == 0) m.w[3] = 1 + rng() % 3;
    runOf(m);
    if (HasFatalFailure()) return;
    // a sum that carries past 2^256 onto a multiple of m, give or take
    const Uint256 a = g.Word() | Shl(Uint256(1), Uint256(255)), target = m * Uint256(rng()) + Uint256(rng() % 5) - 2;
    ExpectDivisionFamilyAsPlain(a, target - a, m);
    if (HasFatalFailure()) return;
  }
}

// Every product of two of `ops` reduced by `m`, against the plain form
// (stops at the first difference).
void ExpectEveryProductAsPlain(std::span<const Uint256> ops, const Uint256& m) {
  for (const Uint256& a : ops)
    for (const Uint256& b : ops) {
      SCOPED_TRACE(a.ToHex() + " " + b.ToHex() + " " + m.ToHex());
      ASSERT_EQ(MulMod(a, b, m), plain::MulMod(a, b, m));
    }
}

// Runs `body` by the portable column sums and, where the processor has
// mulx, adcx and adox, again by those instructions (not after a fatal
// failure); mulx is back on afterwards.
template <class Body>
void OnEachProductForm(Body body) {
  for (bool mulx : {false, true}) {
    if (mulx && !detail::HasMulx()) break;
    SCOPED_TRACE(mulx ? "by mulx" : "by the portable form");
    detail::UseMulx(mulx);
    body();
    if (::testing::Test::HasFatalFailure()) break;
  }
  detail::UseMulx(true);
}

// The runs of ProductsByARepeatedModulusMatchThePlainForm below.
void ExpectProductsByRepeatedModuliAsPlain() {
  const Uint256 max = Uint256::Max();
  std::vector<Uint256> moduli = {
      Uint256(0, 0, 0, 1),
      Uint256(1, 0, 0, 1),
      Uint256(~0ULL, ~0ULL, ~0ULL, 1),
      Uint256(0, 0, 0, 1ULL << 63),
      Uint256(0, 0, 0, 3),
      Uint256(0, 0, 0, 1ULL << 40),
      max,
      max - 1,
      Uint256(0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029),
      Uint256(0xfffffffefffffc2f, ~0ULL, ~0ULL, ~0ULL),
      Uint256(0xbfd25e8cd0364141, 0xbaaedce6af48a03b, 0xfffffffffffffffe, ~0ULL),
  };
  std::mt19937_64 rng(21);
  Gen g(22);
  auto runOf = [&](const Uint256& m) {
    const Uint256 ops[] = {
        0,
        1,
        2,
        m - 1,
        m,
        m + 1,
        max,
        max - 1,
        Shl(Uint256(1), Uint256(255)),
        m + m - 1,
        m * Uint256(rng()),
        g.Word(),
        Uint256(rng(), rng(), rng(), rng())};
    ExpectEveryProductAsPlain(ops, m);
    if (::testing::Test::HasFatalFailure()) return;
  };
  for (const Uint256& m : moduli) {
    runOf(m);
    if (::testing::Test::HasFatalFailure()) return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (int i = 0; i < 200 || std::chrono::steady_clock::now() < deadline; ++i) {
    Uint256 m = i % 3 == 0 ? moduli[rng() % moduli.size()] : Uint256(rng(), rng(), rng(), rng() >> (rng() % 64));
    if (m.w[3] == 0) m.w[3] = 1;
    runOf(m);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// MULMOD by a four-limb modulus met again reduces by Barrett's method, not
// by the long division: runs of products by one modulus at a time, on
// moduli at the edges of that method (powers of two, where its estimate is
// shortest, limbs of all ones or zeros below a small top, fields' primes)
// and operands whose products sit at, just below or just above multiples
// of the modulus; then seeded random moduli and words for about 0.2 s.
// All of it twice where the processor has mulx, adcx and adox: by the
// portable column sums, then by those instructions.
TEST(Uint256, ProductsByARepeatedModulusMatchThePlainForm) { OnEachProductForm(ExpectProductsByRepeatedModuliAsPlain); }

// A four-limb modulus below 2^256 / 5 leaves Barrett's remainder (below
// five times the modulus) inside a word, so its products reduce modulo
// 2^256 only: moduli on both sides of that bound (the largest top limb
// that takes the short form with all ones below it, the smallest that
// does not, (2^256 - 1) / 5 itself), powers of two and their neighbours
// below it, the BN254 field's prime and group's order, 2^192; operands
// whose products sit just below, at and above multiples of the modulus
// near the top of the product's range, where the estimate falls shortest;
// then seeded random moduli whose top limb lies around the bound, each run
// by both product forms where the processor has mulx (about 0.1 s each).
TEST(Uint256, ProductsByAModulusBelowAFifthOfTheWordMatchThePlainForm) {
  const Uint256 max = Uint256::Max();
  const uint64_t fifth = 0x3333333333333333;  // the top limb of (2^256 - 1) / 5
  const Uint256 kModuli[] = {
      Uint256(~0ULL, ~0ULL, ~0ULL, fifth - 1),
      Uint256(0, 0, 0, fifth),
      Uint256(fifth, fifth, fifth, fifth),
      Uint256(fifth + 1, fifth, fifth, fifth),
      Uint256(1, 0, 0, fifth - 1),
      Uint256(0, 0, 0, 1ULL << 61),
      Uint256(~0ULL, ~0ULL, ~0ULL, (1ULL << 61) - 1),
      Uint256(1, 0, 0, 1ULL << 61),
      Uint256(0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029),
      Uint256(0x43e1f593f0000001, 0x2833e84879b97091, 0xb85045b68181585d, 0x30644e72e131a029),
      Uint256(0, 0, 0, 1),
      Uint256(1, 0, 0, 1),
  };
  std::mt19937_64 rng(61);
  Gen g(62);
  auto runOf = [&](const Uint256& m) {
    // The largest multiple of m below 2^256, and its quotient.
    const Uint256 top = max - Mod(max, m), k = Div(max, m);
    const Uint256 ops[] = {
        0,
        1,
        2,
        m - 1,
        m,
        m + 1,
        max,
        max - 1,
        top,
        top - 1,
        k,
        k + 1,
        k - 1,
        Shl(Uint256(1), Uint256(255)),
        m * Uint256(rng(), rng(), rng(), 0) - 1,
        g.Word(),
        Uint256(rng(), rng(), rng(), rng())};
    ExpectEveryProductAsPlain(ops, m);
    if (::testing::Test::HasFatalFailure()) return;
  };
  OnEachProductForm([&] {
    for (const Uint256& m : kModuli) {
      runOf(m);
      if (HasFatalFailure()) break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (int i = 0; !HasFatalFailure() && (i < 20 || std::chrono::steady_clock::now() < deadline); ++i) {
      // Top limbs within 2^40 of the bound, on either side, or anywhere below it.
      const uint64_t near = fifth - (1ULL << 40) + (rng() >> 23);
      runOf(Uint256(rng(), rng(), rng(), i % 2 == 0 ? near : 1 + rng() % (fifth - 1)));
    }
  });
}

// MULMOD by a modulus 2^256 - c with c below 2^64 (secp256k1's prime)
// folds the product's high word in by c: moduli at both ends of that
// range (c = 1, 2, 2^64 - 1) and just past it (c = 2^64, 2^64 + 1, where
// the general step must take over), secp256k1's prime and group order
// (c of 129 bits); operands whose products sit at, around and just past
// multiples of the modulus, the largest words (whose fold carries past
// the word twice) and seeded random words and c for about 0.1 s; both
// product forms where the processor has mulx.
TEST(Uint256, ProductsByAModulusJustBelowTheWordMatchThePlainForm) {
  const Uint256 max = Uint256::Max();
  const auto nearWord = [&](uint64_t c) { return max - Uint256(c - 1); };  // 2^256 - c, c > 0
  const Uint256 kModuli[] = {
      nearWord(1),
      nearWord(2),
      nearWord(3),
      nearWord((1ULL << 32) + 977),
      nearWord(1ULL << 63),
      nearWord(~0ULL),
      max - Uint256(0, 1, 0, 0) + 1,  // c = 2^64
      max - Uint256(0, 1, 0, 0),      // c = 2^64 + 1
      Uint256(0xbfd25e8cd0364141, 0xbaaedce6af48a03b, 0xfffffffffffffffe, ~0ULL),
  };
  std::mt19937_64 rng(71);
  Gen g(72);
  auto runOf = [&](const Uint256& m) {
    const Uint256 c = Uint256() - m;  // 2^256 - m
    const Uint256 ops[] = {
        0,
        1,
        2,
        c,
        c + 1,
        m - 1,
        m,
        m + 1,
        max,
        max - 1,
        max - c,
        Shl(Uint256(1), Uint256(255)),
        Shl(Uint256(1), Uint256(128)),
        Uint256(0, 0, ~0ULL, ~0ULL),
        m * Uint256(rng(), rng(), rng(), 0) - 1,
        g.Word(),
        Uint256(rng(), rng(), rng(), rng())};
    ExpectEveryProductAsPlain(ops, m);
    if (::testing::Test::HasFatalFailure()) return;
  };
  OnEachProductForm([&] {
    for (const Uint256& m : kModuli) {
      runOf(m);
      if (HasFatalFailure()) break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (int i = 0; !HasFatalFailure() && (i < 20 || std::chrono::steady_clock::now() < deadline); ++i) {
      // c of any length up to 64 bits, or a little longer
      const uint64_t c = rng() >> (rng() % 64);
      runOf(i % 4 == 3 ? max - Uint256(rng(), rng() % 4, 0, 0) : nearWord(c == 0 ? 1 : c));
    }
  });
}

// MULMOD by a power of two keeps the product's low bits, and DIV and MOD
// by one shift and mask the dividend: every 2^k (k = 0 .. 255), the first
// operation by each preparing it and the rest finding it prepared, and at
// the limbs' edges and fixed-point scales (2^96, 2^128) also its
// neighbours 2^k - 1 and 2^k + 1, which must not take that path;
// operands at the word's and the modulus's edges and seeded random words
// (ADDMOD by the same moduli too); both product forms where the processor
// has mulx.
TEST(Uint256, ProductsAndQuotientsByAPowerOfTwoMatchThePlainForm) {
  const Uint256 max = Uint256::Max();
  std::mt19937_64 rng(81);
  Gen g(82);
  auto runOf = [&](const Uint256& m) {
    const Uint256 ops[] = {
        0, 1, m - 1, m + 1, max, Shl(Uint256(1), Uint256(255)), g.Word(), Uint256(rng(), rng(), rng(), rng())};
    for (const Uint256& a : ops) {
      SCOPED_TRACE(a.ToHex() + " " + m.ToHex());
      ASSERT_EQ(Div(a, m), plain::Div(a, m));
      ASSERT_EQ(Mod(a, m), plain::Mod(a, m));
      for (const Uint256& b : ops) {
        SCOPED_TRACE(b.ToHex());
        ASSERT_EQ(MulMod(a, b, m), plain::MulMod(a, b, m));
        ASSERT_EQ(AddMod(a, b, m), plain::AddMod(a, b, m));
      }
    }
  };
  const unsigned kEdges[] = {1, 2, 31, 32, 63, 64, 65, 95, 96, 97, 127, 128, 129, 191, 192, 193, 254, 255};
  OnEachProductForm([&] {
    for (unsigned k = 0; k < 256 && !HasFatalFailure(); ++k) runOf(Shl(Uint256(1), Uint256(k)));
    for (unsigned k : kEdges) {
      const Uint256 m = Shl(Uint256(1), Uint256(k));
      if (k > 1) runOf(m - 1);
      runOf(m + 1);
      if (HasFatalFailure()) break;
    }
  });
}

// MULMOD by a modulus of one to three limbs met again sums the product's
// low limbs and the others times their weights' residues: runs of products
// by one modulus at a time (the first by the long division, the rest by
// the weights) on small fields' primes, moduli at the limbs' edges (1, 2,
// powers of two and their neighbours, limbs of all ones) and operands
// around multiples of the modulus and at the word's edges; then seeded
// random moduli of every bit length up to 192 for about 0.05 s. Both
// product forms where the processor has mulx.
TEST(Uint256, ProductsByARepeatedShortModulusMatchThePlainForm) {
  const Uint256 max = Uint256::Max();
  const Uint256 kModuli[] = {
      1,
      2,
      3,
      7,
      (1ULL << 31) - 1,       // a Mersenne prime
      15 * (1ULL << 27) + 1,  // a 31-bit field's prime
      0xffffffff00000001ULL,  // a 64-bit field's prime
      1ULL << 32,
      (1ULL << 63) - 1,
      1ULL << 63,
      (1ULL << 63) + 1,
      0x9e3779b97f4a7c15ULL,
      ~0ULL - 1,
      ~0ULL,
      Uint256(0, 1, 0, 0),
      Uint256(1, 1, 0, 0),
      Uint256(~0ULL, 1ULL << 63, 0, 0),
      Uint256(0, 1ULL << 63, 0, 0),
      Uint256(~0ULL, ~0ULL, 0, 0),
      Uint256(~0ULL, 3, 0, 0),
      Uint256(0x15f39cc0605cedc8, 0x9e3779b97f4a7c34, 0, 0),
      Uint256(0, 0, 1, 0),
      Uint256(~0ULL, ~0ULL, 1ULL << 63, 0),
      Uint256(1, 0, 1ULL << 63, 0),
      Uint256(~0ULL, ~0ULL, ~0ULL, 0),
      Uint256(~0ULL, ~0ULL, 5, 0)};
  std::mt19937_64 rng(51);
  Gen g(52);
  auto runOf = [&](const Uint256& m) {
    const Uint256 ops[] = {
        0,
        1,
        2,
        m - 1,
        m,
        m + 1,
        max,
        max - 1,
        Shl(Uint256(1), Uint256(255)),
        Uint256(0, ~0ULL, ~0ULL, ~0ULL),
        m * Uint256(rng()) + Uint256(rng() % 3),
        m * Uint256(rng(), rng(), rng(), 0) - 1,
        g.Word(),
        Uint256(rng(), rng(), rng(), rng())};
    ExpectEveryProductAsPlain(ops, m);
    if (::testing::Test::HasFatalFailure()) return;
  };
  OnEachProductForm([&] {
    for (const Uint256& m : kModuli) {
      runOf(m);
      if (HasFatalFailure()) break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    for (int i = 0; !HasFatalFailure() && (i < 50 || std::chrono::steady_clock::now() < deadline); ++i) {
      Uint256 m(rng(), rng(), rng(), 0);
      m = Shr(m, Uint256(rng() % 192));
      runOf(m.IsZero() ? Uint256(1) : m);
    }
  });
}

// MULMOD by 2^256 - 1 (not(0)) sums the product's two words: products
// whose words sum to just below, exactly at and past the modulus (the
// carry added back), squares of the largest words, powers of two across
// the word's edge, then seeded random words for about 0.1 s; both product
// forms where the processor has mulx.
TEST(Uint256, ProductsByTheAllOnesModulusMatchThePlainForm) {
  const Uint256 max = Uint256::Max(), top = Shl(Uint256(1), Uint256(255));
  const Uint256 ops[] = {
      0,
      1,
      2,
      3,
      max,
      max - 1,
      max - 2,
      top,
      top - 1,
      top + 1,
      Shl(Uint256(1), Uint256(128)),
      Shl(Uint256(1), Uint256(128)) - 1,
      Shl(Uint256(1), Uint256(128)) + 1,
      Uint256(~0ULL, ~0ULL, 0, 0),
      Uint256(0, 0, ~0ULL, ~0ULL),
      Uint256(~0ULL),
      Uint256(0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029)};
  std::mt19937_64 rng(41);
  Gen g(42);
  OnEachProductForm([&] {
    for (const Uint256& a : ops)
      for (const Uint256& b : ops) {
        SCOPED_TRACE(a.ToHex() + " " + b.ToHex());
        ASSERT_EQ(MulMod(a, b, max), plain::MulMod(a, b, max));
      }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    for (int i = 0; i < 2000 || std::chrono::steady_clock::now() < deadline; ++i) {
      const Uint256 a = i % 2 ? g.Word() : Uint256(rng(), rng(), rng(), rng()), b = Uint256(rng(), rng(), rng(), rng());
      ASSERT_EQ(MulMod(a, b, max), plain::MulMod(a, b, max)) << a.ToHex() << " " << b.ToHex();
      // 2^256 - 1 = (2^128 - 1)(2^128 + 1): products of multiples of the
      // two, at a multiple of the modulus or a little past it
      const Uint256 c = (Shl(Uint256(1), Uint256(128)) - 1) * Uint256(rng()),
                    d = (Shl(Uint256(1), Uint256(128)) + 1) * Uint256(rng()) + Uint256(rng() % 3);
      ASSERT_EQ(MulMod(c, d, max), plain::MulMod(c, d, max)) << c.ToHex() << " " << d.ToHex();
    }
  });
}

// The column sums of MUL and MULMOD against their portable form, on
// limbs at the carries' edges and seeded random ones, each sum from the
// last one's accumulator (about 0.05 s).
TEST(Uint256, ColumnSumsMatchThePortableForm) {
  std::mt19937_64 rng(31);
  const uint64_t edges[] = {0, 1, ~0ULL, ~0ULL - 1, 1ULL << 63};
  auto limb = [&] { return rng() % 3 == 0 ? edges[rng() % 5] : rng(); };
  uint64_t c[3] = {~0ULL, ~0ULL, ~0ULL}, p[3] = {~0ULL, ~0ULL, ~0ULL};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  for (int i = 0; i < 10000 || std::chrono::steady_clock::now() < deadline; ++i) {
    const uint64_t a = limb(), b = limb();
    if (rng() % 4 == 0)
      for (int k = 0; k < 3; ++k) c[k] = p[k] = limb();
    detail::MulAccumulate(a, b, c[0], c[1], c[2]);
    detail::MulAccumulatePortable(a, b, p[0], p[1], p[2]);
    ASSERT_TRUE(c[0] == p[0] && c[1] == p[1] && c[2] == p[2]) << a << " * " << b << " at " << i;
  }
}

// Each thread keeps the last two divisors it prepared: divisors of every
// limb count (powers of two, all ones, a field's prime among them) used in
// turn, two at a time (ABAB), in pairs (AABB), three in a rotation (ABC,
// each evicting the one used least recently) and at random among four, by
// DIV, MOD, ADDMOD and MULMOD mixed, so that a modulus reaches the tables
// it has from its second product while another one is kept beside it; all
// against the plain form, for about 0.1 s.
TEST(Uint256, DivisorsUsedInTurnMatchThePlainForm) {
  const Uint256 kDivisors[] = {
      Uint256(0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029),
      Uint256(0xbfd25e8cd0364141, 0xbaaedce6af48a03b, 0xfffffffffffffffe, ~0ULL),
      Uint256(0, 0, 0, 1ULL << 63),
      Uint256::Max(),
      Uint256(0xffffffff00000001),
      Uint256(0xc15f39cc0605cedc, 0x9e3779b97f4a7c15, 0, 0),
      Uint256(1, 0, 1, 0),
      Uint256(3),
      Uint256(1),
  };
  constexpr int kCount = sizeof kDivisors / sizeof kDivisors[0];
  std::mt19937_64 rng(41);
  Gen g(42);
  auto step = [&](const Uint256& n) {
    const Uint256 a = g.Word(), b = g.Word();
    SCOPED_TRACE(a.ToHex() + " " + b.ToHex() + " " + n.ToHex());
    switch (rng() % 4) {
      case 0: ASSERT_EQ(Div(a, n), plain::Div(a, n)); break;
      case 1: ASSERT_EQ(Mod(a, n), plain::Mod(a, n)); break;
      case 2: ASSERT_EQ(AddMod(a, b, n), plain::AddMod(a, b, n)); break;
      default: ASSERT_EQ(MulMod(a, b, n), plain::MulMod(a, b, n)); break;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  for (int round = 0; round < 20 || std::chrono::steady_clock::now() < deadline; ++round) {
    int pick[4];
    for (int& p : pick) p = static_cast<int>(rng() % kCount);
    for (int i = 0; i < 24; ++i) {
      switch (round % 4) {
        case 0: step(kDivisors[pick[i % 2]]); break;
        case 1: step(kDivisors[pick[(i / 2) % 2]]); break;
        case 2: step(kDivisors[pick[i % 3]]); break;
        default: step(kDivisors[pick[rng() % 4]]); break;
      }
      if (HasFatalFailure()) return;
    }
  }
}

// Each thread keeps the divisor it prepared last: threads reducing by
// different moduli at once, each alternating between two of its own, get
// their own results (about 0.1 s).
TEST(Uint256, ReductionsOnThreadsKeepTheirOwnDivisor) {
  std::atomic<bool> failed{false};
  auto work = [&failed](uint64_t seed) {
    Gen g(seed);
    const Uint256 moduli[2] = {g.Word() | Uint256(0, 0, 0, seed), g.Word() | Uint256(seed)};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (int i = 0; i < 1000 || std::chrono::steady_clock::now() < deadline; ++i) {
      const Uint256 a = g.Word(), b = g.Word(), &n = moduli[i % 2];
      if (MulMod(a, b, n) != plain::MulMod(a, b, n) || Mod(a, n) != plain::Mod(a, n)) failed = true;
    }
  };
  std::thread t1(work, 11), t2(work, 12);
  work(13);
  t1.join();
  t2.join();
  EXPECT_FALSE(failed);
}

TEST(Uint256, SignedOpsMatchOracle) {
  Gen g(2);
  for (int i = 0; i < 20000; ++i) {
    Uint256 a = g.Word(), b = g.Word();
    const Oracle sa = Signed(a), sb = Signed(b);
    SCOPED_TRACE(a.ToHex() + " " + b.ToHex());
    // cpp_int truncates toward zero and gives the remainder the dividend's sign.
    ASSERT_EQ(SDiv(a, b), b.IsZero() ? Uint256() : FromOracle(sa / sb));
    ASSERT_EQ(SMod(a, b), b.IsZero() ? Uint256() : FromOracle(sa % sb));
    ASSERT_EQ(SignedLess(a, b), sa < sb);
  }
  Uint256 minInt = Shl(Uint256(1), Uint256(255));
  EXPECT_EQ(SDiv(minInt, Uint256::Max()), minInt);  // -2^255 / -1 wraps
  EXPECT_EQ(SMod(minInt, Uint256::Max()), Uint256());
}

TEST(Uint256, ShiftsMatchOracle) {
  Gen g(3);
  for (int i = 0; i < 20000; ++i) {
    Uint256 a = g.Word();
    uint64_t s = g.Small(300);
    Uint256 shift = s;
    if (g.Small(20) == 0) shift.w[2] = 1;  // a huge shift amount
    SCOPED_TRACE(a.ToHex() + " " + shift.ToHex());
    bool huge = !shift.FitsU64() || s >= 256;
    const Oracle oa = ToOracle(a);
    ASSERT_EQ(Shl(a, shift), huge ? Uint256() : FromOracle(oa << static_cast<unsigned>(s)));
    ASSERT_EQ(Shr(a, shift), huge ? Uint256() : FromOracle(oa >> static_cast<unsigned>(s)));
    Oracle sar;
    if (huge) sar = a.IsNegative() ? Oracle(-1) : Oracle(0);
    else {
      // Floor division by 2^s is the arithmetic shift.
      const Oracle sa = Signed(a), d = Oracle(1) << static_cast<unsigned>(s);
      sar = sa / d;
      if (sa < 0 && sar * d != sa) sar -= 1;
    }
    ASSERT_EQ(Sar(a, shift), FromOracle(sar));
  }
}

TEST(Uint256, ExpMatchesOracle) {
  Gen g(4);
  for (int i = 0; i < 3000; ++i) {
    Uint256 base = g.Word(), e = g.Word();
    SCOPED_TRACE(base.ToHex() + " " + e.ToHex());
    ASSERT_EQ(Exp(base, e), FromOracle(PowMod(ToOracle(base), ToOracle(e), kModulus)));
  }
  EXPECT_EQ(Exp(0, 0), Uint256(1));
  EXPECT_EQ(Exp(2, 255), Shl(Uint256(1), Uint256(255)));
  EXPECT_EQ(Exp(2, 256), Uint256());
}

TEST(Uint256, SignExtendAndByte) {
  struct Case {
    uint64_t index;
    Uint256 value, want;
  };
  const Case signExtend[] = {
      {0, 0xff, Uint256::Max()}, {0, 0x7f, 0x7f},  {0, 0x1ff, Uint256::Max()}, {1, 0x80ff, Uint256::Max() - 0x7f00},
      {1, 0x12347fff, 0x7fff},   {31, 0xff, 0xff}, {1000, 0x80, 0x80},
  };
  for (const auto& c : signExtend) EXPECT_EQ(SignExtend(c.index, c.value), c.want) << c.index;
  Uint256 v = Uint256::FromBigEndian(std::array<uint8_t, 32>{
      0xab, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
      16,   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 0xcd});
  EXPECT_EQ(Byte(0, v), Uint256(0xab));
  EXPECT_EQ(Byte(5, v), Uint256(5));
  EXPECT_EQ(Byte(31, v), Uint256(0xcd));
  EXPECT_EQ(Byte(32, v), Uint256());
  EXPECT_EQ(Byte(Uint256(0, 1, 0, 0), v), Uint256());
  EXPECT_EQ(v.ToBytes32()[0], 0xab);
  EXPECT_EQ(Uint256::FromBigEndian(v.ToBytes32()), v);
}

TEST(Uint256, TextForms) {
  Uint256 v;
  ASSERT_TRUE(Uint256::Parse("115792089237316195423570985008687907853269984665640564039457584007913129639935", &v));
  EXPECT_EQ(v, Uint256::Max());
  EXPECT_EQ(v.ToDecimal(), "115792089237316195423570985008687907853269984665640564039457584007913129639935");
  EXPECT_FALSE(Uint256::Parse("115792089237316195423570985008687907853269984665640564039457584007913129639936", &v));
  ASSERT_TRUE(Uint256::Parse("0x1F", &v));
  EXPECT_EQ(v, Uint256(31));
  EXPECT_EQ(v.ToHex(), "0x1f");
  EXPECT_EQ(Uint256().ToHex(), "0x0");
  EXPECT_FALSE(Uint256::Parse("", &v));
  EXPECT_FALSE(Uint256::Parse("0x", &v));
  EXPECT_FALSE(Uint256::Parse("12a", &v));
  uint8_t longInput[40] = {};
  longInput[7] = 9;  // dropped: only the last 32 bytes count
  longInput[39] = 2;
  EXPECT_EQ(Uint256::FromBigEndian(longInput, 40), Uint256(2));
}

}  // namespace
}  // namespace zyx::evm
