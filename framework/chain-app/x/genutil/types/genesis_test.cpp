/*
 * Tests reading the genutil genesis entry and validating its transactions. The fixture builds real
 * messages and encodes them with the genutil codec, so the inputs have the form that
 * ValidateGenesis decodes. The cases cover absent and empty entries, raw text surviving a round
 * trip, the wording of each rejection, and codec errors passed on unchanged.
 */
#include "framework/chain-app/x/genutil/types/genesis.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/genutil/types/codec.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace zyx::sdk::genutil::types {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace stypes = ::zyx::sdk::staking::types;
namespace authtypes = ::zyx::sdk::auth::types;
using sdk::types::ValAddress;

class GenesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appnode::RegisterForTests();
    RegisterModuleCodec();
    // A fixed seed gives the same key on every run, which keeps the encoded transactions
    // reproducible.
    std::array<uint8_t, 32> seed{};
    seed[0] = 9;
    key_ = ::zyx::crypto::ed25519::PrivKeyEd25519(::zyx::crypto::ed25519::NewKeyFromSeed(seed)).PubKey();
  }

  // The message type that ValidateGenesis accepts. The amounts, rates and description are
  // arbitrary, because the check looks at the type and not at the contents.
  authtypes::MsgPtr CreateValidator() const {
    auto msg = stypes::NewMsgCreateValidator(
        ValAddress(std::vector<uint8_t>(20, 0x11)), key_, sdk::types::NewInt64Coin("zyx", 10),
        stypes::NewDescription("node", "", "", "", ""),
        stypes::NewCommissionRates(sdk::types::MustNewDecFromStr("0.1"), sdk::types::MustNewDecFromStr("0.2"),
                                   sdk::types::MustNewDecFromStr("0.01")),
        sdk::types::NewInt(1));
    return std::make_shared<stypes::MsgCreateValidator>(msg);
  }
  // A staking message that the genutil codec can encode and decode, so a transaction carrying it
  // gets past decoding and the message count and fails on the type check.
  static authtypes::MsgPtr Delegate() {
    auto msg = std::make_shared<stypes::MsgDelegate>();
    msg->DelegatorAddress = sdk::types::AccAddress(std::vector<uint8_t>(20, 0x11));
    msg->ValidatorAddress = ValAddress(std::vector<uint8_t>(20, 0x11));
    msg->Amount = sdk::types::NewInt64Coin("zyx", 10);
    return msg;
  }
  // The codec JSON of a signed-looking StdTx carrying `msgs`.
  static RawJSON GenTx(std::vector<authtypes::MsgPtr> msgs) {
    // The fee and memo are placeholders: ValidateGenesis reads nothing but the messages of the
    // decoded transaction.
    auto tx = authtypes::NewStdTx(std::move(msgs), authtypes::NewStdFee(200000, {}), std::nullopt, "gentx");
    return RawJSON{amino::json::MustMarshalJSON(ModuleCdc(), tx)};
  }

  zyx::crypto::PubKeyPtr key_;
};

TEST_F(GenesisTest, EmptyStatesPass) {
  EXPECT_FALSE(ValidateGenesis(GenesisState{}));
  EXPECT_FALSE(ValidateGenesis(NewGenesisState({})));

  // No "genutil" entry: the empty state.
  auto none = GetGenesisStateFromAppState(ModuleCdc(), AppState{{"auth", RawJSON{"{}"}}});
  // The map holds an "auth" entry, so this covers a missing key rather than an empty map.
  ASSERT_FALSE(none.err) << none.err.Text();
  EXPECT_TRUE(none.value.GenTxs.empty());

  // An entry without "gentxs", or with null, decodes to no transactions.
  for (const char* entry : {"{}", R"({"gentxs":null})", R"({"gentxs":[]})"}) {
    auto got = GetGenesisStateFromAppState(ModuleCdc(), AppState{{"genutil", RawJSON{entry}}});
    ASSERT_FALSE(got.err) << entry << ": " << got.err.Text();
    EXPECT_TRUE(got.value.GenTxs.empty()) << entry;
    EXPECT_FALSE(ValidateGenesis(got.value)) << entry;
  }
}

TEST_F(GenesisTest, AppStateEntryIsReadAndKeptRaw) {
  const RawJSON tx = GenTx({CreateValidator()});
  // The entry is put together by hand around the encoded transaction, which lets the checks below
  // compare exact text.
  const std::string entry = R"({"gentxs":[)" + tx.text + "]}";
  auto got = GetGenesisStateFromAppState(ModuleCdc(), AppState{{"genutil", RawJSON{entry}}});
  ASSERT_FALSE(got.err) << got.err.Text();
  ASSERT_EQ(got.value.GenTxs.size(), 1u);
  // GenTxs holds raw JSON, so the element must equal the input text and not a re-encoded form of
  // it.
  EXPECT_EQ(got.value.GenTxs[0].text, tx.text);
  EXPECT_FALSE(ValidateGenesis(got.value));

  // Written back, the state is the entry byte for byte.
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), got.value), entry);

  // A number where the list belongs makes the entry itself undecodable, so the error comes from
  // reading it, before any validation.
  auto bad = GetGenesisStateFromAppState(ModuleCdc(), AppState{{"genutil", RawJSON{R"({"gentxs":5})"}}});
  EXPECT_TRUE(bad.err);
}

TEST_F(GenesisTest, ValidateGenesisMessages) {
  const RawJSON good = GenTx({CreateValidator()});
  struct Case {
    std::string name;
    std::vector<RawJSON> txs;
    std::string want;
  };
  // Good transactions placed before the bad one show that the loop goes on past valid entries, and
  // that the reported index counts from 0: the third transaction is reported as 2. The
  // message-count error carries no index.
  const std::vector<Case> cases = {
      {"two messages, the first a create-validator",
       {GenTx({CreateValidator(), CreateValidator()})},
       "must provide genesis StdTx with exactly 1 CreateValidator message"},
      {"no message", {good, GenTx({})}, "must provide genesis StdTx with exactly 1 CreateValidator message"},
      {"the first is not a create-validator",
       {GenTx({Delegate()}), good},
       "genesis transaction 0 does not contain a MsgCreateValidator"},
      {"the third is not a create-validator",
       {good, good, GenTx({Delegate()})},
       "genesis transaction 2 does not contain a MsgCreateValidator"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateGenesis(NewGenesisState(c.txs)).Text(), c.want) << c.name;
  }
  // The same transaction three times passes, since the check does not compare transactions with
  // one another.
  EXPECT_FALSE(ValidateGenesis(NewGenesisState({good, good, good})));
}

TEST_F(GenesisTest, UndecodableTransactionGivesTheCodecError) {
  // Without its type envelope the transaction does not decode; the error is
  // the codec's own, unchanged.
  const std::string wrapped = GenTx({CreateValidator()}).text;
  const std::string head = R"({"type":"halden-sdk/StdTx","value":)";
  ASSERT_EQ(wrapped.rfind(head, 0), 0u) << wrapped;
  // Drops the head and the closing brace of the envelope, the final 1 in the length, which leaves
  // the bare value object.
  const std::string plain = wrapped.substr(head.size(), wrapped.size() - head.size() - 1);

  authtypes::StdTx direct;
  const errors::Error want = amino::json::UnmarshalJSON(ModuleCdc(), plain, &direct);
  ASSERT_TRUE(want);
  // The valid transaction comes first, so the error has to come from the second one.
  const errors::Error got = ValidateGenesis(NewGenesisState({GenTx({CreateValidator()}), RawJSON{plain}}));
  EXPECT_EQ(got.Text(), want.Text());

  // Empty text (a gentx written as null) is refused the same way.
  EXPECT_EQ(ValidateGenesis(NewGenesisState({RawJSON{}})).Text(), "UnmarshalJSON cannot decode empty bytes");
}

}  // namespace
}  // namespace zyx::sdk::genutil::types
