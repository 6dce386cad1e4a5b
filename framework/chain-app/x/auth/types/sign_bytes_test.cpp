// StdSignBytes against the straightforward form it replaced: the sign
// document as a record, written by the codec, then parsed and sorted. They
// are compared on seeded random documents for about one second; a failing
// seed is printed and ZYX_SIGN_BYTES_SEED replays it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "framework/chain-app/types/random_json_test.h"
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::auth::types {
namespace {
namespace signbytes {  // its own names beside the package's other tests in one unit

namespace ts = sdk::types::testing_support;
namespace bank = sdk::bank::types;
namespace staking = sdk::staking::types;

// ---------------------------------------------------------------- the oracle

struct OracleRawJSON {
  std::string text;
  // An empty text becomes null, matching what StdSignBytes writes for a message with no sign
  // bytes.
  std::string MarshalJSON() const { return text.empty() ? "null" : text; }
  errors::Error UnmarshalJSON(std::string_view raw) {
    text = std::string(raw);
    return {};
  }
};

// Msgs is optional so that a document without messages can be written as null instead of an empty
// list, which is what StdSignBytes does.
struct OracleSignDoc {
  uint64_t AccountNumber = 0;
  std::string ChainID;
  OracleRawJSON Fee;
  std::string Memo;
  std::optional<std::vector<OracleRawJSON>> Msgs;
  uint64_t Sequence = 0;
  ZYX_RECORD(OracleSignDoc, "types.StdSignDoc", ZYX_F(AccountNumber, "account_number"), ZYX_F(ChainID, "chain_id"),
             ZYX_F(Fee, "fee"), ZYX_F(Memo, "memo"), ZYX_F(Msgs, "msgs"), ZYX_F(Sequence, "sequence"))
};

std::string AsText(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Builds the expected bytes the slow way: the fee and each message are embedded as raw JSON, the
// codec writes the whole record, and MustSortJSON then orders the result. Messages are
// dereferenced unchecked, so the list must hold no null pointer; Gen::Msg returns none.
std::string OracleSignBytes(std::string_view chain_id, uint64_t account_number, uint64_t sequence, const StdFee& fee,
                            const std::vector<MsgPtr>& msgs, std::string_view memo) {
  OracleSignDoc doc;
  doc.AccountNumber = account_number;
  doc.ChainID = std::string(chain_id);
  doc.Fee.text = AsText(fee.Bytes());
  doc.Memo = std::string(memo);
  for (const auto& m : msgs) {
    // The list is created at the first message, so an empty input leaves it absent.
    if (!doc.Msgs) doc.Msgs.emplace();
    doc.Msgs->push_back(OracleRawJSON{AsText(m->GetSignBytes())});
  }
  doc.Sequence = sequence;
  return sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), doc));
}

// ---------------------------------------------------------------- random documents

// A message whose sign bytes are any JSON text, canonical or not.
class JSONMsg final : public sdk::types::Msg {
 public:
  // The text is kept as given, so malformed JSON can be passed in too, as the last test does.
  explicit JSONMsg(std::string json) : json_(std::move(json)) {}
  std::vector<uint8_t> GetSignBytes() const override { return {json_.begin(), json_.end()}; }
  std::vector<sdk::types::AccAddress> GetSigners() const override { return {}; }
  std::string Route() const override { return "test"; }
  std::string Type() const override { return "json"; }
  errors::Error ValidateBasic() const override { return {}; }

 private:
  std::string json_;
};

// Draws every random choice from one engine, so the seed fixes the run. Adding, removing or
// reordering a draw changes which documents an old seed produces.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  // Callers use the result as an index or a case number, so it has to lie in 0 to n - 1.
  size_t Pick(size_t n) { return ts::Below(rng_, n); }
  std::mt19937_64& Rng() { return rng_; }

  // Mixes both ends of the range, 0 and 18446744073709551615, with small and arbitrary values,
  // since the sign document writes these numbers as quoted decimals.
  uint64_t Number() {
    switch (Pick(4)) {
      case 0: return 0;
      case 1: return ~uint64_t{0};
      case 2: return Pick(1000);
      default: return rng_();
    }
  }

  // Zero, small, near 2^63, up to 76 digits, negative, or never set.
  sdk::types::Int Amount() {
    switch (Pick(6)) {
      case 0: return sdk::types::ZeroInt();
      case 1: return sdk::types::NewInt(static_cast<int64_t>(Pick(100000)));
      case 2: return sdk::types::NewIntFromUint64(rng_());
      // Adding 1 before negating gives -1 to -1000, so this case does not repeat zero.
      case 3: return sdk::types::NewInt(-static_cast<int64_t>(Pick(1000) + 1));
      case 4: return {};
      default: {
        // The leading 1 followed by 0 to 75 more digits gives a number of 1 to 76 digits without a
        // leading zero. The result is dereferenced without looking at an error, so the text must
        // stay parseable.
        std::string digits = "1";
        for (size_t i = 0, n = Pick(76); i < n; ++i) digits += static_cast<char>('0' + Pick(10));
        return *sdk::types::NewIntFromString(digits);
      }
    }
  }

  std::string Denom() {
    static const std::vector<std::string> kDenoms = {"zyx", "abc", "stake", "ibc/27A6"};
    // One denomination in four is random text, which also exercises string escaping inside coins;
    // the rest come from the fixed list.
    return Pick(4) == 0 ? ts::RandomText(rng_, 4) : kDenoms[Pick(kDenoms.size())];
  }

  sdk::types::Coins Coins() {
    sdk::types::Coins c;
    // Adds 0 to 3 coins straight to the items, without sorting them or merging equal
    // denominations. The braces guarantee that the denomination is drawn before the amount.
    for (size_t i = 0, n = Pick(4); i < n; ++i) c.items.push_back(sdk::types::Coin{Denom(), Amount()});
    return c;
  }

  sdk::types::Coin Coin() { return sdk::types::Coin{Denom(), Amount()}; }

  std::vector<uint8_t> AddrBytes() {
    // One address in eight has 32 bytes, the others 20.
    std::vector<uint8_t> b(Pick(8) == 0 ? 32 : 20);
    for (auto& x : b) x = static_cast<uint8_t>(rng_());
    return b;
  }
  sdk::types::AccAddress Acc() { return sdk::types::AccAddress(AddrBytes()); }
  sdk::types::ValAddress Val() { return sdk::types::ValAddress(AddrBytes()); }

  // One of the messages the chain's applications register, or a message
  // with JSON sign bytes: canonical, loose or empty.
  MsgPtr Msg() {
    // Cases 0 to 3 build bank and staking messages, case 4 passes on raw JSON, and 5 and 6 share
    // the default, so presorted JSON comes up twice as often as any other case.
    switch (Pick(7)) {
      case 0: {
        auto m = std::make_shared<bank::MsgSend>();
        m->FromAddress = Acc();
        m->ToAddress = Acc();
        m->Amount = Coins();
        return m;
      }
      case 1: {
        auto m = std::make_shared<bank::MsgMultiSend>();
        for (size_t i = 0, n = Pick(3); i < n; ++i) m->Inputs.push_back(bank::Input{Acc(), Coins()});
        for (size_t i = 0, n = Pick(3); i < n; ++i) m->Outputs.push_back(bank::Output{Acc(), Coins()});
        return m;
      }
      case 2: {
        auto m = std::make_shared<staking::MsgDelegate>();
        m->DelegatorAddress = Acc();
        m->ValidatorAddress = Val();
        m->Amount = Coin();
        return m;
      }
      case 3: {
        auto m = std::make_shared<staking::MsgBeginRedelegate>();
        m->DelegatorAddress = Acc();
        m->ValidatorSrcAddress = Val();
        m->ValidatorDstAddress = Val();
        m->Amount = Coin();
        return m;
      }
      // One in ten of these messages has empty sign bytes. The others are not sorted beforehand,
      // so StdSignBytes has to put them in canonical form itself.
      case 4: return std::make_shared<JSONMsg>(Pick(10) == 0 ? "" : ts::RandomJSON(rng_, 4, true));
      default: return std::make_shared<JSONMsg>(sdk::types::MustSortJSON(ts::RandomJSON(rng_, 4, false)));
    }
  }

  std::string Text() {
    // One text in twenty grows to at least 5000 bytes, far beyond the usual lengths.
    if (Pick(20) == 0) {
      std::string big;
      while (big.size() < 5000) big += ts::RandomText(rng_);
      return big;
    }
    return ts::RandomText(rng_);
  }

 private:
  std::mt19937_64 rng_;
};

class SignBytesTest : public ::testing::Test {
 protected:
  // The codecs must be registered before ModuleCdc encodes a fee or a message. This runs before
  // each test, so both calls have to tolerate repetition within one process.
  void SetUp() override {
    crypto::encoding::amino::RegisterCodec();
    RegisterModuleCodec();
  }
};

TEST_F(SignBytesTest, SameBytesAsTheDocumentWrittenParsedAndSorted) {
  // A seed from the environment replaces the random one. It is read as decimal, and text that does
  // not start with a number gives 0.
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("ZYX_SIGN_BYTES_SEED")) seed = std::strtoull(given, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_SIGN_BYTES_SEED replays it)");
  Gen gen(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The clock is read only between documents, so the last one may finish slightly past the
  // deadline. How many documents are compared depends on the speed of the machine.
  while (std::chrono::steady_clock::now() < deadline && !::testing::Test::HasFailure()) {
    // One document in three gets a random chain id, so its escaping is tested as well as the
    // memo's.
    const std::string chain_id = gen.Pick(3) == 0 ? gen.Text() : "zyx-chain-1";
    const uint64_t number = gen.Number();
    const uint64_t sequence = gen.Number();
    const StdFee fee = NewStdFee(gen.Number(), gen.Coins());
    std::vector<MsgPtr> msgs;
    for (size_t i = 0, n = gen.Pick(4); i < n; ++i) msgs.push_back(gen.Msg());
    const std::string memo = gen.Text();
    const std::string want = OracleSignBytes(chain_id, number, sequence, fee, msgs, memo);
    ASSERT_EQ(AsText(StdSignBytes(chain_id, number, sequence, fee, msgs, memo)), want);
  }
}

TEST_F(SignBytesTest, AMessageWhoseSignBytesAreNotJSONIsABrokenInvariant) {
  // The object breaks off after the colon. The text is not empty, so it reaches the JSON sorter
  // instead of being written as null.
  const std::vector<MsgPtr> msgs = {std::make_shared<JSONMsg>("{\"a\":")};
  EXPECT_THROW(StdSignBytes("c", 1, 2, NewStdFee(1, {}), msgs, ""), errors::Panic);
}

}  // namespace signbytes
}  // namespace
}  // namespace zyx::sdk::auth::types
