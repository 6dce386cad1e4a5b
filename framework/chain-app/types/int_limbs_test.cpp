// Int's four-limb arithmetic against the unbounded integer, on operands
// that cross limb boundaries and the 255-bit edge; the nil-safe equalities.
#include <gtest/gtest.h>

#include <random>

#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/panics_test.h"

namespace zyx::sdk::types {
namespace {

using test_util::PanicText;

// Favours limbs that are all zeros, all ones or exactly 1, where carries and borrows run from one
// limb into the next.
BigInteger Operand(std::mt19937_64& rng) {
  const BigInteger max = (BigInteger(1) << 255) - 1;
  uint64_t limbs[4];
  for (auto& l : limbs) {
    switch (rng() % 5) {
      case 0: l = 0; break;
      case 1: l = ~uint64_t{0}; break;
      case 2: l = 1; break;
      default: l = rng();
    }
  }
  limbs[3] >>= 1 + rng() % 63;  // at most 255 bits, often far fewer
  BigInteger v = BigInteger::FromLimbs(limbs, 1 + rng() % 4, rng() & 1);
  if (rng() % 8 == 0) {  // near the edge
    // Abs(v) >> 200 is below 2^55, so this lands within 2^55 of the maximum, and exactly on it
    // when v has 200 bits or fewer.
    const BigInteger edge = max - (Abs(v) >> 200);
    v = v.IsNegative() ? -edge : edge;
  }
  return v;
}

// The expected Int, or "Int overflow" past 255 bits.
std::string Want(const BigInteger& v) { return v.BitLen() > kMaxIntBits ? "Int overflow" : v.str(); }
template <class F>
std::string Got(F&& f) {
  // Folds both outcomes into one string, a result or a panic message, so a single comparison with
  // Want covers values and overflow.
  std::string text;
  const std::string panic = PanicText([&] { text = f().String(); });
  return panic == "<no panic>" ? text : panic;
}

TEST(IntLimbsTest, ArithmeticMatchesUnboundedIntegers) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(255);
  for (int n = 0; n < 20000; ++n) {
    const BigInteger x = Operand(rng), y = Operand(rng);
    const Int a = NewIntFromBigInt(x), b = NewIntFromBigInt(y);
    const std::string ctx = x.str() + " ; " + y.str();
    ASSERT_EQ(a.String(), x.str());
    ASSERT_EQ(Got([&] { return a.Add(b); }), Want(x + y)) << ctx;
    ASSERT_EQ(Got([&] { return a.Sub(b); }), Want(x - y)) << ctx;
    ASSERT_EQ(Got([&] { return a.Mul(b); }), Want(x * y)) << ctx;
    ASSERT_EQ(a.LT(b), x < y) << ctx;
    ASSERT_EQ(a.Equal(b), x == y) << ctx;
    // Quo and Mod throw on a zero divisor, so those draws are skipped.
    if (!y.is_zero()) {
      ASSERT_EQ(a.Quo(b).String(), (x / y).str()) << ctx;
      BigInteger m = x % y;
      // The unbounded % keeps the dividend's sign, while Mod is Euclidean: -7 % 5 gives -2, and
      // adding 5 gives the expected 3.
      if (m.IsNegative()) m += Abs(y);
      ASSERT_EQ(a.Mod(b).String(), m.str()) << ctx;
    }
    Int decoded;
    // An Error tests true when it holds a failure, so false here means the text decoded.
    ASSERT_FALSE(decoded.UnmarshalAmino(x.str())) << ctx;
    ASSERT_TRUE(decoded.Equal(a)) << ctx;
  }
}

TEST(IntLimbsTest, NilSafeEqualityOfIntAndDec) {
  EXPECT_TRUE(IntEqual(Int(), Int()));
  // Unset and zero differ here even though both encode as "0".
  EXPECT_FALSE(IntEqual(Int(), ZeroInt()));
  EXPECT_FALSE(IntEqual(ZeroInt(), Int()));
  EXPECT_TRUE(IntEqual(NewInt(-3), NewInt(-3)));
  EXPECT_FALSE(IntEqual(NewInt(3), NewInt(-3)));
  EXPECT_TRUE(DecEqual(Dec(), Dec()));
  EXPECT_FALSE(DecEqual(Dec(), ZeroDec()));
  EXPECT_FALSE(DecEqual(ZeroDec(), Dec()));
  EXPECT_TRUE(DecEqual(NewDecWithPrec(15, 1), MustNewDecFromStr("1.5")));
  EXPECT_FALSE(DecEqual(OneDec(), OneDec().Neg()));
}

}  // namespace
}  // namespace zyx::sdk::types
