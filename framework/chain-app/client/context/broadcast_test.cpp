// Broadcasting in every mode over JSON-RPC (the fake node) and gRPC (a
// broadcast service on 127.0.0.1), with the mempool refusals that become
// responses.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "core/consensus/vestragraph/rpc/grpc/server/server.h"
#include "framework/chain-app/client/context/context.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::client::context {
namespace {

namespace grpcapi = ::zyx::vestragraph::rpc::grpc;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;

// The bytes include 0x00 and 0xFF, so a path that handled the transaction as text or as a
// null-terminated string would change them and fail the hash and byte comparisons below.
const std::vector<uint8_t> kTx = {'s', 'e', 'n', 'd', 0x00, 0xFF};
// Upper-case hexadecimal of the SHA-256 of the raw bytes. This is the hash expected when a refusal
// becomes a response: the node's error carries none, so it has to be worked out from the
// transaction itself.
std::string TxHash() { return ::zyx::encoding::HexEncodeUpper(::zyx::crypto::merkle::Sha256(kTx)); }

// The refusal is recognised by its text alone. The table fixes three rules: letter case does not
// matter, the phrase may stand anywhere in a longer message, and the whole phrase is needed ("tx
// already exists" without "in cache" is no match). A text that names both a full mempool and a
// large transaction gives 20, so the order of the checks matters.
TEST(CheckCorvaneError, MempoolRefusalsBecomeResponses) {
  struct Case {
    std::string text;
    uint32_t code;  // 0: no response
  };
  const std::vector<Case> cases = {
      {"broadcast_tx_sync: RPC error -32603 - Internal error: Tx already exists in cache", 19},
      {"TX ALREADY EXISTS IN CACHE", 19},
      {"mempool is full: number of txs 5000 (max: 5000)", 20},
      {"Mempool is full and tx too large", 20},
      {"tx too large. Max size is 1048576, but got 2000000", 21},
      {"rpc error: code = Unknown desc = tx too large", 21},
      {"connection refused", 0},
      {"tx already exists", 0},
  };
  for (const auto& c : cases) {
    auto res = CheckCorvaneError(errors::Error::New(c.text), kTx);
    if (c.code == 0) {
      EXPECT_FALSE(res) << c.text;
      continue;
    }
    // Asserted rather than expected, because the lines after it dereference the result.
    ASSERT_TRUE(res) << c.text;
    EXPECT_EQ(res->Code, c.code) << c.text;
    EXPECT_EQ(res->TxHash, TxHash());
    EXPECT_EQ(res->Height, 0);
    EXPECT_TRUE(res->Codespace.empty());
    EXPECT_TRUE(res->RawLog.empty());
  }
  // An empty error, meaning no failure at all, must not produce a response either.
  EXPECT_FALSE(CheckCorvaneError(errors::Error(), kTx));
}

// Follows one transaction through the three modes against canned answers. Each mode must reach its
// own RPC method, and the differently shaped answers must end in the same response fields.
TEST(Broadcast, ModesOverJSONRPC) {
  auto node = FakeNode::Start();
  node->Answer("broadcast_tx_sync", R"({"code":4,"data":"AB","log":"sync checked","hash":"0102"})");
  node->Answer("broadcast_tx_async", R"({"code":0,"data":"","log":"","hash":"0304"})");
  node->Answer("broadcast_tx_commit",
               R"({"check_tx":{"code":7,"log":"out of gas"},"deliver_tx":{},"hash":"0506","height":"0"})");
  // WithNodeURI also builds the client, so the copies made by WithBroadcastMode below talk to this
  // node without further set-up.
  CLIContext ctx = CLIContext{}.WithNodeURI(node->Remote());

  auto sync = ctx.WithBroadcastMode("sync").BroadcastTx(kTx);
  ASSERT_FALSE(sync.err) << sync.err;
  EXPECT_EQ(sync.value.Code, 4u);
  EXPECT_EQ(sync.value.RawLog, "sync checked");
  EXPECT_EQ(sync.value.TxHash, "0102");
  // One request shows that the sync mode neither retries nor sends the transaction twice.
  EXPECT_EQ(node->Requests("broadcast_tx_sync").size(), 1u);

  auto async = ctx.WithBroadcastMode("async").BroadcastTx(kTx);
  ASSERT_FALSE(async.err) << async.err;
  EXPECT_EQ(async.value.TxHash, "0304");

  // A transaction refused by the check is a response, not an error.
  auto block = ctx.WithBroadcastMode("block").BroadcastTx(kTx);
  ASSERT_FALSE(block.err) << block.err;
  // Code 7 and its log come from check_tx. The deliver_tx object is empty, so a reader that looked
  // there first would report code 0 and no log.
  EXPECT_EQ(block.value.Code, 7u);
  EXPECT_EQ(block.value.RawLog, "out of gas");
  EXPECT_EQ(block.value.TxHash, "0506");
  EXPECT_EQ(node->Requests("broadcast_tx_commit").size(), 1u);

  // Mode names match exactly: upper case, the empty string and the RPC method's own word "commit"
  // are refused. For the empty mode the text has nothing between "type " and the semicolon.
  for (const char* mode : {"SYNC", "", "commit"}) {
    auto bad = ctx.WithBroadcastMode(mode).BroadcastTx(kTx);
    EXPECT_EQ(bad.err.Text(), std::string("unsupported return type ") + mode + "; supported types: sync, async, block");
    EXPECT_TRUE(bad.value.TxHash.empty());
  }
  EXPECT_EQ(node->Requests().size(), 3u);  // unsupported modes send nothing
}

// Runs each mode twice against an RPC error, first with a text that is a known refusal and then
// with one that is not, to show that the error's data alone decides between a response and an
// error.
TEST(Broadcast, RefusalsAndFailuresOverJSONRPC) {
  auto node = FakeNode::Start();
  CLIContext ctx = CLIContext{}.WithNodeURI(node->Remote());
  struct Case {
    std::string method, mode, data;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"broadcast_tx_sync", "sync", "Tx already exists in cache", 19},
      {"broadcast_tx_async", "async", "mempool is full", 20},
      {"broadcast_tx_commit", "block", "Tx too large. Max size is 10, but got 6", 21},
  };
  for (const auto& c : cases) {
    // The refusal travels in the data field; the message stays "Internal error" for both kinds of
    // failure. A later AnswerError for the same method takes the place of this one.
    node->AnswerError(c.method, -32603, "Internal error", c.data);
    auto res = ctx.WithBroadcastMode(c.mode).BroadcastTx(kTx);
    ASSERT_FALSE(res.err) << c.mode << ": " << res.err;
    EXPECT_EQ(res.value.Code, c.code) << c.mode;
    // The node sent no hash with its error, so this one was computed from the bytes that were
    // broadcast.
    EXPECT_EQ(res.value.TxHash, TxHash());
    // Any other failure is the transport's error and an empty response.
    node->AnswerError(c.method, -32603, "Internal error", "signature verification failed");
    auto failed = ctx.WithBroadcastMode(c.mode).BroadcastTx(kTx);
    ASSERT_TRUE(failed.err) << c.mode;
    // rfind with position 0 is a "starts with" test: the text must begin with the method, such as
    // "broadcast_tx_sync: ".
    EXPECT_EQ(failed.err.Text().rfind(c.method + ": ", 0), 0u) << failed.err.Text();
    EXPECT_TRUE(failed.value.TxHash.empty());
  }
  // A context that never got a node URI has no client, and the broadcast reports that as an error
  // instead of dereferencing a null pointer. The next line checks the same for a method called
  // directly, without going through the mode.
  EXPECT_EQ(CLIContext{}.WithBroadcastMode("sync").BroadcastTx(kTx).err.Text(), "no RPC client defined");
  EXPECT_EQ(CLIContext{}.BroadcastTxCommit(kTx).err.Text(), "no RPC client defined");
  // Undecodable answers are errors.
  node->AnswerRaw("broadcast_tx_sync", R"({"jsonrpc":"2.0","id":$ID,"result":{"code":"x"}})");
  // The code is a string where a number is expected, so decoding must fail rather than yield code
  // 0, which would read as success.
  EXPECT_TRUE(ctx.BroadcastTxSync(kTx).err);
  node->AnswerRaw("broadcast_tx_commit", R"({"jsonrpc":"2.0","id":$ID,"result":[1,2]})");
  // Here the result is an array where an object is expected.
  EXPECT_TRUE(ctx.BroadcastTxCommit(kTx).err);
}

// A block-mode broadcast that timed out keeps its error; standard error
// names the transaction's hash and how to look it up. Other failures and
// other modes add nothing.
TEST(Broadcast, ATimedOutBlockBroadcastNamesTheTransaction) {
  auto node = FakeNode::Start();
  CLIContext ctx = CLIContext{}.WithNodeURI(node->Remote());
  struct Case {
    std::string method, mode, data;
    bool hint;
  };
  // The second case keeps the mode and changes the text, the third keeps the text and changes the
  // mode, so the hint is shown to need both.
  const std::vector<Case> cases = {
      {"broadcast_tx_commit", "block", "timed out waiting for tx to be included in a block", true},
      {"broadcast_tx_commit", "block", "signature verification failed", false},
      {"broadcast_tx_sync", "sync", "timed out waiting for tx to be included in a block", false},
  };
  for (const auto& c : cases) {
    node->AnswerError(c.method, -32603, "Internal error", c.data);
    ::testing::internal::CaptureStderr();
    auto res = ctx.WithBroadcastMode(c.mode).BroadcastTx(kTx);
    // The capture spans just the broadcast, so this holds what that one call wrote and nothing
    // from the test's own messages.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(res.err) << c.data;
    EXPECT_EQ(res.err.Text().rfind(c.method + ": ", 0), 0u) << res.err.Text();
    // An exact comparison: with a hint there is one line and its newline, without one standard
    // error must be empty.
    EXPECT_EQ(said, c.hint ? TimedOutBroadcastHint(TxHash()) + "\n" : "") << c.mode << " " << c.data;
  }
  EXPECT_EQ(TimedOutBroadcastHint("AB"),
            "the transaction AB may still be included in a block: look it up with \"zyxcli query tx AB\" before "
            "sending it again");
}

#ifndef __SANITIZE_THREAD__

// A broadcast service whose answers and failures the test chooses.
class FakeBroadcastService : public grpcapi::BroadcastAPIServer {
 public:
  // The text stays in force for later calls until it is replaced. It is set from the test's thread
  // while handlers run on the server's side, hence the lock.
  void FailWith(std::string text) {
    std::lock_guard<std::mutex> lk(mu_);
    fail_ = std::move(text);
  }
  // Returns a copy taken under the lock, so the caller can compare it while the server is still
  // running.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  errors::Result<grpcapi::ResponsePing> Ping(const sync::Context&, const grpcapi::RequestPing&) override {
    return grpcapi::ResponsePing{};
  }
  errors::Result<grpcapi::ResponseBroadcastTx> BroadcastTxSync(const sync::Context&,
                                                               const grpcapi::RequestBroadcastTx& req) override {
    // Note records the call and hands back the chosen failure, if there is one; a returned error
    // ends the handler before an answer is built.
    if (auto err = Note("sync", req)) return err;
    grpcapi::ResponseBroadcastTx res;
    res.Code = 3;
    res.Log = "grpc sync";
    res.Hash = std::vector<uint8_t>{0xAA};
    return res;
  }
  // Code and log keep their defaults, so the hash is what tells this answer apart from the sync
  // one.
  errors::Result<grpcapi::ResponseBroadcastTx> BroadcastTxAsync(const sync::Context&,
                                                                const grpcapi::RequestBroadcastTx& req) override {
    if (auto err = Note("async", req)) return err;
    grpcapi::ResponseBroadcastTx res;
    res.Hash = std::vector<uint8_t>{0xBB};
    return res;
  }
  errors::Result<grpcapi::ResponseBroadcastTxCommit> BroadcastTxCommit(
      const sync::Context&, const grpcapi::RequestBroadcastTx& req) override {
    if (auto err = Note("block", req)) return err;
    grpcapi::ResponseBroadcastTxCommit res;
    // The check passes with default values while the delivery fails with code 12, so a client that
    // stopped at CheckTx would wrongly report success.
    res.CheckTx = abci::types::ResponseCheckTx{};
    res.DeliverTx = abci::types::ResponseDeliverTx{};
    res.DeliverTx->Code = 12;
    res.DeliverTx->Log = "failed in the block";
    res.Hash = std::vector<uint8_t>{0xCC};
    return res;
  }

 private:
  errors::Error Note(const std::string& call, const grpcapi::RequestBroadcastTx& req) {
    std::lock_guard<std::mutex> lk(mu_);
    // Recorded before the failure is looked at, so failed calls count too. Bytes that differ from
    // kTx turn "sync" into "sync (wrong bytes)", which makes a comparison of Calls() fail with a
    // readable reason.
    calls_.push_back(call + (req.Tx && *req.Tx == kTx ? "" : " (wrong bytes)"));
    if (!fail_.empty()) return errors::Error::New(fail_);
    return {};
  }
  // Guards the two fields below, which the test and the server's handlers both use.
  std::mutex mu_;
  // Empty means that calls succeed.
  std::string fail_;
  std::vector<std::string> calls_;
};

// Runs the fake service on a real local socket for each test. The service and the listener are
// members, and TearDown joins the thread before they are destroyed, so the server never outlives
// what it refers to.
class GRPCBroadcast : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port; Addr() below supplies the address the client uses.
    auto lis = abci::grpc::Listen("tcp://127.0.0.1:0");
    // A failed assertion leaves SetUp here, with lis_ null and no thread started. TearDown still
    // runs, which is why it checks both.
    ASSERT_FALSE(lis.err) << lis.err;
    lis_ = std::move(lis.value);
    server_ = std::thread([this] {
      static_cast<void>(grpcapi::StartGRPCServer(*lis_, service_));
    });  // ends when the test stops it
    ctx_.GrpcClient = grpcapi::StartGRPCClient(lis_->Addr());
  }
  void TearDown() override {
    // Closing comes first because it is what ends the serving thread; joining before that would
    // wait forever.
    if (lis_) lis_->Close();
    if (server_.joinable()) server_.join();
  }
  FakeBroadcastService service_;
  std::unique_ptr<abci::grpc::Listener> lis_;
  std::thread server_;
  CLIContext ctx_;  // no node client: gRPC needs none
};

TEST_F(GRPCBroadcast, Modes) {
  auto sync = ctx_.WithBroadcastMode("sync").BroadcastTxByGRPC(kTx);
  ASSERT_FALSE(sync.err) << sync.err;
  EXPECT_EQ(sync.value.Code, 3u);
  EXPECT_EQ(sync.value.RawLog, "grpc sync");
  // The service sends the raw byte 0xAA; the response shows it as upper-case hexadecimal.
  EXPECT_EQ(sync.value.TxHash, "AA");
  auto async = ctx_.WithBroadcastMode("async").BroadcastTxByGRPC(kTx);
  ASSERT_FALSE(async.err) << async.err;
  EXPECT_EQ(async.value.TxHash, "BB");
  auto block = ctx_.WithBroadcastMode("block").BroadcastTxByGRPC(kTx);
  ASSERT_FALSE(block.err) << block.err;
  // The check passed, so the code and the log are those of the delivery.
  EXPECT_EQ(block.value.Code, 12u);
  EXPECT_EQ(block.value.RawLog, "failed in the block");
  EXPECT_EQ(block.value.TxHash, "CC");
  EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"sync", "async", "block"}));
  EXPECT_EQ(ctx_.WithBroadcastMode("Block").BroadcastTxByGRPC(kTx).err.Text(),
            "unsupported return type Block; supported types: sync, async, block");
  // Still the three calls from above: the unsupported mode was refused before anything was sent.
  EXPECT_EQ(service_.Calls().size(), 3u);
}

TEST_F(GRPCBroadcast, RefusalsAndFailures) {
  const std::vector<std::pair<std::string, uint32_t>> refusals = {
      {"tx already exists in cache", 19}, {"Mempool is full", 20}, {"tx too large", 21}};
  for (const auto& [text, code] : refusals) {
    // Set once for the three modes of the inner loop, since the failure stays until it is
    // replaced.
    service_.FailWith(text);
    for (const char* mode : {"sync", "async", "block"}) {
      auto res = ctx_.WithBroadcastMode(mode).BroadcastTxByGRPC(kTx);
      ASSERT_FALSE(res.err) << mode << ": " << res.err;
      EXPECT_EQ(res.value.Code, code) << mode;
      EXPECT_EQ(res.value.TxHash, TxHash()) << mode;
    }
  }
  // A text that matches no known refusal comes back as an error with the gRPC prefix and an empty
  // response.
  service_.FailWith("insufficient fee");
  auto failed = ctx_.BroadcastTxSyncByGRPC(kTx);
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err.Text().rfind("rpc error: ", 0), 0u) << failed.err.Text();
  EXPECT_TRUE(failed.value.TxHash.empty());
  EXPECT_EQ(CLIContext{}.BroadcastTxCommitByGRPC(kTx).err.Text(), "no GRPC client defined");
}

TEST(GRPCBroadcastUnreachable, IsAnError) {
  CLIContext ctx;
  // Creating the client gives no error to check, so an address where nothing answers shows up at
  // the first call, as the broadcast's error.
  ctx.GrpcClient = grpcapi::StartGRPCClient("tcp://127.0.0.1:1");
  auto res = ctx.WithBroadcastMode("async").BroadcastTxByGRPC(kTx);
  EXPECT_TRUE(res.err);
  EXPECT_TRUE(res.value.TxHash.empty());
}

#endif  // __SANITIZE_THREAD__

}  // namespace
}  // namespace zyx::sdk::client::context
