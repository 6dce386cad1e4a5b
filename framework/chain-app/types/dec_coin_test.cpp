/*
 * Pins the exact text that decimal coins and coin lists give for parsing, construction,
 * arithmetic, validity, equality and JSON. Results are mostly compared as strings, so the 18
 * fraction digits, the order of denoms and the wording of messages are checked too. DC builds a
 * coin directly and lets a test hold a negative amount or a bad denom, while DL goes through
 * ParseDecCoins and its checks. PanicText turns a panic into its message; a failed parse comes
 * back as an error beside the list.
 */
#include "framework/chain-app/types/dec_coin.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/panics_test.h"

namespace zyx::sdk::types {
namespace {

using test_util::C;

using test_util::PanicText;

DecCoin DC(const char* amount, const char* denom) { return DecCoin{denom, MustNewDecFromStr(amount)}; }
// Amounts need a decimal point here, since the parser refuses "1zyx"; whole amounts are therefore
// written like "2.0abc".
DecCoins DL(const char* text) { return errors::Must(ParseDecCoins(text)); }
// Blanks around amounts, denoms and commas are ignored, and the result is sorted by denom. Empty
// text is a valid empty list, but a trailing comma leaves an empty last item, which fails with
// nothing after the colon. Zero amounts and repeated denoms are refused by the check of the whole
// list.
TEST(DecCoinTest, Parse) {
  struct Case {
    const char* text;
    const char* want;  // the list's text, or the error text
    bool ok;
  } cases[] = {
      {"0.025zyx", "0.025000000000000000zyx", true},
      {" 1.5 zyx , 0.5abc ", "0.500000000000000000abc,1.500000000000000000zyx", true},
      {"", "", true},
      {"1zyx", "invalid decimal coin expression: 1zyx", false},
      {"1.5ZYX", "invalid decimal coin expression: 1.5ZYX", false},
      {".5zyx", "failed to parse decimal coin amount: .5: invalid decimal length", false},
      {"0.0000000000000000001zyx",
       "failed to parse decimal coin amount: 0.0000000000000000001: invalid precision; max: 18, got: 19", false},
      {"0.0zyx",
       "parsed decimal coins are invalid: types.DecCoins{types.DecCoin{Denom:\"zyx\", "
       "Amount:0.000000000000000000}}",
       false},
      {"1.0zyx,2.0zyx",
       "parsed decimal coins are invalid: types.DecCoins{types.DecCoin{Denom:\"zyx\", "
       "Amount:1.000000000000000000}, types.DecCoin{Denom:\"zyx\", Amount:2.000000000000000000}}",
       false},
      {"1.5zyx,", "invalid decimal coin expression: ", false},
  };
  for (const auto& c : cases) {
    auto list = ParseDecCoins(c.text);
    if (c.ok) {
      ASSERT_FALSE(list.err) << c.text << ": " << list.err;
      EXPECT_EQ(list.value.String(), c.want) << c.text;
    } else {
      EXPECT_EQ(list.err.Text(), c.want) << c.text;
    }
  }
  // A bad amount is reported with a stack; text that does not have the form of a coin gives an
  // error without one.
  auto bad = ParseDecCoin(".5zyx");
  EXPECT_TRUE(bad.err.HasStack());
  EXPECT_FALSE(ParseDecCoin("1zyx").err.HasStack());
}

TEST(DecCoinTest, Constructors) {
  EXPECT_EQ(NewDecCoinFromDec("zyx", ZeroDec()).String(), "0.000000000000000000zyx");
  EXPECT_EQ(PanicText([] { NewDecCoinFromDec("zyx", NewDecWithPrec(-5, 1)); }),
            "negative decimal coin amount: -0.500000000000000000\n");
  EXPECT_EQ(PanicText([] { NewDecCoinFromDec("Zyx", OneDec()); }), "invalid denom: Zyx");
  EXPECT_EQ(NewDecCoinFromCoin(C(3, "zyx")).String(), "3.000000000000000000zyx");
  EXPECT_EQ(PanicText([] { NewDecCoinFromCoin(C(-3, "zyx")); }), "negative coin amount: -3");
  // The zero abc coin is dropped from the list.
  EXPECT_EQ(NewDecCoinsFromCoins({C(5, "zyx"), C(0, "abc")}).String(), "5.000000000000000000zyx");
  EXPECT_EQ(PanicText([] { NewDecCoinsFromCoins({C(1, "zyx"), C(1, "zyx")}); }), "find duplicate denom: 1zyx");
}

TEST(DecCoinTest, CoinOperations) {
  EXPECT_EQ(DC("1.5", "zyx").Add(DC("1", "zyx")).String(), "2.500000000000000000zyx");
  EXPECT_EQ(PanicText([] { DC("1", "abc").Add(DC("1", "abd")); }), "coin denom different: abc abd\n");
  EXPECT_EQ(PanicText([] { DC("1", "abc").Sub(DC("1", "abd")); }), "coin denom different: abc abd\n");
  // 1 - 2 is -1, which a single coin refuses with a panic; lists also offer SafeSub, which returns
  // the negative result with a flag.
  EXPECT_EQ(PanicText([] { DC("1", "abc").Sub(DC("2", "abc")); }), "negative decimal coin amount");
  EXPECT_EQ(PanicText([] { DC("1", "abc").IsGTE(DC("1", "abd")); }), "invalid coin denominations; abc, abd");
  EXPECT_EQ(PanicText([] { DC("1", "abd").IsEqual(DC("1", "abc")); }), "invalid coin denominations; abd, abc");
  EXPECT_TRUE(DC("1", "abc").IsLT(DC("1.1", "abc")));

  auto [whole, change] = DC("2.75", "zyx").TruncateDecimal();
  EXPECT_EQ(whole.String(), "2zyx");
  EXPECT_EQ(change.String(), "0.750000000000000000zyx");
  // Truncation goes toward zero: -1.5 gives a whole part of -1, which is refused first. With -0.5
  // the whole part is 0 and passes, so the refusal comes from the change and carries the other
  // message.
  EXPECT_EQ(PanicText([] { DC("-1.5", "zyx").TruncateDecimal(); }), "negative coin amount: -1");
  EXPECT_EQ(
      PanicText([] { DC("-0.5", "zyx").TruncateDecimal(); }), "negative decimal coin amount: -0.500000000000000000\n");

  EXPECT_TRUE(DC("0", "zyx").IsValid());
  EXPECT_FALSE(DC("-1", "zyx").IsValid());
  EXPECT_FALSE(DC("1", "zy").IsValid());
}

TEST(DecCoinTest, ListOperations) {
  auto [coins, change] = DL("2.0abc,1.5zyx").TruncateDecimal();
  EXPECT_EQ(coins.String(), "2abc,1zyx");
  EXPECT_EQ(change.String(), "0.500000000000000000zyx");
  auto [coins2, change2] = DL("2.0abc").TruncateDecimal();
  EXPECT_EQ(coins2.String(), "2abc");
  EXPECT_TRUE(change2.Empty());

  // Takes the smaller amount of each denom, with an absent denom counting as zero: abc is min(3,
  // 2) = 2, zyx is min(1, 0) = 0 and drops out. A negative amount against nothing stays, as
  // min(-1, 0) is -1.
  EXPECT_EQ(DL("3.0abc,1.0zyx").Intersect(DL("2.0abc")).String(), "2.000000000000000000abc");
  EXPECT_TRUE(DL("3.0abc,1.0zyx").Intersect(DecCoins{}).Empty());
  EXPECT_EQ((DecCoins{DC("-1", "abc")}).Intersect(DecCoins{}).String(), "-1.000000000000000000abc");

  EXPECT_TRUE(DL("1.0abc,2.0zyx").MulDec(ZeroDec()).Empty());
  EXPECT_EQ(
      DL("1.0abc,2.0zyx").MulDec(NewDecWithPrec(5, 1)).String(), "0.500000000000000000abc,1.000000000000000000zyx");
  // 3 units times 0.5 is 1.5 units: MulDec rounds the tie to the even 2, MulDecTruncate cuts it to
  // 1.
  EXPECT_EQ(DL("0.000000000000000003abc").MulDec(NewDecWithPrec(5, 1)).String(), "0.000000000000000002abc");
  EXPECT_EQ(DL("0.000000000000000003abc").MulDecTruncate(NewDecWithPrec(5, 1)).String(), "0.000000000000000001abc");
  // Unsorted input still gives a sorted, merged result.
  const DecCoins unsorted{DC("1", "zyx"), DC("1", "abc"), DC("2", "zyx")};
  EXPECT_EQ(unsorted.MulDec(OneDec()).String(), "1.000000000000000000abc,3.000000000000000000zyx");
  EXPECT_EQ(DL("2.0abc").QuoDec(NewDec(3)).String(), "0.666666666666666667abc");
  EXPECT_EQ(DL("2.0abc").QuoDecTruncate(NewDec(3)).String(), "0.666666666666666666abc");
  // The divisor is checked even when the list has no coins to divide.
  EXPECT_EQ(PanicText([] { DecCoins{}.QuoDec(ZeroDec()); }), "invalid zero decimal");
  EXPECT_EQ(PanicText([] { DecCoins{}.QuoDecTruncate(ZeroDec()); }), "invalid zero decimal");

  EXPECT_TRUE(DL("1.5zyx").Add(DecCoins{DC("-1.5", "zyx")}).Empty());
  EXPECT_EQ(DL("1.0abc,1.0zyx").Add(DL("0.5bcd,1.0zyx")).String(),
            "1.000000000000000000abc,0.500000000000000000bcd,2.000000000000000000zyx");
  EXPECT_EQ(PanicText([] { DL("1.0abc").Sub(DL("2.0abc")); }), "negative coin amount");
  auto [diff, negative] = DL("1.0abc").SafeSub(DL("2.0abc"));
  EXPECT_TRUE(negative);
  EXPECT_EQ(diff.String(), "-1.000000000000000000abc");

  const DecCoins list = DL("1.0aaa,2.0bbb,3.0ccc,4.0ddd");
  EXPECT_EQ(list.AmountOf("ccc").String(), "3.000000000000000000");
  EXPECT_TRUE(list.AmountOf("zzz").IsZero());
  EXPECT_EQ(PanicText([&] { list.AmountOf("ZYX"); }), "invalid denom: ZYX");

  EXPECT_EQ(RemoveZeroDecCoins(DecCoins{DC("0", "abc"), DC("1", "zyx")}).String(), "1.000000000000000000zyx");
}

TEST(DecCoinTest, ValidityAndEquality) {
  EXPECT_TRUE((DecCoins{DC("1", "abc"), DC("1", "b")}).IsValid());
  EXPECT_FALSE((DecCoins{DC("1", "abc"), DC("1", "B")}).IsValid());
  // A zero coin is valid by itself but not inside a list.
  EXPECT_FALSE((DecCoins{DC("0", "abc")}).IsValid());
  EXPECT_FALSE((DecCoins{DC("1", "ab")}).IsValid());
  EXPECT_FALSE((DecCoins{DC("1", "abd"), DC("1", "abc")}).IsValid());

  EXPECT_FALSE(DL("1.0abc").IsEqual(DL("1.0abd")));
  EXPECT_FALSE(DL("1.0abc").IsEqual(DL("1.0abc,1.0abd")));
  // Built out of order on purpose: equality ignores order, and the check of a[0] afterwards shows
  // that comparing does not sort the list in place.
  const DecCoins a{DC("2", "bcd"), DC("1", "abc")};
  EXPECT_TRUE(a.IsEqual(DL("1.0abc,2.0bcd")));
  EXPECT_EQ(a[0].denom, "bcd");

  EXPECT_TRUE(DecCoins{}.IsZero());
  EXPECT_FALSE(DecCoins{}.IsAllPositive());
  EXPECT_TRUE((DecCoins{DC("-1", "abc")}).IsAnyNegative());
}

// A list made by default or parsed from empty text encodes as null, one made from an empty vector
// as []. The two must stay distinct, since the encoded bytes differ.
TEST(DecCoinTest, JSONOfAbsentAndEmptyLists) {
  EXPECT_EQ(DecCoins{}.MarshalJSON(), "null");
  EXPECT_EQ(ParseDecCoins("").value.MarshalJSON(), "null");
  EXPECT_EQ(DecCoins(std::vector<DecCoin>{}).MarshalJSON(), "[]");
  EXPECT_EQ(DL("1.5zyx").MarshalJSON(), "[{\"denom\":\"zyx\",\"amount\":\"1.500000000000000000\"}]");
  EXPECT_EQ(Coins{}.MarshalJSON(), "[]");
}

}  // namespace
}  // namespace zyx::sdk::types
