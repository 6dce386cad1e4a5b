/*
 * Pins the behaviour of Int at its edges: the 255-bit range, overflow panics, division signs,
 * conversions to machine integers, accepted syntax and encodings. Edge values are built from
 * powers of two and compared with decimal texts, and panics are compared by their exact message
 * through PanicText. Several tests run tables in which a null value marks a text that must be
 * refused.
 */
#include "framework/chain-app/types/int.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/panics_test.h"

namespace zyx::sdk::types {
namespace {

using test_util::PanicText;

BigInteger Pow2(unsigned n) { return BigInteger(1) << n; }
// Dereferences without a check, so it is only for texts known to parse.
Int I(const char* s) { return *NewIntFromString(s); }

const std::string kMax = "57896044618658097711785492504343953926634992332820282019728792003956564819967";  // 2^255-1
const std::string k2To255 = "57896044618658097711785492504343953926634992332820282019728792003956564819968";

TEST(IntTest, RangeIs255Bits) {
  // Ties the decimal constant to the power of two, so later checks may use either.
  ASSERT_EQ(Pow2(255) - 1, BigInteger(kMax));
  for (const std::string& s : {kMax, "+" + kMax, "-" + kMax}) {
    auto v = NewIntFromString(s);
    ASSERT_TRUE(v) << s;
    Int decoded;
    EXPECT_FALSE(decoded.UnmarshalAmino(s)) << s;
    EXPECT_TRUE(decoded.Equal(*v));
  }
  EXPECT_EQ(NewIntFromString(kMax)->BigInt(), Pow2(255) - 1);
  // The 7 gives three one bits and each of the 63 f digits gives four: 3 + 252 = 255.
  EXPECT_EQ(NewIntFromString("-0x7" + std::string(63, 'f'))->BigInt(), -(Pow2(255) - 1));
  EXPECT_EQ(NewIntFromString("0b1" + std::string(254, '1'))->BigInt(), Pow2(255) - 1);
  // An 8 in front of 63 zeros is 2^255, the first value outside the range.
  EXPECT_FALSE(NewIntFromString("0x8" + std::string(63, '0')));
  EXPECT_FALSE(NewIntFromString(k2To255));
  // Unlike two's complement, the negative side has no extra value: -2^255 is refused too.
  EXPECT_FALSE(NewIntFromString("-" + k2To255));
  Int x;
  // The message repeats the text as given, not the capped value the parser returns.
  EXPECT_EQ(x.UnmarshalAmino(k2To255).Text(), "integer out of range: " + k2To255);
  EXPECT_EQ(x.UnmarshalJSON("\"" + k2To255 + "\"").Text(), "integer out of range: " + k2To255);
  EXPECT_EQ(PanicText([] { NewIntFromBigInt(Pow2(255)); }), "NewIntFromBigInt() out of bound");
  EXPECT_EQ(NewIntFromBigInt(-(Pow2(255) - 1)).String(), "-" + kMax);

  // Very long outside texts: out of range, or a syntax error further on.
  const std::string long_text = "-1" + std::string(200000, '0');
  EXPECT_EQ(x.UnmarshalAmino(long_text).Text(), "integer out of range: " + long_text);
  EXPECT_FALSE(NewIntFromString(long_text));
  // One bad character at the very end turns the range error into a syntax error, which shows that
  // digits past the cap are still checked. A position from rfind(..., 0) other than npos means the
  // text starts with the phrase.
  EXPECT_NE(x.UnmarshalAmino(long_text + "z").Text().rfind("invalid integer syntax", 0), std::string::npos);
  // The leading 0 makes this octal, and the zeros add no width, so a text of many digits still
  // fits.
  EXPECT_EQ(
      NewIntFromString("0000000000000000000000000000000000000000000000000000000000000000000000000000000001")->String(),
      "1");
}

TEST(IntTest, OverflowPanics) {
  const Int max = I(kMax.c_str());
  const Int min = max.Neg();
  EXPECT_EQ(PanicText([&] { max.AddRaw(1); }), "Int overflow");
  // max - min is twice the maximum, which needs 256 bits.
  EXPECT_EQ(PanicText([&] { max.Sub(min); }), "Int overflow");
  EXPECT_EQ(PanicText([&] { min.SubRaw(1); }), "Int overflow");
  // The lowest value minus zero must stay in range; the sign of a zero operand has no effect.
  EXPECT_EQ(min.Sub(ZeroInt()).String(), "-" + kMax);
  EXPECT_EQ(max.Add(min).String(), "0");

  const Int p127 = NewIntFromBigInt(Pow2(127));
  // Each factor has 128 bits, so the estimate is 128 + 128 - 1 = 255, and 2^254 really has 255
  // bits.
  EXPECT_EQ(p127.Mul(p127).BigInt(), Pow2(254));
  const Int p254 = NewIntFromBigInt(Pow2(254));
  // 255 + 2 - 1 = 256, so this is refused before any multiplication, whatever the sign.
  EXPECT_EQ(PanicText([&] { p254.MulRaw(2); }), "Int overflow");
  EXPECT_EQ(PanicText([&] { p254.MulRaw(-2); }), "Int overflow");
  // 128 + 128 - 1 passes the pre-check; the product itself needs 256 bits.
  const Int almost = NewIntFromBigInt(Pow2(128) - 1);
  EXPECT_EQ(PanicText([&] { almost.Mul(almost); }), "Int overflow");
  // The same operand widths as the case above, yet this product stays just below 2^255, so the
  // pre-check alone could not tell the two apart.
  EXPECT_EQ(p127.Mul(almost).BigInt(), Pow2(127) * (Pow2(128) - 1));
  const Int big = NewIntFromBigInt(Pow2(128) + Pow2(127));  // 129 bits
  // 129 + 129 - 1 = 257 fails the pre-check.
  EXPECT_EQ(PanicText([&] { big.Mul(big); }), "Int overflow");
  EXPECT_TRUE(max.Mul(ZeroInt()).IsZero());
}

TEST(IntTest, DivisionAndRemainder) {
  // The quotient truncates while the remainder is never negative, so quo * b + mod does not always
  // give a back: for -7 and 2 it is -3 * 2 + 1 = -5.
  struct Case {
    int64_t a, b, quo, mod;
  } cases[] = {{-7, 2, -3, 1}, {7, -2, -3, 1}, {7, 2, 3, 1}, {-7, -2, 3, 1}, {6, 3, 2, 0}, {0, 5, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(NewInt(c.a).QuoRaw(c.b).Int64(), c.quo) << c.a << "/" << c.b;
    EXPECT_EQ(NewInt(c.a).ModRaw(c.b).Int64(), c.mod) << c.a << "%" << c.b;
  }
  // Quo and Mod report a zero divisor with different texts, and both are fixed here.
  EXPECT_EQ(PanicText([] { NewInt(1).QuoRaw(0); }), "Division by zero");
  EXPECT_EQ(PanicText([] { NewInt(1).Mod(ZeroInt()); }), "division-by-zero");
}

TEST(IntTest, ConversionBounds) {
  // A magnitude of 2^63 fits int64_t only when negative, as the next two checks confirm.
  EXPECT_EQ(NewIntFromBigInt(-Pow2(63)).Int64(), INT64_MIN);
  EXPECT_EQ(PanicText([] { NewIntFromBigInt(Pow2(63)).Int64(); }), "Int64() out of bound");
  EXPECT_FALSE(NewIntFromBigInt(Pow2(63)).IsInt64());
  EXPECT_EQ(PanicText([] { NewInt(-1).Uint64(); }), "Uint64() out of bounds");
  EXPECT_EQ(NewIntFromBigInt(Pow2(64) - 1).Uint64(), UINT64_MAX);
  EXPECT_EQ(PanicText([] { NewIntFromBigInt(Pow2(64)).Uint64(); }), "Uint64() out of bounds");
  EXPECT_EQ(NewIntFromUint64(UINT64_MAX).String(), "18446744073709551615");
}

TEST(IntTest, Syntax) {
  struct Case {
    const char* text;
    const char* value;  // nullptr: refused
  } cases[] = {
      {"010", "8"},     {"0b11", "3"},   {"-0x1F", "-31"}, {"0X1f", "31"},   {"0o17", "15"},    {"1_000", "1000"},
      {"0x_1", "1"},    {"0_7", "7"},    {"+5", "5"},      {"-0", "0"},      {"0", "0"},        {"00", "0"},
      {"08", nullptr},  {"0x", nullptr}, {"", nullptr},    {"-", nullptr},   {"1__0", nullptr}, {"_1", nullptr},
      {"1_", nullptr},  {"1 ", nullptr}, {" 1", nullptr},  {"1.0", nullptr}, {"+-1", nullptr},  {"0b2", nullptr},
      {"1e3", nullptr}, {"0_", nullptr}, {"12a", nullptr},
  };
  // Each text goes through both the constructor and the decoder, which must agree on what is
  // accepted and on the value.
  for (const auto& c : cases) {
    auto v = NewIntFromString(c.text);
    Int decoded;
    const errors::Error err = decoded.UnmarshalAmino(c.text);
    if (c.value == nullptr) {
      EXPECT_FALSE(v) << c.text;
      EXPECT_TRUE(err) << c.text;
    } else {
      // Must stop the test on failure, because v is dereferenced next.
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->String(), c.value) << c.text;
      EXPECT_FALSE(err) << c.text;
      EXPECT_EQ(decoded.String(), c.value) << c.text;
    }
  }
}

TEST(IntTest, UnsetAndEncodings) {
  const Int unset;
  EXPECT_EQ(unset.String(), "<nil>");
  EXPECT_EQ(unset.MarshalYAML(), "<nil>");
  EXPECT_EQ(unset.MarshalAmino().value, "0");
  EXPECT_EQ(unset.MarshalJSON(), "\"0\"");
  EXPECT_EQ(format::ToString(unset), "<nil>");

  struct Case {
    const char* json;
    const char* value;  // nullptr: refused
  } cases[] = {
      {"\"010\"", "8"},     {"\"0b11\"", "3"},    {"\"-0x1F\"", "-31"}, {" \"7\" ", "7"},
      {"\"\\u0037\"", "7"}, {"7", nullptr},       {"null", nullptr},    {"\"7", nullptr},
      {"\"7\"x", nullptr},  {"[\"7\"]", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    Int v;
    const errors::Error err = v.UnmarshalJSON(c.json);
    if (c.value == nullptr) {
      EXPECT_TRUE(err) << c.json;
    } else {
      ASSERT_FALSE(err) << c.json << ": " << err;
      // Whatever base was read, the value is written back as plain decimal.
      EXPECT_EQ(v.MarshalJSON(), std::string("\"") + c.value + "\"");
      EXPECT_EQ(v.MarshalAmino().value, c.value);
    }
  }
  // Encoding an unset value works, but arithmetic on it throws.
  EXPECT_EQ(PanicText([&] { unset.Add(NewInt(1)); }), "operation on an unset Int");
}

TEST(IntTest, ComparisonsAndSigns) {
  const Int a = NewInt(-3), b = NewInt(5);
  EXPECT_TRUE(a.LT(b) && a.LTE(b) && b.GT(a) && b.GTE(a) && !a.Equal(b) && a.LTE(a) && a.GTE(a));
  EXPECT_EQ(MinInt(a, b).Int64(), -3);
  EXPECT_EQ(MaxInt(a, b).Int64(), 5);
  EXPECT_EQ(a.Sign(), -1);
  EXPECT_EQ(ZeroInt().Sign(), 0);
  // Negating zero must not leave a negative zero.
  EXPECT_TRUE(ZeroInt().Neg().IsZero());
  EXPECT_TRUE(a.IsNegative() && b.IsPositive() && !ZeroInt().IsPositive());
  EXPECT_EQ(NewInt(-12).ToDec().String(), "-12.000000000000000000");
  // Operands are untouched by the operations.
  const Int c = NewInt(10);
  (void)c.Add(NewInt(1)).Mul(NewInt(3));
  // The chain above produced new values and left c alone.
  EXPECT_EQ(c.Int64(), 10);
}

}  // namespace
}  // namespace zyx::sdk::types
