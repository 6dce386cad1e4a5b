// Cross-checks Dec's rounding against exact rational arithmetic on random
// operands (fixed seed), with ties built in on purpose.
#include <gtest/gtest.h>

#include <random>

#include "framework/chain-app/types/dec.h"
#include "libs/testsupport/bigoracle/bigoracle.h"

namespace zyx::sdk::types {
namespace {

// The oracle computes with Boost, apart from the code under test.
using testsupport::OracleInt;
using Rational = testsupport::OracleRational;

Dec FromOracle(const OracleInt& v) { return Dec::FromScaled(bigint::BigInt(v.str())); }
OracleInt ToOracle(const bigint::BigInt& v) { return OracleInt(v.str()); }

const OracleInt kUnit("1000000000000000000");  // 10^18

// n/d with the sign carried by the numerator (the rational type refuses
// negative denominators of unbounded integers).
Rational R(const OracleInt& n, const OracleInt& d) {
  return d.sign() < 0 ? Rational(OracleInt(-n), OracleInt(-d)) : Rational(n, d);
}

OracleInt Floor(const Rational& r) {
  OracleInt q = Numerator(r) / Denominator(r);  // toward zero
  if (r.sign() < 0 && Rational(q) != r) q -= 1;
  return q;
}
OracleInt Ceil(const Rational& r) { return -Floor(-r); }
OracleInt Trunc(const Rational& r) { return r.sign() < 0 ? Ceil(r) : Floor(r); }

OracleInt HalfEven(const Rational& r) {
  const OracleInt f = Floor(r);
  const Rational frac = r - Rational(f);
  const Rational half(1, 2);
  if (frac < half) return f;
  if (frac > half) return f + 1;
  return (f % 2 == 0) ? f : OracleInt(f + 1);
}

// Scaled operands a and b stand for a/10^18 and b/10^18. Results are in
// scaled units.
OracleInt OracleMul(const OracleInt& a, const OracleInt& b) { return HalfEven(Rational(a * b, kUnit)); }
// The quotient's first step keeps 36 fractional digits, truncated.
OracleInt Quo36(const OracleInt& a, const OracleInt& b) { return Trunc(R(a, b) * Rational(kUnit * kUnit)); }
OracleInt OracleQuo(const OracleInt& a, const OracleInt& b) { return HalfEven(Rational(Quo36(a, b), kUnit)); }
OracleInt OracleQuoTruncate(const OracleInt& a, const OracleInt& b) { return Trunc(Rational(Quo36(a, b), kUnit)); }
OracleInt OracleQuoRoundUp(const OracleInt& a, const OracleInt& b) { return Ceil(Rational(Quo36(a, b), kUnit)); }

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  uint64_t Word() { return rng_(); }
  // A non-zero value of up to `bits` bits with a random sign.
  OracleInt Value(unsigned max_bits) {
    const unsigned bits = 1 + static_cast<unsigned>(Word() % max_bits);
    OracleInt v = 0;
    for (unsigned have = 0; have < bits; have += 64) v = (v << 64) | Word();
    v >>= Msb(v) + 1 > bits ? Msb(v) + 1 - bits : 0;
    if (v == 0) v = 1;
    return (Word() & 1) ? OracleInt(-v) : v;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(DecOracleTest, MulAndQuoMatchExactRationals) {
  Gen g(20261215);
  int mul_ties = 0, quo_ties = 0, quo_ties_after_truncation = 0;
  const Rational half(1, 2);
  for (int n = 0; n < 100000; ++n) {
    OracleInt a, b;
    switch (n % 4) {
      case 0:  // plain random operands
        a = g.Value(150);
        b = g.Value(150);
        break;
      case 1:  // b = 0.5 and odd units: the product is an exact tie
        a = g.Value(80) | 1;
        b = kUnit / 2;
        break;
      case 2:  // b = +-2: an odd a gives an exact tie in the quotient
        a = g.Value(100) | 1;
        b = (g.Word() & 1) ? OracleInt(2 * kUnit) : OracleInt(-2 * kUnit);
        break;
      default: {  // a quotient just above a tie that truncates to one
        b = (OracleInt(1) << 130) + (g.Value(120) & ((OracleInt(1) << 120) - 1)) + 1;
        const OracleInt t = (g.Value(60) & ((OracleInt(1) << 60) - 1)) * kUnit + kUnit / 2;
        a = Ceil(Rational(t * b, kUnit * kUnit));
        break;
      }
    }
    const Dec da = FromOracle(a), db = FromOracle(b);
    ASSERT_EQ(ToOracle(da.Mul(db).BigInt()), OracleMul(a, b)) << a << " * " << b;
    ASSERT_EQ(ToOracle(da.MulTruncate(db).BigInt()), Trunc(Rational(a * b, kUnit))) << a << " * " << b;
    ASSERT_EQ(ToOracle(da.Quo(db).BigInt()), OracleQuo(a, b)) << a << " / " << b;
    ASSERT_EQ(ToOracle(da.QuoTruncate(db).BigInt()), OracleQuoTruncate(a, b)) << a << " / " << b;
    ASSERT_EQ(ToOracle(da.QuoRoundUp(db).BigInt()), OracleQuoRoundUp(a, b)) << a << " / " << b;

    const Rational p = Abs(Rational(a * b, kUnit));
    if (p - Rational(Floor(p)) == half) ++mul_ties;
    const Rational q36 = Abs(Rational(Quo36(a, b), kUnit));
    if (q36 - Rational(Floor(q36)) == half) {
      ++quo_ties;
      if (Abs(R(a, b) * Rational(kUnit)) != q36) ++quo_ties_after_truncation;
    }
  }
  // The constructed cases really reach the tie rules.
  EXPECT_GT(mul_ties, 20000);
  EXPECT_GT(quo_ties, 20000);
  EXPECT_GT(quo_ties_after_truncation, 20000);
}

}  // namespace
}  // namespace zyx::sdk::types
