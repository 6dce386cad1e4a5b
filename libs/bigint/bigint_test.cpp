#include "libs/bigint/bigint.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "libs/testsupport/bigoracle/bigoracle.h"

namespace zyx::bigint {
namespace {

using Oracle = testsupport::OracleInt;

Oracle ToOracle(const BigInt& v) { return Oracle(v.str()); }

// Operands of 0..9 limbs drawn from limbs that stress carries, borrows and
// the quotient estimate (all ones, top bit only, one, zero), with a sign.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  uint64_t Limb() {
    switch (rng_() % 6) {
      case 0: return 0;
      case 1: return ~uint64_t{0};
      case 2: return uint64_t{1} << 63;
      case 3: return 1;
      default: return rng_();
    }
  }
  std::vector<uint64_t> Limbs(size_t max) {
    std::vector<uint64_t> v(rng_() % (max + 1));
    for (auto& l : v) l = Limb();
    return v;
  }
  bool Coin() { return rng_() & 1; }
  uint64_t Word() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

std::pair<BigInt, Oracle> Pair(const std::vector<uint64_t>& limbs, bool neg) {
  Oracle o = 0;
  for (size_t i = limbs.size(); i-- > 0;) o = (o << 64) | limbs[i];
  return {BigInt::FromLimbs(limbs.data(), limbs.size(), neg), neg ? Oracle(-o) : o};
}

TEST(BigIntTest, ArithmeticMatchesOracle) {
  Gen g(20261216);
  for (int n = 0; n < 20000; ++n) {
    auto [a, oa] = Pair(g.Limbs(9), g.Coin());
    auto [b, ob] = Pair(g.Limbs(9), g.Coin());
    const std::string ctx = oa.str() + " ; " + ob.str();
    ASSERT_EQ(a.str(), oa.str()) << ctx;
    ASSERT_EQ(a.BitLen(), oa.is_zero() ? 0u : Msb(Abs(oa)) + 1) << ctx;
    ASSERT_EQ(ToOracle(a + b), oa + ob) << ctx;
    ASSERT_EQ(ToOracle(a - b), oa - ob) << ctx;
    ASSERT_EQ(ToOracle(a * b), oa * ob) << ctx;
    ASSERT_EQ(Compare(a, b), oa < ob ? -1 : (oa > ob ? 1 : 0)) << ctx;
    if (!ob.is_zero()) {
      // C++ rules: truncated quotient, remainder with the dividend's sign.
      ASSERT_EQ(ToOracle(a / b), oa / ob) << ctx;
      ASSERT_EQ(ToOracle(a % b), oa % ob) << ctx;
    }
    const unsigned shift = static_cast<unsigned>(g.Word() % 200);
    ASSERT_EQ(ToOracle(Abs(a) << shift), Abs(oa) << shift) << ctx << " << " << shift;
    ASSERT_EQ(ToOracle(Abs(a) >> shift), Abs(oa) >> shift) << ctx << " >> " << shift;
    const uint64_t d = g.Limb() | 1;
    BigInt q;
    const uint64_t r = BigInt::DivModSmall(a, d, &q);
    ASSERT_EQ(ToOracle(q), oa / d) << ctx << " / " << d;
    ASSERT_EQ(Oracle(r), Abs(oa) % d) << ctx << " % " << d;
    // In-place forms, including on the operand itself.
    BigInt c = a;
    c += c;
    ASSERT_EQ(ToOracle(c), 2 * oa) << ctx;
    c -= c;
    ASSERT_TRUE(c.is_zero());
    c = b;
    c *= a;
    ASSERT_EQ(ToOracle(c), oa * ob) << ctx;
  }
}

TEST(BigIntTest, DivisionEstimateCorrections) {
  // Quotient digit estimated one too large, so the divisor is added back.
  const uint64_t a[] = {0, 0, uint64_t{1} << 63, ~uint64_t{0} >> 1};
  const uint64_t b[] = {1, 0, uint64_t{1} << 63};
  const BigInt x = BigInt::FromLimbs(a, 4, false), y = BigInt::FromLimbs(b, 3, false);
  const Oracle ox = ToOracle(x), oy = ToOracle(y);
  EXPECT_EQ(ToOracle(x / y), ox / oy);
  EXPECT_EQ(ToOracle(x % y), ox % oy);
  // Exact multiples and one less, where the remainder is 0 or the divisor - 1.
  const BigInt m = y * BigInt(~uint64_t{0});
  EXPECT_EQ(m / y, BigInt(~uint64_t{0}));
  EXPECT_TRUE((m % y).is_zero());
  EXPECT_EQ((m - 1) % y, y - 1);
}

TEST(BigIntTest, TextAndConversions) {
  // Long texts round-trip, across the inline-to-heap boundary and in
  // decimal chunks with inner zeros.
  for (const std::string& digits : {std::string("1") + std::string(100, '0') + "7", std::string(3000, '9'),
                                    std::string("10000000000000000000"), std::string("9999999999999999999")}) {
    for (const std::string& s : {digits, "-" + digits}) {
      const BigInt v(s);
      EXPECT_EQ(v.str(), s);
      EXPECT_EQ(ToOracle(v), Oracle(s));
    }
  }
  EXPECT_EQ(BigInt("0x1f").str(), "31");
  EXPECT_EQ(BigInt("-0").str(), "0");
  EXPECT_EQ(BigInt::Parse("zz", 36)->str(), "1295");
  EXPECT_EQ(BigInt::Parse("777", 8)->str(), "511");
  for (const char* bad : {"", "-", "+-1", "1x", " 1", "0x"}) EXPECT_THROW(BigInt{bad}, std::invalid_argument) << bad;
  EXPECT_FALSE(BigInt::Parse("2", 2));

  EXPECT_EQ(BigInt(INT64_MIN).str(), "-9223372036854775808");
  EXPECT_TRUE(BigInt(INT64_MIN).FitsInt64());
  EXPECT_EQ(BigInt(INT64_MIN).ToInt64(), INT64_MIN);
  EXPECT_FALSE((BigInt(INT64_MAX) + 1).FitsInt64());
  EXPECT_TRUE(BigInt(UINT64_MAX).FitsUint64());
  EXPECT_FALSE((BigInt(UINT64_MAX) + 1).FitsUint64());
  EXPECT_FALSE(BigInt(-1).FitsUint64());
  EXPECT_THROW(BigInt(1) / BigInt(0), std::domain_error);

  std::ostringstream os;
  os << BigInt(-42);
  EXPECT_EQ(os.str(), "-42");
}

TEST(BigIntTest, CopiesAndMovesAcrossStorage) {
  const BigInt wide = BigInt(1) << 1000, narrow(5);
  BigInt a = wide;
  BigInt b = std::move(a);
  EXPECT_EQ(b, wide);
  EXPECT_TRUE(a.is_zero());  // NOLINT: a moved-from value is zero
  a = narrow;
  b = a;  // heap storage keeps a narrow value
  EXPECT_EQ(b, narrow);
  b = wide;
  a = std::move(b);
  EXPECT_EQ(a, wide);
  const BigInt& same = a;  // through a reference, so compilers do not flag the self-assignment
  a = same;
  EXPECT_EQ(a, wide);
  BigInt c = narrow;
  c = std::move(a);
  EXPECT_EQ(c, wide);
}

}  // namespace
}  // namespace zyx::bigint
