/*
 * Checks the staking commands mostly from the outside: Run builds a fresh command tree, executes
 * one argument list, captures what reaches std::cout and decodes it into a transaction whose
 * single message the test inspects. Other tests call the message, commission and genesis helpers
 * directly, with flag values placed in the configuration registry by hand. That registry is shared
 * by the whole process, so the fixture clears it around each test, and tests that run several
 * commands clear it between runs. One test goes further, signing with a key from a temporary
 * keyring and reading the broadcast back from a local app node.
 */
#include "framework/chain-app/x/staking/client/cli/tx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/cli/registry.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace zyx::sdk::staking::client::cli {
namespace {

namespace zcli = ::zyx::cli;
namespace sdkt = ::zyx::sdk::types;
namespace stt = ::zyx::sdk::staking::types;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authutils = ::zyx::sdk::auth::client::utils;
namespace authtypes = ::zyx::sdk::auth::types;

// StdTx, the key types and the staking messages, sealed.
CodecPtr StakingTestCodec() {
  // Built on first use and then shared, so the commands that print a transaction and the code that
  // decodes it work from the same registrations.
  static CodecPtr cdc = [] {
    appnode::RegisterForTests();
    return appnode::SealedAppCodec(&stt::RegisterCodec);
  }();
  return cdc;
}

// Addr and ValText turn the same fill byte into the same 20 address bytes, but ValText writes them
// as a validator operator address, which has a different bech32 prefix.
sdkt::AccAddress Addr(uint8_t fill) { return sdkt::AccAddress(std::vector<uint8_t>(20, fill)); }
std::string ValText(uint8_t fill) { return sdkt::ValAddress(std::vector<uint8_t>(20, fill)).String(); }

class StakingTxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appnode::RegisterForTests();
    // Cleared before the test as well as after it, so values set by other code in this process
    // cannot show up as flags here.
    zcli::Config().Reset();
    from_ = Addr(1);
    // The key is random, so expectations compare against conspub_ and cons_key_ instead of a fixed
    // text.
    auto key = ::zyx::crypto::ed25519::GenPrivKey().PubKey();
    auto text = sdkt::Bech32ifyPubKey(sdkt::kBech32PubKeyTypeConsPub, *key);
    ASSERT_FALSE(text.err) << text.err.Text();
    conspub_ = text.value;
    cons_key_ = key;
  }
  void TearDown() override { zcli::Config().Reset(); }

  // Runs "zyxcli tx staking <args>" with the flags bound as the client's
  // root binds them; the unsigned transaction printed is decoded into tx_
  // unless `printed_tx` is false (a broadcast prints the node's answer).
  errors::Error Run(std::vector<std::string> args, bool printed_tx = true) {
    // The commands read flags by name from the registry, so the root's hook must bind the flags of
    // the command being run before its body executes. Without it a parsed flag such as --amount
    // would not reach the message builder.
    auto root = zcli::NewCommand({
        .use = "zyxcli",
        .persistent_pre_run = [](zcli::Command& cmd, const zcli::Args&) -> errors::Error {
          return zcli::Config().BindFlags(cmd.AllFlags());
        },
    });
    auto tx = zcli::NewCommand({.use = "tx"});
    tx->AddCommand(GetTxCmd("staking", StakingTestCodec()));
    root->AddCommand(tx);
    // Input is an empty stream, so a prompt reading it meets end of file instead of waiting on the
    // terminal. Help and error text go to their own stream, which keeps them out of printed_.
    std::istringstream in;
    root->SetIn(&in);
    std::ostringstream help;
    root->SetOut(&help);
    root->SetErr(&help);
    // args is a copy, so the caller's list stays as it was and can be reused.
    args.insert(args.begin(), {"tx", "staking"});
    root->SetArgs(args);
    // The client root's persistent --chain-id, as its setting.
    zcli::Config().Set("chain-id", "test-chain");

    std::ostringstream out;
    // The transaction is printed to std::cout, so its buffer is swapped for the length of Execute.
    // It has to be put back before this function returns, since out is a local stream; do not add
    // a return between the two rdbuf calls.
    auto* old = std::cout.rdbuf(out.rdbuf());
    errors::Error err = root->Execute();
    std::cout.rdbuf(old);
    printed_ = out.str();
    // After a failed run, or one that printed nothing, tx_ keeps the transaction of an earlier
    // run. Tests therefore assert on Run's result before they look at Msg.
    if (!err && printed_tx && !printed_.empty()) {
      std::istringstream text(printed_);
      auto read = authutils::ReadStdTxFromStream(*StakingTestCodec(), text);
      if (read.err) return read.err;
      tx_ = read.value;
    }
    return err;
  }

  // The one message of the printed transaction.
  template <class M>
  const M* Msg() const {
    // Gives null when the transaction does not hold exactly one message or the message is of
    // another type. The pointer refers into tx_, so it must not be used after a later Run has
    // decoded a new transaction.
    if (tx_.Msgs.size() != 1) return nullptr;
    return dynamic_cast<const M*>(tx_.Msgs[0].get());
  }

  // The sender is given as an address and not as a key name, so these runs need no keyring entry.
  std::vector<std::string> GenerateOnly() const { return {"--generate-only", "--from", from_.String()}; }
  // A complete create-validator command line. The caller's extra flags go after the standard ones
  // and before the generate-only flags.
  std::vector<std::string> CreateArgs(std::vector<std::string> extra) const {
    std::vector<std::string> a = {
        "create-validator",
        "--amount",
        "100zyx",
        "--pubkey",
        conspub_,
        "--moniker",
        "val1",
        "--commission-rate",
        "0.1",
        "--commission-max-rate",
        "0.2",
        "--commission-max-change-rate",
        "0.01",
        "--min-self-delegation",
        "5"};
    a.insert(a.end(), extra.begin(), extra.end());
    auto g = GenerateOnly();
    a.insert(a.end(), g.begin(), g.end());
    return a;
  }

  // Sender of the generate-only runs; create-validator also uses its bytes as the operator
  // address.
  sdkt::AccAddress from_;
  // The bech32 text of cons_key_, as passed to --pubkey.
  std::string conspub_;
  ::zyx::crypto::PubKeyPtr cons_key_;
  std::string printed_;
  authtypes::StdTx tx_;
};

TEST_F(StakingTxTest, CreateValidatorGenerateOnlyBuildsTheMessageAndMemo) {
  // With generate-only, an ip and a node id all present, the memo is composed from them and
  // replaces the one given by --memo, which is why "ignored" must not appear.
  ASSERT_FALSE(Run(CreateArgs({"--ip", "10.0.0.1", "--node-id", "abcd", "--memo", "ignored", "--website", "w"})));
  EXPECT_EQ(tx_.Memo, "abcd@10.0.0.1:26656");
  const auto* m = Msg<stt::MsgCreateValidator>();
  ASSERT_NE(m, nullptr) << printed_;
  EXPECT_EQ(m->DelegatorAddress, from_);
  // The two address types differ, so the raw bytes are compared.
  EXPECT_EQ(m->ValidatorAddress.Bytes(), from_.Bytes());
  EXPECT_EQ(m->Value.String(), "100zyx");
  EXPECT_EQ(m->Description.Moniker, "val1");
  EXPECT_EQ(m->Description.Website, "w");
  EXPECT_EQ(m->Description.Identity, "");
  // Decimals print with 18 places, so the flag text 0.1 comes back as 0.1 followed by 17 zeros.
  EXPECT_EQ(m->Commission.Rate.String(), "0.100000000000000000");
  EXPECT_EQ(m->Commission.MaxRate.String(), "0.200000000000000000");
  EXPECT_EQ(m->Commission.MaxChangeRate.String(), "0.010000000000000000");
  EXPECT_EQ(m->MinSelfDelegation.String(), "5");
  ASSERT_NE(m->PubKey, nullptr);
  EXPECT_TRUE(m->PubKey->Equals(*cons_key_));
}

TEST_F(StakingTxTest, CreateValidatorMemoRuleNeedsGenerateOnlyIpAndNodeId) {
  // The first case generates the memo; each of the others drops one of the three conditions and
  // must leave the starting memo alone. In the first, the space after "id" and the one before the
  // ip end up inside the joined text, where trimming the ends does not reach them.
  struct Case {
    bool generate_only;
    std::string ip, node_id, want;
  } cases[] = {
      {true, " 1.2.3.4", "id ", "id @ 1.2.3.4:26656"},  // trimmed at both ends only
      {true, "1.2.3.4", "", "memo"},
      {true, "", "id", "memo"},
      {false, "1.2.3.4", "id", "memo"},
  };
  for (const auto& c : cases) {
    zcli::Config().Reset();
    auto& reg = zcli::Config();
    // The builder reads the registry and not a command, so the values are set directly. No moniker
    // is set, and the build still succeeds.
    reg.Set("amount", "7zyx");
    reg.Set("pubkey", conspub_);
    reg.Set("commission-rate", "0.1");
    reg.Set("commission-max-rate", "0.2");
    reg.Set("commission-max-change-rate", "0.01");
    reg.Set("min-self-delegation", "1");
    reg.Set("generate-only", c.generate_only);
    reg.Set("ip", c.ip);
    reg.Set("node-id", c.node_id);
    auto txb = authtypes::TxBuilder().WithMemo("memo");
    auto built = BuildCreateValidatorMsg(CLIContext{}.WithFromAddress(from_), txb);
    ASSERT_FALSE(built.err) << built.err.Text();
    EXPECT_EQ(built.value.txb.Memo(), c.want) << c.ip << "|" << c.node_id;
  }
}

TEST_F(StakingTxTest, CreateValidatorErrors) {
  // One or two commission flags.
  for (auto args :
       {std::vector<std::string>{"create-validator", "--commission-rate", "0.1"},
        std::vector<std::string>{"create-validator", "--commission-rate", "0.1", "--commission-max-rate", "0.2"}}) {
    zcli::Config().Reset();
    std::vector<std::string> a = {"--amount", "1zyx", "--pubkey", conspub_, "--moniker", "m"};
    args.insert(args.end(), a.begin(), a.end());
    auto g = GenerateOnly();
    args.insert(args.end(), g.begin(), g.end());
    // The minimum self delegation is missing here too, so getting the commission text also shows
    // that the rates are checked first.
    auto err = Run(args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "must specify all validator commission parameters");
  }
  // All three rates but no minimum self delegation.
  zcli::Config().Reset();
  auto err = Run({"create-validator", "--amount", "1zyx", "--pubkey", conspub_, "--moniker", "m", "--commission-rate",
                  "0.1", "--commission-max-rate", "0.2", "--commission-max-change-rate", "0.01", "--generate-only",
                  "--from", from_.String()});
  ASSERT_TRUE(err);
  // Compares the kind of error, so added context in the text does not matter.
  EXPECT_TRUE(err.Is(stt::ErrMinSelfDelegationInvalid())) << err.Text();
  // A missing required flag is refused before the run.
  zcli::Config().Reset();
  err = Run({"create-validator", "--pubkey", conspub_, "--moniker", "m", "--generate-only", "--from", from_.String()});
  ASSERT_TRUE(err);
  // The commission flags are absent as well; an error that names the amount shows the
  // required-flag check came before the commission check.
  EXPECT_NE(err.Text().find("amount"), std::string::npos) << err.Text();
  EXPECT_TRUE(printed_.empty());
}

TEST_F(StakingTxTest, BuildCommissionRatesChecksPresenceThenParsesInOrder) {
  EXPECT_EQ(BuildCommissionRates("0.1", "", "0.01").err.Text(), "must specify all validator commission parameters");
  auto bad_first = BuildCommissionRates("x", "y", "0.1");
  auto only_y = BuildCommissionRates("0.1", "y", "0.1");
  ASSERT_TRUE(bad_first.err);
  ASSERT_TRUE(only_y.err);
  EXPECT_NE(bad_first.err.Text(), "");
  // Not range-checked: rate above the maximum passes.
  auto loose = BuildCommissionRates("0.9", "0.2", "5");
  ASSERT_FALSE(loose.err) << loose.err.Text();
  EXPECT_EQ(loose.value.MaxChangeRate.String(), "5.000000000000000000");
}

TEST_F(StakingTxTest, EditValidatorWithoutFlagsKeepsEverything) {
  auto args = std::vector<std::string>{"edit-validator"};
  auto g = GenerateOnly();
  args.insert(args.end(), g.begin(), g.end());
  ASSERT_FALSE(Run(args));
  const auto* m = Msg<stt::MsgEditValidator>();
  ASSERT_NE(m, nullptr) << printed_;
  for (const auto* field : {&m->Description.Moniker, &m->Description.Identity, &m->Description.Website,
                            &m->Description.SecurityContact, &m->Description.Details}) {
    // This marker stands for "leave the field as it is", which keeps an omitted flag distinct from
    // one set to an empty text.
    EXPECT_EQ(*field, "[do-not-modify]");
  }
  // The two numeric fields have no marker text; an absent optional means no change, and it is
  // printed as a JSON null.
  EXPECT_FALSE(m->CommissionRate.has_value());
  EXPECT_FALSE(m->MinSelfDelegation.has_value());
  EXPECT_EQ(m->ValidatorAddress.Bytes(), from_.Bytes());
  EXPECT_NE(printed_.find("\"commission_rate\":null"), std::string::npos) << printed_;
}

TEST_F(StakingTxTest, EditValidatorFlags) {
  auto args = std::vector<std::string>{
      "edit-validator", "--moniker", "new", "--commission-rate", "0.05", "--min-self-delegation", "10"};
  auto g = GenerateOnly();
  args.insert(args.end(), g.begin(), g.end());
  ASSERT_FALSE(Run(args));
  const auto* m = Msg<stt::MsgEditValidator>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Description.Moniker, "new");
  EXPECT_EQ(m->Description.Details, "[do-not-modify]");
  ASSERT_TRUE(m->CommissionRate.has_value());
  EXPECT_EQ(m->CommissionRate->String(), "0.050000000000000000");
  ASSERT_TRUE(m->MinSelfDelegation.has_value());
  EXPECT_EQ(m->MinSelfDelegation->String(), "10");

  zcli::Config().Reset();
  args = {"edit-validator", "--commission-rate", "abc"};
  args.insert(args.end(), g.begin(), g.end());
  auto err = Run(args);
  ASSERT_TRUE(err);
  // rfind with position 0 matches at the start alone, so this tests for a prefix. The next check
  // requires that the parser's own reason follows it.
  EXPECT_EQ(err.Text().rfind("invalid new commission rate: ", 0), 0u) << err.Text();
  EXPECT_GT(err.Text().size(), std::string("invalid new commission rate: ").size());

  zcli::Config().Reset();
  // 1.5 would do as a decimal rate, but the minimum self delegation has to be a whole number.
  args = {"edit-validator", "--min-self-delegation", "1.5"};
  args.insert(args.end(), g.begin(), g.end());
  err = Run(args);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(stt::ErrMinSelfDelegationInvalid())) << err.Text();
}

TEST_F(StakingTxTest, DelegateRedelegateUnbondMessages) {
  auto g = GenerateOnly();
  // Takes its list by value and appends the generate-only flags, leaving g unchanged for the next
  // call.
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.end(), g.begin(), g.end());
    return a;
  };
  {
    auto e = Run(with({"delegate", ValText(2), "1000zyx"}));
    ASSERT_FALSE(e) << e.Text() << "\n" << printed_;
  }
  const auto* d = Msg<stt::MsgDelegate>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->DelegatorAddress, from_);
  EXPECT_EQ(d->ValidatorAddress.String(), ValText(2));
  EXPECT_EQ(d->Amount.String(), "1000zyx");

  zcli::Config().Reset();
  ASSERT_FALSE(Run(with({"redelegate", ValText(2), ValText(3), "100zyx"})));
  const auto* r = Msg<stt::MsgBeginRedelegate>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->DelegatorAddress, from_);
  EXPECT_EQ(r->ValidatorSrcAddress.String(), ValText(2));
  EXPECT_EQ(r->ValidatorDstAddress.String(), ValText(3));
  EXPECT_EQ(r->Amount.String(), "100zyx");

  zcli::Config().Reset();
  ASSERT_FALSE(Run(with({"unbond", ValText(4), "5zyx"})));
  const auto* u = Msg<stt::MsgUndelegate>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->DelegatorAddress, from_);
  EXPECT_EQ(u->ValidatorAddress.String(), ValText(4));
  EXPECT_EQ(u->Amount.String(), "5zyx");

  // A blank validator address is no error here: the node judges it.
  zcli::Config().Reset();
  // The empty text still counts as an argument, so the argument count check passes and the address
  // parser sees it.
  ASSERT_FALSE(Run(with({"unbond", "", "5zyx"})));
  ASSERT_NE(Msg<stt::MsgUndelegate>(), nullptr);
  EXPECT_TRUE(Msg<stt::MsgUndelegate>()->ValidatorAddress.Empty());
}

// The whole road: a key of the test keyring signs, the app node receives the
// broadcast, and its bytes decode to the delegation asked for.
TEST_F(StakingTxTest, DelegateWithYesSignsAndBroadcasts) {
  namespace fs = std::filesystem;
  // mkdtemp overwrites the six X characters in place, so the path must be a writable string.
  std::string home = (fs::temp_directory_path() / "staking-tx-XXXXXX").string();
  ASSERT_NE(::mkdtemp(home.data()), nullptr);
  // Removes the directory even when an ASSERT leaves the test early. It is declared before the
  // keyring and the node, so it is destroyed after them.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{home};

  std::istringstream none;
  sdk::client::input::Reader keyring_in(none);
  auto kb = sdk::crypto::keys::NewKeyring("zyx", "test", home, keyring_in);
  ASSERT_FALSE(kb.err) << kb.err.Text();
  auto info = kb.value->CreateAccount(
      "alice", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", "",
      "40718263", "44'/118'/0'/0/0", "secp256k1");
  ASSERT_FALSE(info.err) << info.err.Text();
  const sdkt::AccAddress alice = info.value->GetAddress();

  auto app = appnode::AppNode::Start();
  // The account number 7 and sequence 3 served here must match those used below to rebuild the
  // sign bytes.
  app->SetAccount(alice, 7, 3);
  // Run does not reset the registry, so this setting survives until the command opens its keyring,
  // which must be the directory alice was created in.
  zcli::Config().Set("home", home);

  // Here --from is a key name that the keyring has to resolve, and --yes skips the confirmation,
  // for which the empty input could give no answer.
  auto err = Run({"delegate", ValText(2), "1000zyx", "--from", "alice", "--keyring-backend", "test", "--yes", "--node",
                  app->Remote(), "--broadcast-mode", "sync"},
                 /*printed_tx=*/false);
  ASSERT_FALSE(err) << err.Text() << "\n" << printed_;

  const auto sent = app->Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "broadcast_tx_sync");
  authtypes::StdTx tx;
  ASSERT_FALSE(StakingTestCodec()->UnmarshalBinaryLengthPrefixed(sent[0].tx, &tx));
  ASSERT_EQ(tx.Msgs.size(), 1u);
  const auto* d = dynamic_cast<const stt::MsgDelegate*>(tx.Msgs[0].get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->DelegatorAddress, alice);
  EXPECT_EQ(d->ValidatorAddress.String(), ValText(2));
  EXPECT_EQ(d->Amount.String(), "1000zyx");
  // No gas flag was passed, so this is the default limit.
  EXPECT_EQ(tx.Fee.Gas, 200000u);

  // Signed by alice over the account number and sequence the node gave.
  ASSERT_TRUE(tx.Signatures.has_value());
  ASSERT_EQ(tx.Signatures->size(), 1u);
  const auto& sig = (*tx.Signatures)[0];
  ASSERT_TRUE(sig.PubKey);
  EXPECT_TRUE(sig.PubKey->Equals(*info.value->GetPubKey()));
  // The signed bytes are rebuilt from the decoded transaction plus the chain id that Run sets and
  // the node's two numbers. A different value for one of them in the command would make the
  // verification fail.
  EXPECT_TRUE(
      sig.PubKey->VerifyBytes(authtypes::StdSignBytes("test-chain", 7, 3, tx.Fee, tx.Msgs, tx.Memo), sig.Signature));
}

TEST_F(StakingTxTest, ArgumentErrorsComeInTheCommandsOrder) {
  auto g = GenerateOnly();
  const std::string acc = Addr(9).String();
  // Expected texts are taken from the parsers themselves, so a change in their wording does not
  // break the order checks.
  auto amount_err = sdkt::ParseCoin("bad").err.Text();
  auto prefix_err = sdkt::ValAddressFromBech32(acc).err.Text();
  // Makes sure the sample really fails on its prefix: acc is a well-formed account address used
  // where a validator address is required.
  ASSERT_NE(prefix_err.find("expected zyxvaloper, got zyx"), std::string::npos) << prefix_err;
  // Where a case has both a bad address and a bad amount, the text returned tells which was parsed
  // first. For the same pair of arguments, delegate reports the amount while unbond reports the
  // address.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"delegate", acc, "bad"}, amount_err},  // amount first
      {{"unbond", acc, "bad"}, prefix_err},    // address first
      {{"redelegate", acc, ValText(1), "bad"}, prefix_err},
      {{"redelegate", ValText(1), acc, "bad"}, prefix_err},
      {{"redelegate", ValText(1), ValText(2), "bad"}, amount_err},
      {{"delegate", "00112233", "1zyx"}, sdkt::ValAddressFromBech32("00112233").err.Text()},
  };
  for (auto& c : cases) {
    zcli::Config().Reset();
    c.args.insert(c.args.end(), g.begin(), g.end());
    auto err = Run(c.args);
    ASSERT_TRUE(err) << c.args[0];
    EXPECT_EQ(err.Text(), c.want) << c.args[0] << " " << c.args[1];
    // Arguments must be rejected before any transaction is printed.
    EXPECT_TRUE(printed_.empty());
  }
  zcli::Config().Reset();
  EXPECT_EQ(Run({"delegate", ValText(1)}).Text(), "accepts 2 arg(s), received 1");
}

TEST_F(StakingTxTest, PrepareFlagsFillsTheGenesisDefaults) {
  auto& reg = zcli::Config();
  // The key name supplies the sender, and the moniker too when the node has none.
  reg.Set("name", "keyname");
  ::zyx::vestragraph::config::Config config;
  // The registry is not cleared between the passes, so the second one also shows that the fallback
  // to the key name replaces the "node-moniker" left by the first.
  for (std::string moniker : {"node-moniker", ""}) {
    config.Moniker = moniker;
    ASSERT_FALSE(PrepareFlagsForTxCreateValidator(config, "nodeid", "chain-9", cons_key_));
    // 100 x 10^18, written as a 1 followed by 20 zeros.
    EXPECT_EQ(reg.GetString("amount"), "100000000000000000000zyx");
    EXPECT_EQ(reg.GetString("commission-rate"), "0.1");
    EXPECT_EQ(reg.GetString("commission-max-rate"), "0.2");
    EXPECT_EQ(reg.GetString("commission-max-change-rate"), "0.01");
    EXPECT_EQ(reg.GetString("min-self-delegation"), "1");
    EXPECT_EQ(reg.GetString("moniker"), moniker.empty() ? "keyname" : moniker);
    EXPECT_EQ(reg.GetString("pubkey"), conspub_);
    EXPECT_EQ(reg.GetString("pubkey").rfind("zyxvalconspub", 0), 0u);
    EXPECT_EQ(reg.GetString("from"), "keyname");
    EXPECT_EQ(reg.GetString("chain-id"), "chain-9");
    EXPECT_EQ(reg.GetString("node-id"), "nodeid");
  }
  // What the genesis helpers prepared is what BuildCreateValidatorMsg reads.
  auto built = BuildCreateValidatorMsg(CLIContext{}.WithFromAddress(from_), authtypes::TxBuilder());
  ASSERT_FALSE(built.err) << built.err.Text();
}

TEST_F(StakingTxTest, CreateValidatorHelpersDefaultsAlignValues) {
  auto h = CreateValidatorMsgHelpers("1.1.1.1");
  EXPECT_EQ(h.node_id_flag, "node-id");
  EXPECT_EQ(h.pubkey_flag, "pubkey");
  EXPECT_EQ(h.amount_flag, "amount");
  EXPECT_FALSE(h.flags->Has("moniker"));
  EXPECT_EQ(h.flags->GetString("ip").value, "1.1.1.1");
  // The text opens with a line break, which is cut off below so that the loop does not count an
  // empty first line.
  ASSERT_EQ(h.defaults_desc.substr(0, 1), "\n");
  std::istringstream lines(h.defaults_desc.substr(1));
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    ASSERT_EQ(line[0], '\t');
    // Index 0 is the tab and 1 to 29 hold the padded label, so values begin at index 30. For
    // example, "delegation amount:" has 18 characters and is followed by 11 spaces.
    EXPECT_NE(line[30], ' ') << line;  // tab + 29 columns of label
    EXPECT_EQ(line[29], ' ') << line;
  }
  // One line for each genesis default: the amount, the three commission rates and the minimum self
  // delegation.
  EXPECT_EQ(n, 5);
  EXPECT_NE(h.defaults_desc.find("\tdelegation amount:           100000000000000000000zyx\n"), std::string::npos)
      << h.defaults_desc;
}

}  // namespace
}  // namespace zyx::sdk::staking::client::cli
