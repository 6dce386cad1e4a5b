/*
 * Pins the conversions of parse.h through tables of input, expected value and expected error text.
 * Valid and invalid inputs share a table where both matter, and error texts are compared whole, so
 * a change of wording fails here as surely as a change of value. The two formatters are checked
 * beside the parsers of the same kind, with inputs chosen on either side of the points where the
 * output changes form.
 */
#include "libs/cli/parse.h"

#include <gtest/gtest.h>

namespace zyx::cli {
namespace {

using std::chrono::nanoseconds;

TEST(Parse, Bool) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseBool(t).value) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto r = ParseBool(f);
    // A failed parse could leave the value false as well, so the missing error is what shows that
    // the text was accepted.
    EXPECT_FALSE(r.err) << f;
    EXPECT_FALSE(r.value) << f;
  }
  // Only the listed spellings count: mixed case such as "tRUE" is refused rather than folded, and
  // a leading blank is not trimmed.
  for (const char* bad : {"", "yes", "tRUE", " true"}) {
    auto r = ParseBool(bad);
    ASSERT_TRUE(r.err) << bad;
    EXPECT_EQ(r.err.Text(), "strconv.ParseBool: parsing \"" + std::string(bad) + "\": invalid syntax");
  }
}

TEST(Parse, Integers) {
  struct Case {
    const char* in;
    int64_t want;
    const char* err;  // nullptr: no error
  };
  // A leading 0 alone means octal, so "017" is 1*8+7 = 15 and "08" is a syntax error, 8 being no
  // octal digit. "1_000" fails because it has no base prefix and the default rule allows "_" only
  // after one.
  std::vector<Case> cases = {
      {"42", 42, nullptr},
      {"-42", -42, nullptr},
      {"+7", 7, nullptr},
      {"0x1F", 31, nullptr},
      {"0o17", 15, nullptr},
      {"017", 15, nullptr},
      {"0b101", 5, nullptr},
      {"0x_1F", 31, nullptr},
      {"1_000", 0, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", INT64_MAX, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"99999999999999999999999", INT64_MAX,
       "strconv.ParseInt: parsing \"99999999999999999999999\": value out of range"},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"12a", 0, "strconv.ParseInt: parsing \"12a\": invalid syntax"},
      {"08", 0, "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"-", 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.in);
    // The value is compared on failing rows too: a syntax error gives 0, while a number too large
    // gives INT64_MAX together with its error.
    EXPECT_EQ(r.value, c.want) << c.in;
    if (c.err) {
      EXPECT_EQ(r.err.Text(), c.err) << c.in;
    } else {
      EXPECT_FALSE(r.err) << c.in << ": " << r.err.Text();
    }
  }
  // Go's base-0 literals: "_" between any two digits, never at either end
  // or doubled.
  struct Base0 {
    const char* in;
    int64_t want;
    bool ok;
  };
  for (const auto& c : std::vector<Base0>{
           {"1_000", 1000, true},
           {"-1_000_000", -1000000, true},
           {"0x_10", 16, true},
           {"0_17", 15, true},
           {"_1", 0, false},
           {"1_", 0, false},
           {"1__0", 0, false}}) {
    auto r = ParseInt(c.in, 64, Underscores::kBetweenDigits);
    // Rows that must fail are judged by the error alone; their `want` of 0 is never compared.
    EXPECT_EQ(!r.err, c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(r.value, c.want) << c.in;
    }
  }
  EXPECT_EQ(ParseUint("18446744073709551615").value, UINT64_MAX);
  EXPECT_EQ(ParseUint("18446744073709551616").err.Text(),
            "strconv.ParseUint: parsing \"18446744073709551616\": value out of range");
  // A minus sign is a syntax error for an unsigned number, not a range error.
  EXPECT_EQ(ParseUint("-1").err.Text(), "strconv.ParseUint: parsing \"-1\": invalid syntax");
  // `bits` narrows the range: 8 bits hold -128 to 127, so 128 fails and -128 still passes.
  EXPECT_TRUE(ParseInt("128", 8).err);
  EXPECT_EQ(ParseInt("-128", 8).value, -128);
}

TEST(Parse, Float) {
  EXPECT_EQ(ParseFloat("1.5").value, 1.5);
  EXPECT_EQ(ParseFloat("-2e3").value, -2000);
  EXPECT_TRUE(ParseFloat("1.5x").err);
  EXPECT_TRUE(ParseFloat(" 1").err);
  EXPECT_TRUE(ParseFloat("").err);
  // The text is well formed, but a double ends near 1.8e308, so this is a range error and not a
  // syntax error.
  EXPECT_EQ(ParseFloat("1e999").err.Text(), "strconv.ParseFloat: parsing \"1e999\": value out of range");
  struct Case {
    double in;
    const char* want;
  };
  // With the default threshold of 6, 123456 (exponent 5) stays plain and 1e6 (exponent 6) switches
  // form. At the small end 0.0001 (exponent -4) stays plain and 1e-5 switches.
  for (auto c : std::vector<Case>{
           {1, "1"},
           {0.5, "0.5"},
           {1e6, "1e+06"},
           {123456, "123456"},
           {1e-5, "1e-05"},
           {0.0001, "0.0001"},
           {-1.25, "-1.25"},
           {1234567, "1.234567e+06"}}) {
    EXPECT_EQ(FormatFloat(c.in), c.want);
  }
  EXPECT_EQ(FormatFloat(1e20, 21), "100000000000000000000");
  EXPECT_EQ(FormatFloat(1e21, 21), "1e+21");
}

TEST(Parse, Duration) {
  struct Case {
    const char* in;
    int64_t ns;
    const char* err;
  };
  // "0" is the one number here accepted without a unit; "1" is not. The long row adds up as
  // 3600+120+3 = 3723 s, then 4 ms, 5 us and 6 ns. 9999999999h is about 3.6e22 ns, beyond the
  // 9.2e18 an int64_t holds, and is reported as invalid, with no range text of its own.
  std::vector<Case> cases = {
      {"0", 0, nullptr},
      {"10s", 10'000'000'000, nullptr},
      {"1h30m", 5'400'000'000'000, nullptr},
      {"1.5s", 1'500'000'000, nullptr},
      {".5ms", 500'000, nullptr},
      {"-2m", -120'000'000'000, nullptr},
      {"3us", 3000, nullptr},
      {"3\xC2\xB5s", 3000, nullptr},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006, nullptr},
      {"", 0, "time: invalid duration \"\""},
      {"s", 0, "time: invalid duration \"s\""},
      {"1", 0, "time: missing unit in duration \"1\""},
      {"1x", 0, "time: unknown unit \"x\" in duration \"1x\""},
      {"9999999999h", 0, "time: invalid duration \"9999999999h\""},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    if (c.err) {
      EXPECT_EQ(r.err.Text(), c.err) << c.in;
    } else {
      EXPECT_FALSE(r.err) << c.in << ": " << r.err.Text();
      EXPECT_EQ(r.value.count(), c.ns) << c.in;
    }
  }
  struct Fmt {
    int64_t ns;
    const char* want;
  };
  // Below one second a single unit with a fraction is used, so 1500 ns is 1.5 µs. From an hour up
  // the smaller units stay even when zero, hence "1h0m0s".
  for (auto c : std::vector<Fmt>{
           {0, "0s"},
           {1, "1ns"},
           {1500, "1.5\xC2\xB5s"},
           {2'000'000, "2ms"},
           {1'500'000'000, "1.5s"},
           {90'000'000'000, "1m30s"},
           {3'600'000'000'000, "1h0m0s"},
           {-1'000'000'000, "-1s"}}) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want);
  }
}

}  // namespace
}  // namespace zyx::cli
