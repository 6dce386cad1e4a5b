/*
 * Pins the exact JSON and YAML text of the vesting accounts and checks that decoding reverses it.
 * The fixture registers the codecs and builds one fixed key and address, from which the tests make
 * accounts and expected strings. Accounts go through their own methods and also through the auth
 * and vesting codecs, in JSON and binary. Further cases cover input that is ignored and input that
 * is refused, where the account must stay unchanged.
 */
#include <gtest/gtest.h>

#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/account.h"
#include "framework/chain-app/x/auth/vesting/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/coins_test.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::auth::vesting::types {
namespace {

using testing_support::C;

using sdk::types::Coin;
using sdk::types::NewInt64Coin;

// Compared with the hex of GetCodeHash after decoding texts that carry some other code_hash.
constexpr const char* kEmptyHashHex = "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";

class FlatFormTest : public ::testing::Test {
 protected:
  // Runs before each test, so the registrations repeat within one process and rely on being
  // idempotent. They must precede the first use of a codec.
  void SetUp() override {
    crypto::encoding::amino::RegisterCodec();
    authtypes::RegisterModuleCodec();
    RegisterVestingCodec();
    RegisterAuthAccountTypes();
    // A fixed seed yields the same key, address and bech32 text on each run, which keeps the
    // expected strings stable.
    std::array<uint8_t, 32> seed{};
    seed[0] = 9;
    key_ = crypto::ed25519::PrivKeyEd25519(crypto::ed25519::NewKeyFromSeed(seed)).PubKey();
    addr_ = AccAddress(key_->Address().Bytes());
    pub_ = sdk::types::Bech32ifyPubKey("accpub", *key_).value;
  }

  // Start 1000 with lengths 10 and 20 gives the end time 1030 the goldens expect, and the amounts
  // 100 and 200 add up to the 300 coins of the base account.
  PeriodicVestingAccount Periodic() const {
    authtypes::BaseAccount base(addr_, C({NewInt64Coin("zyx", 300)}), key_, 3, 4);
    auto acc = NewPeriodicVestingAccount(
        base, 1000, {{10, C({NewInt64Coin("zyx", 100)})}, {20, C({NewInt64Coin("zyx", 200)})}});
    // Set by hand so that one delegation field is not empty and a mix-up of the two delegation
    // keys would show.
    acc.BaseVesting.DelegatedFree = C({NewInt64Coin("zyx", 5)});
    return acc;
  }

  // Returns the object without its closing brace, so a test can append further keys before adding
  // "}". The fixed part matches a base account with 1000zyx, account number 3, sequence 4 and end
  // time 3.
  std::string Head(const std::string& pub) const {
    return R"({"address":")" + addr_.String() + R"(","coins":[{"denom":"zyx","amount":"1000"}],"public_key":")" + pub +
           R"(","account_number":3,"sequence":4,"original_vesting":[{"denom":"zyx","amount":"1000"}],)" +
           R"("delegated_free":[],"delegated_vesting":[],"end_time":3)";
  }

  crypto::PubKeyPtr key_;
  AccAddress addr_;
  std::string pub_;
};

TEST_F(FlatFormTest, JSONGoldens) {
  authtypes::BaseAccount base(addr_, C({NewInt64Coin("zyx", 1000)}), nullptr, 3, 4);
  // Start time 0 is left out; no key is the empty text; no code hash.
  auto continuous = NewContinuousVestingAccount(base, 0, 3);
  EXPECT_EQ(continuous.MarshalJSON().value, Head("") + "}");
  continuous.StartTime = 1;
  EXPECT_EQ(continuous.MarshalJSON().value, Head("") + R"(,"start_time":1})");
  // The base and delayed kinds never write a start time.
  EXPECT_EQ(NewDelayedVestingAccount(base, 3).MarshalJSON().value, Head("") + "}");
  // The start time was set to 1 above but lives in the continuous account, not in its embedded
  // base, so the base writes none.
  EXPECT_EQ(continuous.BaseVesting.MarshalJSON().value, Head("") + "}");

  const std::string periodic =
      R"({"address":")" + addr_.String() + R"(","coins":[{"denom":"zyx","amount":"300"}],"public_key":")" + pub_ +
      R"(","account_number":3,"sequence":4,"original_vesting":[{"denom":"zyx","amount":"300"}],)"
      R"("delegated_free":[{"denom":"zyx","amount":"5"}],"delegated_vesting":[],"end_time":1030,)"
      R"("start_time":1000,"vesting_periods":[{"length":10,"amount":[{"denom":"zyx","amount":"100"}]},)"
      R"({"length":20,"amount":[{"denom":"zyx","amount":"200"}]}]})";
  EXPECT_EQ(Periodic().MarshalJSON().value, periodic);
  auto no_periods = Periodic();
  no_periods.VestingPeriods.clear();
  EXPECT_EQ(no_periods.MarshalJSON().value.find("vesting_periods"), std::string::npos);
}

// Encodes through interface pointers, because the type and value wrapper is added for registered
// types held by an interface. The wrapped value must equal the account's own flat JSON.
TEST_F(FlatFormTest, CodecJSONWrapsUnderTheRegisteredNameOnBothCodecs) {
  const auto acc = Periodic();
  const std::string flat = acc.MarshalJSON().value;
  authtypes::AccountPtr as_account = std::make_shared<PeriodicVestingAccount>(acc);
  const std::string wrapped = amino::json::MustMarshalJSON(authtypes::ModuleCdc(), as_account);
  EXPECT_EQ(wrapped, R"({"type":"halden-sdk/PeriodicVestingAccount","value":)" + flat + "}");

  // What `query account` does: decode through the auth codec.
  authtypes::AccountPtr back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(authtypes::ModuleCdc(), wrapped, &back));
  // The decoder picks the concrete type from the registered name, so the cast fails if that name
  // leads to another kind.
  auto* periodic = dynamic_cast<PeriodicVestingAccount*>(back.get());
  ASSERT_NE(periodic, nullptr);
  EXPECT_EQ(periodic->MarshalJSON().value, flat);
  EXPECT_EQ(periodic->GetCodeHash(), authtypes::EmptyCodeHash());
  EXPECT_TRUE(periodic->GetPubKey()->Equals(*key_));

  VestingAccountPtr as_vesting = std::make_shared<ContinuousVestingAccount>(
      NewContinuousVestingAccount(authtypes::BaseAccount(addr_, C({NewInt64Coin("zyx", 1)}), nullptr, 0, 0), 1, 2));
  const std::string v = amino::json::MustMarshalJSON(VestingCdc(), as_vesting);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(v.rfind(R"({"type":"halden-sdk/ContinuousVestingAccount","value":{"address")", 0), 0u) << v;
  VestingAccountPtr v_back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(VestingCdc(), v, &v_back));
  EXPECT_EQ(v_back->GetStartTime(), 1);
  EXPECT_EQ(v_back->GetEndTime(), 2);
  EXPECT_TRUE(VestingCdc().Sealed());

  // The binary form through the auth codec keeps every field.
  for (authtypes::AccountPtr a : std::vector<authtypes::AccountPtr>{
           as_account, std::make_shared<DelayedVestingAccount>(NewDelayedVestingAccount(acc.BaseVesting.Base, 7)),
           std::make_shared<BaseVestingAccount>(acc.BaseVesting)}) {
    auto bz = authtypes::ModuleCdc().MarshalBinaryBare(a);
    ASSERT_FALSE(bz.err) << bz.err.Text();
    authtypes::AccountPtr b;
    ASSERT_FALSE(authtypes::ModuleCdc().UnmarshalBinaryBare(bz.value, &b));
    // The decoded account is compared with its source through their JSON, so a field lost in the
    // binary form shows up as differing text, provided the JSON writes that field.
    EXPECT_EQ(amino::json::MustMarshalJSON(authtypes::ModuleCdc(), b),
              amino::json::MustMarshalJSON(authtypes::ModuleCdc(), a));
  }
}

// Hash texts that are short, not hexadecimal or not even strings are all accepted, since the
// reader skips the key without parsing it. The second half feeds input that must fail.
TEST_F(FlatFormTest, DecodeCarriesEmptyCodeHashAndRefusesBadInput) {
  for (const std::string hash : {R"(,"code_hash":"abcd")", R"(,"code_hash":"not hex")", R"(,"code_hash":7)"}) {
    ContinuousVestingAccount acc;
    ASSERT_FALSE(acc.UnmarshalJSON(Head(pub_) + R"(,"start_time":1)" + hash + "}")) << hash;
    EXPECT_EQ(encoding::HexEncode(acc.GetCodeHash()), kEmptyHashHex) << hash;
    EXPECT_EQ(acc.StartTime, 1);
    EXPECT_EQ(acc.GetOriginalVesting().String(), "1000zyx");
    EXPECT_TRUE(acc.GetPubKey()->Equals(*key_));
  }
  // The delayed kind ignores a start time and periods.
  DelayedVestingAccount delayed;
  // Start time 9 is valid and parsed, yet the account has nowhere to keep it, so it reports 0 and
  // writes no start_time.
  ASSERT_FALSE(delayed.UnmarshalJSON(Head("") + R"(,"start_time":9,"vesting_periods":[]})"));
  EXPECT_EQ(delayed.GetStartTime(), 0);
  EXPECT_EQ(delayed.MarshalJSON().value, Head("") + "}");

  // Each text has a single defect, so the table reaches the separate error paths: the outer
  // object, the numbers, the key, the address, the coins and the periods.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"not an object", "[]"},
      {"quoted number", R"({"account_number":"3"})"},
      {"quoted end time", R"({"end_time":"3"})"},
      {"bad public key", R"({"public_key":"zyxpub1xyz"})"},
      {"bad address", R"({"address":"nope"})"},
      {"bad coins", R"({"original_vesting":{"denom":"zyx"}})"},
      {"quoted period length", R"({"vesting_periods":[{"length":"10","amount":[]}]})"},
      {"period not an object", R"({"vesting_periods":[5]})"},
  };
  for (const auto& [name, text] : bad) {
    // Begins with a filled account rather than an empty one; otherwise a decoder that wiped it
    // before failing would go unnoticed.
    PeriodicVestingAccount acc = Periodic();
    const std::string before = acc.MarshalJSON().value;
    EXPECT_TRUE(acc.UnmarshalJSON(text)) << name;
    EXPECT_EQ(acc.MarshalJSON().value, before) << name << ": a failed decode changes nothing";
  }
}

// Checks that amounts are quoted while lengths and times are plain, and that empty coins print as
// [].
TEST_F(FlatFormTest, YAMLGolden) {
  const std::string want =
      "address: " + addr_.String() + "\ncoins:\n- denom: zyx\n  amount: \"300\"\npublic_key: " + pub_ +
      "\naccount_number: 3\nsequence: 4\n"
      "original_vesting:\n- denom: zyx\n  amount: \"300\"\n"
      "delegated_free:\n- denom: zyx\n  amount: \"5\"\n"
      "delegated_vesting: []\nend_time: 1030\nstart_time: 1000\n"
      "vesting_periods:\n- length: 10\n  amount:\n  - denom: zyx\n    amount: \"100\"\n"
      "- length: 20\n  amount:\n  - denom: zyx\n    amount: \"200\"\n";
  EXPECT_EQ(Periodic().String(), want);
  // A default account has no key and no address, so both print as quoted empty text. No start_time
  // line appears, since the delayed kind does not pass one.
  EXPECT_EQ(DelayedVestingAccount().String(),
            "address: \"\"\ncoins: []\npublic_key: \"\"\naccount_number: 0\nsequence: 0\noriginal_vesting: []\n"
            "delegated_free: []\ndelegated_vesting: []\nend_time: 0\n");
}

}  // namespace
}  // namespace zyx::sdk::auth::vesting::types
