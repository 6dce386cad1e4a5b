/*
 * Runs the broadcast command against an in-process test node and compares what the node received
 * with what the command printed. The fixture starts a node, signs a transaction and writes its
 * document to a temporary file; Broadcast then adds the node's address to the arguments and runs
 * the command. The cases cover the broadcast modes, standard input, a refusal by the node, and
 * failures before and during sending.
 */
#include "framework/chain-app/x/auth/client/cli/broadcast.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/x/auth/client/cli/wire_test_util.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/json/json.h"

namespace zyx::sdk::auth::client::cli {
namespace {

namespace zcli = ::zyx::cli;
using namespace wiretest;  // NOLINT

class BroadcastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    appnode::RegisterForTests();
    app_ = appnode::AppNode::Start();
    tx_ = SignedTx();
    // The process id keeps test processes that run side by side from overwriting or removing each
    // other's document.
    path_ = ::testing::TempDir() + "broadcast_test_" + std::to_string(::getpid()) + ".json";
    std::ofstream(path_) << Document(tx_);
    // JSON output lets the tests parse the response or compare it as exact text.
    zcli::Config().Set("output", "json");
    zcli::Config().Set("chain-id", "test-chain");
  }
  void TearDown() override {
    std::remove(path_.c_str());
    zcli::Config().Reset();
  }

  // The in text serves as standard input and matters only when file is "-".
  RunResult Broadcast(std::vector<std::string> extra, const std::string& file, const std::string& in = "") {
    std::vector<std::string> args{"broadcast", file, "--node", app_->Remote()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTx(args, in);
  }

  std::unique_ptr<appnode::AppNode> app_;
  authtypes::StdTx tx_;
  std::string path_;
};

TEST_F(BroadcastTest, SendsTheExactWireBytesInEachMode) {
  struct Case {
    std::vector<std::string> flags;
    std::string method;
  } cases[] = {
      {{}, "broadcast_tx_sync"},
      {{"--broadcast-mode", "sync"}, "broadcast_tx_sync"},
      {{"--broadcast-mode", "async"}, "broadcast_tx_async"},
      {{"--broadcast-mode", "block"}, "broadcast_tx_commit"},
  };
  // The same bytes are expected in every mode: the flag picks the node method, not the encoding.
  const auto want = WireBytes(tx_);
  for (const auto& c : cases) {
    // Without this the records of earlier modes would add up and the count of one below would fail
    // from the second case on.
    app_->ClearRecords();
    auto r = Broadcast(c.flags, path_);
    ASSERT_FALSE(r.err) << c.method << ": " << r.err.Text();
    auto sent = app_->Broadcasts();
    ASSERT_EQ(sent.size(), 1u) << c.method;
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].tx, want) << c.method;
    auto out = ::zyx::testsupport::Json::parse(r.out);
    // The transaction hash is the SHA-256 of the wire bytes in upper-case hex, so it can be worked
    // out here without asking the node.
    EXPECT_EQ(out["txhash"], encoding::HexEncodeUpper(::zyx::crypto::merkle::Sha256(want))) << r.out;
  }
}

TEST_F(BroadcastTest, ReadsStandardInputForDash) {
  auto r = Broadcast({"--indent"}, "-", Document(tx_));
  ASSERT_FALSE(r.err) << r.err.Text();
  auto sent = app_->Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tx, WireBytes(tx_));
  EXPECT_NE(r.out.find("\n  \"txhash\": "), std::string::npos) << r.out;
}

// A non-zero code from the node is part of a delivered response: the command succeeds and the code
// and log appear in its output.
TEST_F(BroadcastTest, NodeRefusalIsShownNotFailed) {
  app_->SetBroadcastResult(5, "insufficient funds", "sdk");
  auto r = Broadcast({}, path_);
  ASSERT_FALSE(r.err) << r.err.Text();
  auto out = ::zyx::testsupport::Json::parse(r.out);
  EXPECT_EQ(out["code"], 5);
  EXPECT_EQ(out["raw_log"], "insufficient funds");
}

TEST_F(BroadcastTest, FailuresPrintTheEmptyResponseFirst) {
  auto bad_mode = Broadcast({"--broadcast-mode", "fast"}, path_);
  EXPECT_EQ(bad_mode.err.Text(), "unsupported return type fast; supported types: sync, async, block");
  EXPECT_EQ(bad_mode.out, "{\"height\":\"0\",\"txhash\":\"\"}\n");
  // The unknown mode is turned down on the client side, so the node records no broadcast.
  EXPECT_TRUE(app_->Broadcasts().empty());

  // A node that cannot be reached.
  std::string gone;
  {
    // The second node lives only in this block; its address is kept after it is destroyed, which
    // gives a well-formed address with no node behind it.
    auto other = appnode::AppNode::Start();
    gone = other->Remote();
  }
  auto unreachable = RunTx({"broadcast", path_, "--node", gone});
  ASSERT_TRUE(unreachable.err);
  EXPECT_EQ(unreachable.out, "{\"height\":\"0\",\"txhash\":\"\"}\n");
}

TEST_F(BroadcastTest, UnreadableDocumentsFailBeforeTheNode) {
  const std::string missing = path_ + ".missing";
  auto none = Broadcast({}, missing);
  ASSERT_TRUE(none.err);
  EXPECT_NE(none.err.Text().find(missing), std::string::npos) << none.err.Text();

  // In turn: no input, text that is not JSON, JSON of another registered-style type, and JSON that
  // is not an object. Each must give an error and print nothing, unlike a failed broadcast, which
  // prints an empty response.
  for (const std::string doc : {"", "not json", R"({"type":"halden-sdk/Account","value":{}})", "[1,2]"}) {
    auto r = Broadcast({}, "-", doc);
    EXPECT_TRUE(r.err) << doc;
    EXPECT_TRUE(r.out.empty()) << doc;
  }
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(app_->Broadcasts().empty());

  // The command takes exactly one argument, so leaving out the file is an error too.
  auto no_arg = RunTx({"broadcast"});
  EXPECT_TRUE(no_arg.err);
}

}  // namespace
}  // namespace zyx::sdk::auth::client::cli
