/*
 * Pins the arithmetic, rounding, parsing, bounds and encodings of Dec, a decimal held as an
 * integer count of units of 10^-18. Tables give inputs as text and the exact result expected back,
 * so one wrong last digit fails. Dec::FromScaled is used where a test needs a raw count of units,
 * mainly around the 315-bit bound. Some failures panic and are compared through PanicText, while
 * parsing, decoding and roots return an error that is inspected directly.
 */
#include "framework/chain-app/types/dec.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/panics_test.h"

namespace zyx::sdk::types {
namespace {

using test_util::PanicText;

Dec D(const char* s) { return MustNewDecFromStr(s); }
// 2^n has n + 1 bits, so Pow2(315) - 1 is the largest value of 315 bits.
BigInteger Pow2(unsigned n) { return BigInteger(1) << n; }

// Mul and Quo send ties to the even unit, the truncating forms cut toward zero, and QuoRoundUp
// goes toward positive infinity: 1/3 becomes 0.333333333333333334, yet -2/3 becomes
// -0.666666666666666666. An exact quotient such as 6/3 is not raised.
TEST(DecTest, RoundingOfProductsAndQuotients) {
  struct Case {
    const char* a;
    const char* b;
    Dec (Dec::*op)(const Dec&) const;
    const char* want;
  } cases[] = {
      {"0.000000000000000003", "0.5", &Dec::Mul, "0.000000000000000002"},  // 1.5 units: to even
      {"0.000000000000000005", "0.5", &Dec::Mul, "0.000000000000000002"},  // 2.5 units: to even
      {"0.000000000000000001", "0.5", &Dec::Mul, "0.000000000000000000"},
      {"-0.000000000000000003", "0.5", &Dec::Mul, "-0.000000000000000002"},
      {"0.000000000000000007", "0.5", &Dec::Mul, "0.000000000000000004"},  // 3.5 units: up to 4
      {"0.000000000000000003", "0.5", &Dec::MulTruncate, "0.000000000000000001"},
      {"-0.000000000000000003", "0.5", &Dec::MulTruncate, "-0.000000000000000001"},
      {"1.5", "1.5", &Dec::Mul, "2.250000000000000000"},
      {"1", "3", &Dec::Quo, "0.333333333333333333"},
      {"2", "3", &Dec::Quo, "0.666666666666666667"},
      {"-2", "3", &Dec::Quo, "-0.666666666666666667"},
      {"2", "3", &Dec::QuoTruncate, "0.666666666666666666"},
      {"1", "3", &Dec::QuoRoundUp, "0.333333333333333334"},
      {"-2", "3", &Dec::QuoRoundUp, "-0.666666666666666666"},
      {"6", "3", &Dec::QuoRoundUp, "2.000000000000000000"},
      {"0.000000000000000001", "2", &Dec::Quo, "0.000000000000000000"},  // half a unit: to even 0
      {"0.000000000000000003", "2", &Dec::Quo, "0.000000000000000002"},  // 1.5 units: to even 2
  };
  for (const auto& c : cases) {
    const Dec a = D(c.a), b = D(c.b);
    EXPECT_EQ((a.*c.op)(b).String(), c.want) << c.a << " op " << c.b;
    EXPECT_EQ(a.String(), D(c.a).String());  // operand untouched
  }
  EXPECT_EQ(PanicText([] { OneDec().Quo(ZeroDec()); }), "division by zero");
  EXPECT_EQ(PanicText([] { OneDec().QuoInt64(0); }), "division by zero");
}

// Rounding sends halves to the even integer (2.5 to 2, 3.5 to 4, -2.5 to -2), truncation drops the
// fraction, and Ceil moves toward positive infinity, so -2.7 rounds to -3 but has the ceiling -2.
TEST(DecTest, IntegerConversions) {
  struct Case {
    const char* v;
    int64_t round, trunc;
    const char* ceil;
  } cases[] = {
      {"2.5", 2, 2, "3.000000000000000000"},     {"3.5", 4, 3, "4.000000000000000000"},
      {"-2.5", -2, -2, "-2.000000000000000000"}, {"-2.7", -3, -2, "-2.000000000000000000"},
      {"2.1", 2, 2, "3.000000000000000000"},     {"-3.5", -4, -3, "-3.000000000000000000"},
      {"7", 7, 7, "7.000000000000000000"},       {"0.5", 0, 0, "1.000000000000000000"},
  };
  for (const auto& c : cases) {
    const Dec d = D(c.v);
    EXPECT_EQ(d.RoundInt64(), c.round) << c.v;
    EXPECT_EQ(d.RoundInt().Int64(), c.round) << c.v;
    EXPECT_EQ(d.TruncateInt64(), c.trunc) << c.v;
    EXPECT_EQ(d.TruncateInt().Int64(), c.trunc) << c.v;
    EXPECT_EQ(d.TruncateDec().String(), NewDec(c.trunc).String()) << c.v;
    EXPECT_EQ(d.Ceil().String(), c.ceil) << c.v;
  }
  EXPECT_EQ(PanicText([] { NewDecFromBigIntWithPrec(Pow2(63), 0).RoundInt64(); }), "Int64() out of bound");
  EXPECT_EQ(PanicText([] { NewDecFromBigIntWithPrec(Pow2(63), 0).TruncateInt64(); }), "Int64() out of bound");
  // 2^255 needs 256 bits. Scaled by 10^18 it is about 2^314.8, which still fits the bound of a
  // Dec, so the refusal comes from the conversion to an integer.
  EXPECT_EQ(PanicText([] { NewDecFromBigIntWithPrec(Pow2(255), 0).RoundInt(); }), "NewIntFromBigInt() out of bound");
  EXPECT_EQ(PanicText([] { NewDecFromBigIntWithPrec(Pow2(255), 0).TruncateInt(); }), "NewIntFromBigInt() out of bound");
  EXPECT_TRUE(D("3").IsInteger());
  EXPECT_FALSE(D("3.000000000000000001").IsInteger());
}

// The parser joins the whole digits and the fraction, pads the fraction with zeros to 18 digits
// and reads the result as one integer, which is why the failure texts show a long number: "1a.5"
// becomes 1a, 5 and 17 zeros. One leading minus is taken off first and the integer may still carry
// its own sign, so "--1.5" is 1.5 and "-+1.5" is -1.5. A minus with nothing after it counts as
// empty.
TEST(DecTest, Parse) {
  struct Case {
    const char* text;
    const char* want;  // the value's text, or the error text
    bool ok;
  } cases[] = {
      {"1.5", "1.500000000000000000", true},
      {"+1.5", "1.500000000000000000", true},
      {"--1.5", "1.500000000000000000", true},
      {"-+1.5", "-1.500000000000000000", true},
      {"-0.5", "-0.500000000000000000", true},
      {"100", "100.000000000000000000", true},
      {"007.25", "7.250000000000000000", true},
      {"0.000000000000000001", "0.000000000000000001", true},
      {".5", "invalid decimal length", false},
      {"5.", "invalid decimal length", false},
      {"-.5", "invalid decimal length", false},
      {"1.2.3", "invalid decimal string", false},
      {"", "decimal string cannot be empty", false},
      {"-", "decimal string cannot be empty", false},
      {"0.0000000000000000001", "invalid precision; max: 18, got: 19", false},
      {"1a.5", "failed to set decimal string: 1a500000000000000000", false},
      {"0x1.5", "failed to set decimal string: 0x1500000000000000000", false},
      {"1_0.5", "failed to set decimal string: 1_0500000000000000000", false},
      {" 1.5", "failed to set decimal string:  1500000000000000000", false},
  };
  for (const auto& c : cases) {
    auto d = NewDecFromStr(c.text);
    if (c.ok) {
      ASSERT_FALSE(d.err) << c.text << ": " << d.err;
      EXPECT_EQ(d.value.String(), c.want) << c.text;
    } else {
      EXPECT_EQ(d.err.Text(), c.want) << c.text;
    }
  }
  // Callers can also match these errors with Is, not just by text. "1.." has both two points and
  // an empty fraction; the number of points decides.
  EXPECT_TRUE(NewDecFromStr("").err.Is(ErrEmptyDecimalStr()));
  EXPECT_TRUE(NewDecFromStr("1.").err.Is(ErrInvalidDecimalLength()));
  EXPECT_TRUE(NewDecFromStr("1..").err.Is(ErrInvalidDecimalStr()));
  EXPECT_EQ(PanicText([] { MustNewDecFromStr("x"); }), "failed to set decimal string: x000000000000000000");
}

TEST(DecTest, TextForm) {
  EXPECT_EQ(ZeroDec().String(), "0.000000000000000000");
  // Values between -1 and 0 have a whole part of 0, which cannot carry the sign, so the minus has
  // to be written separately.
  EXPECT_EQ(NewDecWithPrec(-5, 1).String(), "-0.500000000000000000");
  EXPECT_EQ(NewDec(100).String(), "100.000000000000000000");
  EXPECT_EQ(SmallestDec().String(), "0.000000000000000001");
  EXPECT_EQ(NewDecWithPrec(-1, 18).String(), "-0.000000000000000001");
  EXPECT_EQ(NewDecWithPrec(12345, 18).String(), "0.000000000000012345");
  EXPECT_EQ(format::Sprintf("%v %s %d", NewDecWithPrec(15, 1), NewDecWithPrec(15, 1), Dec()),
            "1.500000000000000000 1.500000000000000000 <nil>");
}

TEST(DecTest, Precision) {
  EXPECT_EQ(NewDecWithPrec(15, 1).String(), "1.500000000000000000");
  EXPECT_EQ(NewDecFromIntWithPrec(NewInt(25), 2).String(), "0.250000000000000000");
  EXPECT_EQ(NewDecFromBigIntWithPrec(BigInteger(7), 18).String(), "0.000000000000000007");
  EXPECT_EQ(PanicText([] { NewDecWithPrec(1, 19); }), "too much precision, maximum 18, provided 19");
  EXPECT_EQ(PanicText([] { NewDecFromIntWithPrec(NewInt(1), 20); }), "too much precision, maximum 18, provided 20");
  // The multiplier is 10^(18 - prec), the factor that turns a number with prec decimal places into
  // units: 10^18 for 0 and 1 for 18.
  EXPECT_EQ(PrecisionMultiplier(0), BigInteger("1000000000000000000"));
  EXPECT_EQ(PrecisionMultiplier(18), BigInteger(1));
}

TEST(DecTest, BoundIs315Bits) {
  // The largest magnitude the bounded operations accept; one more unit in either direction
  // overflows.
  const Dec max = Dec::FromScaled(Pow2(315) - 1);
  EXPECT_EQ(PanicText([&] { max.Add(SmallestDec()); }), "Int overflow");
  EXPECT_EQ(PanicText([&] { max.Neg().Sub(SmallestDec()); }), "Int overflow");
  EXPECT_EQ(PanicText([&] { max.MulInt64(2); }), "Int overflow");
  EXPECT_EQ(PanicText([&] { max.MulInt(NewInt(2)); }), "Int overflow");
  EXPECT_EQ(PanicText([&] { max.Quo(NewDecWithPrec(5, 1)); }), "Int overflow");
  EXPECT_EQ(PanicText([&] { max.MulTruncate(NewDec(2)); }), "Int overflow");
  // The bound is measured after rounding: this intermediate is far wider.
  EXPECT_EQ(max.Mul(OneDec()).BigInt(), Pow2(315) - 1);
  EXPECT_EQ(max.Quo(OneDec()).BigInt(), Pow2(315) - 1);
  // Unbounded operations.
  const Dec wide = Dec::FromScaled(Pow2(320));
  // FromScaled took 2^320 without a bound check, and these operations hand back their results
  // without one either.
  EXPECT_EQ(wide.QuoInt64(1).BigInt(), Pow2(320));
  EXPECT_NO_THROW(wide.Ceil());
  EXPECT_NO_THROW(wide.TruncateDec());
}

// Decoding does not apply the 315-bit bound, so such a value must survive both encodings unchanged
// and still compare equal; refusing it while decoding would make the block holding it unreadable.
TEST(DecTest, OversizedDecodedValueStaysReadable) {
  // A 316-bit scaled integer, as a block may hold it.
  const std::string text = (Pow2(315) + 12345).str();
  Dec d;
  ASSERT_FALSE(d.UnmarshalAmino(text));
  EXPECT_EQ(d.MarshalAmino().value, text);
  EXPECT_FALSE(d.String().empty());
  Dec from_json;
  ASSERT_FALSE(from_json.UnmarshalJSON("\"" + d.String() + "\""));
  EXPECT_TRUE(from_json.Equal(d));
  // The next bounded operation refuses it.
  EXPECT_EQ(PanicText([&] { d.Mul(OneDec()); }), "Int overflow");
}

TEST(DecTest, Encodings) {
  const Dec unset;
  // An unset Dec shows as <nil> in text and YAML but encodes as 0 in JSON and amino, so a round
  // trip turns it into a real zero.
  EXPECT_TRUE(unset.IsNil());
  EXPECT_EQ(unset.String(), "<nil>");
  EXPECT_EQ(unset.MarshalYAML(), "<nil>");
  EXPECT_EQ(unset.MarshalJSON(), "\"0\"");
  EXPECT_EQ(unset.MarshalAmino().value, "0");
  Dec z;
  ASSERT_FALSE(z.UnmarshalJSON(unset.MarshalJSON()));
  EXPECT_TRUE(z.IsZero());

  const Dec x = NewDecWithPrec(15, 1);
  // Amino writes the count of units, 1.5 * 10^18, while JSON writes the decimal text in quotes.
  EXPECT_EQ(x.MarshalAmino().value, "1500000000000000000");
  EXPECT_EQ(x.MarshalJSON(), "\"1.500000000000000000\"");
  Dec y;
  ASSERT_FALSE(y.UnmarshalAmino("0x10"));  // the integer syntax, scaled units
  EXPECT_EQ(y.BigInt(), BigInteger(16));
  EXPECT_TRUE(y.UnmarshalAmino("1.5"));
  EXPECT_TRUE(y.UnmarshalJSON("1.5"));  // a bare number is no JSON string
  EXPECT_EQ(y.UnmarshalJSON("\".5\"").Text(), "invalid decimal length");
  ASSERT_FALSE(y.UnmarshalJSON("\"-2.25\""));
  EXPECT_EQ(y.String(), "-2.250000000000000000");
}

TEST(DecTest, PowerAndRoots) {
  EXPECT_EQ(D("1.5").Power(3).String(), "3.375000000000000000");
  EXPECT_EQ(D("123.456").Power(0).String(), "1.000000000000000000");
  EXPECT_EQ(D("2").Power(10).String(), "1024.000000000000000000");
  EXPECT_EQ(D("-2").Power(3).String(), "-8.000000000000000000");

  // Root 1 returns the value itself and root 0 returns one. The cube root of a negative value is
  // the negated root of its magnitude, so -27 gives -3.
  struct Case {
    const char* v;
    uint64_t root;
    const char* want;
  } cases[] = {
      {"2", 2, "1.414213562373095049"},    {"27", 3, "3.000000000000000000"},  {"-27", 3, "-3.000000000000000000"},
      {"2", 3, "1.259921049894873165"},    {"0", 3, "0.000000000000000000"},   {"1", 7, "1.000000000000000000"},
      {"5.5", 1, "5.500000000000000000"},  {"5.5", 0, "1.000000000000000000"}, {"0.25", 2, "0.500000000000000000"},
      {"100", 2, "10.000000000000000000"},
  };
  for (const auto& c : cases) {
    auto r = D(c.v).ApproxRoot(c.root);
    EXPECT_FALSE(r.err) << c.v << " root " << c.root << ": " << r.err;
    EXPECT_EQ(r.value.String(), c.want) << c.v << " root " << c.root;
  }
  EXPECT_EQ(D("2").ApproxSqrt().value.String(), "1.414213562373095049");

  // 10^30 overflows in its second step: the first step's guess comes back.
  const Dec huge = NewDecFromBigIntWithPrec(BigInteger("1000000000000000000000000000000"), 0);
  // Starting from 1, the first step adds (10^30 - 1) / 10, which gives 10^29 + 0.9. The second
  // step would raise that to the 9th power, far past the bound, so the error comes together with
  // the guess reached so far.
  auto r = huge.ApproxRoot(10);
  EXPECT_EQ(r.err.Text(), "out of bounds");
  EXPECT_EQ(r.value.String(), "100000000000000000000000000000.900000000000000000");
}

TEST(DecTest, ApproxRootStopsWhenGuessesCycle) {
  // For so small a value the guesses lack the digits to settle and keep cycling, so the loop has
  // to give up after a bounded number of steps. The caller still gets a set, positive guess beside
  // the error.
  auto r = D("0.000000000000000007").ApproxRoot(3);
  EXPECT_TRUE(r.err.Is(ErrApproxRootNotConverged()));
  ASSERT_FALSE(r.value.IsNil());
  EXPECT_TRUE(r.value.IsPositive());
  // Negative values run the same bounded loop on the magnitude.
  auto n = D("-0.000000000000000007").ApproxRoot(3);
  EXPECT_TRUE(n.err.Is(ErrApproxRootNotConverged()));
  EXPECT_TRUE(n.value.Equal(r.value.Neg()));
}

TEST(DecTest, ComparisonsSignsAndExactSums) {
  const Dec a = D("-1.25"), b = D("2.5");
  EXPECT_TRUE(a.LT(b) && a.LTE(b) && b.GT(a) && b.GTE(a) && !a.Equal(b));
  EXPECT_TRUE(a.IsNegative() && b.IsPositive() && ZeroDec().IsZero());
  EXPECT_EQ(a.Abs().String(), "1.250000000000000000");
  EXPECT_EQ(a.Add(b).String(), "1.250000000000000000");
  EXPECT_EQ(a.Sub(b).String(), "-3.750000000000000000");
  EXPECT_EQ(b.MulInt64(-3).String(), "-7.500000000000000000");
  EXPECT_EQ(D("-7").QuoInt64(2).String(), "-3.500000000000000000");
  // -7 units divided by 2 is -3.5 units. QuoInt truncates this toward zero to -3, where Quo would
  // round the tie to the even -4.
  EXPECT_EQ(D("-0.000000000000000007").QuoInt(NewInt(2)).String(), "-0.000000000000000003");
  EXPECT_TRUE(ZeroDec().Neg().IsZero());
  // Unlike the encoders, this operation refuses an unset Dec with a panic and does not take it for
  // zero.
  EXPECT_EQ(PanicText([] { Dec().IsZero(); }), "operation on an unset Dec");
}

}  // namespace
}  // namespace zyx::sdk::types
