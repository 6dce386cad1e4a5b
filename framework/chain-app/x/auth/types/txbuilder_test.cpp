/*
 * Checks the builder from fee arithmetic to signed bytes, plus its construction from settings.
 * Most cases start from Builder(), whose fixed chain id, account number 4, sequence 9 and memo are
 * the values expected later. Tests that need a key call Keys(), which puts "alice" into a keyring
 * under a temporary home. The settings registry and the gas flag are process-wide, so the fixture
 * resets both around each test.
 */
#include "framework/chain-app/x/auth/types/txbuilder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "framework/chain-app/client/flags/gas.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::auth::types {
namespace {

namespace fs = std::filesystem;
using sdk::types::Coins;
using sdk::types::DecCoin;
using sdk::types::DecCoins;
using sdk::types::NewInt64Coin;
using testutil::appnode::TestCodec;
using testutil::appnode::TestMsg;

// The well-known BIP39 test phrase; its last word completes the checksum. A fixed phrase and
// derivation path give "alice" the same key on every run.
constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

DecCoins Prices(const std::string& text) { return errors::Must(sdk::types::ParseDecCoins(text)); }

// No keybase is set, so a test that signs has to add one with WithKeybase; otherwise MakeSignature
// would open the keyring of the settings over standard input.
TxBuilder Builder(uint64_t gas, DecCoins prices, Coins fees = {}) {
  return NewTxBuilder(
      DefaultTxEncoder(*TestCodec()), 4, 9, gas, 1.0, false, "chain-1", "memo", std::move(fees), std::move(prices));
}

class TxBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::appnode::RegisterForTests();
    std::string tmpl = (fs::temp_directory_path() / "txbuilder-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's writable buffer, and home_ can
    // take the path only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    cli::Config().Reset();
    // The gas flag lives outside the registry, so Config().Reset() does not cover it.
    client::flags::GasFlagVar() = client::flags::GasSetting();
  }
  void TearDown() override {
    cli::Config().Reset();
    client::flags::GasFlagVar() = client::flags::GasSetting();
    fs::remove_all(home_);
  }

  // A keyring-test keybase under home_ holding "alice".
  KeybasePtr Keys() {
    auto kb = sdk::crypto::keys::NewKeyring("zyx", "test", home_, in_);
    EXPECT_FALSE(kb.err) << kb.err.Text();
    // Keys are stored under the default key passphrase, as `keys add` does.
    auto info = kb.value->CreateAccount("alice", kMnemonic, "", "40718263", "44'/118'/0'/0/0", "secp256k1");
    EXPECT_FALSE(info.err) << info.err.Text();
    // alice_ is empty until Keys() has run, so tests call Keys() before they build a message with
    // that address.
    alice_ = info.value->GetAddress();
    return kb.value;
  }

  std::string home_;
  // Declared before in_, which is constructed from it, since members are initialised in
  // declaration order. The stream is empty, so a prompt would meet end of input instead of waiting
  // for a person.
  std::istringstream typed_;
  client::input::Reader in_{typed_};
  sdk::types::AccAddress alice_;
};

TEST_F(TxBuilderTest, FeeFromGasPrices) {
  struct Case {
    std::string name;
    uint64_t gas;
    DecCoins prices;
    Coins fees;
    std::string want;  // fee coins, or the error text
    bool fails = false;
  };
  // In the two-price case gas 3 gives 0.5*3 = 1.5, rounded to 2abc, and 1.1*3 = 3.3, rounded to
  // 4zyx. In the zero-price case the prices count as not given, so the fixed 7zyx survives instead
  // of causing the fees-and-prices error.
  const std::vector<Case> cases = {
      {"0.025 x 200000", 200000, Prices("0.025zyx"), {}, "5000zyx"},
      {"rounded up, never down", 1, Prices("0.0000001zyx"), {}, "1zyx"},
      {"two prices, two coins in order", 3, Prices("0.5abc,1.1zyx"), {}, "2abc,4zyx"},
      {"zero prices keep the fixed fees", 100, DecCoins({DecCoin{"zyx", sdk::types::ZeroDec()}}),
       Coins{NewInt64Coin("zyx", 7)}, "7zyx"},
      {"no prices keep the fixed fees", 100, DecCoins{}, Coins{NewInt64Coin("zyx", 7)}, "7zyx"},
      {"fees and prices", 100, Prices("1.0zyx"), Coins{NewInt64Coin("zyx", 7)},
       "cannot provide both fees and gas prices", true},
      {"gas 0 gives zero coins", 0, Prices("1.0zyx"), {}, "0zyx"},
  };
  for (const auto& c : cases) {
    // An empty message list is enough, because the fee depends only on gas, prices and fixed fees.
    auto sm = Builder(c.gas, c.prices, c.fees).BuildSignMsg({});
    if (c.fails) {
      EXPECT_EQ(sm.err.Text(), c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(sm.err) << c.name << ": " << sm.err.Text();
    EXPECT_EQ(sm.value.Fee.Amount.String(), c.want) << c.name;
    EXPECT_EQ(sm.value.Fee.Gas, c.gas) << c.name;
    EXPECT_EQ(sm.value.ChainID, "chain-1");
    EXPECT_EQ(sm.value.AccountNumber, 4u);
    EXPECT_EQ(sm.value.Sequence, 9u);
    EXPECT_EQ(sm.value.Memo, "memo");
  }
}

TEST_F(TxBuilderTest, BuildSignMsgRefusals) {
  EXPECT_TRUE(Builder(1, {}).WithChainID("").BuildSignMsg({}).err.Is(ErrChainIDRequired()));
  EXPECT_EQ(Builder(1, {}).WithChainID("").BuildSignMsg({}).err.Text(), "chain ID required but not specified");
  // A price far too large for an amount is an error, not an overflow panic.
  auto huge = Builder(UINT64_MAX, Prices("9" + std::string(70, '9') + ".0zyx")).BuildSignMsg({});
  // The price has 71 nines before the point, about 10^71. Times UINT64_MAX, about 1.8*10^19, that
  // is roughly 1.8*10^90, a number of about 300 bits.
  EXPECT_TRUE(huge.err);
  // An encoder is needed to make bytes.
  auto no_enc = Builder(1, {}).WithTxEncoder({}).BuildTxForSim({});
  // BuildTxForSim is used because it needs no key, which leaves the absent encoder as the only
  // reason to fail.
  EXPECT_TRUE(no_enc.err.Is(ErrTxEncoderNotSet()));
}

TEST_F(TxBuilderTest, ModifiersCopy) {
  const TxBuilder base = Builder(5, {});
  const TxBuilder b = base.WithChainID("c2").WithGas(7).WithAccountNumber(1).WithSequence(2).WithMemo("  hi \n");
  // The base is read again after the chain of setters, to show that none of them wrote through to
  // it.
  EXPECT_EQ(base.ChainID(), "chain-1");
  EXPECT_EQ(base.Gas(), 5u);
  EXPECT_EQ(base.Memo(), "memo");
  EXPECT_EQ(b.ChainID(), "c2");
  EXPECT_EQ(b.Gas(), 7u);
  EXPECT_EQ(b.AccountNumber(), 1u);
  EXPECT_EQ(b.Sequence(), 2u);
  EXPECT_EQ(b.Memo(), "hi");

  auto fees = base.WithFees("3zyx,1abc");
  ASSERT_FALSE(fees.err);
  // Parsing sorts by denomination, so 1abc comes first although 3zyx was written first.
  EXPECT_EQ(fees.value.Fees().String(), "1abc,3zyx");
  EXPECT_TRUE(base.Fees().Empty());
  EXPECT_TRUE(base.WithFees("3 zyx!").err);
  auto prices = base.WithGasPrices("0.5zyx");
  ASSERT_FALSE(prices.err);
  // Decimal amounts print with all 18 places, the same scale FeeAmount divides by.
  EXPECT_EQ(prices.value.GasPrices().String(), "0.500000000000000000zyx");
  EXPECT_TRUE(base.WithGasPrices("zyx0.5").err);
}

TEST_F(TxBuilderTest, SimulationTxNeedsNoKeybase) {
  auto msg = std::make_shared<TestMsg>(sdk::types::AccAddress(std::vector<uint8_t>(20, 1)), "n");
  auto bz = Builder(100, {}).BuildTxForSim({msg});
  ASSERT_FALSE(bz.err) << bz.err.Text();
  StdTx tx;
  // Decoding the bytes again checks what a receiver would see, not just the StdTx held in memory.
  ASSERT_FALSE(TestCodec()->UnmarshalBinaryLengthPrefixed(bz.value, &tx));
  ASSERT_TRUE(tx.Signatures.has_value());
  ASSERT_EQ(tx.Signatures->size(), 1u);
  // The single signature is a default-constructed StdSignature: a slot that counts as one
  // signature but has neither key nor bytes.
  EXPECT_EQ((*tx.Signatures)[0].PubKey, nullptr);
  EXPECT_TRUE((*tx.Signatures)[0].Signature.empty());
  ASSERT_EQ(tx.Msgs.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<TestMsg>(tx.Msgs[0])->Note, "n");
  EXPECT_EQ(tx.Fee.Gas, 100u);
  EXPECT_EQ(tx.Memo, "memo");
}

// Follows the whole path: derive the fee, sign, encode, decode, then verify the signature against
// sign bytes that are built independently of the builder.
TEST_F(TxBuilderTest, SignedBytesVerifyAgainstSignBytes) {
  auto kb = Keys();
  auto msg = std::make_shared<TestMsg>(alice_, "pay");
  const TxBuilder b = Builder(200000, Prices("0.025zyx")).WithKeybase(kb);
  auto bz = b.BuildAndSign("alice", "", {msg});
  ASSERT_FALSE(bz.err) << bz.err.Text();

  StdTx tx;
  ASSERT_FALSE(TestCodec()->UnmarshalBinaryLengthPrefixed(bz.value, &tx));
  ASSERT_TRUE(tx.Signatures && tx.Signatures->size() == 1);
  const auto& sig = (*tx.Signatures)[0];
  auto info = kb->Get("alice");
  ASSERT_FALSE(info.err);
  ASSERT_TRUE(sig.PubKey);
  EXPECT_TRUE(sig.PubKey->Equals(*info.value->GetPubKey()));
  // Chain id, account number and sequence are written out because the decoded transaction lacks
  // them; fee and messages come from it, so a change to either in encoding would break the check.
  const auto sign_bytes = StdSignBytes("chain-1", 4, 9, tx.Fee, tx.Msgs, "memo");
  EXPECT_TRUE(sig.PubKey->VerifyBytes(sign_bytes, sig.Signature));
  // Any other account number would not verify.
  EXPECT_FALSE(sig.PubKey->VerifyBytes(StdSignBytes("chain-1", 5, 9, tx.Fee, tx.Msgs, "memo"), sig.Signature));
  EXPECT_EQ(tx.Fee.Amount.String(), "5000zyx");
  EXPECT_FALSE(tx.ValidateBasic());

  // The keyring holds only "alice", so signing as "bob" fails and the keybase's error comes back
  // through BuildAndSign.
  EXPECT_TRUE(b.BuildAndSign("bob", "", {msg}).err);
}

TEST_F(TxBuilderTest, SignStdTxAppendOrReplace) {
  auto kb = Keys();
  const TxBuilder b = Builder(1, {}).WithKeybase(kb);
  auto msg = std::make_shared<TestMsg>(alice_, "x");
  // The memo "m" differs from the builder's "memo" on purpose: the check below passes only if
  // SignStdTx signs the transaction's own memo.
  const StdTx unsigned_tx = NewStdTx({msg}, NewStdFee(1, {}), std::nullopt, "m");
  struct Case {
    std::string name;
    std::optional<std::vector<StdSignature>> sigs;
    bool append;
    size_t want;
  };
  // The existing signatures are blank placeholders, so the counts alone tell append from replace:
  // two blanks without append leave 1, one blank with append leaves 2.
  const std::vector<Case> cases = {
      {"append to none", std::nullopt, true, 1},
      {"append to an empty list", std::vector<StdSignature>{}, true, 1},
      {"replace two", std::vector<StdSignature>(2), false, 1},
      {"append to one", std::vector<StdSignature>(1), true, 2},
  };
  for (const auto& c : cases) {
    StdTx tx = unsigned_tx;
    tx.Signatures = c.sigs;
    auto out = b.SignStdTx("alice", "", tx, c.append);
    ASSERT_FALSE(out.err) << c.name << ": " << out.err.Text();
    ASSERT_TRUE(out.value.Signatures) << c.name;
    ASSERT_EQ(out.value.Signatures->size(), c.want) << c.name;
    // A new signature goes at the end in both modes, so back() is the one just made.
    const auto& last = out.value.Signatures->back();
    EXPECT_TRUE(last.PubKey->VerifyBytes(StdSignBytes("chain-1", 4, 9, tx.Fee, tx.Msgs, "m"), last.Signature))
        << c.name;
  }
  EXPECT_TRUE(b.WithChainID("").SignStdTx("alice", "", unsigned_tx, false).err.Is(ErrChainIDRequired()));
}

TEST_F(TxBuilderTest, FromSettings) {
  auto& cfg = cli::Config();
  cfg.Set("home", home_);
  cfg.Set("keyring-backend", "test");
  // Given as text while the sequence below is given as a uint64_t; the conversion has to accept
  // both forms.
  cfg.Set("account-number", "12");
  cfg.Set("sequence", uint64_t{3});
  cfg.Set("gas-adjustment", "1.5");
  cfg.Set("chain-id", "zyx-1");
  cfg.Set("memo", "  spaced  ");
  cfg.Set("fees", "10zyx");
  // Simulation on with gas 0. Only the simulate half is checked below, through
  // SimulateAndExecute().
  client::flags::GasFlagVar() = client::flags::GasSetting(true, 0);
  auto b = NewTxBuilderFromCLI(in_);
  ASSERT_FALSE(b.err) << b.err.Text();
  EXPECT_EQ(b.value.AccountNumber(), 12u);
  EXPECT_EQ(b.value.Sequence(), 3u);
  EXPECT_DOUBLE_EQ(b.value.GasAdjustment(), 1.5);
  EXPECT_TRUE(b.value.SimulateAndExecute());
  EXPECT_EQ(b.value.ChainID(), "zyx-1");
  EXPECT_EQ(b.value.Memo(), "  spaced  ");  // not trimmed from the settings
  EXPECT_EQ(b.value.Fees().String(), "10zyx");
  EXPECT_TRUE(b.value.Keybase());
  // The settings supply no encoder; a caller has to add one before asking for bytes.
  EXPECT_FALSE(b.value.TxEncoder());

  // Unparsable settings give errors, never a builder or a crash.
  struct Bad {
    const char* key;
    const char* value;
    std::string want;  // a part of the error text
  };
  // Each row breaks one setting. "-1" fails because account numbers are unsigned, and "0.1"
  // because a gas price needs a denomination.
  const std::vector<Bad> bad = {
      {"fees", "ten zyx", "invalid coin expression"},
      {"gas-prices", "0.1", "invalid decimal coin expression"},
      {"keyring-backend", "memory", "unknown keyring backend memory"},
      {"gas-adjustment", "lots", "invalid gas-adjustment"},
      {"account-number", "-1", "invalid account-number"},
  };
  for (const auto& c : bad) {
    // Without the reset, the bad value of the previous row would remain and could fail first,
    // hiding the error this row is about.
    cfg.Reset();
    cfg.Set("home", home_);
    cfg.Set("keyring-backend", "test");
    cfg.Set("chain-id", "zyx-1");
    cfg.Set(c.key, c.value);
    auto r = NewTxBuilderFromCLI(in_);
    ASSERT_TRUE(r.err) << c.key;
    EXPECT_NE(r.err.Text().find(c.want), std::string::npos) << c.key << ": " << r.err.Text();
  }
}

}  // namespace
}  // namespace zyx::sdk::auth::types
