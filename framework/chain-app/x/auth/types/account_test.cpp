/*
 * Pins the exact JSON and YAML texts of BaseAccount, the inputs its JSON reader takes or refuses,
 * and the rules of its setters and Validate. The fixture derives one key from a fixed seed and the
 * address from that key, so the sample account is the same in each run and its pair is valid.
 * Expected texts are put together from the same address and key helpers, with the code hash given
 * as a literal.
 */
#include "framework/chain-app/x/auth/types/account.h"

#include <gtest/gtest.h>

#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::auth::types {
namespace {

using sdk::types::AccAddress;

// Keccak-256 of the empty input, written out so that EmptyCodeHash is compared with a value it did
// not compute.
constexpr const char* kEmptyHashHex = "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";

class AccountTest : public ::testing::Test {
 protected:
  // The codec must know the account and key types before a test encodes through ModuleCdc.
  void SetUp() override {
    crypto::encoding::amino::RegisterCodec();
    RegisterModuleCodec();
    std::array<uint8_t, 32> seed{};
    seed[0] = 1;
    priv_ = crypto::ed25519::PrivKeyEd25519(crypto::ed25519::NewKeyFromSeed(seed));
    key_ = priv_.PubKey();
    addr_ = AccAddress(key_->Address().Bytes());
  }

  // The constructor leaves CodeHash empty. The texts below still show the hash of empty input,
  // because the writers fill it in.
  BaseAccount Sample() const {
    return BaseAccount(addr_, sdk::types::Coins{sdk::types::NewInt64Coin("zyx", 10)}, key_, 5, 2);
  }

  crypto::ed25519::PrivKeyEd25519 priv_;
  crypto::PubKeyPtr key_;
  AccAddress addr_;
};

TEST_F(AccountTest, JSONGolden) {
  auto acc = Sample();
  const std::string addr = addr_.String();
  const std::string pub = sdk::types::Bech32ifyPubKey("accpub", *key_).value;
  // The coin amount is a quoted string, while account number 5 and sequence 2 are bare numbers.
  const std::string own = R"({"address":")" + addr + R"(","coins":[{"denom":"zyx","amount":"10"}],"public_key":")" +
                          pub + R"(","account_number":5,"sequence":2,"code_hash":")" + kEmptyHashHex + R"("})";
  EXPECT_EQ(acc.MarshalJSON().value, own);

  // Encoding through the interface pointer adds the type wrapper. The text inside must be the
  // account's own JSON, unchanged.
  AccountPtr iface = std::make_shared<BaseAccount>(acc);
  const std::string wrapped = amino::json::MustMarshalJSON(ModuleCdc(), iface);
  EXPECT_EQ(wrapped, R"({"type":"halden-sdk/Account","value":)" + own + "}");

  AccountPtr back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), wrapped, &back));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetAccountNumber(), 5u);
  EXPECT_EQ(back->GetSequence(), 2u);
  EXPECT_TRUE(back->GetPubKey()->Equals(*key_));
  // The sample went in with an empty CodeHash and comes back with the 32 bytes of the default, so
  // this field does not survive the trip as it was.
  EXPECT_EQ(back->GetCodeHash(), EmptyCodeHash());
  EXPECT_EQ(back->GetCoins().String(), "10zyx");

  // A default account writes all six members, with empty text for the missing address and key.
  BaseAccount bare;
  EXPECT_EQ(bare.MarshalJSON().value,
            R"({"address":"","coins":[],"public_key":"","account_number":0,"sequence":0,"code_hash":")" +
                std::string(kEmptyHashHex) + R"("})");
}

TEST_F(AccountTest, UnmarshalJSONCases) {
  const std::string addr = addr_.String();
  // The second argument brings its own leading comma, so passing "" leaves the member out. The
  // number is pasted in as given, which lets a case supply a quoted one.
  auto doc = [&](const std::string& number, const std::string& code_hash_member) {
    return R"({"address":")" + addr + R"(","coins":[],"public_key":"","account_number":)" + number +
           R"(,"sequence":1)" + code_hash_member + "}";
  };
  struct Case {
    std::string name, text;
    bool ok;
    std::string hash_hex;  // when ok
  };
  // "ABcd" is accepted and reads "abcd" once encoded again in lower case. "abzz" begins with a
  // valid byte and "abc" has half a byte left over; both must fail as a whole instead of giving
  // the one byte ab.
  const std::vector<Case> cases = {
      {"missing code hash", doc("5", ""), true, kEmptyHashHex},
      {"empty code hash", doc("5", R"(,"code_hash":"")"), true, kEmptyHashHex},
      {"upper-case hex", doc("5", R"(,"code_hash":"ABcd")"), true, "abcd"},
      {"non-hex code hash", doc("5", R"(,"code_hash":"zz")"), false, ""},
      {"hex then junk", doc("5", R"(,"code_hash":"abzz")"), false, ""},
      {"odd length", doc("5", R"(,"code_hash":"abc")"), false, ""},
      {"quoted number", doc(R"("5")", ""), false, ""},
      {"not an object", "[1]", false, ""},
      {"bad address", R"({"address":"cosmos1qqqq","account_number":1})", false, ""},
  };
  for (const auto& c : cases) {
    BaseAccount a;
    auto err = a.UnmarshalJSON(c.text);
    if (!c.ok) {
      EXPECT_TRUE(err) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(encoding::HexEncode(a.CodeHash), c.hash_hex) << c.name;
    EXPECT_EQ(a.AccountNumber, 5u) << c.name;
    // The empty "public_key" text must become a null pointer, not a key without bytes.
    EXPECT_EQ(a.PubKey, nullptr) << c.name;
    EXPECT_EQ(a.Address.Bytes(), addr_.Bytes()) << c.name;
  }
}

TEST_F(AccountTest, YAMLAndStringGolden) {
  auto acc = Sample();
  const std::string pub = sdk::types::Bech32ifyPubKey("accpub", *key_).value;
  const std::string want =
      "address: " + addr_.String() + "\ncoins:\n- denom: zyx\n  amount: \"10\"\npublic_key: " + pub +
      "\naccount_number: 5\nsequence: 2\ncode_hash: " + kEmptyHashHex + "\n";
  EXPECT_EQ(acc.MarshalYAML().value, want);
  EXPECT_EQ(acc.String(), want);
  // With no coins the list is written inline as [], and empty strings are quoted so that they do
  // not read as YAML null.
  EXPECT_EQ(BaseAccount().String(), std::string("address: \"\"\ncoins: []\npublic_key: \"\"\naccount_number: 0\n") +
                                        "sequence: 0\ncode_hash: " + kEmptyHashHex + "\n");
}

TEST_F(AccountTest, SettersAndValidate) {
  BaseAccount a;
  EXPECT_FALSE(a.SetAddress(addr_));
  // Even the address the account already has is refused the second time.
  auto err = a.SetAddress(addr_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "cannot override BaseAccount address");
  EXPECT_FALSE(a.SetPubKey(key_));
  // Passes because addr_ was derived from key_ in SetUp.
  EXPECT_FALSE(a.Validate());
  // Twenty bytes of 9 are not the address of key_, so key and address are both set and disagree.
  BaseAccount other(AccAddress(std::vector<uint8_t>(20, 9)), {}, key_, 0, 0);
  ASSERT_TRUE(other.Validate());
  EXPECT_EQ(other.Validate().Text(), "pubkey and address pair is invalid");
  a.SetInitCodeHash();
  EXPECT_EQ(a.CodeHash, EmptyCodeHash());
  EXPECT_EQ(encoding::HexEncode(EmptyCodeHash()), kEmptyHashHex);
}

}  // namespace
}  // namespace zyx::sdk::auth::types
