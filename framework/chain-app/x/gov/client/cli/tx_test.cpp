/*
 * Runs the governance commands end to end through a client root built for the test, against a
 * temporary keyring and a local app node. The fixture's Generate captures the unsigned transaction
 * from standard output and decodes it, while Broadcast signs with alice's key and leaves the
 * result in the node's records. Both go through Run, which binds flags into the process-wide
 * configuration registry, so the fixture resets that registry around each test. The chain id,
 * account number and sequence used for signing have to agree between SetUp, Run and SignedByAlice.
 * The JSON reader for proposal files is also tested directly, without the fixture.
 */
#include "framework/chain-app/x/gov/client/cli/tx.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/errors.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "libs/cli/registry.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::gov::client::cli {
namespace {

namespace fs = std::filesystem;
namespace zcli = ::zyx::cli;
namespace sdkt = ::zyx::sdk::types;
namespace govt = ::zyx::sdk::gov::types;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authutils = ::zyx::sdk::auth::client::utils;
namespace authtypes = ::zyx::sdk::auth::types;
namespace input = ::zyx::sdk::client::input;

// A fixed phrase gives alice the same key and address in each run.
constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// A second proposal kind, as another module would plug it in. Gov's codec
// and the application codec know it under different names, so a signature
// shows which codec made the sign bytes.
class FakeProposal final : public govt::Content {
 public:
  std::string Title;
  std::string Description;
  std::string GetDescription() const override { return Description; }
  std::string GetTitle() const override { return Title; }
  std::string ProposalRoute() const override { return "fake"; }
  std::string ProposalType() const override { return "Fake"; }
  std::string String() const override { return "Fake Proposal: " + Title; }
  // This applies the checks shared by proposal contents, so the fake needs a usable title and
  // description to get through validation.
  errors::Error ValidateBasic() const override { return govt::ValidateAbstract(*this); }
  ZYX_RECORD(FakeProposal, "cli.FakeProposal", ZYX_F(Title, "title"), ZYX_F(Description, "description"))
};
ZYX_RECORD_DEFINE(FakeProposal)
constexpr char kFakeOnGov[] = "test/GovFakeProposal";
// This must differ from kFakeOnGov: the last test tells the two codecs apart by these names alone.
constexpr char kFakeOnApp[] = "test/AppFakeProposal";

// Registration changes process-wide tables, so the once flag keeps repeated calls from registering
// the kind again. The governance module goes first, then the kind's type name, then its name on
// gov's codec.
void RegisterFakeKind() {
  static std::once_flag once;
  std::call_once(once, [] {
    govt::RegisterModule();
    govt::RegisterProposalType("Fake");
    govt::RegisterProposalTypeCodec(FakeProposal{}, kFakeOnGov);
  });
}

// StdTx, the key types, the governance types and the fake kind, sealed.
CodecPtr GovTestCodec() {
  // The static is built on the first call and shared by the tests from then on. Seal stays last
  // because it closes the codec to further registrations.
  static CodecPtr cdc = [] {
    appnode::RegisterForTests();
    RegisterFakeKind();
    std::shared_ptr<amino::Codec> c = appnode::NewAppCodec();
    govt::RegisterCodec(*c);
    c->RegisterConcrete<FakeProposal>(kFakeOnApp);
    c->Seal();
    return CodecPtr(std::move(c));
  }();
  return cdc;
}

// The fake kind's command: a submission with the fake content through the
// shared set-up.
zcli::CommandPtr FakeKindCmd(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "fake-kind [title]",
      .short_help = "Submit a fake proposal",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewTxFrame(c, cdc);
        if (f.err) return f.err;
        auto content = std::make_shared<FakeProposal>();
        content->Title = args[0];
        content->Description = "d";
        // The deposit is empty and the content pointer is shared with the message. Unlike the
        // built-in commands, this one goes straight to the pipeline without a ValidateBasic call
        // of its own.
        auto msg = std::make_shared<govt::MsgSubmitProposal>(
            govt::NewMsgSubmitProposal(content, {}, f.value.ctx.GetFromAddress()));
        return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
}

// Holds one test's keyring, node and last output. Pointers returned by Msg point into tx_, which
// the next Run replaces, so tests fetch them again after another command.
class GovTxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appnode::RegisterForTests();
    GovTestCodec();
    // The registry outlives a test, so settings left by an earlier one would otherwise be read as
    // flags here.
    zcli::Config().Reset();
    std::string tmpl = (fs::temp_directory_path() / "govtx-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of a
    // std::string. The unique directory keeps parallel test processes apart.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    // Backend and directory must match the "keyring-backend" and "home" settings made in Run, or
    // the commands would not find alice's key.
    auto kb = sdk::crypto::keys::NewKeyring("zyx", "test", home_, keyring_in_);
    ASSERT_FALSE(kb.err) << kb.err.Text();
    auto info = kb.value->CreateAccount("alice", kMnemonic, "", "40718263", "44'/118'/0'/0/0", "secp256k1");
    ASSERT_FALSE(info.err) << info.err.Text();
    alice_ = info.value->GetAddress();
    pub_ = info.value->GetPubKey();
    app_ = appnode::AppNode::Start();
    // Account number 7 and sequence 3 go into the sign document; SignedByAlice repeats the same
    // two numbers.
    app_->SetAccount(alice_, 7, 3);
  }
  void TearDown() override {
    zcli::Config().Reset();
    fs::remove_all(home_);
  }

  // Runs "zyxcli tx gov <args>" with the flags bound as the client's root
  // binds them. The printed standard output is kept; with generate-only the
  // unsigned transaction printed is decoded into tx_.
  errors::Error Run(std::vector<std::string> args) {
    auto root = zcli::NewCommand({
        .use = "zyxcli",
        .persistent_pre_run = [](zcli::Command& cmd, const zcli::Args&) -> errors::Error {
          // The commands read flag values from the registry by name, so without this binding they
          // would not see what was typed. AllFlags is taken from the command being run, after its
          // flags are parsed.
          return zcli::Config().BindFlags(cmd.AllFlags());
        },
    });
    auto tx = zcli::NewCommand({.use = "tx"});
    tx->AddCommand(GetTxCmd("gov", GovTestCodec(), {FakeKindCmd(GovTestCodec())}));
    root->AddCommand(tx);
    // The input is empty, so a prompt would find nothing to read; that is why Broadcast passes
    // --yes.
    std::istringstream in;
    root->SetIn(&in);
    help_.str("");
    // Help and error output go to help_, while the transaction is written to the process's
    // standard output and captured separately below.
    root->SetOut(&help_);
    root->SetErr(&help_);
    args.insert(args.begin(), {"tx", "gov"});
    root->SetArgs(args);
    // The client root's persistent flags, as settings.
    auto& reg = zcli::Config();
    reg.Set("chain-id", "test-chain");
    reg.Set("home", home_);
    reg.Set("output", "json");
    reg.Set("keyring-backend", "test");

    // Clearing this first means that after a failed run Msg returns null and not the message of an
    // earlier command.
    tx_ = authtypes::StdTx{};
    // The capture has to be ended before any return, so the result of Execute is kept and looked
    // at afterwards.
    testing::internal::CaptureStdout();
    errors::Error err = root->Execute();
    printed_ = testing::internal::GetCapturedStdout();
    // Decoding is tried for generate-only runs that succeeded. A decoding failure is returned like
    // a command error, so the caller's single assertion covers both.
    if (!err && generate_only_) {
      std::istringstream text(printed_);
      auto read = authutils::ReadStdTxFromStream(*GovTestCodec(), text);
      if (read.err) return read.err;
      tx_ = read.value;
    }
    return err;
  }
  // The command with --generate-only from alice's address (the flags go
  // before a "--" that ends them).
  errors::Error Generate(std::vector<std::string> args) {
    generate_only_ = true;
    auto at = std::find(args.begin(), args.end(), "--");
    // For {"deposit", "--", "-1", "10zyx"} the flags land before "--", which leaves "-1" a
    // positional argument. Without a "--", find returns the end and the flags are appended.
    args.insert(at, {"--generate-only", "--from", alice_.String()});
    auto err = Run(std::move(args));
    generate_only_ = false;
    return err;
  }
  // The command signed by alice's key and broadcast to the app node.
  errors::Error Broadcast(std::vector<std::string> args) {
    // The list ends in "--node" because the address pushed next is its value. Here --from names
    // the key, which has to be found in the keyring to sign.
    for (const char* a : {"--from", "alice", "--yes", "--broadcast-mode", "sync", "--node"}) args.push_back(a);
    args.push_back(app_->Remote());
    return Run(std::move(args));
  }

  template <class M>
  const M* Msg() const {
    // Null means either that there is not exactly one message or that its type is not M.
    if (tx_.Msgs.size() != 1) return nullptr;
    return dynamic_cast<const M*>(tx_.Msgs[0].get());
  }
  // The one broadcast transaction, decoded with the application codec.
  authtypes::StdTx Broadcasted() const {
    auto sent = app_->Broadcasts();
    // ASSERT_EQ cannot be used in a function that returns a value, so an empty list is handled by
    // hand below to avoid reading sent[0].
    EXPECT_EQ(sent.size(), 1u);
    authtypes::StdTx tx;
    if (sent.empty()) return tx;
    EXPECT_FALSE(GovTestCodec()->UnmarshalBinaryLengthPrefixed(sent[0].tx, &tx));
    return tx;
  }
  // Whether alice signed the transaction's sign document at number 7,
  // sequence 3 (the app node's account).
  bool SignedByAlice(const authtypes::StdTx& tx) const {
    // An unsigned transaction has no signature list, so that is tested before the size is read.
    if (!tx.Signatures || tx.Signatures->size() != 1) return false;
    const auto& sig = (*tx.Signatures)[0];
    // Two things must hold: the transaction names alice's public key, and the signature verifies
    // over sign bytes rebuilt from the decoded fee, messages and memo. A different chain id,
    // number or sequence would make the second fail.
    return sig.PubKey && sig.PubKey->Equals(*pub_) &&
           pub_->VerifyBytes(authtypes::StdSignBytes("test-chain", 7, 3, tx.Fee, tx.Msgs, tx.Memo), sig.Signature);
  }
  std::string WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = home_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a command.
    std::ofstream(path) << text;
    return path;
  }

  std::string home_;
  std::istringstream keyring_typed_;
  // Members are initialised in declaration order, so this reader must stay below the stream it
  // reads from.
  input::Reader keyring_in_{keyring_typed_};
  sdkt::AccAddress alice_;
  ::zyx::crypto::PubKeyPtr pub_;
  std::unique_ptr<appnode::AppNode> app_;
  // Set by Generate for the length of one Run, to tell it that the output is a transaction to
  // decode.
  bool generate_only_ = false;
  std::ostringstream help_;
  std::string printed_;
  authtypes::StdTx tx_;
};

// ------------------------------------------------------------- deposit, vote

TEST_F(GovTxTest, DepositAndVoteGenerateExactMessages) {
  // The coins are given out of order on purpose, to show that the message holds them sorted.
  ASSERT_FALSE(Generate({"deposit", "12", "5zyx,10stake"}));
  const auto* d = Msg<govt::MsgDeposit>();
  ASSERT_NE(d, nullptr) << printed_;
  EXPECT_EQ(d->ProposalID, 12u);
  EXPECT_EQ(d->Depositor, alice_);
  EXPECT_EQ(d->Amount.String(), "10stake,5zyx");  // sorted by the coins reader
  EXPECT_NE(
      printed_.find(R"({"type":"halden-sdk/MsgDeposit","value":{"proposal_id":"12","depositor":")" + alice_.String() +
                    R"(","amount":[{"denom":"stake","amount":"10"},{"denom":"zyx","amount":"5"}]}})"),
      std::string::npos)
      << printed_;
  // A null signature list shows that generate-only stops before signing.
  EXPECT_NE(printed_.find(R"("signatures":null)"), std::string::npos) << printed_;

  struct Case {
    // The typed option, the value expected in the message and the text expected in its JSON. Typed
    // and canonical spellings both work: "no_with_veto" and "NoWithVeto" give the same vote.
    std::string option;
    govt::VoteOption want;
    std::string text;
  } cases[] = {
      {"yes", govt::OptionYes, "Yes"},
      {"Yes", govt::OptionYes, "Yes"},
      {"no", govt::OptionNo, "No"},
      {"abstain", govt::OptionAbstain, "Abstain"},
      {"no_with_veto", govt::OptionNoWithVeto, "NoWithVeto"},
      {"NoWithVeto", govt::OptionNoWithVeto, "NoWithVeto"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(Generate({"vote", "3", c.option})) << c.option;
    const auto* v = Msg<govt::MsgVote>();
    ASSERT_NE(v, nullptr) << printed_;
    EXPECT_EQ(v->ProposalID, 3u);
    EXPECT_EQ(v->Voter, alice_);
    EXPECT_EQ(v->Option, c.want) << c.option;
    EXPECT_NE(printed_.find(R"({"type":"halden-sdk/MsgVote","value":{"proposal_id":"3","voter":")" + alice_.String() +
                            R"(","option":")" + c.text + R"("}})"),
              std::string::npos)
        << printed_;
  }
  // None of the generate-only runs above may have reached the node.
  EXPECT_TRUE(app_->Broadcasts().empty());
}

TEST_F(GovTxTest, DepositAndVoteArgumentErrors) {
  // The "--" cases are needed because "-1" would otherwise be taken for a flag.
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit id can hold.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"deposit", "abc", "10zyx"}, "proposal-id abc not a valid uint, please input a valid proposal-id"},
      {{"deposit", "--", "-1", "10zyx"}, "proposal-id -1 not a valid uint, please input a valid proposal-id"},
      {{"deposit", "0x10", "10zyx"}, "proposal-id 0x10 not a valid uint, please input a valid proposal-id"},
      {{"vote", "--", "-1", "yes"}, "proposal-id -1 not a valid int, please input a valid proposal-id"},
      {{"vote", "18446744073709551616", "yes"},
       "proposal-id 18446744073709551616 not a valid int, please input a valid proposal-id"},
      // Upper case is not one of the typed forms: the option text is empty.
      {{"vote", "1", "YES"}, "'' is not a valid vote option"},
      {{"vote", "1", "maybe"}, "'' is not a valid vote option"},
  };
  for (const auto& c : cases) {
    auto err = Generate(c.args);
    ASSERT_TRUE(err) << c.args[0] << " " << c.args[1] << " " << c.args[2];
    EXPECT_EQ(err.Text(), c.want);
    // A failing command must leave standard output empty, so a script never picks up half a
    // transaction.
    EXPECT_TRUE(printed_.empty()) << printed_;
  }
  // A denomination named twice fails in the coins reader.
  auto err = Generate({"deposit", "1", "5zyx,6zyx"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(printed_.empty());
  // A deposit for proposal 0 with the largest id is a uint: both pass.
  ASSERT_FALSE(Generate({"deposit", "18446744073709551615", "1zyx"}));
  ASSERT_NE(Msg<govt::MsgDeposit>(), nullptr);
  // This is 2^64 - 1, the largest id that fits, one below the value refused in the cases above.
  EXPECT_EQ(Msg<govt::MsgDeposit>()->ProposalID, 18446744073709551615u);
}

TEST_F(GovTxTest, VoteAndDepositAreSignedAndBroadcast) {
  ASSERT_FALSE(Broadcast({"vote", "4", "no_with_veto"}));
  auto tx = Broadcasted();
  ASSERT_EQ(tx.Msgs.size(), 1u);
  const auto* v = dynamic_cast<const govt::MsgVote*>(tx.Msgs[0].get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->ProposalID, 4u);
  EXPECT_EQ(v->Voter, alice_);
  EXPECT_EQ(v->Option, govt::OptionNoWithVeto);
  EXPECT_TRUE(SignedByAlice(tx));
  // The vote's part of what was signed: sorted keys, the option as text.
  const auto sign_bytes = v->GetSignBytes();
  // Sign bytes have their keys sorted, so option comes before proposal_id and voter; the printed
  // transaction keeps the order of the message's fields.
  EXPECT_EQ(std::string(sign_bytes.begin(), sign_bytes.end()),
            R"({"type":"halden-sdk/MsgVote","value":{"option":"NoWithVeto","proposal_id":"4","voter":")" +
                alice_.String() + R"("}})");
  // The "sync" mode passed by Broadcast decides which node method is called.
  EXPECT_EQ(app_->Broadcasts()[0].method, "broadcast_tx_sync");
  EXPECT_NE(printed_.find(R"("txhash":")"), std::string::npos) << printed_;

  // Broadcasted expects exactly one record, so the vote has to be cleared before the deposit is
  // sent. The node's account still stands at sequence 3, which is why SignedByAlice fits the
  // second transaction too.
  app_->ClearRecords();
  ASSERT_FALSE(Broadcast({"deposit", "4", "3zyx"}));
  tx = Broadcasted();
  ASSERT_EQ(tx.Msgs.size(), 1u);
  const auto* d = dynamic_cast<const govt::MsgDeposit*>(tx.Msgs[0].get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ProposalID, 4u);
  EXPECT_EQ(d->Depositor, alice_);
  EXPECT_EQ(d->Amount.String(), "3zyx");
  EXPECT_TRUE(SignedByAlice(tx));
}

TEST_F(GovTxTest, RefusedMessageIsNeverSent) {
  // An empty amount passes the deposit check; an invalid vote option never
  // reaches the node, nor does a failing proposal.
  ASSERT_TRUE(Broadcast({"vote", "1", "YES"}));
  // With no type the submission is built without content, so it gets as far as Send and is refused
  // by the message's own check.
  ASSERT_TRUE(Broadcast({"submit-proposal", "--title", "t", "--description", "d"}));
  EXPECT_TRUE(app_->Broadcasts().empty());
  // No queries either: the refusal comes before the pipeline looks up alice's account.
  EXPECT_TRUE(app_->Queries().empty());
}

// ------------------------------------------------------------- submit-proposal

TEST_F(GovTxTest, SubmitTextProposalFromFlags) {
  ASSERT_FALSE(
      Generate({"submit-proposal", "--title", "T <1>", "--description", "D", "--type", "text", "--deposit", "10zyx"}));
  const auto* m = Msg<govt::MsgSubmitProposal>();
  ASSERT_NE(m, nullptr) << printed_;
  EXPECT_EQ(m->Proposer, alice_);
  EXPECT_EQ(m->InitialDeposit.String(), "10zyx");
  const auto* text = dynamic_cast<const govt::TextProposal*>(m->Content.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Title, "T <1>");
  EXPECT_EQ(text->Description, "D");
  EXPECT_NE(
      printed_.find(R"({"type":"halden-sdk/TextProposal","value":{"title":"T \u003c1\u003e","description":"D"}})"),
      std::string::npos)
      << printed_;

  // No deposit: an empty initial deposit.
  ASSERT_FALSE(Generate({"submit-proposal", "--title", "T", "--description", "D", "--type", "Text"}));
  m = Msg<govt::MsgSubmitProposal>();
  ASSERT_NE(m, nullptr) << printed_;
  EXPECT_TRUE(m->InitialDeposit.Empty());
  // An empty deposit is written as [] and not as null.
  EXPECT_NE(printed_.find(R"("initial_deposit":[])"), std::string::npos) << printed_;
}

TEST_F(GovTxTest, SubmitProposalTypes) {
  struct Case {
    std::string type;
    // Whether the type yields a text proposal. Just "text" and "Text" do; "TEXT" and the other
    // kinds named in the flag's help lead to missing content.
    bool builds;
  } cases[] = {{"text", true}, {"Text", true}, {"TEXT", false}, {"parameter_change", false}, {"", false}};
  for (const auto& c : cases) {
    auto err = Generate({"submit-proposal", "--title", "T", "--description", "D", "--type", c.type});
    if (c.builds) {
      ASSERT_FALSE(err) << c.type << ": " << err.Text();
      ASSERT_NE(Msg<govt::MsgSubmitProposal>(), nullptr) << c.type;
    } else {
      ASSERT_TRUE(err) << c.type;
      // Both the error's kind and its wording are checked, since callers can match on the kind.
      EXPECT_TRUE(err.Is(govt::ErrInvalidProposalContent())) << err.Text();
      EXPECT_EQ(err.Text(), "invalid proposal content: missing content") << c.type;
      EXPECT_TRUE(printed_.empty());
    }
  }
  // The message's own checks come before the pipeline: a blank title.
  auto err = Generate({"submit-proposal", "--title", "  ", "--description", "D", "--type", "Text"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid proposal content: proposal title cannot be blank");
}

TEST_F(GovTxTest, ProposalFileAndFlagsDoNotMix) {
  // The file does not exist: the flag check comes before reading it.
  const std::string missing = home_ + "/missing.json";
  for (const char* flag : {"title", "description", "type", "deposit"}) {
    // With the path missing, an open error would show that the file was tried first; the expected
    // text names the conflicting flag instead.
    auto err = Generate({"submit-proposal", "--proposal", missing, std::string("--") + flag, "x"});
    ASSERT_TRUE(err) << flag;
    EXPECT_EQ(err.Text(), std::string("--") + flag + " flag provided alongside --proposal, which is a noop");
  }
  auto err = Generate({"submit-proposal", "--proposal", missing});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + missing + ": no such file or directory");
  // A directory can be opened but not read, so the error begins with "read" where the missing file
  // gives "open".
  err = Generate({"submit-proposal", "--proposal", home_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "read " + home_ + ": is a directory");
}

TEST_F(GovTxTest, ProposalFileMembersMatchAnyLetterCase) {
  // The unknown member "extra" holds an array, which must be skipped without disturbing the
  // members around it.
  const auto path = WriteFile("p.json", R"({"Title": "File title", "DESCRIPTION": "File description",
      "tYpE": "Text", "Deposit": "3zyx,7stake", "extra": [1, 2]})");
  ASSERT_FALSE(Generate({"submit-proposal", "--proposal", path}));
  const auto* m = Msg<govt::MsgSubmitProposal>();
  ASSERT_NE(m, nullptr) << printed_;
  const auto* text = dynamic_cast<const govt::TextProposal*>(m->Content.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Title, "File title");
  EXPECT_EQ(text->Description, "File description");
  // The file's deposit text goes through the same coins parser as the flag, so "3zyx,7stake" comes
  // out sorted.
  EXPECT_EQ(m->InitialDeposit.String(), "7stake,3zyx");

  // The file's type is used as written: "text" builds no content.
  const auto lower = WriteFile("lower.json", R"({"title":"t","description":"d","type":"text"})");
  auto err = Generate({"submit-proposal", "--proposal", lower});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid proposal content: missing content");

  const auto bad = WriteFile("bad.json", R"({"title": 5})");
  err = Generate({"submit-proposal", "--proposal", bad});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "json: cannot unmarshal number into Go struct field proposal.title of type string");
}

TEST(ParseProposalJSON, StandardReaderRules) {
  // An empty err means that parsing succeeds and want is compared; otherwise just the error text
  // counts. The literal with the long s is split after \xBF because the c that follows is a hex
  // digit and would be read as part of the escape.
  struct Case {
    std::string text;
    Proposal want;
    std::string err;
  } cases[] = {
      {R"({"title":"a","description":"b","type":"Text","deposit":"1zyx"})", {"a", "b", "Text", "1zyx"}, ""},
      // Missing members stay empty; null leaves a member as it was.
      {R"({"title":"a","description":null})", {"a", "", "", ""}, ""},
      {R"({"title":"a","TITLE":null})", {"a", "", "", ""}, ""},
      // Of two spellings the later wins.
      {R"({"title":"a","Title":"b"})", {"b", "", "", ""}, ""},
      // The long s folds to s, the Kelvin sign to k; other near letters do not.
      {"{\"de\xC5\xBF"
       "cription\":\"x\",\"ti tle\":\"y\"}",
       {"", "x", "", ""},
       ""},
      {"{\"\\u0074itle\":\"esc\"}", {"esc", "", "", ""}, ""},
      {"null", {}, ""},
      {"  {}  ", {}, ""},
      {"", {}, "unexpected end of JSON input"},
      {R"({"title":"a")", {}, "unexpected end of JSON input"},
      {R"({"title":"a"} x)", {}, "invalid character 'x' after top-level value"},
      {"[]", {}, "json: cannot unmarshal array into Go value of type cli.proposal"},
      {R"("text")", {}, "json: cannot unmarshal string into Go value of type cli.proposal"},
      {R"({"deposit":["1zyx"]})",
       {},
       "json: cannot unmarshal array into Go struct field proposal.deposit of type string"},
      {R"({"type":true})", {}, "json: cannot unmarshal bool into Go struct field proposal.type of type string"},
  };
  for (const auto& c : cases) {
    auto got = ParseProposalJSON(c.text);
    if (!c.err.empty()) {
      ASSERT_TRUE(got.err) << c.text;
      EXPECT_EQ(got.err.Text(), c.err) << c.text;
      continue;
    }
    ASSERT_FALSE(got.err) << c.text << ": " << got.err.Text();
    EXPECT_EQ(got.value.Title, c.want.Title) << c.text;
    EXPECT_EQ(got.value.Description, c.want.Description) << c.text;
    EXPECT_EQ(got.value.Type, c.want.Type) << c.text;
    EXPECT_EQ(got.value.Deposit, c.want.Deposit) << c.text;
  }
  // Deep nesting in an ignored member is an error, never a crash.
  auto deep = ParseProposalJSON("{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_TRUE(deep.err);
}

// ------------------------------------------------------------- the group

TEST_F(GovTxTest, GroupShapeAndSuggestions) {
  // Called with no sub-command: the help.
  ASSERT_FALSE(Run({}));
  EXPECT_NE(help_.str().find("Governance transactions subcommands"), std::string::npos) << help_.str();

  auto err = Run({"depsit"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unknown command \"depsit\" for \"gov\"\n\nDid you mean this?\n\tdeposit\n");
  EXPECT_TRUE(app_->Broadcasts().empty());

  // A second group is built just to be inspected; it is never executed, so its flags need no
  // binding.
  auto gov = GetTxCmd("gov", GovTestCodec(), {FakeKindCmd(GovTestCodec())});
  std::vector<std::string> names;
  for (const auto& c : gov->Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"deposit", "vote", "submit-proposal"}));
  for (const auto& c : gov->Commands()) {
    // The lookup is on the sub-command's own flags, which shows that PostCommands was applied to
    // it.
    EXPECT_NE(c->Flags().Lookup("from"), nullptr) << c->Name();
    EXPECT_NE(c->Flags().Lookup("generate-only"), nullptr) << c->Name();
  }
  const auto& submit = gov->Commands()[2];
  ASSERT_EQ(submit->Commands().size(), 1u);
  EXPECT_EQ(submit->Commands()[0]->Name(), "fake-kind");
  // The plugged-in kind must carry the transaction flags itself, not just its parent.
  EXPECT_NE(submit->Commands()[0]->Flags().Lookup("from"), nullptr);
  EXPECT_EQ(submit->Flags().Lookup("proposal")->usage,
            "proposal file path (if this path is given, other proposal flags are ignored)");
  // The expected text has the client name in both places and no newline at the end, which covers
  // LongHelp as well.
  EXPECT_EQ(gov->Commands()[1]->long_help,
            "Submit a vote for an active proposal. You can\nfind the proposal-id by running \"zyxcli query gov "
            "proposals\".\n\n\nExample:\n$ zyxcli tx gov vote 1 yes --from mykey");
  // With the default argument no kinds are attached under submit-proposal.
  EXPECT_TRUE(GetTxCmd("gov", GovTestCodec())->Commands()[2]->Commands().empty());
}

TEST_F(GovTxTest, ProposalKindSignsWithGovCodec) {
  // The transaction travels under the application codec's names, but its
  // signature covers the sign bytes of gov's own codec.
  ASSERT_FALSE(Generate({"submit-proposal", "fake-kind", "hello"}));
  // The printed transaction is encoded with the application codec, so the content appears under
  // kFakeOnApp.
  EXPECT_NE(
      printed_.find(std::string(R"({"type":")") + kFakeOnApp + R"(","value":{"title":"hello")"), std::string::npos)
      << printed_;

  ASSERT_FALSE(Broadcast({"submit-proposal", "fake-kind", "hello"}));
  auto tx = Broadcasted();
  ASSERT_EQ(tx.Msgs.size(), 1u);
  const auto sign_bytes = tx.Msgs[0]->GetSignBytes();
  const std::string text(sign_bytes.begin(), sign_bytes.end());
  // The same content appears here under kFakeOnGov, with description sorted before title. Were the
  // sign bytes made by the application codec, the name in this text would change.
  EXPECT_EQ(text, std::string(R"({"type":"halden-sdk/MsgSubmitProposal","value":{"content":{"type":")") + kFakeOnGov +
                      R"(","value":{"description":"d","title":"hello"}},"initial_deposit":[],"proposer":")" +
                      alice_.String() + R"("}})");
  // The verification rebuilds the document from the decoded message's own sign bytes, so it holds
  // when the command signed the text compared above.
  EXPECT_TRUE(SignedByAlice(tx));
}

}  // namespace
}  // namespace zyx::sdk::gov::client::cli
