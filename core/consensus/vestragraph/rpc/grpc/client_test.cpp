// The broadcast methods through StartGRPCClient against StartGRPCServer on
// 127.0.0.1 and on a unix socket, with a test double for the node.
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "core/consensus/vestragraph/rpc/grpc/server/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/abci/types/test_util.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::rpc::grpc {
namespace {

using abci::types::testutil::Hex;

// Answers each call from what it was given and remembers the calls.
class FakeNode : public BroadcastAPIServer {
 public:
  errors::Result<ResponsePing> Ping(const sync::Context&, const RequestPing&) override {
    Note("Ping");
    return ResponsePing{};
  }
  errors::Result<ResponseBroadcastTx> BroadcastTxSync(const sync::Context&, const RequestBroadcastTx& req) override {
    Note("Sync");
    ResponseBroadcastTx res;
    res.Code = 0;
    res.Data = req.Tx;
    res.Log = "sync";
    res.Hash = std::vector<uint8_t>{0xAB};
    return res;
  }
  errors::Result<ResponseBroadcastTx> BroadcastTxAsync(const sync::Context&, const RequestBroadcastTx& req) override {
    Note("Async");
    // Refuses an absent transaction as well as a present but empty one; the test below sends the
    // latter to provoke an error.
    if (!req.Tx || req.Tx->empty()) return errors::Error::New("tx is empty");
    ResponseBroadcastTx res;
    res.Code = 4;
    res.Log = "async";
    return res;
  }
  errors::Result<ResponseBroadcastTxCommit> BroadcastTxCommit(const sync::Context&,
                                                              const RequestBroadcastTx&) override {
    Note("Commit");
    ResponseBroadcastTxCommit res;
    // Only check_tx is set, and to an empty message. The unset deliver_tx is what lets the test
    // tell "present but empty" from "absent".
    res.CheckTx = abci::types::ResponseCheckTx{};
    return res;
  }
  // Returns a copy made under the lock, since calls are recorded on threads of the gRPC layer
  // while the test thread reads them.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void Note(const std::string& c) {
    std::lock_guard lock(mu_);
    calls_.push_back(c);
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Runs each test against a served FakeNode, once per transport. SetUp listens and then serves on a
// thread of its own; TearDown closes the listener, which makes serving return, and joins the
// thread.
class Broadcast : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so tests must dial lis_->Addr() and not this
    // text.
    std::string addr = "tcp://127.0.0.1:0";
    if (GetParam() == "unix") {
      // The / binds tighter than the +, so the socket path is built first and the scheme is put in
      // front of it.
      addr = "unix://" + dir_ / "node.sock";
    }
    auto lis = abci::grpc::Listen(addr);
    ASSERT_FALSE(lis.err) << lis.err.Text();
    lis_ = std::move(lis.value);
    // Listening has already succeeded at this point, so a client may dial before the thread gets
    // going. The thread writes served_, which may be read only after a join.
    server_ = std::thread([this] { served_ = StartGRPCServer(*lis_, node_); });
  }
  void TearDown() override {
    // The close has to come before the join, or the join would wait for a server that has no
    // reason to stop. The guards cover a failed Listen and a test that has already joined; in that
    // test the listener is closed a second time here.
    if (lis_) lis_->Close();
    if (server_.joinable()) server_.join();
  }
  testsupport::TempDir dir_;
  FakeNode node_;
  std::unique_ptr<abci::grpc::Listener> lis_;
  std::thread server_;
  errors::Error served_;
};

TEST_P(Broadcast, FourMethods) {
  auto api = StartGRPCClient(lis_->Addr());
  const auto ctx = sync::Context::Background();
  RequestBroadcastTx req;
  req.Tx = std::vector<uint8_t>{0x01, 0x02};

  ASSERT_FALSE(api->Ping(ctx, {}).err);

  auto sync_res = api->BroadcastTxSync(ctx, req);
  ASSERT_FALSE(sync_res.err) << sync_res.err.Text();
  EXPECT_EQ(*sync_res.value.Data, (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(sync_res.value.Log, "sync");
  EXPECT_EQ(*sync_res.value.Hash, std::vector<uint8_t>{0xAB});

  auto async_res = api->BroadcastTxAsync(ctx, req);
  ASSERT_FALSE(async_res.err);
  // A nonzero code in the answer is part of a successful call and does not set err.
  EXPECT_EQ(async_res.value.Code, 4u);

  auto commit = api->BroadcastTxCommit(ctx, req);
  ASSERT_FALSE(commit.err) << commit.err.Text();
  ASSERT_NE(commit.value.GetCheckTx(), nullptr);
  EXPECT_EQ(commit.value.GetDeliverTx(), nullptr);

  // The commit answer on the wire: a present, empty check_tx.
  auto cc = abci::grpc::Dial(lis_->Addr());
  ASSERT_FALSE(cc.err);
  // Invoke takes the marshalled request and gives back the raw response bytes, bypassing the typed
  // stub that would hide the encoding.
  auto raw = cc.value->Invoke(ctx, kBroadcastTxCommitMethod, req.Marshal().value);
  ASSERT_FALSE(raw.err) << raw.err.Text();
  // 0A is the tag of field 1 with a length-delimited value (1 * 8 + 2 = 10) and 00 is its length.
  // Nothing follows, so deliver_tx is not on the wire.
  EXPECT_EQ(raw.value, Hex("0A 00"));

  // A node error reaches the caller as the call's error.
  RequestBroadcastTx empty;
  empty.Tx = std::vector<uint8_t>{};
  auto failed = api->BroadcastTxAsync(ctx, empty);
  ASSERT_TRUE(failed.err);
  // The node returned a plain error without a status code, which arrives as Unknown with its text
  // kept as the description.
  EXPECT_EQ(failed.err.Text(), "rpc error: code = Unknown desc = tx is empty");

  // Six entries for six calls: the second "Commit" is the raw Invoke and the last "Async" is the
  // refused one, which was noted before its check.
  EXPECT_EQ(node_.Calls(), (std::vector<std::string>{"Ping", "Sync", "Async", "Commit", "Commit", "Async"}));
}

TEST_P(Broadcast, ClosingTheListenerEndsServing) {
  lis_->Close();
  // Joining first makes it certain that serving has ended and that the write to served_ is visible
  // here.
  server_.join();
  ASSERT_TRUE(served_);
  EXPECT_NE(served_.Text().find("use of closed network connection"), std::string::npos) << served_.Text();
}

INSTANTIATE_TEST_SUITE_P(Transports, Broadcast, ::testing::Values("tcp", "unix"));

TEST(StartGRPCClient, NeverFailsAndItsCallsCarryTheDialError) {
  auto bad = StartGRPCClient("udp://127.0.0.1:1");
  ASSERT_NE(bad, nullptr);
  auto res = bad->Ping(sync::Context::Background(), {});
  ASSERT_TRUE(res.err);
  // The text has no "rpc error" prefix: this is the dial error itself, handed back by the call.
  EXPECT_EQ(res.err.Text(), "dial udp 127.0.0.1:1: unknown network udp");

  // Nothing listens there: the client is made, its calls fail.
  auto absent = StartGRPCClient("127.0.0.1:1");
  auto ping = absent->Ping(sync::Context::Background(), {});
  ASSERT_TRUE(ping.err);
  // Compares the status code and prints the text only on failure, so the exact wording of a
  // refused connection does not matter.
  EXPECT_EQ(abci::grpc::StatusCodeOf(ping.err), abci::grpc::StatusCode::Unavailable) << ping.err.Text();
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::grpc
