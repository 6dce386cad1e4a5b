/*
 * Pins down how coins and coin lists are parsed, validated, added, compared and printed, largely
 * through tables that pair an input with its expected text or flags. Two helpers feed the cases: L
 * parses a list from text, which yields sorted, positive coins, while C builds a coin without
 * validation, so zero, negative or misnamed coins reach the code under test. Failures come in two
 * forms: the parsers and validators return an error whose text is compared, while arithmetic and
 * the New functions panic and are read through PanicText. The exact wording of those messages is
 * therefore part of what is tested.
 */
#include "framework/chain-app/types/coin.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/panics_test.h"

namespace zyx::sdk::types {
namespace {

using test_util::C;

using test_util::PanicText;

// Meant for literals that parse. Since ParseCoins refuses zero amounts and repeated denominations,
// lists holding those have to be written as Coins{...} instead.
Coins L(const char* text) { return errors::Must(ParseCoins(text)); }

// A denomination starts with a lower-case letter and has 3 to 16 characters in these cases: "ab"
// is too short, and "abcdefghijklmnopq" with 17 is too long. Blanks are accepted around the text
// and between amount and denomination, yet the error quotes the input unchanged. An amount that
// matches the pattern but is too large gets a different error, which quotes just the digits.
TEST(CoinTest, ParseCoin) {
  struct Case {
    const char* text;
    const char* want;  // the coin's text, or the error text
    bool ok;
  } cases[] = {
      {"10zyx", "10zyx", true},
      {" 10 zyx\t", "10zyx", true},
      {"10\n\v\f\r zyx", "10zyx", true},
      {"\u00a010zyx\u3000", "10zyx", true},  // Unicode blanks around the text
      {"\xc0\xa0"
       "10zyx",
       "invalid coin expression: \xc0\xa0"
       "10zyx",
       false},                    // an overlong blank is none
      {"010zyx", "10zyx", true},  // base 10, never octal
      {"08zyx", "8zyx", true},
      {"0zyx", "0zyx", true},
      {"10abcdefghijklmnop", "10abcdefghijklmnop", true},  // 16 characters
      {"10ZYX", "invalid coin expression: 10ZYX", false},
      {"zyx", "invalid coin expression: zyx", false},
      {"1.5zyx", "invalid coin expression: 1.5zyx", false},
      {"10ab", "invalid coin expression: 10ab", false},
      {"10abcdefghijklmnopq", "invalid coin expression: 10abcdefghijklmnopq", false},
      {"10 1zyx", "invalid coin expression: 10 1zyx", false},
      {"-10zyx", "invalid coin expression: -10zyx", false},
      {"0x10zyx", "0x10zyx", true},  // zero of the denomination x10zyx
      {"", "invalid coin expression: ", false},
      {"57896044618658097711785492504343953926634992332820282019728792003956564819968zyx",
       "failed to parse coin amount: 57896044618658097711785492504343953926634992332820282019728792003956564819968",
       false},
  };
  for (const auto& c : cases) {
    auto coin = ParseCoin(c.text);
    if (c.ok) {
      // ASSERT rather than EXPECT, so that a failed parse ends the test here and its value is not
      // examined on the next line.
      ASSERT_FALSE(coin.err) << c.text << ": " << coin.err;
      EXPECT_EQ(coin.value.String(), c.want) << c.text;
    } else {
      EXPECT_EQ(coin.err.Text(), c.want) << c.text;
    }
  }
}

// The text is cut at commas and each piece goes through the single-coin rules, so "1zyx," fails on
// the empty piece after the comma. A wholly blank text is different: it gives an empty list
// without an error. The result is sorted by denomination, then checked as a list, which is why
// "0zyx" fails here although ParseCoin accepts it.
TEST(CoinTest, ParseCoins) {
  struct Case {
    const char* text;
    const char* want;
    bool ok;
  } cases[] = {
      {"", "", true},
      {" \t\n", "", true},
      {"10zyx,5abc", "5abc,10zyx", true},
      {"1abc, 2bcd ,3cde", "1abc,2bcd,3cde", true},
      {"0zyx", "parseCoins invalid: types.Coins{types.Coin{Denom:\"zyx\", Amount:0}}", false},
      {"1zyx,2zyx",
       "parseCoins invalid: types.Coins{types.Coin{Denom:\"zyx\", Amount:1}, types.Coin{Denom:\"zyx\", Amount:2}}",
       false},
      {"1zyx,", "invalid coin expression: ", false},
      {",1zyx", "invalid coin expression: ", false},
      {"1zyx,x", "invalid coin expression: x", false},
  };
  for (const auto& c : cases) {
    auto list = ParseCoins(c.text);
    if (c.ok) {
      ASSERT_FALSE(list.err) << c.text << ": " << list.err;
      EXPECT_EQ(list.value.String(), c.want) << c.text;
    } else {
      EXPECT_EQ(list.err.Text(), c.want) << c.text;
    }
  }
}

// A valid list has strictly ascending denominations and amounts above zero; equal neighbours fail
// just as descending ones do. The empty list is valid.
TEST(CoinTest, Validity) {
  struct Case {
    Coins list;
    bool valid;
  } cases[] = {
      {Coins{}, true},
      {Coins{C(1, "abc")}, true},
      {Coins{C(0, "abc")}, false},
      {Coins{C(1, "ab")}, false},
      {Coins{C(1, "abc"), C(1, "b")}, true},  // later denominations: case and order only
      {Coins{C(1, "abc"), C(1, "B")}, false},
      {Coins{C(1, "abc"), C(1, "abc")}, false},
      {Coins{C(1, "abd"), C(1, "abc")}, false},
      {Coins{C(1, "abc"), C(-1, "abd")}, false},
      {Coins{C(1, "abc"), C(2, "abd"), C(3, "xyz")}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list.IsValid(), c.valid) << c.list.String();

  // A lone coin may be zero, unlike a coin inside a list; a negative amount is refused in both.
  EXPECT_TRUE(C(0, "abc").IsValid());
  EXPECT_FALSE(C(-1, "abc").IsValid());
  EXPECT_EQ(ValidateDenom("Abc").Text(), "invalid denom: Abc");
  EXPECT_EQ(ValidateCoin("abc", NewInt(-3)).Text(), "negative coin amount: -3");
  // NewCoin panics with the same texts that the validators return as errors.
  EXPECT_EQ(PanicText([] { NewCoin("ab", NewInt(1)); }), "invalid denom: ab");
  EXPECT_EQ(PanicText([] { NewCoin("abc", NewInt(-1)); }), "negative coin amount: -1");
}

TEST(CoinTest, CoinArithmetic) {
  EXPECT_EQ(C(1, "abc").Add(C(2, "abc")).String(), "3abc");
  EXPECT_EQ(C(3, "abc").Sub(C(2, "abc")).String(), "1abc");
  // 1 - 2 would leave -1, and Sub panics instead of returning a negative coin.
  EXPECT_EQ(PanicText([] { C(1, "abc").Sub(C(2, "abc")); }), "negative coin amount");
  // Mixed denominations are fatal for coin arithmetic and comparison alike. The message names the
  // receiver's denomination first, so swapping the operands swaps the two names.
  EXPECT_EQ(PanicText([] { C(1, "abc").Add(C(1, "abd")); }), "invalid coin denominations; abc, abd");
  EXPECT_EQ(PanicText([] { C(1, "abc").IsGTE(C(1, "abd")); }), "invalid coin denominations; abc, abd");
  EXPECT_EQ(PanicText([] { C(1, "abd").IsLT(C(1, "abc")); }), "invalid coin denominations; abd, abc");
  EXPECT_EQ(PanicText([] { C(1, "abc").IsEqual(C(1, "abd")); }), "invalid coin denominations; abc, abd");
  EXPECT_TRUE(C(2, "abc").IsGTE(C(2, "abc")));
  EXPECT_TRUE(C(1, "abc").IsLT(C(2, "abc")));
}

TEST(CoinTest, ListArithmetic) {
  // 1 + (-1) gives 0, and a zero sum is dropped from the list, leaving it empty rather than
  // holding "0abc".
  EXPECT_TRUE(Coins{C(1, "abc")}.Add(Coins{C(-1, "abc")}).Empty());
  EXPECT_TRUE(Coins{}.Add(Coins{}).Empty());
  // Addition merges by denomination: abc and bcd exist on one side and pass through, while xyz is
  // on both and becomes 3 + 4 = 7.
  EXPECT_EQ(L("1abc,3xyz").Add(L("2bcd,4xyz")).String(), "1abc,2bcd,7xyz");
  EXPECT_EQ(L("1abc").Add(Coins{C(0, "bcd")}).String(), "1abc");
  EXPECT_EQ(PanicText([] { L("1abc").Sub(L("2abc")); }), "negative coin amount");
  // SafeSub reports the shortfall instead of panicking: 1 - 2 is kept as -1abc in the difference
  // and the flag is set, so the caller must look at the flag before using the list.
  auto [diff, negative] = L("1abc").SafeSub(L("2abc"));
  EXPECT_EQ(diff.String(), "-1abc");
  EXPECT_TRUE(negative);
  EXPECT_EQ(L("5abc,2xyz").Sub(L("2xyz")).String(), "5abc");
  EXPECT_EQ(L("1abc,2bcd").Negative().String(), "-1abc,-2bcd");
  // The operands are left as they were.
  const Coins a = L("1abc"), b = L("2abc");
  (void)a.Add(b);
  EXPECT_EQ(a.String(), "1abc");
  // The left amount is the largest that still fits: adding 1 gives the number ending in 968, which
  // the ParseCoin table lists as unparsable.
  EXPECT_EQ(PanicText([] {
              L("57896044618658097711785492504343953926634992332820282019728792003956564819967abc").Add(L("1abc"));
            }),
            "Int overflow");
}

TEST(CoinTest, AmountOf) {
  const Coins list = L("1aaa,2bbb,3ccc,4ddd,5eee");
  // The expected amount follows from the first letter: "ccc" gives 'c' - 'a' + 1 = 3. Looking up
  // each of the five entries covers both ends and the middle of the list.
  for (const char* d : {"aaa", "bbb", "ccc", "ddd", "eee"}) EXPECT_EQ(list.AmountOf(d).Int64(), d[0] - 'a' + 1) << d;
  // Absent denominations read as zero, whether they sort past the end like "fff" or between two
  // entries like "abc".
  EXPECT_TRUE(list.AmountOf("fff").IsZero());
  EXPECT_TRUE(list.AmountOf("abc").IsZero());
  EXPECT_TRUE(Coins{}.AmountOf("abc").IsZero());
  // The denomination is checked before the lookup, so a malformed name panics even on an empty
  // list.
  EXPECT_EQ(PanicText([&] { list.AmountOf("ZYX"); }), "invalid denom: ZYX");
  EXPECT_EQ(PanicText([] { Coins{}.AmountOf("ZYX"); }), "invalid denom: ZYX");
}

// The IsAll comparisons treat a missing denomination as zero. For a = "1abc,2bcd" and b = "1abc",
// IsAllGT is false because 1 is not above 1, and IsAllLTE is false because a has 2bcd against
// nothing. The IsAny comparisons count just denominations present in both lists, so the extra 2bcd
// does not make IsAnyGT true. Two empty lists satisfy IsAllGTE and IsAllLTE but neither IsAny
// form.
TEST(CoinTest, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    bool all_gt, all_gte, all_lt, all_lte, any_gt, any_gte;
  } cases[] = {
      {"", "", false, true, false, true, false, false},
      {"1abc", "", true, true, false, false, false, false},
      {"", "1abc", false, false, true, true, false, false},
      {"2abc", "1abc", true, true, false, false, true, true},
      {"1abc", "1abc", false, true, false, true, false, true},
      {"1abc,2bcd", "1abc", false, true, false, false, false, true},
      {"2abc,2bcd", "1abc", true, true, false, false, true, true},
      {"1abc", "2abc,2bcd", false, false, true, true, false, false},
      {"3abc", "2bcd", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const Coins a = L(c.a), b = L(c.b);
    EXPECT_EQ(a.IsAllGT(b), c.all_gt) << c.a << " vs " << c.b;
    EXPECT_EQ(a.IsAllGTE(b), c.all_gte) << c.a << " vs " << c.b;
    EXPECT_EQ(a.IsAllLT(b), c.all_lt) << c.a << " vs " << c.b;
    EXPECT_EQ(a.IsAllLTE(b), c.all_lte) << c.a << " vs " << c.b;
    EXPECT_EQ(a.IsAnyGT(b), c.any_gt) << c.a << " vs " << c.b;
    EXPECT_EQ(a.IsAnyGTE(b), c.any_gte) << c.a << " vs " << c.b;
  }
  // The relation is one-way: abc is contained in abc and bcd, but not the reverse.
  EXPECT_TRUE(L("1abc").DenomsSubsetOf(L("1abc,1bcd")));
  EXPECT_FALSE(L("1abc,1bcd").DenomsSubsetOf(L("1abc")));
  EXPECT_FALSE(L("1abc").DenomsSubsetOf(L("1bcd")));

  // An empty list counts as zero, and so does one holding a zero coin, yet an empty list is not
  // all positive. Code that needs a real payment cannot rely on the absence of negatives.
  EXPECT_TRUE(Coins{}.IsZero());
  EXPECT_TRUE((Coins{C(0, "abc")}).IsZero());
  EXPECT_FALSE(Coins{}.IsAllPositive());
  EXPECT_TRUE(L("1abc").IsAllPositive());
  EXPECT_TRUE((Coins{C(1, "abc"), C(-1, "bcd")}).IsAnyNegative());
}

TEST(CoinTest, IsEqualComparesWithoutReordering) {
  // Different denominations are unequal, not fatal.
  EXPECT_FALSE(L("1abc").IsEqual(L("1abd")));
  EXPECT_FALSE(L("1abc").IsEqual(L("1abc,1abd")));
  EXPECT_TRUE(L("1abc,2bcd").IsEqual(L("1abc,2bcd")));
  EXPECT_FALSE(L("1abc,2bcd").IsEqual(L("1abc,3bcd")));
  // Same coins in opposite order: they compare equal, and the check on a's text afterwards shows
  // that the comparison did not sort the caller's list in place.
  const Coins a{C(2, "bcd"), C(1, "abc")};
  const Coins b{C(1, "abc"), C(2, "bcd")};
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_EQ(a.String(), "2bcd,1abc");  // caller's order kept
}

// NewCoins tidies its input before judging it: zero coins are dropped and the rest sorted. What
// remains must then form a valid list, or it panics.
TEST(CoinTest, NewCoins) {
  EXPECT_EQ(NewCoins({C(5, "zyx"), C(0, "abc")}).String(), "5zyx");
  EXPECT_EQ(NewCoins({C(5, "zyx"), C(1, "abc")}).String(), "1abc,5zyx");
  EXPECT_TRUE(NewCoins({C(0, "abc")}).Empty());
  EXPECT_TRUE(NewCoins({}).Empty());
  // The coin quoted is the second of the pair, the one that repeats a denomination.
  EXPECT_EQ(PanicText([] { NewCoins({C(1, "zyx"), C(2, "zyx")}); }), "find duplicate denom: 2zyx");
  // The message shows the list after sorting, so -2abc comes before 1zyx although it was passed
  // last.
  EXPECT_EQ(PanicText([] { NewCoins({C(1, "zyx"), C(-2, "abc")}); }), "invalid coin set: -2abc,1zyx");
  EXPECT_EQ(PanicText([] { NewCoins({C(1, "Zyx")}); }), "invalid coin set: 1Zyx");
}

TEST(CoinTest, TextAndJSON) {
  EXPECT_EQ(Coins{}.String(), "");
  // An empty list is written as an empty array, not as null. Amounts are written as quoted
  // strings, as the next case shows.
  EXPECT_EQ(Coins{}.MarshalJSON(), "[]");
  EXPECT_EQ(
      L("5abc,10zyx").MarshalJSON(), "[{\"denom\":\"abc\",\"amount\":\"5\"},{\"denom\":\"zyx\",\"amount\":\"10\"}]");
  EXPECT_EQ(format::Sprintf("%v|%s|%v", L("5abc,10zyx"), C(3, "zyx"), NewInt(-4)), "5abc,10zyx|3zyx|-4");
  EXPECT_EQ(format::Sprintf("%#v", L("5abc")), "types.Coins{types.Coin{Denom:\"abc\", Amount:5}}");
  Coins list{C(2, "b"), C(1, "a")};
  // Sort changes the list itself as well as returning it: the list began as b, a, so index 1
  // yields "b" below just because the order has changed. The Swap at the end depends on this too.
  EXPECT_EQ(list.Sort().String(), "1a,2b");
  EXPECT_EQ(list.GetDenomByIndex(1), "b");
  EXPECT_TRUE(list.Less(0, 1));
  list.Swap(0, 1);
  EXPECT_EQ(list.String(), "2b,1a");
}

}  // namespace
}  // namespace zyx::sdk::types
