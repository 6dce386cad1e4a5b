/*
 * These tests pin the exact texts, bytes and coin lists that MainAccount produces, and check that
 * each encoded form reads back to the same account. The fixture registers the codecs, then hands
 * out sample accounts with fixed contents, so expected output can be written as literals. Tests
 * compare re-encoded JSON instead of single fields, because the JSON shows the whole account at
 * once. The closing tests cover the permission list, the lenient hexadecimal checks and contract
 * storage; they need no codec and so run without the fixture.
 */
#include "chain/types/main_account.h"

#include <gtest/gtest.h>

#include "chain/types/storage.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"

namespace zyx::chain::types {
namespace {

using sdk::types::NewCoin;
using sdk::types::NewInt;

class MainAccountTest : public ::testing::Test {
 protected:
  // Runs before each test, so one process repeats the registrations and each of them has to
  // tolerate that. The last, unqualified call is the chain's own, which adds MainAccount to the
  // auth module's codec; without it the amino tests could not write or read the account through an
  // interface pointer.
  void SetUp() override {
    crypto::secp256k1::RegisterCodec();
    crypto::encoding::amino::RegisterCodec();
    sdk::auth::types::RegisterModuleCodec();
    RegisterCodec();
  }

  // Repeats one byte 20 times, so Addr(0x11) prints as "0x" and forty ones, and its place in the
  // address order is easy to see.
  static ethereum::Address Addr(uint8_t fill) {
    ethereum::Address a{};
    a.fill(fill);
    return a;
  }

  // Each call builds a new base account, so two samples share nothing. The address is the bytes 1
  // to 20, and the coins are listed in ascending denomination order, as the coin lists expected
  // below are.
  static MainAccount Sample(bool with_key) {
    MainAccount acc;
    std::vector<uint8_t> addr(20);
    for (size_t i = 0; i < addr.size(); ++i) addr[i] = static_cast<uint8_t>(i + 1);
    acc.Base->Address = sdk::types::AccAddress(addr);
    acc.Base->Coins = Coins{NewCoin("abc", NewInt(5)), NewCoin("zyx", NewInt(10))};
    if (with_key) {
      std::array<uint8_t, 32> k{};
      // The number 1 as 32 big-endian bytes is the smallest valid secp256k1 private key; all zeros
      // would not be one. A fixed key keeps the public key in the expected JSON constant.
      k[31] = 1;
      acc.Base->PubKey = crypto::secp256k1::PrivKeySecp256k1(k).PubKey();
    }
    acc.Base->AccountNumber = 7;
    acc.Base->Sequence = 3;
    acc.Base->CodeHash = {0xab, 0xcd};
    acc.Name = "alice";
    return acc;
  }
};

TEST_F(MainAccountTest, JSONGoldenAndRoundTrip) {
  MainAccount acc = Sample(true);
  // Added in the reverse of the text order: the expected JSON lists 0x11... before 0xaA... because
  // the table is a map sorted by address text.
  acc.SetSubAddr(Addr(0xaa), PermValues{{1, 2}});
  acc.SetSubAddr(Addr(0x11), PermValues{{8}});
  const std::string want =
      "{\"name\":\"alice\",\"address\":\"" + acc.Base->Address.String() +
      "\",\"sub_addresses\":{\"0x1111111111111111111111111111111111111111\":[\"PermDistribution\"],"
      "\"0xaAaAaAaaAaAaAaaAaAAAAAAAAaaaAaAaAaaAaaAa\":[\"PermTransferMainCoin\",\"PermStaking\"]},"
      "\"coins\":[{\"denom\":\"abc\",\"amount\":\"5\"},{\"denom\":\"zyx\",\"amount\":\"10\"}],"
      "\"public_key\":\"YHBKnyECeb5mfvncu6xVoGKVzocLBwKb/NstzijZWfKBWxb4F5g=\","
      "\"account_number\":7,\"sequence\":3,\"code_hash\":\"abcd\","
      "\"ethAddress\":\"0x0102030405060708090a0b0c0d0e0f1011121314\"}";
  auto text = acc.MarshalJSON();
  ASSERT_FALSE(text.err);
  EXPECT_EQ(text.value, want);

  MainAccount back;
  ASSERT_FALSE(back.UnmarshalJSON(text.value));
  // "ethAddress" is ignored on reading, so its reappearance here shows that it is derived again
  // from the address.
  EXPECT_EQ(back.MarshalJSON().value, want);
  ASSERT_TRUE(back.GetPubKey());
  EXPECT_TRUE(back.GetPubKey()->Equals(*acc.GetPubKey()));

  // Amino JSON wraps the same object.
  sdk::auth::types::AccountPtr ptr = std::make_shared<MainAccount>(acc);
  // Encoding goes through the interface pointer, so the registered name of the concrete type is
  // written beside the value.
  auto wrapped = amino::json::MarshalJSON(sdk::auth::types::ModuleCdc(), ptr);
  ASSERT_FALSE(wrapped.err) << wrapped.err.what();
  EXPECT_EQ(wrapped.value, "{\"type\":\"zyx/MainAccount\",\"value\":" + want + "}");
  // Starts as a null interface pointer; the "type" member alone decides which class the decoder
  // creates, and the casts below confirm it.
  sdk::auth::types::AccountPtr decoded;
  ASSERT_FALSE(amino::json::UnmarshalJSON(sdk::auth::types::ModuleCdc(), wrapped.value, &decoded));
  ASSERT_TRUE(std::dynamic_pointer_cast<MainAccount>(decoded));
  EXPECT_EQ(std::dynamic_pointer_cast<MainAccount>(decoded)->MarshalJSON().value, want);
}

// An absent key and an absent table are written as null and read back as null pointers, not as an
// empty key or an empty table.
TEST_F(MainAccountTest, JSONWithoutKeyOrSubAddresses) {
  MainAccount acc = Sample(false);
  const std::string text = acc.MarshalJSON().value;
  EXPECT_NE(text.find("\"sub_addresses\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"public_key\":null"), std::string::npos) << text;
  MainAccount back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  EXPECT_FALSE(back.GetSubAddrs());
  EXPECT_FALSE(back.GetPubKey());
}

TEST_F(MainAccountTest, CodeHashIsReadStrictly) {
  struct Case {
    const char* code_hash;
    bool ok;
    std::vector<uint8_t> want;
  };
  // Both letter cases are accepted. "abc" fails for its odd length, and "0xab" fails because x is
  // not a hexadecimal digit: no prefix is stripped.
  const Case cases[] = {
      {"", true, {}}, {"ABcd", true, {0xab, 0xcd}}, {"abzz", false, {}}, {"abc", false, {}}, {"0xab", false, {}},
  };
  for (const auto& c : cases) {
    MainAccount acc;
    auto err = acc.UnmarshalJSON(std::string("{\"code_hash\":\"") + c.code_hash + "\"}");
    // An error converts to true when it is set, so !err means success.
    EXPECT_EQ(!err, c.ok) << c.code_hash;
    if (c.ok) {
      EXPECT_EQ(acc.GetCodeHash(), c.want) << c.code_hash;
    }
  }
  MainAccount acc;
  // One unknown name fails the whole list, even after a valid one.
  EXPECT_TRUE(acc.UnmarshalJSON("{\"sub_addresses\":{\"0x01\":[\"PermStaking\",\"Nope\"]}}"));
  EXPECT_EQ(
      acc.UnmarshalJSON("{\"sub_addresses\":{\"0x01\":[\"Nope\"]}}").what(), std::string("invalid permission name"));
  // The text is well-formed base64, so it is the key inside that has to be refused.
  EXPECT_TRUE(acc.UnmarshalJSON("{\"public_key\":\"AAAA\"}"));
  EXPECT_TRUE(acc.UnmarshalJSON("[1]"));
}

// The same entries added in opposite orders must give the same bytes, which the sorted table
// provides.
TEST_F(MainAccountTest, AminoBinaryIsIndependentOfInsertionOrder) {
  // Two calls instead of a copy, since a copy would share its base account with the first.
  MainAccount a = Sample(true), b = Sample(true);
  a.SetSubAddr(Addr(0x22), PermValues{{2}});
  a.SetSubAddr(Addr(0x11), PermValues{{1, 8}});
  b.SetSubAddr(Addr(0x11), PermValues{{1, 8}});
  b.SetSubAddr(Addr(0x22), PermValues{{2}});
  const auto& cdc = sdk::auth::types::ModuleCdc();
  sdk::auth::types::AccountPtr pa = std::make_shared<MainAccount>(a), pb = std::make_shared<MainAccount>(b);
  auto ba = cdc.MarshalBinaryBare(pa);
  ASSERT_FALSE(ba.err) << ba.err.what();
  EXPECT_EQ(ba.value, cdc.MarshalBinaryBare(pb).value);

  sdk::auth::types::AccountPtr decoded;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(ba.value, &decoded));
  auto m = std::dynamic_pointer_cast<MainAccount>(decoded);
  ASSERT_TRUE(m);
  // Equal JSON stands for equal accounts, so it also covers the coins, key, name and numbers that
  // went through the binary form.
  EXPECT_EQ(m->MarshalJSON().value, a.MarshalJSON().value);
  ASSERT_TRUE(m->GetSubAddrs());
  EXPECT_EQ(m->GetSubAddrs()->size(), 2u);
}

// Standard output is captured to show that the text is only returned and never printed. The
// leading "|" and the two-space indent are YAML's literal block form.
TEST_F(MainAccountTest, YAMLIsOneTextBlockAndWritesNothingElse) {
  MainAccount acc = Sample(false);
  acc.SetSubAddr(Addr(0x11), PermValues{{1, 2}});
  testing::internal::CaptureStdout();
  auto y = acc.MarshalYAML();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(y.err);
  // Unlike the JSON, the YAML gives permissions as numbers and a missing key as an empty list
  // instead of null.
  const std::string want =
      "|\n  name: alice\n  address: " + acc.Base->Address.String() +
      "\n  sub_addresses:\n    \"0x1111111111111111111111111111111111111111\":\n    - 1\n    - 2\n"
      "  coins:\n  - denom: abc\n    amount: \"5\"\n  - denom: zyx\n    amount: \"10\"\n"
      "  public_key: []\n  account_number: 7\n  sequence: 3\n  code_hash: abcd\n"
      "  ethAddress: \"0x0102030405060708090a0b0c0d0e0f1011121314\"\n";
  EXPECT_EQ(y.value, want);

  // GoogleTest allows one capture at a time; reading the captured text above ended the first, so a
  // second may begin.
  testing::internal::CaptureStdout();
  auto with_key = Sample(true).MarshalYAML();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A key is listed as decimal byte values, one per line, where the JSON has base64 text.
  EXPECT_NE(with_key.value.find("  public_key:\n  - 96\n  - 112\n"), std::string::npos) << with_key.value;
}

// Starts from 10zyx: setting 10 changes nothing, 25 adds the difference of 15, and 0 drops the
// entry from the list while "abc" stays.
TEST_F(MainAccountTest, SetBalance) {
  MainAccount acc = Sample(false);
  acc.SetBalance(NewInt(10));
  EXPECT_EQ(acc.GetCoins().String(), "5abc,10zyx");
  acc.SetBalance(NewInt(25));
  EXPECT_EQ(acc.Balance().String(), "25");
  acc.SetBalance(NewInt(0));
  EXPECT_EQ(acc.GetCoins().String(), "5abc");
  EXPECT_EQ(acc.Balance().String(), "0");
  try {
    // The panic arrives as a C++ exception. The check after the catch shows that the refused
    // amount left the coins untouched.
    acc.SetBalance(NewInt(-1));
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "negative coin amount");
  }
  EXPECT_EQ(acc.GetCoins().String(), "5abc");
  acc.SetCoinBalance("bbb", NewInt(2));
  EXPECT_EQ(acc.GetCoins().String(), "5abc,2bbb");
  EXPECT_EQ(acc.CoinBalance("").String(), "0");
  // An account without "zyx" gets one, in denomination order.
  MainAccount other;
  // "zyx" sorts after "aaa" and before "zzz", so the new coin has to be inserted in the middle,
  // not appended.
  other.Base->Coins = Coins{NewCoin("aaa", NewInt(1)), NewCoin("zzz", NewInt(1))};
  other.SetBalance(NewInt(4));
  EXPECT_EQ(other.GetCoins().String(), "1aaa,4zyx,1zzz");
  EXPECT_EQ(acc.CoinBalance("bbb").String(), "2");
}

TEST_F(MainAccountTest, SubAddressTable) {
  MainAccount acc;
  acc.DelSubAddr(Addr(1));  // no table: nothing happens
  EXPECT_FALSE(acc.GetSubAddrs());
  // Given in lower case, yet found below under its checksummed spelling, because that text is the
  // table's key. A lookup by the lower-case text would miss.
  const ethereum::Address sub = ethereum::HexToAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  acc.SetSubAddr(sub, PermValues{{1}});
  // A second call for the same address replaces the list and does not merge it: {1} becomes {2,
  // 8}, with no 1 left.
  acc.SetSubAddr(sub, PermValues{{2, 8}});
  ASSERT_EQ(acc.GetSubAddrs()->size(), 1u);
  EXPECT_EQ(acc.GetSubAddrs()->at("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed").String(), "2,8");
  // Copies share the table.
  MainAccount copy = acc;
  copy.DelSubAddr(sub);
  EXPECT_TRUE(acc.GetSubAddrs()->empty());
}

// The lists given to Has are in ascending order, which its binary search needs.
TEST(PermValuesTest, TextsSearchAndJSON) {
  EXPECT_EQ((PermValues{{1, 2, 8}}).String(), "1,2,8");
  EXPECT_EQ(PermValues{}.String(), "");
  EXPECT_TRUE((PermValues{{1, 2, 8}}).Has(2));
  EXPECT_FALSE((PermValues{{1, 2, 8}}).Has(3));
  EXPECT_FALSE(PermValues{}.Has(1));
  // 99 has no name and is written as "", a text that UnmarshalJSON would refuse, so such a list
  // does not round-trip.
  EXPECT_EQ((PermValues{{2, 99}}).MarshalJSON(), "[\"PermStaking\",\"\"]");
  EXPECT_EQ(PermValues{}.MarshalJSON(), "[]");
  PermValues p;
  EXPECT_FALSE(p.UnmarshalJSON("[\"PermDistribution\",\"PermTransferSubCoin4\"]"));
  // Reading keeps the order of the text, 8 before 7, so a list read from JSON needs Sort before
  // Has.
  EXPECT_EQ(p.String(), "8,7");
  EXPECT_TRUE(p.UnmarshalJSON("[1]"));
  EXPECT_FALSE(IsValidPerm(0));
  EXPECT_TRUE(IsValidPerm(8));
  EXPECT_EQ(PermName(3), "PermTransferSubCoin0");
  EXPECT_EQ(PermName(9), "");
}

TEST(HexChecksTest, EmptyHashAndZeroAddress) {
  // Texts that are not hexadecimal count as zero as well: reading stops at the first bad digit
  // pair, so the 12 in "0xzz12" is never reached.
  for (const char* t : {"", "0x", "zz", "0x0000", "0xzz12"}) {
    EXPECT_TRUE(IsEmptyHash(t)) << t;
    EXPECT_TRUE(IsZeroAddress(t)) << t;
  }
  EXPECT_FALSE(IsEmptyHash("0x01"));
  EXPECT_FALSE(IsZeroAddress("1"));
  // A 1 and forty zeros, which is 10^40.
  EXPECT_EQ(InvalidAccountBalance().String(), "1" + std::string(40, '0'));
}

TEST(StorageTest, CopyAndText) {
  Storage s;
  EXPECT_TRUE(s.Copy().slots.empty());
  // Short texts are padded with zeros on the left, so "0x01" becomes 63 zeros and a 1 in the
  // printed key.
  s.slots[ethereum::HexToHash("0x01")] = ethereum::HexToHash("0xab");
  Storage c = s.Copy();
  // Clearing the copy must leave the original's slot in place, as the map is copied by value.
  c.slots.clear();
  EXPECT_EQ(s.slots.size(), 1u);
  EXPECT_EQ(s.String(), std::string(63, '0') + "1 : " + std::string(62, '0') + "AB\n");
}

}  // namespace
}  // namespace zyx::chain::types
