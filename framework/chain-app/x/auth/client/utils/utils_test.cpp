/*
 * Runs the transaction pipeline against a test node and checks what was asked, signed, broadcast
 * and printed. The fixture creates a fresh keyring with one key, registers its address on the
 * node, and hands out contexts and builders for the tests to vary. The node records queries and
 * broadcasts, so loops over cases clear those records first to get counts for one case alone.
 * Signatures are verified against rebuilt sign bytes, which reveals the account number and
 * sequence that were used. For the REST answer a recording writer takes the place of a connection.
 */
#include "framework/chain-app/x/auth/client/utils/utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::auth::client::utils {
namespace {

namespace fs = std::filesystem;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;
namespace input = ::zyx::sdk::client::input;
using sdk::types::AccAddress;

// A fixed phrase with a fixed derivation path gives alice the same key and address in every run.
constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kAccountPath = "custom/acc/account";

// The context of a command run with --yes.
CLIContext Yes(CLIContext ctx) {
  ctx.SkipConfirm = true;
  return ctx;
}

// Setup order matters: the key has to exist before its address can be registered on the node or
// used in the message.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appnode::RegisterForTests();
    // The settings are shared by the whole process, so they are reset before and after each test;
    // otherwise an "indent" left set would change the output of the next one.
    cli::Config().Reset();
    std::string tmpl = (fs::temp_directory_path() / "pipeline-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and home_ can be
    // taken from it only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    auto kb = sdk::crypto::keys::NewKeyring("zyx", "test", home_, keyring_in_);
    ASSERT_FALSE(kb.err) << kb.err.Text();
    kb_ = kb.value;
    auto info = kb_->CreateAccount("alice", kMnemonic, "", "40718263", "44'/118'/0'/0/0", "secp256k1");
    ASSERT_FALSE(info.err) << info.err.Text();
    alice_ = info.value->GetAddress();
    pub_ = info.value->GetPubKey();

    app_ = appnode::AppNode::Start();
    // Account number 7 and sequence 3 differ from each other and from 0, so swapped or unfetched
    // values make the signature checks fail.
    app_->SetAccount(alice_, 7, 3);
    msg_ = std::make_shared<appnode::TestMsg>(alice_, "hello");
  }
  void TearDown() override {
    cli::Config().Reset();
    fs::remove_all(home_);
  }

  // The context of a command run against the app node, answering the
  // prompt with `typed`.
  CLIContext Ctx(std::string typed = "") {
    // The reader is built on this stream, so the stream is kept in a member that outlives the
    // returned context. Each call replaces it, so an earlier context must not prompt after a later
    // call.
    prompt_ = std::make_shared<std::istringstream>(std::move(typed));
    return CLIContext{}
        .WithNodeURI(app_->Remote())
        .WithCodec(appnode::TestCodec())
        .WithTrustNode(true)
        .WithBroadcastMode("sync")
        .WithOutputFormat("json")
        .WithChainID("chain-1")
        .WithFromAddress(alice_)
        .WithFromName("alice")
        .WithOutput(&out_)
        .WithInput(std::make_shared<input::Reader>(*prompt_));
  }
  // The default zeros stand for flags that were not given, which makes the pipeline fetch the
  // account number and sequence. Gas is fixed at 200000 with no simulation.
  TxBuilder Builder(uint64_t number = 0, uint64_t sequence = 0) const {
    return authtypes::NewTxBuilder(
               GetTxEncoder(appnode::TestCodec()), number, sequence, 200000, 1.0, false, "chain-1", "", {}, {})
        .WithKeybase(kb_);
  }
  // The gas starts at 0 with simulation on, so any nonzero limit seen later must have come from
  // the estimate.
  TxBuilder AutoGas(double adjustment) const {
    return authtypes::NewTxBuilder(GetTxEncoder(appnode::TestCodec()), 0, 0, 0, adjustment, true, "chain-1", "", {}, {})
        .WithKeybase(kb_);
  }

  // The one broadcast transaction, decoded.
  authtypes::StdTx Broadcasted() const {
    auto sent = app_->Broadcasts();
    EXPECT_EQ(sent.size(), 1u);
    authtypes::StdTx tx;
    // An expectation does not stop the test, so with nothing sent an empty transaction is returned
    // instead of reading past the end.
    if (sent.empty()) return tx;
    EXPECT_FALSE(appnode::TestCodec()->UnmarshalBinaryLengthPrefixed(sent[0].tx, &tx));
    return tx;
  }
  // Whether the transaction's one signature is alice's over the sign bytes
  // of that account number and sequence.
  bool SignedWith(const authtypes::StdTx& tx, uint64_t number, uint64_t sequence) const {
    // An unsigned transaction has no signature list at all, so its presence is tested before its
    // size.
    if (!tx.Signatures || tx.Signatures->size() != 1) return false;
    const auto& sig = (*tx.Signatures)[0];
    if (!sig.PubKey || !sig.PubKey->Equals(*pub_)) return false;
    // The account number and sequence are not read from the transaction but given by the caller.
    // Other numbers produce other sign bytes and the check fails, so a pass proves which ones were
    // signed.
    return pub_->VerifyBytes(
        authtypes::StdSignBytes("chain-1", number, sequence, tx.Fee, tx.Msgs, tx.Memo), sig.Signature);
  }
  std::vector<std::string> QueryPaths() const {
    std::vector<std::string> out;
    for (const auto& q : app_->Queries()) out.push_back(q.path);
    return out;
  }

  std::string home_;
  std::istringstream keyring_typed_;
  // Members are initialised in the order they are declared, so the stream this reader is built on
  // has to stay above it.
  input::Reader keyring_in_{keyring_typed_};
  authtypes::KeybasePtr kb_;
  AccAddress alice_;
  ::zyx::crypto::PubKeyPtr pub_;
  std::unique_ptr<appnode::AppNode> app_;
  MsgPtr msg_;
  std::ostringstream out_;
  std::shared_ptr<std::istringstream> prompt_;
};

// Follows one unsigned document from printing through indentation to reading it back, and ends
// with the refusal of "auto" gas.
TEST_F(PipelineTest, GenerateOnlyPrintsTheUnsignedTransaction) {
  const CLIContext ctx = Ctx().WithGenerateOnly(true);
  ASSERT_FALSE(GenerateOrBroadcastMsgs(ctx, Builder(), {msg_}));
  const std::string printed = out_.str();
  EXPECT_NE(printed.find(R"("signatures":null)"), std::string::npos) << printed;
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  EXPECT_EQ(printed.rfind(R"({"type":"halden-sdk/StdTx","value":{"msg":[{"type":"test/TestMsg")", 0), 0u) << printed;
  EXPECT_EQ(printed.back(), '\n');
  // The builder's account number and sequence are 0, and still nothing was asked: generate-only
  // does not fill them in.
  EXPECT_TRUE(app_->Queries().empty());

  // With the "indent" setting the document is laid out by two blanks.
  cli::Config().Set("indent", true);
  std::ostringstream indented;
  ASSERT_FALSE(PrintUnsignedStdTx(Builder(), Ctx().WithOutput(&indented), {msg_}));
  EXPECT_EQ(indented.str().rfind("{\n  \"type\": \"halden-sdk/StdTx\",\n", 0), 0u) << indented.str();
  cli::Config().Reset();

  // It reads back as the transaction it was.
  const std::string file = home_ + "/unsigned.json";
  std::ofstream(file) << printed;
  auto back = ReadStdTxFromFile(*appnode::TestCodec(), file);
  ASSERT_FALSE(back.err) << back.err.Text();
  // The printed null comes back as an absent list, not as an empty one.
  EXPECT_FALSE(back.value.Signatures.has_value());
  ASSERT_EQ(back.value.Msgs.size(), 1u);
  EXPECT_EQ(back.value.Fee.Gas, 200000u);

  // "auto" gas cannot be estimated without asking the node: refused first.
  out_.str("");
  auto err = GenerateOrBroadcastMsgs(ctx, AutoGas(1.0), {msg_});
  EXPECT_TRUE(err.Is(ErrGenerateOnlyAutoGas()));
  EXPECT_EQ(err.Text(), "cannot estimate gas with generate-only");
  EXPECT_TRUE(app_->Queries().empty());
  EXPECT_TRUE(out_.str().empty());
}

TEST_F(PipelineTest, ReadStdTxFromStandardInputAndErrors) {
  ASSERT_FALSE(PrintUnsignedStdTx(Builder(), Ctx(), {msg_}));
  std::istringstream stdin_text(out_.str());
  // "-" reads the global std::cin, so its buffer is swapped for the length of one call.
  auto* saved = std::cin.rdbuf(stdin_text.rdbuf());
  auto from_stdin = ReadStdTxFromFile(*appnode::TestCodec(), "-");
  // Put back before any assertion, because a failing ASSERT returns at once and would leave
  // std::cin on a buffer that no longer exists.
  std::cin.rdbuf(saved);
  ASSERT_FALSE(from_stdin.err) << from_stdin.err.Text();
  EXPECT_EQ(from_stdin.value.Msgs.size(), 1u);

  const std::string missing = home_ + "/missing.json";
  EXPECT_EQ(
      ReadStdTxFromFile(*appnode::TestCodec(), missing).err.Text(), "open " + missing + ": no such file or directory");
  // The JSON breaks off inside the value object, so the decoder must report an error and not hand
  // back a partial transaction.
  std::istringstream junk("{\"type\":\"halden-sdk/StdTx\",\"value\":{");
  EXPECT_TRUE(ReadStdTxFromStream(*appnode::TestCodec(), junk).err);
}

TEST_F(PipelineTest, UnsignedOutputReportsAFailedWrite) {
  // On Linux this device can be opened but fails writes with "no space left", so the error shows
  // up when the buffered text is flushed.
  std::ofstream full("/dev/full");
  ASSERT_TRUE(full.is_open());
  auto err = PrintUnsignedStdTx(Builder(), Ctx().WithOutput(&full), {msg_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "write unsigned transaction: no space left on device");
}

// Covers the combinations of given and missing numbers, with the queries each one costs.
TEST_F(PipelineTest, AccountNumberAndSequenceFromTheNode) {
  struct Case {
    std::string name;
    uint64_t number, sequence;
    // One query checks that the account exists; a second fetches the numbers when at least one of
    // them is 0.
    size_t account_queries;
    uint64_t signed_number, signed_sequence;
  };
  const std::vector<Case> cases = {
      {"both missing", 0, 0, 2, 7, 3},
      {"a given 5 stays", 5, 0, 2, 5, 3},
      {"a given sequence stays", 0, 9, 2, 7, 9},
      {"both given: only the existence check", 5, 4, 1, 5, 4},
  };
  for (const auto& c : cases) {
    app_->ClearRecords();
    testing::internal::CaptureStdout();
    auto err = CompleteAndBroadcastTxCLI(Builder(c.number, c.sequence), Yes(Ctx()), {msg_});
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(app_->Queries(kAccountPath).size(), c.account_queries) << c.name;
    // The total equals the account queries alone, so with fixed gas no simulation was asked.
    EXPECT_EQ(app_->Queries().size(), c.account_queries) << c.name;
    const auto tx = Broadcasted();
    EXPECT_TRUE(SignedWith(tx, c.signed_number, c.signed_sequence)) << c.name;
    EXPECT_FALSE(tx.ValidateBasic()) << c.name;
    EXPECT_EQ(app_->Broadcasts()[0].method, "broadcast_tx_sync") << c.name;
    // The node's response is looked for on standard output, which is why it is captured around the
    // call.
    EXPECT_NE(printed.find(R"("txhash":")"), std::string::npos) << c.name << ": " << printed;
  }
}

TEST_F(PipelineTest, MissingAccountStopsEverything) {
  app_->RemoveAccount(alice_);
  // A simulation would succeed if it were reached, so the single recorded query shows that the
  // missing account is what stopped the run.
  app_->SetSimulateGas(100000);
  auto err = CompleteAndBroadcastTxCLI(Builder(), Ctx().WithSimulation(true), {msg_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "account " + alice_.String() + " does not exist: unknown address");
  EXPECT_EQ(QueryPaths(), std::vector<std::string>{kAccountPath});
  EXPECT_TRUE(app_->Broadcasts().empty());
}

// A dry run makes two node calls and prints one line: 100000 x 1.5 gives 150000, and a factor of
// 1.0 leaves the estimate as it is.
TEST_F(PipelineTest, DryRunPrintsTheAdjustedEstimateAndSendsNothing) {
  app_->SetSimulateGas(100000);
  struct Case {
    double adjustment;
    std::string line;
  };
  for (const auto& c : std::vector<Case>{{1.5, "gas estimate: 150000\n"}, {1.0, "gas estimate: 100000\n"}}) {
    app_->ClearRecords();
    auto txb = Builder(1, 1);
    // This builder is made without a keybase, since a dry run ends before anything is signed. Both
    // numbers are 1, so the account is queried only once.
    txb = authtypes::NewTxBuilder(txb.TxEncoder(), 1, 1, 200000, c.adjustment, false, "chain-1", "", {}, {});
    testing::internal::CaptureStderr();
    auto err = CompleteAndBroadcastTxCLI(txb, Ctx().WithSimulation(true), {msg_});
    // Comparing the whole of standard error also proves that no document or prompt was written.
    const std::string errout = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(errout, c.line);
    EXPECT_EQ(QueryPaths(), (std::vector<std::string>{kAccountPath, kSimulatePath}));
    EXPECT_TRUE(app_->Broadcasts().empty());
    // The simulated transaction carries one empty signature.
    authtypes::StdTx sim;
    ASSERT_FALSE(appnode::TestCodec()->UnmarshalBinaryLengthPrefixed(app_->Queries(kSimulatePath)[0].data, &sim));
    ASSERT_TRUE(sim.Signatures && sim.Signatures->size() == 1);
    EXPECT_EQ((*sim.Signatures)[0].PubKey, nullptr);
  }
}

// Gas starts at 0 and is simulated at 100000, so the factor of 1.5 must bring 150000 into the
// signed fee.
TEST_F(PipelineTest, AutoGasIsSignedIntoTheFee) {
  app_->SetSimulateGas(100000);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto err = CompleteAndBroadcastTxCLI(AutoGas(1.5), Yes(Ctx()), {msg_});
  (void)testing::internal::GetCapturedStdout();
  const std::string errout = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err) << err.Text();
  // With "yes" only the estimate shows, no document to confirm.
  EXPECT_EQ(errout, "gas estimate: 150000\n");
  const auto tx = Broadcasted();
  EXPECT_EQ(tx.Fee.Gas, 150000u);
  // The fee is part of the sign bytes, so this also proves that the gas was set before signing.
  EXPECT_TRUE(SignedWith(tx, 7, 3));
}

// Goes through refused factors, the accepted 0, runs that never use the factor, and a product too
// large for the gas limit.
TEST_F(PipelineTest, GasAdjustmentIsCheckedBeforeSimulating) {
  app_->SetSimulateGas(100000);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The slightly negative value guards against a check that rounds first, and NaN against one made
  // only of comparisons.
  for (double bad : {-1.0, -0.0001, nan, inf, -inf}) {
    app_->ClearRecords();
    auto err = CompleteAndBroadcastTxCLI(AutoGas(bad), Yes(Ctx()), {msg_});
    EXPECT_TRUE(err.Is(ErrInvalidGasAdjustment())) << bad;
    EXPECT_EQ(err.Text(), "invalid gas adjustment") << bad;
    // Only the simulation path is expected to be empty, because the account query comes earlier in
    // the pipeline and does happen.
    EXPECT_TRUE(app_->Queries(kSimulatePath).empty()) << bad;
    EXPECT_TRUE(app_->Broadcasts().empty()) << bad;
  }
  // 0 stays accepted: the gas limit becomes 0.
  app_->ClearRecords();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CompleteAndBroadcastTxCLI(AutoGas(0), Ctx().WithSimulation(true), {msg_}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "gas estimate: 0\n");

  // Paths that never use the adjustment are unaffected by a bad one.
  auto fixed =
      authtypes::NewTxBuilder(GetTxEncoder(appnode::TestCodec()), 0, 0, 200000, nan, false, "chain-1", "", {}, {})
          .WithKeybase(kb_);
  EXPECT_FALSE(PrintUnsignedStdTx(fixed, Ctx(), {msg_}));
  app_->ClearRecords();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CompleteAndBroadcastTxCLI(fixed, Yes(Ctx()), {msg_}));
  (void)testing::internal::GetCapturedStdout();
  // A fixed gas with simulation off never reaches the check, so the NaN factor does not stop the
  // broadcast.
  EXPECT_EQ(app_->Broadcasts().size(), 1u);
  EXPECT_TRUE(app_->Queries(kSimulatePath).empty());

  // An adjusted gas past 64 bits is refused, not wrapped.
  app_->ClearRecords();
  // Half the maximum is 2^63 - 1, which becomes 2^63 as a double; times 2.5 that is 1.25 x 2^64,
  // beyond the largest gas.
  app_->SetSimulateGas(std::numeric_limits<uint64_t>::max() / 2);
  auto over = CompleteAndBroadcastTxCLI(AutoGas(2.5), Yes(Ctx()), {msg_});
  EXPECT_TRUE(over.Is(ErrGasOverflow())) << over.Text();
  EXPECT_TRUE(app_->Broadcasts().empty());
}

TEST_F(PipelineTest, CalculateGasDecodesTheAnswer) {
  const auto& cdc = *appnode::TestCodec();
  // Builds a query function that returns fixed bytes, so decoding and arithmetic are tested
  // without a node. The bytes are captured by value because the function outlives the argument.
  auto answering = [](std::vector<uint8_t> value) {
    return [value](const std::string& path,
                   const std::vector<uint8_t>&) -> errors::Result<sdk::client::context::QueryAnswer> {
      EXPECT_EQ(path, kSimulatePath);
      sdk::client::context::QueryAnswer a;
      a.value = value;
      return a;
    };
  };
  auto ok = CalculateGas(answering(appnode::SimulateAnswer(100000)), cdc, {1}, 1.5);
  ASSERT_FALSE(ok.err) << ok.err.Text();
  EXPECT_EQ(ok.value.estimate, 100000u);
  EXPECT_EQ(ok.value.adjusted, 150000u);
  // 2^63 x 2 is exactly 2^64: one past the largest gas.
  auto edge = CalculateGas(answering(appnode::SimulateAnswer(uint64_t{1} << 63)), cdc, {1}, 2.0);
  EXPECT_TRUE(edge.err.Is(ErrGasOverflow()));
  // An answer that does not decode is an error, not a crash.
  EXPECT_TRUE(CalculateGas(answering({5, 1}), cdc, {1}, 1.0).err);
  // With no bytes at all there is not even a length prefix to read, which must not pass as an
  // estimate of 0.
  EXPECT_TRUE(CalculateGas(answering({}), cdc, {1}, 1.0).err);
  // A node refusal is passed on.
  app_->SetSimulateError(11, "out of gas in location: txSize; gasWanted: 1, gasUsed: 2: out of gas");
  auto refused = EnrichWithGas(AutoGas(1.0), Ctx(), {msg_});
  // The node's text arrives unchanged, with no prefix added on the way through CalculateGas and
  // EnrichWithGas.
  EXPECT_EQ(refused.err.Text(), "out of gas in location: txSize; gasWanted: 1, gasUsed: 2: out of gas");
}

// Separates a refusal, which counts as success, from input that ends before a full line, which is
// an error. A "y" without a line feed belongs to the second kind and sends nothing.
TEST_F(PipelineTest, ConfirmationPrompt) {
  struct Case {
    std::string name;
    std::string typed;
    bool sent;
    bool fails;  // with the read error
  };
  const std::vector<Case> cases = {
      {"yes", "y\n", true, false},       {"Yes with blanks", "  Yes\n", true, false},
      {"no", "n\n", false, false},       {"empty line", "\n", false, false},
      {"end of input", "", false, true}, {"end of input after a partial line", "y", false, true},
  };
  for (const auto& c : cases) {
    app_->ClearRecords();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The context is not wrapped in Yes here, so the prompt is asked and reads the typed text.
    auto err = CompleteAndBroadcastTxCLI(Builder(), Ctx(c.typed), {msg_});
    (void)testing::internal::GetCapturedStdout();
    const std::string errout = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app_->Broadcasts().size(), c.sent ? 1u : 0u) << c.name;
    // The document to confirm, then an empty line.
    EXPECT_EQ(errout.rfind(R"({"chain_id":"chain-1","account_number":"7","sequence":"3",)", 0), 0u)
        << c.name << ": " << errout;
    // The closing brace followed by two line feeds is the end of the document, with the empty line
    // that sets it apart from the prompt.
    EXPECT_NE(errout.find("}\n\n"), std::string::npos) << c.name;
    // The notice appears after a refusal and after a failed read alike; only the returned error
    // tells them apart.
    EXPECT_EQ(errout.find("cancelled transaction\n") != std::string::npos, !c.sent) << c.name;
    if (c.fails) {
      EXPECT_TRUE(err.Is(errors::ErrEOF())) << c.name << ": " << err.Text();
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    }
  }
}

// CompleteAndBroadcastTxCLI does not look at the mode itself, so the context's error must come
// through with its text unchanged.
TEST_F(PipelineTest, UnsupportedBroadcastMode) {
  auto err = CompleteAndBroadcastTxCLI(Builder(), Yes(Ctx().WithBroadcastMode("fast")), {msg_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unsupported return type fast; supported types: sync, async, block");
  EXPECT_TRUE(app_->Broadcasts().empty());
}

// The foreign transaction is to be signed by an address of twenty bytes of value 9, which is not
// alice's, so her key must be refused for it.
TEST_F(PipelineTest, SignStdTxChecksTheSignerFirst) {
  const authtypes::StdTx foreign = authtypes::NewStdTx(
      {std::make_shared<appnode::TestMsg>(AccAddress(std::vector<uint8_t>(20, 9)), "x")}, authtypes::NewStdFee(1, {}),
      std::nullopt, "");
  auto err = SignStdTx(Builder(1, 1), Ctx(), "alice", foreign, false, false).err;
  EXPECT_TRUE(err.Is(ErrInvalidSigner()));
  EXPECT_EQ(err.Text(), "tx intended signer does not match the given signer: alice");
  // The call above was an online one, so an empty record shows that the signer is checked before
  // the node is asked.
  EXPECT_TRUE(app_->Queries().empty());
  EXPECT_TRUE(SignStdTxWithSignerAddress(Builder(), Ctx(), alice_, "alice", foreign, true).err.Is(ErrInvalidSigner()));
  // The keyring has no "bob", so this fails at the key lookup, before the signers are compared.
  EXPECT_TRUE(SignStdTx(Builder(), Ctx(), "bob", foreign, false, true).err);

  const authtypes::StdTx mine = authtypes::NewStdTx({msg_}, authtypes::NewStdFee(1, {}), std::nullopt, "m");
  // Online: the node's numbers replace the builder's.
  auto online = SignStdTx(Builder(1, 1), Ctx(), "alice", mine, false, false);
  ASSERT_FALSE(online.err) << online.err.Text();
  // The builder held 1 and 1, so a signature over 7 and 3 proves that the node's numbers took
  // over.
  EXPECT_TRUE(SignedWith(online.value, 7, 3));
  EXPECT_EQ(app_->Queries(kAccountPath).size(), 1u);
  // Offline: the flags' numbers, no node call.
  app_->ClearRecords();
  auto offline = SignStdTx(Builder(1, 2), Ctx(), "alice", mine, false, true);
  ASSERT_FALSE(offline.err) << offline.err.Text();
  // Number and sequence differ here, so a swap of the two would not verify.
  EXPECT_TRUE(SignedWith(offline.value, 1, 2));
  EXPECT_TRUE(app_->Queries().empty());
  // The signer-address form always replaces the signatures.
  auto by_addr = SignStdTxWithSignerAddress(Builder(1, 2), Ctx(), alice_, "alice", offline.value, true);
  ASSERT_FALSE(by_addr.err) << by_addr.err.Text();
  // The input already carried a signature, so a count of 1 means it was replaced and not added to.
  EXPECT_EQ(by_addr.value.Signatures->size(), 1u);
}

// ---------------------------------------------------------------- REST

// Keeps what a handler writes.
class RecordingWriter final : public sdk::types::rest::ResponseWriter {
 public:
  std::vector<std::pair<std::string, std::string>>& Header() override { return headers; }
  // The first status wins, so a handler that answers twice is still recorded with its first code.
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  errors::Error Write(std::string_view b) override {
    // A body written without a status counts as 200, as is usual for HTTP servers.
    if (status == 0) status = 200;
    body += b;
    return {};
  }
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Builds one request from each row and compares status and body; rows that check only a fragment
// set part.
TEST_F(PipelineTest, GenerateStdTxResponse) {
  app_->SetSimulateGas(100000);
  struct Case {
    std::string name;
    std::string chain_id = "chain-1";
    std::string gas;
    std::string adjustment;
    bool simulate = false;
    std::string fees;
    std::string prices;
    int status;
    std::string body;  // the whole body, or a part of it with `part`
    bool part = false;
  };
  // A missing chain ID answers 400 when the sign message is built directly, but 500 while
  // simulating, where it comes back as a failure of EnrichWithGas. An empty gas falls back to
  // 200000, so a price of 0.025 gives a fee of 5000. In the simulate row the requested gas of 100
  // plays no part: 100000 x 1.5 answers 150000.
  const std::vector<Case> cases = {
      {"missing chain id", "", "", "", false, "", "", 400, R"({"error":"chain ID required but not specified"})"},
      {"missing chain id while simulating", "", "", "", true, "", "", 500,
       R"({"error":"chain ID required but not specified"})"},
      {"negative adjustment", "chain-1", "auto", "-1", false, "", "", 400, R"({"error":"invalid gas adjustment"})"},
      {"NaN adjustment", "chain-1", "", "NaN", true, "", "", 400, R"({"error":"invalid gas adjustment"})"},
      {"infinite adjustment", "chain-1", "", "+Inf", true, "", "", 400, R"({"error":"invalid gas adjustment"})"},
      {"unreadable adjustment", "chain-1", "", "lots", false, "", "", 400, R"(invalid syntax)", true},
      {"bad gas", "chain-1", "lots", "", false, "", "", 400, R"({"error":"gas must be either integer or \"auto\""})"},
      {"simulate answers only the estimate", "chain-1", "100", "1.5", true, "", "", 200,
       R"({"gas_estimate":"150000"})"},
      {"auto gas goes into the fee", "chain-1", "auto", "1.5", false, "", "", 200,
       R"("fee":{"amount":[],"gas":"150000"},"signatures":null,"memo":"m"})", true},
      {"fee from gas price", "chain-1", "", "", false, "", "0.025zyx", 200,
       R"("fee":{"amount":[{"denom":"zyx","amount":"5000"}],"gas":"200000"},"signatures":null)", true},
      {"fees and gas prices", "chain-1", "", "", false, "3zyx", "0.025zyx", 400,
       R"({"error":"cannot provide both fees and gas prices"})"},
  };
  for (const auto& c : cases) {
    app_->ClearRecords();
    sdk::types::rest::BaseReq req;
    req.From = alice_.String();
    req.Memo = "m";
    req.ChainID = c.chain_id;
    req.Gas = c.gas;
    req.GasAdjustment = c.adjustment;
    req.Simulate = c.simulate;
    req.Fees = errors::Must(sdk::types::ParseCoins(c.fees));
    req.GasPrices = errors::Must(sdk::types::ParseDecCoins(c.prices));
    RecordingWriter w;
    WriteGenerateStdTxResponse(w, Ctx(), req, {msg_});
    EXPECT_EQ(w.status, c.status) << c.name << ": " << w.body;
    if (c.part) {
      EXPECT_NE(w.body.find(c.body), std::string::npos) << c.name << ": " << w.body;
    } else {
      EXPECT_EQ(w.body, c.body) << c.name;
    }
    // For refused rows that name an adjustment, the request must fail before the node is asked to
    // simulate.
    if (c.status == 400 && c.adjustment.size() > 0) {
      EXPECT_TRUE(app_->Queries(kSimulatePath).empty()) << c.name;
    }
  }
  // The route only describes a transaction, so after all rows nothing may have been sent.
  EXPECT_TRUE(app_->Broadcasts().empty());
}

}  // namespace
}  // namespace zyx::sdk::auth::client::utils
