/*
 * Pins the observable forms of the module's types: validation results, sign bytes, binary and JSON
 * round trips, YAML text and the retriever's query path. The fixture registers the codecs and
 * error codes before each test, which the encoding tests depend on. Expected texts are written out
 * in full where the exact bytes matter, so a change of field order or naming shows up as a
 * failure. The retriever test replaces the node with a fake that returns a canned answer and
 * records the path it was asked for.
 */
#include <gtest/gtest.h>

#include "chain/x/iam/types/codec.h"
#include "chain/x/iam/types/msgs.h"
#include "chain/x/iam/types/sub_account.h"
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"

namespace zyx::chain::iam::types {
namespace {

// An address of n equal bytes, so that different fill values give addresses that are easy to tell
// apart.
AccAddress Filled(uint8_t v, size_t n = 20) { return AccAddress(std::vector<uint8_t>(n, v)); }

class IAMTypesTest : public ::testing::Test {
 protected:
  // Runs before every test in the same process, so each of these registrations has to tolerate
  // being repeated.
  void SetUp() override {
    crypto::secp256k1::RegisterCodec();
    crypto::encoding::amino::RegisterCodec();
    sdk::types::errors::RegisterErrors();
    RegisterModuleCodec();
  }

  // Every field that the tests compare has its own value, so a mix-up of two fields would be
  // noticed. The key and the coins are left unset.
  static SubAccount Sample() {
    SubAccount s;
    std::vector<uint8_t> addr(20);
    // Gives the bytes 0xa0 to 0xb3; since all differ, a reversed or shifted address cannot pass.
    for (size_t i = 0; i < addr.size(); ++i) addr[i] = static_cast<uint8_t>(0xa0 + i);
    s.Base->Address = AccAddress(addr);
    s.Base->AccountNumber = 4;
    s.Base->Sequence = 9;
    s.MainAddress = Filled(0x11);
    // Deliberately out of numeric order, to show that the order survives encoding and that HasPerm
    // does not need a sorted list.
    s.Perms = PermValues{{3, 1}};
    return s;
  }
};

TEST_F(IAMTypesTest, MessagesValidate) {
  struct Case {
    PermValues perms;
    AccAddress main, sub;
    std::string want;  // empty: valid
  };
  // Covers both ends of the permission range (1 and 8 pass, 0 and 9 fail). The row with permission
  // 0 and two empty addresses wants the address error, which fixes the order of the checks.
  const Case cases[] = {
      {PermValues{{1, 8}}, Filled(1), Filled(2), ""},
      {PermValues{}, Filled(1), Filled(2), ""},
      {PermValues{{3, 1, 3}}, Filled(1), Filled(2), ""},
      {PermValues{{0}}, Filled(1), Filled(2), "Perm value is invalid"},
      {PermValues{{9}}, Filled(1), Filled(2), "Perm value is invalid"},
      {PermValues{{-1}}, Filled(1), Filled(2), "Perm value is invalid"},
      {PermValues{{1}}, Filled(1), Filled(1), "mainaddr subaddr must be not equals"},
      {PermValues{{0}}, AccAddress(), AccAddress(), "invalid address: "},
      {PermValues{{1}}, Filled(1), AccAddress(), "invalid address: "},
  };
  for (const auto& c : cases) {
    auto err = NewMsgSetPerm(0, c.perms, c.main, c.sub).ValidateBasic();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.what();
    } else {
      ASSERT_TRUE(err) << c.want;
      // The wanted text may appear anywhere in the message, since wrapping adds text of its own.
      EXPECT_NE(std::string(err.what()).find(c.want), std::string::npos) << err.what();
    }
  }
  EXPECT_FALSE(NewMsgDelSubAcc(0, Filled(1), Filled(2)).ValidateBasic());
  auto err = NewMsgDelSubAcc(0, Filled(1), Filled(1)).ValidateBasic();
  ASSERT_TRUE(err);
  // Wrapping with extra text must keep the error's identity, so that callers can still match on
  // ErrInvalidAddress.
  EXPECT_TRUE(err.Is(sdk::types::errors::ErrInvalidAddress()));
  EXPECT_EQ(std::string(NewMsgSetPerm(0, {}, AccAddress(), Filled(1)).ValidateBasic().what()), "invalid address: ");
}

TEST_F(IAMTypesTest, SignBytesRoutesAndSigners) {
  // The nonce is 7 and not the default, so the sign bytes show that it is carried.
  auto m = NewMsgSetPerm(7, PermValues{{1, 2}}, Filled(1), Filled(2));
  const auto bz = m.GetSignBytes();
  // The keys are in alphabetical order, the nonce is a quoted string as amino writes 64-bit
  // integers, and the permissions appear by name.
  const std::string want =
      "{\"type\":\"iam/MsgSetPerm\",\"value\":{\"main_addr\":\"" + Filled(1).String() +
      "\",\"nonce\":\"7\",\"perms\":[\"PermTransferMainCoin\",\"PermStaking\"],\"sub_addr\":\"" + Filled(2).String() +
      "\"}}";
  EXPECT_EQ(std::string(bz.begin(), bz.end()), want);
  EXPECT_EQ(m.Route(), "iam");
  EXPECT_EQ(m.Type(), "setperm");
  ASSERT_EQ(m.GetSigners().size(), 1u);
  EXPECT_EQ(m.GetSigners()[0].Bytes(), Filled(1).Bytes());
  ASSERT_EQ(m.GetMsgs().size(), 1u);
  // The element is reached through the Msg interface, so this also checks the virtual call.
  EXPECT_EQ(m.GetMsgs()[0]->Type(), "setperm");

  auto d = NewMsgDelSubAcc(0, Filled(1), Filled(2));
  const auto dz = d.GetSignBytes();
  // The default nonce 0 is still written out, and there is no perms member at all.
  EXPECT_EQ(std::string(dz.begin(), dz.end()),
            "{\"type\":\"iam/MsgDelSubAcc\",\"value\":{\"main_addr\":\"" + Filled(1).String() +
                "\",\"nonce\":\"0\",\"sub_addr\":\"" + Filled(2).String() + "\"}}");
  EXPECT_EQ(d.Type(), "delacc");
}

TEST_F(IAMTypesTest, MessagesRoundTripThroughTheCodec) {
  // Held as the interface type so that the codec has to write the concrete type's prefix, which
  // decoding needs to choose MsgSetPerm.
  std::shared_ptr<sdk::types::Msg> in =
      std::make_shared<MsgSetPerm>(NewMsgSetPerm(5, PermValues{{2, 8}}, Filled(1), Filled(2)));
  // As the application codec sees it: the Msg interface, then the module.
  amino::Codec cdc;
  sdk::types::RegisterCodec(cdc);
  RegisterCodec(cdc);
  auto bz = cdc.MarshalBinaryBare(in);
  ASSERT_FALSE(bz.err) << bz.err.what();
  std::shared_ptr<sdk::types::Msg> out;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz.value, &out));
  // A null result would mean that the prefix led to another type.
  auto* back = dynamic_cast<MsgSetPerm*>(out.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->AccountNonce, 5u);
  EXPECT_EQ(back->Perms.values, (std::vector<int32_t>{2, 8}));
  EXPECT_EQ(back->SubAddr.Bytes(), Filled(2).Bytes());
}

// Checks both display forms without a key, then with one, then with an address longer than 20
// bytes.
TEST_F(IAMTypesTest, SubAccountJSONAndYAML) {
  SubAccount s = Sample();
  auto j = s.MarshalJSON();
  ASSERT_FALSE(j.err);
  // Account number and sequence are plain numbers here, unlike the quoted nonce in the sign bytes.
  EXPECT_EQ(j.value,
            "{\"address\":\"0xa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3\","
            "\"main_address\":\"0x1111111111111111111111111111111111111111\",\"public_key\":null,"
            "\"account_number\":4,\"sequence\":9,\"perms\":[\"PermTransferSubCoin0\",\"PermTransferMainCoin\"]}");

  // Standard output is captured to prove that the YAML text is only returned and not printed.
  testing::internal::CaptureStdout();
  auto y = s.MarshalYAML();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(y.err);
  // The leading "|" and the two-space indent come from the whole record being one literal block.
  // Permissions print as 3 and 1, where the JSON has their names.
  EXPECT_EQ(y.value,
            "|\n  address: 0xa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3\n"
            "  main_address: 0x1111111111111111111111111111111111111111\n  public_key: []\n"
            "  account_number: 4\n  sequence: 9\n  perms:\n  - 3\n  - 1\n");

  // With a key: nothing on standard output either, the bytes in both forms.
  std::array<uint8_t, 32> k{};
  // Makes the private key the scalar 1, a valid secp256k1 key that gives the same public key on
  // each run.
  k[31] = 1;
  s.Base->PubKey = crypto::secp256k1::PrivKeySecp256k1(k).PubKey();
  testing::internal::CaptureStdout();
  y = s.MarshalYAML();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(y.value.find("  public_key:\n  - "), std::string::npos);

  // A 32-byte address shows its last 20 bytes.
  std::vector<uint8_t> wide(32, 0x22);
  // The first 12 bytes stay 0x22 and the remaining 20 become 0x33, so a single 2 in the shown
  // address would reveal the wrong end being cut.
  std::fill(wide.begin() + 12, wide.end(), 0x33);
  s.Base->Address = AccAddress(wide);
  j = s.MarshalJSON();
  EXPECT_NE(j.value.find("\"address\":\"0x3333333333333333333333333333333333333333\""), std::string::npos);
}

// Decodes a full record, then a set of broken ones, then one with unusual but accepted members.
TEST_F(IAMTypesTest, SubAccountUnmarshalJSON) {
  SubAccount s = Sample();
  std::array<uint8_t, 32> k{};
  k[31] = 2;
  s.Base->PubKey = crypto::secp256k1::PrivKeySecp256k1(k).PubKey();
  const std::string text = s.MarshalJSON().value;
  SubAccount back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  // Writing the decoded account again must give the identical text, which covers every member at
  // once.
  EXPECT_EQ(back.MarshalJSON().value, text);
  EXPECT_EQ(back.GetMainAddr().Bytes(), s.MainAddress.addr.Bytes());
  EXPECT_EQ(back.GetPubKey()->Bytes(), s.Base->PubKey->Bytes());
  // Order kept as decoded; HasPerm finds a held permission in any order.
  EXPECT_EQ(back.GetPerms().values, (std::vector<int32_t>{3, 1}));
  EXPECT_TRUE(back.HasPerm(1));
  EXPECT_TRUE(back.HasPerm(3));
  EXPECT_FALSE(back.HasPerm(2));

  const std::string good_main = "\"main_address\":\"0x1111111111111111111111111111111111111111\"";
  // In order: no "0x" prefix, 39 digits, a "z" as the last digit, an unknown permission name, no
  // main address, and an array where an object is needed.
  const std::pair<std::string, std::string> bad[] = {
      {"{\"address\":\"a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3\"," + good_main + "}", "invalid address"},
      {"{\"address\":\"0xa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b\"," + good_main + "}", "invalid address"},
      {"{\"address\":\"0xa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2bz\"," + good_main + "}", "invalid address"},
      {"{\"address\":\"0xa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3\"," + good_main + ",\"perms\":[\"Nope\"]}",
       "invalid permission name"},
      {"{\"address\":\"0xa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3\"}", "main_address"},
      {"[1]", ""},
  };
  for (const auto& [t, want] : bad) {
    // Starts from a filled account, so that the empty address checked below can only come from the
    // failed decode.
    SubAccount x = Sample();
    auto err = x.UnmarshalJSON(t);
    ASSERT_TRUE(err) << t;
    EXPECT_NE(std::string(err.what()).find(want), std::string::npos) << err.what();
    EXPECT_TRUE(x.GetAddress().Empty());  // the earlier content is gone
  }
  // Unknown members are ignored; an absent key stays absent.
  SubAccount y;
  // The first digit of the address is an upper-case "A", which must be accepted as well.
  ASSERT_FALSE(y.UnmarshalJSON("{\"address\":\"0xA0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3\"," + good_main +
                               ",\"coins\":[1],\"public_key\":null}"));
  EXPECT_EQ(y.GetPubKey(), nullptr);
}

TEST_F(IAMTypesTest, SubAccountBinaryForm) {
  SubAccount s = Sample();
  // Coins are set because the binary form carries them, unlike the JSON and YAML forms.
  s.Base->Coins = sdk::types::Coins{sdk::types::NewCoin("zyx", sdk::types::NewInt(5))};
  auto bz = ModuleCdc().MarshalBinaryBare(s);
  ASSERT_FALSE(bz.err) << bz.err.what();
  SubAccount back;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryBare(bz.value, &back));
  EXPECT_EQ(back.GetAddress().Bytes(), s.GetAddress().Bytes());
  EXPECT_EQ(back.GetMainAddr().Bytes(), s.GetMainAddr().Bytes());
  EXPECT_EQ(back.GetPerms().values, s.Perms.values);
  // Amounts are compared as text; the 5 must come through encoding and decoding unchanged.
  EXPECT_EQ(back.GetCoins().AmountOf("zyx").String(), "5");
  EXPECT_EQ(back.GetSequence(), 9u);
}

// Stands in for the node: returns answer with height 12 and remembers the last path.
class FakeQuerier : public sdk::auth::types::NodeQuerier {
 public:
  std::string answer;
  errors::Error fail;
  // Mutable because QueryWithData is const and still has to record its argument.
  mutable std::string path;
  errors::Result<Answer> QueryWithData(const std::string& p, const std::vector<uint8_t>&) const override {
    path = p;
    Answer a{std::vector<uint8_t>(answer.begin(), answer.end()), 12};
    // The answer is returned along with the error, so a test can see whether the height survives a
    // failure.
    if (fail) return {a, fail};
    return a;
  }
};

TEST_F(IAMTypesTest, RetrieverDecodesTheEnvelope) {
  SubAccount s = Sample();
  FakeQuerier q;
  // The envelope is built by hand around the display record, in the shape the module codec expects
  // from the node.
  q.answer = "{\"type\":\"iam/SubAccount\",\"value\":" + s.MarshalJSON().value + "}";
  SubAccountRetriever r(q);
  auto got = r.GetAccountWithHeight(s.GetAddress());
  ASSERT_FALSE(got.err) << got.err.what();
  // The query names the sub-account by the address's own text form, not by the "0x" display form.
  EXPECT_EQ(q.path, "custom/iam/subacc/" + s.GetAddress().String());
  EXPECT_EQ(got.value.second, 12);
  // The retriever returns the general account pointer; the cast proves that a SubAccount is behind
  // it.
  auto* sub = dynamic_cast<SubAccount*>(got.value.first.get());
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetSequence(), 9u);

  // The same value under another type name has to fail, so it is the name that decides and not the
  // members.
  q.answer = "{\"type\":\"zyx/MainAccount\",\"value\":" + s.MarshalJSON().value + "}";
  got = r.GetAccountWithHeight(s.GetAddress());
  EXPECT_TRUE(got.err);
  EXPECT_EQ(got.value.first, nullptr);

  // The answer from the previous step is still in place; the query error must win before it is
  // decoded.
  q.fail = errors::Error::New("node down");
  got = r.GetAccountWithHeight(s.GetAddress());
  EXPECT_EQ(std::string(got.err.what()), "node down");
  // The height is available to the caller even though there is no account.
  EXPECT_EQ(got.value.second, 12);
}

}  // namespace
}  // namespace zyx::chain::iam::types
