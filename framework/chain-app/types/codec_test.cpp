// The amino binary and JSON forms of the amount types inside a record.
#include <gtest/gtest.h>

#include <string>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/dec_coin.h"
#include "framework/chain-app/types/panics_test.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::types {
namespace {

using test_util::PanicText;

// Holds one field of each amount type, so a single round trip passes through all four. The last
// text of each entry is the JSON key.
struct Amounts {
  Int count;
  Dec rate;
  Coins fee;
  DecCoins rewards;
  ZYX_RECORD(Amounts, "test.Amounts", F(&Amounts::count, "Count", "count"), F(&Amounts::rate, "Rate", "rate"),
             F(&Amounts::fee, "Fee", "fee"), F(&Amounts::rewards, "Rewards", "rewards"));
};

// Built on first use and then shared by the tests; nothing here registers a type on it.
amino::Codec& Cdc() {
  static amino::Codec cdc;
  return cdc;
}

std::string Json(const Amounts& a) { return errors::Must(amino::json::MarshalJSON(Cdc(), a)); }

TEST(CodecTest, JSONForm) {
  // Unset values differ by type: the numbers print as "0", Coins as an empty array and DecCoins as
  // null.
  EXPECT_EQ(Json(Amounts{}), R"({"count":"0","rate":"0","fee":[],"rewards":null})");

  Amounts a;
  a.count = NewInt(-7);
  // 15 with one decimal place is 1.5, which the JSON form writes out with 18 decimals.
  a.rate = NewDecWithPrec(15, 1);
  a.fee = errors::Must(ParseCoins("5abc,10zyx"));
  a.rewards = errors::Must(ParseDecCoins("0.5zyx"));
  const std::string want =
      R"({"count":"-7","rate":"1.500000000000000000","fee":[{"denom":"abc","amount":"5"},{"denom":"zyx","amount":"10"}],)"
      R"("rewards":[{"denom":"zyx","amount":"0.500000000000000000"}]})";
  EXPECT_EQ(Json(a), want);
  EXPECT_EQ(a.fee.MarshalJSON(), R"([{"denom":"abc","amount":"5"},{"denom":"zyx","amount":"10"}])");

  Amounts back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(Cdc(), want, &back));
  EXPECT_EQ(Json(back), want);
  EXPECT_EQ(back.fee.String(), "5abc,10zyx");

  Amounts with_null;
  // A quoted integer may carry a base prefix, so "0x10" is 16, unlike coin texts, which are base
  // 10 only. The absent rate stays nil.
  ASSERT_FALSE(amino::json::UnmarshalJSON(Cdc(), R"({"count":"0x10","rewards":null})", &with_null));
  EXPECT_EQ(with_null.count.String(), "16");
  EXPECT_TRUE(with_null.rate.IsNil());
  EXPECT_EQ(with_null.rewards.MarshalJSON(), "null");
}

// Decoding accepts a coin without an amount and leaves that amount nil. Code that takes decoded
// coins must therefore call IsValid before it computes with them.
TEST(CodecTest, DecodedCoinsWithoutAmountsAreInvalid) {
  Amounts a;
  ASSERT_FALSE(amino::json::UnmarshalJSON(Cdc(), R"({"fee":[{"denom":"abc"}],"rewards":[{"denom":"zyx"}]})", &a));
  EXPECT_FALSE(a.fee.IsValid());
  EXPECT_FALSE(a.fee[0].IsValid());
  EXPECT_EQ(ValidateCoin(a.fee[0].denom, a.fee[0].amount).Text(), "invalid coin amount: <nil>");
  EXPECT_FALSE(a.rewards.IsValid());
  EXPECT_FALSE(a.rewards[0].IsValid());
  EXPECT_EQ(a.fee.String(), "<nil>abc");
}

TEST(CodecTest, JSONRefusals) {
  const char* bad[] = {
      R"({"count":7})",  // a bare number
      R"({"count":"57896044618658097711785492504343953926634992332820282019728792003956564819968"})",
      R"({"rate":"1.5.1"})",
      R"({"rate":1.5})",
      R"({"rewards":{"denom":"zyx"}})",
      R"({"rewards":[{"denom":"zyx","amount":".5"}]})",
      R"({"rewards":[7]})",
  };
  // The long count is 2^255, which needs 256 bits and is too wide for an Int. The others fail
  // because amounts must be quoted, ".5" has no digit before its point, and rewards must be an
  // array of objects.
  for (const char* text : bad) {
    Amounts a;
    EXPECT_TRUE(amino::json::UnmarshalJSON(Cdc(), text, &a)) << text;
  }
}

TEST(CodecTest, BinaryForm) {
  Coin c{"zyx", NewInt(10)};
  const amino::Bytes bz = errors::Must(Cdc().MarshalBinaryBare(c));
  // Each field starts with its number times 8 plus 2, the mark for length-prefixed data: 0x0a is
  // field 1 and 0x12 is field 2. A length byte follows, and the amount travels as decimal text, so
  // 10 takes two bytes.
  EXPECT_EQ(bz, (amino::Bytes{0x0a, 3, 'z', 'y', 'x', 0x12, 2, '1', '0'}));

  DecCoin d{"zyx", NewDecWithPrec(15, 1)};
  const amino::Bytes dbz = errors::Must(Cdc().MarshalBinaryBare(d));
  // 1.5 times 10^18 has 19 digits, which is the length byte expected below.
  const std::string scaled = "1500000000000000000";  // the binary form carries the scaled integer
  amino::Bytes want{0x0a, 3, 'z', 'y', 'x', 0x12, static_cast<uint8_t>(scaled.size())};
  want.insert(want.end(), scaled.begin(), scaled.end());
  EXPECT_EQ(dbz, want);

  Amounts a;
  a.count = NewInt(3);
  // This is -0.25, so the round trip covers a sign as well.
  a.rate = NewDecWithPrec(-25, 2);
  a.fee = errors::Must(ParseCoins("1abc,2bcd"));
  a.rewards = errors::Must(ParseDecCoins("0.1abc"));
  const amino::Bytes abz = errors::Must(Cdc().MarshalBinaryBare(a));
  Amounts back;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(abz, &back));
  EXPECT_EQ(Json(back), Json(a));
}

TEST(CodecTest, OversizedDecodedDecIsRefusedByTheNextOperation) {
  // A scaled integer of 316 bits, written as a block could hold it.
  DecCoin wide;
  wide.denom = "zyx";
  ASSERT_FALSE(wide.amount.UnmarshalAmino(((BigInteger(1) << 315) + 1).str()));
  const amino::Bytes bz = errors::Must(Cdc().MarshalBinaryBare(wide));
  DecCoin back;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(bz, &back));
  EXPECT_EQ(back.amount.BigInt(), (BigInteger(1) << 315) + 1);
  // Decoding keeps the oversized value exactly and reports nothing; the width is tested when an
  // operation computes, so even multiplying by one panics.
  EXPECT_EQ(PanicText([&] { back.amount.Mul(OneDec()); }), "Int overflow");

  // An Int of 256 bits is refused by the decoder itself, as an error.
  Coin big;
  big.denom = "zyx";
  amino::Bytes cbz{0x0a, 3, 'z', 'y', 'x', 0x12};
  const std::string text = (BigInteger(1) << 255).str();
  // One byte is enough for the length because 2^255 has 77 digits; from 128 on, the length would
  // need a second byte.
  cbz.push_back(static_cast<uint8_t>(text.size()));
  cbz.insert(cbz.end(), text.begin(), text.end());
  const errors::Error err = Cdc().UnmarshalBinaryBare(cbz, &big);
  ASSERT_TRUE(err);
  // Searches inside the message, which lets the codec put its own words around the reason.
  EXPECT_NE(err.Text().find("integer out of range: " + text), std::string::npos) << err;
}

}  // namespace
}  // namespace zyx::sdk::types
