/*
 * Exercises the five staking messages through the forms they take outside the program: plain JSON,
 * YAML, sign bytes and amino binary, along with their signers and their ValidateBasic checks. The
 * fixture supplies one key and a few fixed addresses, and many tests start from its valid create
 * message, change one thing and compare the outcome. Expected output is spelled out as literal
 * text around those addresses, so a changed key order or number format fails a test. Case tables
 * pair an input with a Want, and ExpectResult decides whether the returned error matches it.
 */
#include "framework/chain-app/x/staking/types/msgs.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <sstream>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/testdata_test.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::staking::types {
namespace {

using testing_support::ReadTestdata;

namespace sdkerrors = ::zyx::sdk::types::errors;
using sdk::types::AccAddress;
using sdk::types::Coin;
using sdk::types::MustNewDecFromStr;
using sdk::types::NewInt;
using sdk::types::NewInt64Coin;
using sdk::types::ValAddress;

// Turns sign bytes into a string, so they can be compared with literals and print readably when a
// comparison fails.
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

class MsgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test in the same process, so both registration calls have to tolerate
    // being repeated. That differs from RegisterCodec on a single codec, which panics the second
    // time.
    crypto::encoding::amino::RegisterCodec();
    RegisterModuleCodec();
    // A fixed seed gives the same key on every run, which keeps the Bech32 text built from it
    // stable.
    std::array<uint8_t, 32> seed{};
    seed[0] = 7;
    key_ = crypto::ed25519::PrivKeyEd25519(crypto::ed25519::NewKeyFromSeed(seed)).PubKey();
    // acc_ and val_ hold the same 20 bytes on purpose. The create message is built from val_ alone
    // and is expected to name acc_ as its delegator, and ValidateBasic refuses an operator whose
    // bytes differ from the delegator's. other_val_ supplies that mismatch.
    acc_ = AccAddress(std::vector<uint8_t>(20, 0x11));
    val_ = ValAddress(std::vector<uint8_t>(20, 0x11));
    other_val_ = ValAddress(std::vector<uint8_t>(20, 0x22));
  }

  // The rates satisfy 0.01 <= 0.1 <= 0.2 <= 1, so a test can break one relation by changing a
  // single field, such as raising the rate to 0.3 above the 0.2 maximum.
  static CommissionRates Rates() {
    return NewCommissionRates(MustNewDecFromStr("0.1"), MustNewDecFromStr("0.2"), MustNewDecFromStr("0.01"));
  }

  // The valid baseline: a self-delegation of 10 against a minimum of 1. It is returned by value,
  // so a test may alter its copy without affecting the next call.
  MsgCreateValidator Create() const {
    return NewMsgCreateValidator(
        val_, key_, NewInt64Coin("zyx", 10), NewDescription("node", "", "", "", ""), Rates(), NewInt(1));
  }

  // The key's text as the message writes it in JSON and YAML, with the consensus prefix. Must
  // throws if the encoding fails, so callers get a plain string.
  std::string ConsPub() const { return errors::Must(sdk::types::Bech32ifyPubKey("conspub", *key_)); }

  crypto::PubKeyPtr key_;
  AccAddress acc_;
  ValAddress val_;
  ValAddress other_val_;
};

// A message check's result: no error, or an error that is `want` (and, when
// given, reads `text`).
struct Want {
  // An empty `{}` in a case table lands here and means that the message must pass.
  Want() = default;
  // Left implicit so that a table entry such as `{ErrEmptyDelegatorAddr()}` converts to a Want.
  // With no text given, only the identity of the error is compared.
  Want(errors::Error e, std::string t = "") : err(std::move(e)), text(std::move(t)) {}  // NOLINT
  errors::Error err;
  std::string text;
};

// Compares identity with Is, so an error that wraps the wanted one also matches. The exact text
// matters where several failures share one root: an empty description and an empty commission are
// both ErrInvalidRequest. The ASSERT leaves only this helper, so a caller's loop goes on to its
// remaining cases, and `name` tells which one failed.
void ExpectResult(const errors::Error& got, const Want& want, const std::string& name) {
  if (!want.err) {
    EXPECT_FALSE(got) << name << ": " << (got ? got.Text() : "");
    return;
  }
  ASSERT_TRUE(got) << name;
  EXPECT_TRUE(got.Is(want.err)) << name << ": " << got.Text();
  if (!want.text.empty()) {
    EXPECT_EQ(got.Text(), want.text) << name;
  }
}

TEST_F(MsgsTest, RoutesAndTypes) {
  EXPECT_EQ(Create().Route(), "staking");
  EXPECT_EQ(Create().Type(), "create_validator");
  EXPECT_EQ(MsgEditValidator().Type(), "edit_validator");
  EXPECT_EQ(MsgDelegate().Type(), "delegate");
  EXPECT_EQ(MsgBeginRedelegate().Type(), "begin_redelegate");
  // The routing type of an undelegation is "begin_unbonding", although its amino name in the sign
  // bytes is "halden-sdk/MsgUndelegate". The two names are separate and must not be derived from
  // each other.
  EXPECT_EQ(MsgUndelegate().Type(), "begin_unbonding");
  EXPECT_EQ(MsgUndelegate().Route(), "staking");
}

TEST_F(MsgsTest, CreateValidatorJSONRoundTrip) {
  const MsgCreateValidator msg = Create();
  // Pins the key order of the plain form, where "denom" precedes "amount"; the sign bytes sort
  // their keys instead. Decimals carry 18 places, so 0.1 becomes "0.100000000000000000", and
  // integers are written as quoted strings.
  const std::string want =
      R"({"description":{"moniker":"node","identity":"","website":"","security_contact":"",)"
      R"("details":""},"commission":{"rate":"0.100000000000000000",)"
      R"("max_rate":"0.200000000000000000","max_change_rate":"0.010000000000000000"},)"
      R"("min_self_delegation":"1","delegator_address":")" +
      acc_.String() + R"(","validator_address":")" + val_.String() + R"(","pubkey":")" + ConsPub() +
      R"(","value":{"denom":"zyx","amount":"10"}})";
  const auto json = msg.MarshalJSON();
  ASSERT_FALSE(json.err);
  EXPECT_EQ(json.value, want);

  // Reads the text into an empty message and writes it again, which catches a field lost in either
  // direction. Keys are compared by value through Equals, since the decoded key need not be the
  // same object as key_.
  MsgCreateValidator back;
  ASSERT_FALSE(back.UnmarshalJSON(json.value));
  ASSERT_TRUE(back.PubKey);
  EXPECT_TRUE(back.PubKey->Equals(*key_));
  EXPECT_EQ(back.MarshalJSON().value, want);
  EXPECT_TRUE(back.Description.Equal(msg.Description));
  EXPECT_TRUE(back.Commission.Equal(msg.Commission));
  EXPECT_EQ(back.DelegatorAddress, msg.DelegatorAddress);
  EXPECT_EQ(back.ValidatorAddress, msg.ValidatorAddress);
  EXPECT_TRUE(back.Value.IsEqual(msg.Value));

  // Every codec writes the message's own form inside the type wrapper.
  EXPECT_EQ(errors::Must(amino::json::MarshalJSON(ModuleCdc(), msg)),
            R"({"type":"halden-sdk/MsgCreateValidator","value":)" + want + "}");
  MsgCreateValidator via_codec;
  const std::string wrapped = R"({"type":"halden-sdk/MsgCreateValidator","value":)" + want + "}";
  // Reading through the codec takes the wrapped text, whereas the message's own UnmarshalJSON
  // above takes the bare value.
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), wrapped, &via_codec));
  EXPECT_EQ(via_codec.MarshalJSON().value, want);
}

TEST_F(MsgsTest, CreateValidatorJSONRefusals) {
  const std::string good = Create().MarshalJSON().value;
  // Returns a copy of the good text with the first occurrence of `from` swapped. `from` has to
  // occur in it: otherwise find gives npos and std::string::replace throws out_of_range.
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The same key under the account prefix is still well-formed Bech32, so the prefix is the only
  // thing left to refuse.
  const std::string acc_pub = errors::Must(sdk::types::Bech32ifyPubKey("accpub", *key_));
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  // An empty `want` asks only that the read fails and leaves the wording open. The "bad amount"
  // case gives the amount as the bare number 10 where a quoted string is required.
  const Case cases[] = {
      {"account key prefix", replace(ConsPub(), acc_pub), "invalid Bech32 prefix; expected zyxvalconspub, got zyxpub"},
      {"empty key", replace(ConsPub(), ""), "decoding Bech32 address failed: must provide an address"},
      {"missing key", R"({"value":{"denom":"zyx","amount":"10"}})",
       "decoding Bech32 address failed: must provide an address"},
      {"not an object", "[]", ""},
      {"bad amount", replace(R"("amount":"10")", R"("amount":10)"), ""},
  };
  for (const auto& c : cases) {
    MsgCreateValidator m = Create();
    // The JSON made from the good text carries the moniker "node", so a reader that filled in
    // fields before hitting the error would overwrite "kept" and be noticed.
    m.Description.Moniker = "kept";
    const auto err = m.UnmarshalJSON(c.json);
    ASSERT_TRUE(err) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(err.Text(), c.want) << c.name;
    }
    EXPECT_EQ(m.Description.Moniker, "kept") << c.name << ": a failed read leaves the message as it was";
  }
  // A plain reader's leniency: key case does not matter, unknown keys are skipped.
  MsgCreateValidator m;
  // "PubKey" and "Value" stand in for the written "pubkey" and "value", and the absent fields do
  // not make the read fail.
  ASSERT_FALSE(m.UnmarshalJSON(R"({"PubKey":")" + ConsPub() + R"(","extra":1,"Value":{"denom":"zyx","amount":"3"}})"));
  EXPECT_EQ(m.Value.amount.Int64(), 3);
}

TEST_F(MsgsTest, CreateValidatorWithoutKey) {
  MsgCreateValidator msg = Create();
  msg.PubKey = nullptr;
  // The JSON writers report a missing key in their result. GetSignBytes returns bare bytes with no
  // place for an error, so it throws a Panic instead.
  EXPECT_TRUE(msg.MarshalJSON().err);
  EXPECT_TRUE(amino::json::MarshalJSON(ModuleCdc(), msg).err);
  EXPECT_THROW(msg.GetSignBytes(), errors::Panic);
  // The checks do not look at the key.
  EXPECT_FALSE(msg.ValidateBasic());
  const auto yaml = msg.MarshalYAML();
  ASSERT_FALSE(yaml.err);
  // The newline at the front of the pattern ties pubkey to the start of a line, which makes it a
  // top-level key. YAML shows a missing key as an empty string rather than failing as JSON does.
  EXPECT_NE(yaml.value.find("\npubkey: \"\"\n"), std::string::npos) << yaml.value;
  // The binary form simply leaves the key out.
  const auto bz = ModuleCdc().MarshalBinaryLengthPrefixed(msg);
  ASSERT_FALSE(bz.err);
  MsgCreateValidator back;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryLengthPrefixed(bz.value, &back));
  EXPECT_FALSE(back.PubKey);
}

TEST_F(MsgsTest, CreateValidatorYAMLGolden) {
  // The file holds $DEL, $VAL and $PUB where the generated address and key texts belong. `put`
  // fills one occurrence of a mark, and a mark absent from the file makes replace throw.
  std::string want = ReadTestdata("msg_create_validator.yaml");
  const auto put = [&](const std::string& mark, const std::string& value) {
    want.replace(want.find(mark), mark.size(), value);
  };
  put("$DEL", acc_.String());
  put("$VAL", val_.String());
  put("$PUB", ConsPub());
  EXPECT_EQ(errors::Must(Create().MarshalYAML()), want);
}

TEST_F(MsgsTest, OtherMessagesYAML) {
  const auto del = NewMsgDelegate(acc_, val_, NewInt64Coin("zyx", 10));
  // The coin block that ends all three delegation messages. The amount is quoted so that YAML
  // readers take it as a string, not a number.
  const std::string tail = "amount:\n  denom: zyx\n  amount: \"10\"\n";
  EXPECT_EQ(
      del.MarshalYAML(), "delegator_address: " + acc_.String() + "\nvalidator_address: " + val_.String() + "\n" + tail);
  // Both messages have the same fields in the same order, so their YAML is identical; nothing in
  // it tells a delegation from an undelegation.
  EXPECT_EQ(NewMsgUndelegate(acc_, val_, NewInt64Coin("zyx", 10)).MarshalYAML(), del.MarshalYAML());
  EXPECT_EQ(NewMsgBeginRedelegate(acc_, val_, other_val_, NewInt64Coin("zyx", 10)).MarshalYAML(),
            "delegator_address: " + acc_.String() + "\nvalidator_src_address: " + val_.String() +
                "\nvalidator_dst_address: " + other_val_.String() + "\n" + tail);
  const auto edit =
      NewMsgEditValidator(val_, NewDescription("n", "", "", "", ""), MustNewDecFromStr("0.5"), std::nullopt);
  const std::string yaml = edit.MarshalYAML();
  // Looks only at the part after the description. An absent optional is printed as null instead of
  // being dropped, while a present rate appears as a quoted decimal with 18 places.
  EXPECT_NE(yaml.find("address: " + val_.String() +
                      "\ncommission_rate: \"0.500000000000000000\"\n"
                      "min_self_delegation: null\n"),
            std::string::npos)
      << yaml;
}

TEST_F(MsgsTest, SignBytes) {
  const auto del = NewMsgDelegate(acc_, val_, NewInt64Coin("zyx", 10));
  // Sign bytes wrap the message in its amino type name and sort keys at every level: "amount" now
  // comes before "denom", the reverse of the plain JSON. Signatures cover these exact bytes, so a
  // different order or spacing would stop existing signatures from verifying.
  EXPECT_EQ(
      Text(del.GetSignBytes()),
      R"({"type":"halden-sdk/MsgDelegate","value":{"amount":{"amount":"10","denom":"zyx"},"delegator_address":")" +
          acc_.String() + R"(","validator_address":")" + val_.String() + R"("}})");

  const auto edit = NewMsgEditValidator(val_, NewDescription("n", "", "", "", ""), std::nullopt, NewInt(5));
  // The unset commission rate stays in the sign bytes as null, so leaving a field unchanged is
  // itself part of what is signed.
  EXPECT_EQ(Text(edit.GetSignBytes()),
            R"({"type":"halden-sdk/MsgEditValidator","value":{"address":")" + val_.String() +
                R"(","commission_rate":null,"description":{"details":"","identity":"","moniker":"n",)"
                R"("security_contact":"","website":""},"min_self_delegation":"5"}})");

  const struct {
    std::string bytes;
    const char* name;
    const char* first_value_key;
  } cases[] = {
      {Text(Create().GetSignBytes()), "halden-sdk/MsgCreateValidator", "commission"},
      {Text(NewMsgUndelegate(acc_, val_, NewInt64Coin("zyx", 1)).GetSignBytes()), "halden-sdk/MsgUndelegate", "amount"},
      {Text(NewMsgBeginRedelegate(acc_, val_, other_val_, NewInt64Coin("zyx", 1)).GetSignBytes()),
       "halden-sdk/MsgBeginRedelegate", "amount"},
  };
  for (const auto& c : cases) {
    // Compares only the opening of the text, up to the first key inside value. That is enough to
    // pin the type name and to show that sorting took place, as "commission" leads the create
    // message instead of "description".
    const std::string prefix = std::string(R"({"type":")") + c.name + R"(","value":{")" + c.first_value_key + "\"";
    EXPECT_EQ(c.bytes.substr(0, prefix.size()), prefix) << c.bytes;
  }
  // Sorted below value: the create message's keys in byte order.
  const std::string create = Text(Create().GetSignBytes());
  // Each key must be found further along than the one before it. Starting from 0 works because the
  // text opens with the type wrapper, which puts the first key past position 0. The last mark
  // includes `:{"amount"` because a bare "value" would match the wrapper's own key near the front.
  size_t last = 0;
  for (const char* key : {"\"commission\"", "\"delegator_address\"", "\"description\"", "\"min_self_delegation\"",
                          "\"pubkey\"", "\"validator_address\"", "\"value\":{\"amount\""}) {
    const size_t at = create.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
}

TEST_F(MsgsTest, Signers) {
  MsgCreateValidator create = Create();
  // The delegator and the operator have the same bytes here, so one signature is enough and the
  // account is not listed twice.
  EXPECT_EQ(create.GetSigners(), std::vector<AccAddress>{acc_});
  create.ValidatorAddress = other_val_;
  // Once the operator differs, both must sign, delegator first. GetSigners answers even for a
  // message that ValidateBasic refuses, as the next check shows.
  EXPECT_EQ(create.GetSigners(), (std::vector<AccAddress>{acc_, AccAddress(other_val_.Bytes())}));
  EXPECT_TRUE(create.ValidateBasic().Is(ErrBadValidatorAddr()));

  const auto edit = NewMsgEditValidator(other_val_, Description{}, std::nullopt, std::nullopt);
  // An edit names no delegator, so the operator's bytes are read as an account address and that
  // account signs.
  EXPECT_EQ(edit.GetSigners(), std::vector<AccAddress>{AccAddress(other_val_.Bytes())});
  EXPECT_EQ(NewMsgDelegate(acc_, val_, Coin{}).GetSigners(), std::vector<AccAddress>{acc_});
  EXPECT_EQ(NewMsgUndelegate(acc_, val_, Coin{}).GetSigners(), std::vector<AccAddress>{acc_});
  EXPECT_EQ(NewMsgBeginRedelegate(acc_, val_, other_val_, Coin{}).GetSigners(), std::vector<AccAddress>{acc_});
}

TEST_F(MsgsTest, CreateValidatorValidateBasic) {
  // Builds the expected error and its full wrapped text. Going through Wrap keeps the way the two
  // parts are joined out of the tests.
  const auto invalid = [](const std::string& msg) {
    return Want{sdkerrors::ErrInvalidRequest(), sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), msg).Text()};
  };
  struct Case {
    const char* name;
    std::function<void(MsgCreateValidator&)> change;
    Want want;
  };
  // Cases apply `change` to a fresh valid message. "both empty" shows that the delegator is
  // checked before the validator. Rates set to zero pass, but an unset Dec counts as an empty
  // commission, even if only one of the three is unset. The minimum is inclusive: with a
  // self-delegation of 10, a minimum of 10 passes and 11 fails.
  const Case cases[] = {
      {"valid", [](MsgCreateValidator&) {}, {}},
      {"empty delegator", [](MsgCreateValidator& m) { m.DelegatorAddress = AccAddress(); }, {ErrEmptyDelegatorAddr()}},
      {"empty validator", [](MsgCreateValidator& m) { m.ValidatorAddress = ValAddress(); }, {ErrEmptyValidatorAddr()}},
      {"both empty", [](MsgCreateValidator& m) { m = MsgCreateValidator(); }, {ErrEmptyDelegatorAddr()}},
      {"operator differs", [&](MsgCreateValidator& m) { m.ValidatorAddress = other_val_; }, {ErrBadValidatorAddr()}},
      {"zero self-delegation",
       [](MsgCreateValidator& m) { m.Value = NewInt64Coin("zyx", 0); },
       {ErrBadDelegationAmount()}},
      {"unset self-delegation", [](MsgCreateValidator& m) { m.Value = Coin{}; }, {ErrBadDelegationAmount()}},
      {"empty description", [](MsgCreateValidator& m) { m.Description = Description{}; }, invalid("empty description")},
      {"no rates", [](MsgCreateValidator& m) { m.Commission = CommissionRates{}; }, invalid("empty commission")},
      {"rates partly set", [](MsgCreateValidator& m) { m.Commission.MaxChangeRate = Dec(); },
       invalid("empty commission")},
      {"only one rate set",
       [](MsgCreateValidator& m) { m.Commission = CommissionRates{MustNewDecFromStr("0.1"), Dec(), Dec()}; },
       invalid("empty commission")},
      {"zero rates pass",
       [](MsgCreateValidator& m) {
         // ZeroDec is a value that has been set to zero, unlike Dec(), which holds none. This case
         // keeps the emptiness check from being written as a comparison with zero.
         m.Commission = NewCommissionRates(sdk::types::ZeroDec(), sdk::types::ZeroDec(), sdk::types::ZeroDec());
       },
       {}},
      {"max rate above one",
       [](MsgCreateValidator& m) { m.Commission.MaxRate = MustNewDecFromStr("1.000000000000000001"); },
       {ErrCommissionHuge()}},
      {"rate above max",
       [](MsgCreateValidator& m) { m.Commission.Rate = MustNewDecFromStr("0.3"); },
       {ErrCommissionGTMaxRate()}},
      {"zero minimum", [](MsgCreateValidator& m) { m.MinSelfDelegation = NewInt(0); }, {ErrMinSelfDelegationInvalid()}},
      {"unset minimum",
       [](MsgCreateValidator& m) { m.MinSelfDelegation = sdk::types::Int(); },
       {ErrMinSelfDelegationInvalid()}},
      {"self-delegation equals minimum", [](MsgCreateValidator& m) { m.MinSelfDelegation = NewInt(10); }, {}},
      {"self-delegation below minimum",
       [](MsgCreateValidator& m) { m.MinSelfDelegation = NewInt(11); },
       {ErrSelfDelegationBelowMinimum()}},
  };
  for (const auto& c : cases) {
    MsgCreateValidator m = Create();
    c.change(m);
    ExpectResult(m.ValidateBasic(), c.want, c.name);
  }
  // Leaves only the rate unset and checks the codespace and code that a client would see: the
  // failure is reported under "sdk", not "staking", because its root is ErrInvalidRequest.
  const auto err = [&] {
    MsgCreateValidator m = Create();
    m.Commission.Rate = Dec();
    return m.ValidateBasic();
  }();
  EXPECT_EQ(sdkerrors::ABCIInfo(err).codespace, "sdk");
  EXPECT_EQ(sdkerrors::ABCIInfo(err).code, 18u);
  EXPECT_NE(err.Text().find("empty commission"), std::string::npos);
}

TEST_F(MsgsTest, EditValidatorValidateBasic) {
  // Shared by a rate above one, a negative rate and a rate that is present but unset, all of which
  // must give this same text.
  const Want out_of_range{
      sdkerrors::ErrInvalidRequest(),
      sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "commission rate must be between 0 and 1 (inclusive)").Text()};
  // An edit that changes no part of the description carries the do-not-modify mark in all five
  // fields. ValidateBasic must tell that apart from an empty description, which it refuses.
  const Description keep =
      NewDescription(kDoNotModifyDesc, kDoNotModifyDesc, kDoNotModifyDesc, kDoNotModifyDesc, kDoNotModifyDesc);
  struct Case {
    const char* name;
    MsgEditValidator msg;
    Want want;
  };
  const Description d = NewDescription("n", "", "", "", "");
  // std::nullopt means the field is left alone and its check is skipped. An optional holding an
  // unset Dec() is a given value, so it is checked and refused. Both ends of the range, 0 and 1,
  // are allowed; the failing rates lie just 0.000000000000000001 outside it.
  const Case cases[] = {
      {"nothing changed but the moniker", NewMsgEditValidator(val_, d, std::nullopt, std::nullopt), {}},
      {"empty address", NewMsgEditValidator(ValAddress(), d, std::nullopt, std::nullopt), {ErrEmptyValidatorAddr()}},
      {"empty description",
       NewMsgEditValidator(val_, Description{}, std::nullopt, std::nullopt),
       {sdkerrors::ErrInvalidRequest(), sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "empty description").Text()}},
      {"do-not-modify is not empty", NewMsgEditValidator(val_, keep, std::nullopt, std::nullopt), {}},
      {"zero minimum", NewMsgEditValidator(val_, d, std::nullopt, NewInt(0)), {ErrMinSelfDelegationInvalid()}},
      {"negative minimum", NewMsgEditValidator(val_, d, std::nullopt, NewInt(-1)), {ErrMinSelfDelegationInvalid()}},
      {"positive minimum", NewMsgEditValidator(val_, d, std::nullopt, NewInt(1)), {}},
      {"rate zero", NewMsgEditValidator(val_, d, sdk::types::ZeroDec(), std::nullopt), {}},
      {"rate one", NewMsgEditValidator(val_, d, sdk::types::OneDec(), std::nullopt), {}},
      {"rate above one", NewMsgEditValidator(val_, d, MustNewDecFromStr("1.000000000000000001"), std::nullopt),
       out_of_range},
      {"rate negative", NewMsgEditValidator(val_, d, MustNewDecFromStr("-0.000000000000000001"), std::nullopt),
       out_of_range},
      {"rate present but unset", NewMsgEditValidator(val_, d, Dec(), std::nullopt), out_of_range},
  };
  for (const auto& c : cases) ExpectResult(c.msg.ValidateBasic(), c.want, c.name);
}

TEST_F(MsgsTest, DelegationMessagesValidateBasic) {
  const Coin ten = NewInt64Coin("zyx", 10);
  const Coin zero = NewInt64Coin("zyx", 0);
  struct Case {
    const char* name;
    errors::Error got;
    Want want;
  };
  // Stores results rather than messages, since the three message types differ. A zero amount gives
  // ErrBadDelegationAmount for a delegation but ErrBadSharesAmount for an undelegation or
  // redelegation. A redelegation reports ErrEmptyValidatorAddr for a missing source and a missing
  // destination alike.
  const Case cases[] = {
      {"delegate", NewMsgDelegate(acc_, val_, ten).ValidateBasic(), {}},
      {"delegate: no delegator", NewMsgDelegate(AccAddress(), val_, ten).ValidateBasic(), {ErrEmptyDelegatorAddr()}},
      {"delegate: no validator", NewMsgDelegate(acc_, ValAddress(), ten).ValidateBasic(), {ErrEmptyValidatorAddr()}},
      {"delegate: zero", NewMsgDelegate(acc_, val_, zero).ValidateBasic(), {ErrBadDelegationAmount()}},
      {"delegate: unset", NewMsgDelegate(acc_, val_, Coin{}).ValidateBasic(), {ErrBadDelegationAmount()}},
      {"delegate: negative",
       NewMsgDelegate(acc_, val_, Coin{"zyx", NewInt(-1)}).ValidateBasic(),
       {ErrBadDelegationAmount()}},
      // The denomination and the equality of source and destination are the node's checks.
      {"delegate: any denom", NewMsgDelegate(acc_, val_, Coin{"X Y", NewInt(1)}).ValidateBasic(), {}},
      {"undelegate", NewMsgUndelegate(acc_, val_, ten).ValidateBasic(), {}},
      {"undelegate: no delegator",
       NewMsgUndelegate(AccAddress(), val_, ten).ValidateBasic(),
       {ErrEmptyDelegatorAddr()}},
      {"undelegate: no validator",
       NewMsgUndelegate(acc_, ValAddress(), ten).ValidateBasic(),
       {ErrEmptyValidatorAddr()}},
      {"undelegate: zero", NewMsgUndelegate(acc_, val_, zero).ValidateBasic(), {ErrBadSharesAmount()}},
      {"redelegate", NewMsgBeginRedelegate(acc_, val_, other_val_, ten).ValidateBasic(), {}},
      {"redelegate: same validator", NewMsgBeginRedelegate(acc_, val_, val_, ten).ValidateBasic(), {}},
      {"redelegate: no delegator",
       NewMsgBeginRedelegate(AccAddress(), val_, other_val_, ten).ValidateBasic(),
       {ErrEmptyDelegatorAddr()}},
      {"redelegate: no source",
       NewMsgBeginRedelegate(acc_, ValAddress(), other_val_, ten).ValidateBasic(),
       {ErrEmptyValidatorAddr()}},
      {"redelegate: no destination",
       NewMsgBeginRedelegate(acc_, val_, ValAddress(), ten).ValidateBasic(),
       {ErrEmptyValidatorAddr()}},
      {"redelegate: zero", NewMsgBeginRedelegate(acc_, val_, other_val_, zero).ValidateBasic(), {ErrBadSharesAmount()}},
  };
  for (const auto& c : cases) ExpectResult(c.got, c.want, c.name);
  const auto err = NewMsgDelegate(acc_, val_, zero).ValidateBasic();
  // Unlike the wrapped request errors, this one is registered under the module's own codespace, so
  // clients see "staking" with code 22.
  EXPECT_EQ(sdkerrors::ABCIInfo(err).codespace, "staking");
  EXPECT_EQ(sdkerrors::ABCIInfo(err).code, 22u);
}

TEST_F(MsgsTest, BinaryRoundTripInsideTransactions) {
  // The application codec carries messages in Msg slots.
  auto cdc = codec::New();
  // Uses a codec of its own, with the base types, the staking messages and the key types
  // registered before it is sealed and used.
  sdk::types::RegisterCodec(*cdc);
  RegisterCodec(*cdc);
  codec::RegisterCrypto(*cdc);
  cdc->Seal();

  const std::vector<std::shared_ptr<sdk::types::Msg>> msgs = {
      std::make_shared<MsgCreateValidator>(Create()),
      std::make_shared<MsgEditValidator>(
          NewMsgEditValidator(val_, NewDescription("n", "i", "w", "s", "d"), MustNewDecFromStr("0.5"), std::nullopt)),
      std::make_shared<MsgDelegate>(NewMsgDelegate(acc_, val_, NewInt64Coin("zyx", 10))),
      std::make_shared<MsgUndelegate>(NewMsgUndelegate(acc_, val_, NewInt64Coin("zyx", 3))),
      std::make_shared<MsgBeginRedelegate>(NewMsgBeginRedelegate(acc_, val_, other_val_, NewInt64Coin("zyx", 4))),
  };
  for (const auto& m : msgs) {
    // `m` is a pointer to the Msg interface, so the bytes must say which concrete type follows.
    // The decoder relies on that to fill `back`, which starts out null.
    const auto bz = cdc->MarshalBinaryBare(m);
    ASSERT_FALSE(bz.err) << m->Type();
    std::shared_ptr<sdk::types::Msg> back;
    ASSERT_FALSE(cdc->UnmarshalBinaryBare(bz.value, &back)) << m->Type();
    ASSERT_TRUE(back) << m->Type();
    EXPECT_EQ(back->Type(), m->Type());
    // Sign bytes contain the type name and the message's fields, so one comparison checks the
    // content of all five types without listing their members.
    EXPECT_EQ(back->GetSignBytes(), m->GetSignBytes()) << m->Type();
  }
  // Decodes msgs[1], the edit message, again to look at its optionals directly. The cast gives
  // null if the decoder built another type. The absent minimum must come back absent, not as zero,
  // which ValidateBasic would refuse.
  const auto edit = std::dynamic_pointer_cast<MsgEditValidator>([&] {
    std::shared_ptr<sdk::types::Msg> back;
    errors::Must(cdc->UnmarshalBinaryBare(errors::Must(cdc->MarshalBinaryBare(msgs[1])), &back));
    return back;
  }());
  ASSERT_TRUE(edit);
  EXPECT_FALSE(edit->MinSelfDelegation.has_value());
  ASSERT_TRUE(edit->CommissionRate.has_value());
  EXPECT_EQ(edit->CommissionRate->String(), "0.500000000000000000");
}

TEST_F(MsgsTest, SecondRegistrationOnOneCodecIsFatal) {
  auto cdc = codec::New();
  RegisterCodec(*cdc);
  // Registering the same names again on one codec panics, so code that may run repeatedly has to
  // start from a new codec or guard the call, as RegisterModuleCodec must for SetUp.
  EXPECT_THROW(RegisterCodec(*cdc), errors::Panic);
  EXPECT_TRUE(ModuleCdc().Sealed());
}

}  // namespace
}  // namespace zyx::sdk::staking::types
