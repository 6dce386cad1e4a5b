/*
 * Tests the standard transaction from construction to encoding: the canonical sign bytes, the
 * checks of ValidateBasic, signer collection, gas prices, the JSON and binary forms, and signature
 * YAML. SignersMsg stands in for real messages, with signers and sign text chosen by each test.
 * The fixture registers the codecs first, because the fee, the encoder and the JSON calls all go
 * through ModuleCdc.
 */
#include "framework/chain-app/x/auth/types/stdtx.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/auth/types/addr_test.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::auth::types {
namespace {

using testing_support::Addr;

namespace sdkerrors = sdk::types::errors;
using sdk::types::AccAddress;
using sdk::types::Coin;
using sdk::types::Coins;
using sdk::types::NewInt;

// A message naming its signers, signing a fixed canonical text.
class SignersMsg final : public sdk::types::Msg {
 public:
  // The default text is already canonical. A test that wants to see sorting passes its own, as
  // SignBytesTable does with b before a.
  explicit SignersMsg(std::vector<AccAddress> signers, std::string sign_json = R"({"k":"v"})")
      : signers_(std::move(signers)), sign_json_(std::move(sign_json)) {}
  std::vector<uint8_t> GetSignBytes() const override { return {sign_json_.begin(), sign_json_.end()}; }
  std::vector<AccAddress> GetSigners() const override { return signers_; }
  std::string Route() const override { return "test"; }
  std::string Type() const override { return "test"; }
  errors::Error ValidateBasic() const override { return {}; }

 private:
  std::vector<AccAddress> signers_;
  std::string sign_json_;
};

std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

class StdTxTest : public ::testing::Test {
 protected:
  // Runs before each test, so both registrations have to tolerate being repeated in one process.
  void SetUp() override {
    crypto::encoding::amino::RegisterCodec();
    RegisterModuleCodec();
  }
};

TEST_F(StdTxTest, SignBytesTable) {
  auto msg = std::make_shared<SignersMsg>(std::vector<AccAddress>{Addr(1)}, R"({"b":1,"a":"x"})");
  struct Case {
    std::string name;
    StdFee fee;
    std::vector<MsgPtr> msgs;
    std::string memo;
    std::string want;
  };
  // The first case pins two different empty forms: no coins give an empty list, while no messages
  // give null. In the second, the message's keys come out as a, then b, and the memo's angle
  // brackets and ampersand become unicode escapes.
  const std::vector<Case> cases = {
      {"empty fee amount is a list",
       NewStdFee(200000, {}),
       {},
       "",
       R"({"account_number":"3","chain_id":"chain","fee":{"amount":[],"gas":"200000"},"memo":"","msgs":null,"sequence":"7"})"},
      {"memo escapes and sorted message keys",
       NewStdFee(1, Coins{sdk::types::NewInt64Coin("zyx", 5)}),
       {msg},
       "a<b>&c",
       R"({"account_number":"3","chain_id":"chain","fee":{"amount":[{"amount":"5","denom":"zyx"}],"gas":"1"},"memo":"a\u003cb\u003e\u0026c","msgs":[{"a":"x","b":1}],"sequence":"7"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(StdSignBytes("chain", 3, 7, c.fee, c.msgs, c.memo)), c.want) << c.name;
  }
  // The members are filled in declaration order: chain id, account number, sequence, fee,
  // messages, memo. With the inputs of the first case, Bytes must give the same text as the direct
  // call.
  StdSignMsg sm{"chain", 3, 7, NewStdFee(200000, {}), {}, ""};
  EXPECT_EQ(Text(sm.Bytes()), cases[0].want);
  EXPECT_EQ(Text(NewStdFee(200000, {}).Bytes()), R"({"amount":[],"gas":"200000"})");
}

// Each case fails at one check, and its text shows which. An empty signature list and an absent
// one must give the same error, before signers are counted.
TEST_F(StdTxTest, ValidateBasicOrder) {
  auto one = std::make_shared<SignersMsg>(std::vector<AccAddress>{Addr(1)});
  // One blank signature is enough, since ValidateBasic compares only the number of signatures and
  // does not look inside them.
  std::vector<StdSignature> one_sig(1);
  struct Case {
    std::string name;
    StdTx tx;
    errors::Error want;  // empty: passes
    std::string text;
  };
  // The limit is 9223372036854775807. One more still fits in uint64_t, so the sum does not wrap
  // and the message can print it.
  const std::vector<Case> cases = {
      {"max gas passes", NewStdTx({one}, NewStdFee(kMaxGasWanted, {}), one_sig, ""), {}, ""},
      {"max gas + 1", NewStdTx({one}, NewStdFee(kMaxGasWanted + 1, {}), one_sig, ""), sdkerrors::ErrInvalidRequest(),
       "invalid request: invalid gas supplied; 9223372036854775808 > 9223372036854775807"},
      {"no signatures, no messages", NewStdTx({}, NewStdFee(1, {}), std::nullopt, ""), sdkerrors::ErrNoSignatures(),
       "no signatures supplied"},
      {"no signatures beats count", NewStdTx({one}, NewStdFee(1, {}), std::vector<StdSignature>{}, ""),
       sdkerrors::ErrNoSignatures(), "no signatures supplied"},
      {"one signature, no messages", NewStdTx({}, NewStdFee(1, {}), one_sig, ""), sdkerrors::ErrUnauthorized(),
       "unauthorized: wrong number of signers; expected 0, got 1"},
  };
  for (const auto& c : cases) {
    auto err = c.tx.ValidateBasic();
    if (!c.want) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    // Wrapf adds detail in front of which the registered error's text remains, and Is must still
    // recognise that error.
    EXPECT_TRUE(err.Is(c.want)) << c.name;
    EXPECT_EQ(err.Text(), c.text) << c.name;
  }
  Coin neg{"zyx", NewInt(-1)};
  // Gas and the signature count are valid here, so the negative coin is the only reason to fail.
  auto fee_err = NewStdTx({one}, NewStdFee(1, Coins(std::vector<Coin>{neg})), one_sig, "").ValidateBasic();
  ASSERT_TRUE(fee_err);
  EXPECT_TRUE(fee_err.Is(sdkerrors::ErrInsufficientFee()));
  EXPECT_EQ(fee_err.Text(), "insufficient fee: invalid fee provided: -1zyx");
}

TEST_F(StdTxTest, SignersAreDeduplicatedInOrder) {
  auto m1 = std::make_shared<SignersMsg>(std::vector<AccAddress>{Addr(0xA)});
  auto m2 = std::make_shared<SignersMsg>(std::vector<AccAddress>{Addr(0xA), Addr(0xB)});
  // The messages name three signers in total but only two distinct addresses, so two signatures
  // satisfy ValidateBasic.
  auto tx = NewStdTx({m1, m2}, NewStdFee(1, {}), std::vector<StdSignature>(2), "");
  auto signers = tx.GetSigners();
  ASSERT_EQ(signers.size(), 2u);
  EXPECT_EQ(signers[0].Bytes(), Addr(0xA).Bytes());
  EXPECT_EQ(signers[1].Bytes(), Addr(0xB).Bytes());
  EXPECT_FALSE(tx.ValidateBasic());
  EXPECT_EQ(tx.FeePayer().Bytes(), Addr(0xA).Bytes());
  // A message that names no signer leaves nobody to pay, and FeePayer answers with the empty
  // address.
  auto none = NewStdTx({std::make_shared<SignersMsg>(std::vector<AccAddress>{})}, {}, std::nullopt, "");
  EXPECT_TRUE(none.FeePayer().Empty());
}

TEST_F(StdTxTest, GetSignBytesUsesAccountNumberZeroAtGenesis) {
  // The account has number 42 and sequence 3. Only the number is replaced at height 0; the
  // sequence is signed as it is.
  BaseAccount acc(Addr(1), {}, nullptr, 42, 3);
  auto tx = NewStdTx({}, NewStdFee(10, {}), std::nullopt, "m");
  // No height is set, and the first expectation relies on a new context being at height 0.
  auto ctx = sdk::types::Context{}.WithChainID("c");
  EXPECT_EQ(tx.GetSignBytes(ctx, acc), StdSignBytes("c", 0, 3, tx.Fee, {}, "m"));
  EXPECT_EQ(tx.GetSignBytes(ctx.WithBlockHeight(1), acc), StdSignBytes("c", 42, 3, tx.Fee, {}, "m"));
}

TEST_F(StdTxTest, GasPrices) {
  // With gas 0, GasPrices returns before dividing, even though there is a coin to price.
  EXPECT_TRUE(NewStdFee(0, Coins{sdk::types::NewInt64Coin("zyx", 10)}).GasPrices().items.empty());
  // 10 divided by 4 is 2.5, printed with 18 decimal places.
  auto p = NewStdFee(4, Coins{sdk::types::NewInt64Coin("zyx", 10)}).GasPrices();
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.String(), "2.500000000000000000zyx");
}

TEST_F(StdTxTest, CodecJSONAndBinaryRoundTrip) {
  // A fixed seed gives the same key on every run.
  std::array<uint8_t, 32> seed{};
  seed[0] = 7;
  crypto::ed25519::PrivKeyEd25519 priv(crypto::ed25519::NewKeyFromSeed(seed));
  auto unsigned_tx = NewStdTx({}, NewStdFee(200000, {}), std::nullopt, "hi");
  // In the transaction's own JSON an empty message list is [], whereas the sign document writes
  // null. Absent signatures are null here.
  auto json = amino::json::MustMarshalJSON(ModuleCdc(), unsigned_tx);
  EXPECT_EQ(
      json,
      R"({"type":"halden-sdk/StdTx","value":{"msg":[],"fee":{"amount":[],"gas":"200000"},"signatures":null,"memo":"hi"}})");

  StdSignature sig{priv.PubKey(), {1, 2, 3}};
  auto tx = NewStdTx({}, NewStdFee(5, Coins{sdk::types::NewInt64Coin("zyx", 1)}), std::vector<StdSignature>{sig}, "m");
  // The encoder captures the codec by reference, so the codec must outlive it.
  auto enc = DefaultTxEncoder(ModuleCdc());
  auto bz = enc(tx);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  StdTx back;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryLengthPrefixed(bz.value, &back));
  EXPECT_EQ(back.Memo, "m");
  EXPECT_EQ(back.Fee.Gas, 5u);
  ASSERT_TRUE(back.Signatures.has_value());
  ASSERT_EQ(back.Signatures->size(), 1u);
  // The key is held through a pointer, so Equals compares the keys themselves and not their
  // addresses.
  EXPECT_TRUE((*back.Signatures)[0].PubKey->Equals(*priv.PubKey()));
  EXPECT_EQ((*back.Signatures)[0].Signature, (std::vector<uint8_t>{1, 2, 3}));
  // Undecodable bytes are an error, never a crash.
  std::vector<uint8_t> junk = {5, 1, 2, 3, 4, 5};
  // The leading 5 matches the five bytes that follow, so the length is consistent and the content
  // is what must be refused: it does not begin with the prefix of StdTx.
  EXPECT_TRUE(ModuleCdc().UnmarshalBinaryLengthPrefixed(junk, &back));
}

// A transaction from outside may carry an absent message, in either form:
// its sign bytes are still made (null in its place), never a crash.
TEST_F(StdTxTest, AnAbsentMessageSignsAsNull) {
  StdTx from_binary;
  // The length, StdTx's prefix, then an empty "msg" element.
  const std::vector<uint8_t> bz = {0x06, 0xba, 0x52, 0xd3, 0x46, 0x0a, 0x00};
  // The length 6 covers four prefix bytes and two for the element: 0x0a marks field 1 as
  // length-delimited, and 0x00 gives it no content.
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryLengthPrefixed(bz, &from_binary));
  StdTx from_json;
  ASSERT_FALSE(amino::json::UnmarshalJSON(
      ModuleCdc(),
      R"({"type":"halden-sdk/StdTx","value":{"msg":[null],"fee":{"amount":[],"gas":"0"},"signatures":null,"memo":""}})",
      &from_json));
  // Both decoded forms must hold one null pointer, not an empty list. GetSigners skips it, while
  // StdSignBytes keeps its place as null.
  for (const StdTx* tx : {&from_binary, &from_json}) {
    ASSERT_EQ(tx->Msgs.size(), 1u);
    EXPECT_EQ(tx->Msgs[0], nullptr);
    EXPECT_TRUE(tx->GetSigners().empty());
    EXPECT_EQ(
        Text(StdSignBytes("c", 1, 2, tx->Fee, tx->Msgs, tx->Memo)),
        R"({"account_number":"1","chain_id":"c","fee":{"amount":[],"gas":"0"},"memo":"","msgs":[null],"sequence":"2"})");
  }
  // A null after a real message must keep its position and its comma in the list.
  auto msg = std::make_shared<SignersMsg>(std::vector<AccAddress>{Addr(1)});
  EXPECT_EQ(
      Text(StdSignBytes("c", 1, 2, NewStdFee(0, {}), {msg, nullptr}, "")),
      R"({"account_number":"1","chain_id":"c","fee":{"amount":[],"gas":"0"},"memo":"","msgs":[{"k":"v"},null],"sequence":"2"})");
}

// Without a key the field is still written, as an empty quoted string, and the signature bytes
// appear as plain characters with no encoding applied.
TEST_F(StdTxTest, SignatureYAML) {
  StdSignature none{nullptr, {'a', 'b'}};
  EXPECT_EQ(none.MarshalYAML().value, "pubkey: \"\"\nsignature: ab\n");
}

}  // namespace
}  // namespace zyx::sdk::auth::types
