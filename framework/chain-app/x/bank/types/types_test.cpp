/*
 * Pins down the bank messages' exact sign bytes, error texts, check order and binary round trip.
 * Expected JSON is spelled out for small messages, and a timed random test compares the directly
 * written form with the codec's sorted output. Small helpers build addresses and coin lists,
 * including invalid ones, which the validation tests rely on.
 */
#include "framework/chain-app/x/bank/types/types.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/random_json_test.h"
#include "framework/chain-app/types/sort_json.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::bank::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;
using sdk::types::NewInt64Coin;

AccAddress Addr(uint8_t fill) { return AccAddress(std::vector<uint8_t>(20, fill)); }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }
// The list is built as given, without validation, so Zyx(0) can hold the zero coin that
// ValidateBasic must reject.
Coins Zyx(int64_t n) { return Coins{NewInt64Coin("zyx", n)}; }

TEST(BankMsgs, SendSignBytesAreSortedCompactJSON) {
  // Two coins show the separator between array elements, and that "amount" sorts before "denom"
  // within each coin.
  auto msg = NewMsgSend(Addr(1), Addr(2), Coins{NewInt64Coin("abc", 5), NewInt64Coin("zyx", 10)});
  EXPECT_EQ(Text(msg.GetSignBytes()), R"({"type":"halden-sdk/MsgSend","value":{"amount":[{"amount":"5","denom":"abc"},)"
                                      R"({"amount":"10","denom":"zyx"}],"from_address":")" +
                                          Addr(1).String() + R"(","to_address":")" + Addr(2).String() + R"("}})");
  EXPECT_EQ(msg.Route(), "bank");
  EXPECT_EQ(msg.Type(), "send");
  ASSERT_EQ(msg.GetSigners().size(), 1u);
  EXPECT_EQ(msg.GetSigners()[0], Addr(1));
}

// MsgSend writes its sign bytes directly; the straightforward form (the
// codec's JSON, parsed and sorted) is the oracle. Seeded random messages:
// addresses of 0, 20 and 32 bytes, coins with any text as denomination and
// zero, negative, unset and 76-digit amounts. About half a second of rounds;
// the seed is printed.
TEST(BankMsgs, SendSignBytesAsTheCodecJSONSorted) {
  namespace ts = sdk::types::testing_support;
  // Each run draws a new seed; to replay a failure, put the printed value here.
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto addr = [&] {
    // Length 20 is listed twice, so it comes up about half the time; length 0 gives the empty
    // address.
    std::vector<uint8_t> b(std::vector<size_t>{0, 20, 20, 32}[ts::Below(rng, 4)]);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return AccAddress(b);
  };
  auto amount = [&]() -> sdk::types::Int {
    switch (ts::Below(rng, 5)) {
      case 0: return sdk::types::ZeroInt();
      // Small negatives, which ValidateBasic would refuse; sign bytes must still match, because
      // GetSignBytes does no checking.
      case 1: return sdk::types::NewInt(-static_cast<int64_t>(ts::Below(rng, 1000)));
      case 2: return {};
      case 3: {
        // The leading 9 rules out leading zeros. Up to 75 more digits follow, so lengths run from
        // 1 to 76.
        std::string digits = "9";
        for (size_t i = 0, n = ts::Below(rng, 76); i < n; ++i) digits += static_cast<char>('0' + ts::Below(rng, 10));
        return *sdk::types::NewIntFromString(digits);
      }
      // The full unsigned range, so about half of these values exceed the largest int64_t.
      default: return sdk::types::NewIntFromUint64(rng());
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  // The clock bounds the rounds, so their number varies by machine; a failure ends the loop early.
  while (std::chrono::steady_clock::now() < deadline && !::testing::Test::HasFailure()) {
    Coins coins;
    for (size_t i = 0, n = ts::Below(rng, 4); i < n; ++i) {
      // Items are pushed directly, so the list may be unsorted or repeat a denomination. Random
      // text also exercises string escaping.
      coins.items.push_back(sdk::types::Coin{ts::Below(rng, 2) ? "zyx" : ts::RandomText(rng, 6), amount()});
    }
    const MsgSend msg = NewMsgSend(addr(), addr(), coins);
    // The same two steps as the generic path used for the multi-send, so a match here keeps both
    // messages in one format.
    const std::string want = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), msg));
    ASSERT_EQ(Text(msg.GetSignBytes()), want);
  }
}

TEST(BankMsgs, MultiSendSignBytesAndSigners) {
  MsgMultiSend msg;
  // The same address appears twice with different amounts, to show that neither the JSON nor the
  // signer list merges inputs.
  msg.Inputs = {Input{Addr(1), Zyx(10)}, Input{Addr(1), Zyx(5)}};
  msg.Outputs = {Output{Addr(2), Zyx(15)}};
  EXPECT_EQ(Text(msg.GetSignBytes()),
            R"({"type":"halden-sdk/MsgMultiSend","value":{"inputs":[{"address":")" + Addr(1).String() +
                R"(","coins":[{"amount":"10","denom":"zyx"}]},{"address":")" + Addr(1).String() +
                R"(","coins":[{"amount":"5","denom":"zyx"}]}],"outputs":[{"address":")" + Addr(2).String() +
                R"(","coins":[{"amount":"15","denom":"zyx"}]}]}})");
  EXPECT_EQ(msg.Type(), "multisend");
  // One signer per input, repeats kept.
  EXPECT_EQ(msg.GetSigners(), (std::vector<AccAddress>{Addr(1), Addr(1)}));
}

// The first case breaks sender, recipient and amount at once, and only the sender is reported. An
// empty expected text means that the message passes.
TEST(BankMsgs, SendValidateBasicOrder) {
  struct Case {
    MsgSend msg;
    std::string want;
  } cases[] = {
      {NewMsgSend(AccAddress(), AccAddress(), Coins{}), "invalid address: missing sender address"},
      {NewMsgSend(Addr(1), AccAddress(), Zyx(1)), "invalid address: missing recipient address"},
      {NewMsgSend(Addr(1), Addr(2), Coins{}), "invalid coins: "},
      {NewMsgSend(Addr(1), Addr(2), Zyx(0)), "invalid coins: 0zyx"},
      {NewMsgSend(Addr(1), Addr(2), Coins{NewInt64Coin("zyx", 1), NewInt64Coin("abc", 1)}), "invalid coins: 1zyx,1abc"},
      {NewMsgSend(Addr(1), Addr(2), Zyx(3)), ""},
  };
  for (const auto& c : cases) {
    auto err = c.msg.ValidateBasic();
    EXPECT_EQ(err ? err.Text() : "", c.want);
  }
  auto err = NewMsgSend(Addr(1), AccAddress(), Zyx(1)).ValidateBasic();
  // Beyond the text, the wrapped error must still be recognised as its root kind.
  EXPECT_TRUE(err.Is(sdkerrors::ErrInvalidAddress()));
  EXPECT_TRUE(NewMsgSend(Addr(1), Addr(2), Coins{}).ValidateBasic().Is(sdkerrors::ErrInvalidCoins()));
}

TEST(BankMsgs, MultiSendTotals) {
  auto multi = [](std::vector<Input> in, std::vector<Output> out) {
    MsgMultiSend m;
    m.Inputs = std::move(in);
    m.Outputs = std::move(out);
    return m.ValidateBasic();
  };
  // These inputs total 15zyx. The outputs below match that, then differ in denomination alone,
  // then fall one short at 14zyx.
  const std::vector<Input> ten_and_five = {Input{Addr(1), Zyx(10)}, Input{Addr(3), Zyx(5)}};
  EXPECT_FALSE(multi(ten_and_five, {Output{Addr(2), Zyx(15)}}));
  EXPECT_TRUE(multi(ten_and_five, {Output{Addr(2), Coins{NewInt64Coin("abc", 15)}}}).Is(ErrInputOutputMismatch()));
  EXPECT_TRUE(multi(ten_and_five, {Output{Addr(2), Zyx(14)}}).Is(ErrInputOutputMismatch()));
  // With both lists empty, the inputs are reported first.
  EXPECT_EQ(multi({}, {}).Text(), "no inputs to send transaction");
  EXPECT_EQ(multi(ten_and_five, {}).Text(), "no outputs to send transaction");
  // An input's own check runs before any total is formed.
  auto unsorted =
      multi({Input{Addr(1), Coins{NewInt64Coin("zyx", 1), NewInt64Coin("abc", 1)}}}, {Output{Addr(2), Zyx(15)}});
  // These totals would not match 15zyx either, so this text proves that the coin check came first.
  EXPECT_EQ(unsorted.Text(), "invalid coins: 1zyx,1abc");
  EXPECT_EQ(
      multi({Input{AccAddress(), Zyx(1)}}, {Output{Addr(2), Zyx(1)}}).Text(), "invalid address: input address missing");
  EXPECT_EQ(multi({Input{Addr(1), Zyx(1)}}, {Output{AccAddress(), Zyx(1)}}).Text(),
            "invalid address: output address missing");
}

TEST(BankMsgs, ErrorsAndGenesis) {
  EXPECT_EQ(ErrInputOutputMismatch().Text(), "sum inputs != sum outputs");
  EXPECT_EQ(ErrSendDisabled().Text(), "send transactions are disabled");
  auto info = sdkerrors::ABCIInfo(ErrNoOutputs());
  EXPECT_EQ(info.codespace, "bank");
  // Code 2 belongs to the second text in the error table, which ties the numbering to the table's
  // order.
  EXPECT_EQ(info.code, 2u);
  // The genesis record is not registered under a name, so its JSON has no "type" and "value"
  // wrapper.
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), DefaultGenesisState()), R"({"send_enabled":true})");
}

TEST(BankMsgs, MessagesRoundTripThroughTheBinaryForm) {
  auto msg = NewMsgSend(Addr(1), Addr(2), Zyx(7));
  // Held through the base type, so that decoding has to find the concrete message from the bytes
  // alone.
  std::shared_ptr<sdk::types::Msg> in = std::make_shared<MsgSend>(msg);
  amino::Codec cdc;
  // A fresh codec is used because the module's own is sealed; the SDK's registrations go in before
  // the bank's.
  sdk::types::RegisterCodec(cdc);
  RegisterCodec(cdc);
  auto bz = cdc.MarshalBinaryBare(in);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  std::shared_ptr<sdk::types::Msg> out;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz.value, &out));
  // The cast yields null if decoding produced any other message type.
  const auto* got = dynamic_cast<const MsgSend*>(out.get());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->FromAddress, Addr(1));
  EXPECT_EQ(got->ToAddress, Addr(2));
  EXPECT_EQ(got->Amount.String(), "7zyx");
}

}  // namespace
}  // namespace zyx::sdk::bank::types
