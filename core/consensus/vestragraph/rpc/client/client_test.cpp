/*
 * Checks the HTTP client against an in-process fake node, and the height waiter against a scripted
 * status source. Node tests load an answer under a method name, make a client call, then compare
 * the decoded result or error text with what the node recorded. Each test gets its own node and
 * client from the fixture, so canned answers, recorded requests and the client's request ids start
 * afresh. The waiter tests inject the sleep function, so the timing is checked as a list of
 * durations without real waiting.
 */
#include "core/consensus/vestragraph/rpc/client/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"

namespace zyx::vestragraph::rpc::client {
namespace {

using testnode::FakeNode;

// Spliced into the tx and broadcast_tx_commit answers, where it fills an object field, so it has
// to remain a complete JSON object.
const std::string kTxResult =
    R"({"code":0,"data":null,"log":"","info":"","gasWanted":"0","gasUsed":"0","events":[],"codespace":""})";
const std::string kKey = R"({"type":"zyx/PubKeyEd25519","value":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})";

// Builds a complete status result with the given height as a quoted decimal, the form the decoder
// accepts for 64-bit numbers. StatusAt(42) therefore contains "latest_block_height":"42".
std::string StatusAt(int64_t height) {
  return R"({"node_info":{"protocol_version":{"p2p":"7","block":"10","app":"1"},)"
         R"("id":"0123456789abcdef0123456789abcdef01234567","listen_addr":"tcp://0.0.0.0:26656",)"
         R"("network":"zyx-test-1","version":"0.1.0","channels":"4020212223303800","moniker":"node0",)"
         R"("other":{"tx_index":"on","rpc_address":"tcp://127.0.0.1:26657"}},)"
         R"("sync_info":{"latest_block_hash":"AB01","latest_app_hash":"","latest_block_height":")" +
         std::to_string(height) +
         R"(","catching_up":false},"validator_info":{"address":"00112233445566778899AABBCCDDEEFF00112233",)"
         R"("pub_key":)" +
         kKey + R"(,"voting_power":"10"}})";
}

class NodeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The node has to run first, because the client is built from the address that Remote()
    // reports.
    node_ = FakeNode::Start();
    client_ = errors::Must(NewHTTP(node_->Remote(), "/websocket"));
  }
  // Members are destroyed in reverse order, so the fixture lets go of its client before the node
  // shuts down.
  std::unique_ptr<FakeNode> node_;
  std::shared_ptr<HTTP> client_;
};

// Every route: the method, the exact params, and a canned answer decoded.
TEST_F(NodeClientTest, RoutesSendTheirParams) {
  // One row: the JSON-RPC method expected on the wire, the result JSON the node returns, the
  // client call, and the exact params text the node must have received.
  struct Case {
    std::string method;
    std::string answer;
    std::function<errors::Error(HTTP&)> call;
    std::string params;
  };
  // The expected params have their keys in alphabetical order, whatever the order in the client
  // call: BlockchainInfo lists minHeight first, yet maxHeight comes first here. The comparison is
  // on text, so key order, quoted integers and bare booleans all matter.
  const std::vector<Case> cases = {
      {"status", StatusAt(42),
       [](HTTP& c) {
         auto r = c.Status();
         EXPECT_EQ(r.value.SyncInfo.LatestBlockHeight, 42);
         return r.err;
       },
       "{}"},
      {"abci_info",
       R"({"response":{"data":"app","version":"","app_version":"0","last_block_height":"0","last_block_app_hash":null}})",
       [](HTTP& c) { return c.ABCIInfo().err; }, "{}"},
      {"abci_query", R"({"response":{}})",
       [](HTTP& c) { return c.ABCIQuery("/store/acc/key", HexBytes{0x0A, 0xbc}).err; },
       R"({"data":"0ABC","height":"0","path":"/store/acc/key","prove":false})"},
      {"abci_query", R"({"response":{}})",
       [](HTTP& c) { return c.ABCIQueryWithOptions("custom/x", HexBytes{}, {7, true}).err; },
       R"({"data":"","height":"7","path":"custom/x","prove":true})"},
      {"block", R"({"block_hash":"","block":null})", [](HTTP& c) { return c.Block(std::nullopt).err; },
       R"({"height":null})"},
      {"block", R"({"block_hash":"0A0B","block":null})",
       [](HTTP& c) {
         auto r = c.Block(5);
         // Byte fields in results are hexadecimal, so "0A0B" decodes to the two bytes 0A and 0B,
         // unlike transactions, which travel as base64.
         EXPECT_EQ(r.value.BlockHash, (HexBytes{0x0A, 0x0B}));
         return r.err;
       },
       R"({"height":"5"})"},
      {"block_results", "{}", [](HTTP& c) { return c.BlockResults(3).err; }, R"({"height":"3"})"},
      {"blockchain", R"({"last_height":"9","block_metas":[]})", [](HTTP& c) { return c.BlockchainInfo(1, 9).err; },
       R"({"maxHeight":"9","minHeight":"1"})"},
      {"broadcast_tx_async", R"({"code":0,"data":"","log":"","hash":"0A"})",
       [](HTTP& c) { return c.BroadcastTxAsync(client::Tx(std::vector<uint8_t>{1, 2})).err; }, R"({"tx":"AQI="})"},
      {"broadcast_tx_sync", R"({"code":19,"data":"","log":"tx already in mempool","hash":"0A"})",
       [](HTTP& c) {
         auto r = c.BroadcastTxSync(client::Tx(std::vector<uint8_t>{1, 2}));
         // A non-zero code inside a result is the node's verdict on the transaction and not a
         // failed call: err stays empty and the caller has to look at Code.
         EXPECT_EQ(r.value.Code, 19u);
         return r.err;
       },
       R"({"tx":"AQI="})"},
      {"broadcast_tx_commit",
       R"({"check_tx":)" + kTxResult + R"(,"deliver_tx":)" + kTxResult + R"(,"hash":"0A","height":"9"})",
       [](HTTP& c) {
         // The bytes 03 04 05 become the base64 text "AwQF" in the params. The answer carries two
         // transaction results, check_tx and deliver_tx, plus a quoted height.
         auto r = c.BroadcastTxCommit(client::Tx(std::vector<uint8_t>{3, 4, 5}));
         EXPECT_EQ(r.value.Height, 9);
         return r.err;
       },
       R"({"tx":"AwQF"})"},
      {"commit", R"({"signed_header":{"header":null,"commit":null},"canonical":true})",
       [](HTTP& c) {
         auto r = c.Commit(std::nullopt);
         EXPECT_TRUE(r.value.CanonicalCommit);
         return r.err;
       },
       R"({"height":null})"},
      {"consensus_params", "{}", [](HTTP& c) { return c.ConsensusParams(4).err; }, R"({"height":"4"})"},
      {"consensus_state", R"({"round_state":{"height/round/step":"5/0/1"}})",
       [](HTTP& c) { return c.ConsensusState().err; }, "{}"},
      {"genesis", R"({"genesis":null})", [](HTTP& c) { return c.Genesis().err; }, "{}"},
      {"health", "{}", [](HTTP& c) { return c.Health().err; }, "{}"},
      {"net_info", R"({"listening":true,"listeners":["x"],"n_peers":"0","peers":[]})",
       [](HTTP& c) { return c.NetInfo().err; }, "{}"},
      {"num_unconfirmed_txs", R"({"n_txs":"2","total":"2","total_bytes":"5","txs":[]})",
       [](HTTP& c) {
         auto r = c.NumUnconfirmedTxs();
         EXPECT_EQ(r.value.Total, 2);
         return r.err;
       },
       "{}"},
      {"unconfirmed_txs", R"({"n_txs":"1","total":"1","total_bytes":"2","txs":["AQI="]})",
       [](HTTP& c) { return c.UnconfirmedTxs(30).err; }, R"({"limit":"30"})"},
      // The hash travels as base64 of its bytes, not as hexadecimal.
      {"tx", R"({"hash":"0A0B0C","height":"5","index":1,"tx_result":)" + kTxResult + R"(,"tx":"AQI="})",
       [](HTTP& c) {
         auto r = c.Tx({0x0A, 0x0B, 0x0C}, true);
         EXPECT_EQ(r.value.Height, 5);
         return r.err;
       },
       R"({"hash":"CgsM","prove":true})"},
      {"tx_search", R"({"txs":[],"total_count":"0"})",
       [](HTTP& c) { return c.TxSearch("tx.height=5", false, 1, 30, "asc").err; },
       R"({"order_by":"asc","page":"1","per_page":"30","prove":false,"query":"tx.height=5"})"},
      {"validators", R"({"block_height":"8","validators":[]})",
       [](HTTP& c) { return c.Validators(std::nullopt, 1, 100).err; },
       R"({"height":null,"page":"1","per_page":"100"})"},
  };
  for (const auto& c : cases) {
    // The node and client are shared by all rows. Clearing first makes the size check below mean
    // that this call sent exactly one request.
    node_->ClearRequests();
    // Replaces an earlier answer for the same method, which is what lets abci_query and block
    // appear in more than one row.
    node_->Answer(c.method, c.answer);
    const errors::Error err = c.call(*client_);
    EXPECT_FALSE(err) << c.method << ": " << err.Text();
    auto reqs = node_->Requests();
    // Stops the test when the count is wrong, because the lines below index reqs[0].
    ASSERT_EQ(reqs.size(), 1u) << c.method;
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].params, c.params) << c.method;
    EXPECT_FALSE(reqs[0].websocket);
  }
}

TEST_F(NodeClientTest, FirstCallCarriesIdZero) {
  node_->Answer("health", "{}");
  ASSERT_FALSE(client_->Health().err);
  ASSERT_FALSE(client_->Health().err);
  auto reqs = node_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Ids are compared as the raw JSON text of the request, so "0" and "1" here mean the bare
  // numbers 0 and 1. The counter starts at zero and advances with each call on the same client.
  EXPECT_EQ(reqs[0].id, "0");
  EXPECT_EQ(reqs[1].id, "1");
}

TEST_F(NodeClientTest, FailuresReadTheLabel) {
  // No node route answers dump_consensus_state.
  auto dump = client_->DumpConsensusState();
  ASSERT_TRUE(dump.err);
  // The error text is the label, the code and the message. The data part follows after another
  // colon only when it is not empty, as the next check shows.
  EXPECT_EQ(dump.err.Text(), "DumpConsensusState: RPC error -32601 - Method not found");

  node_->AnswerError("block_results", -32603, "Internal error", "height 9 must be less than or equal to 5");
  EXPECT_EQ(client_->BlockResults(9).err.Text(),
            "Block Result: RPC error -32603 - Internal error: height 9 must be less than or equal to 5");

  // A node-side error with a status other than 200 is still read as JSON-RPC.
  node_->AnswerError("abci_query", -32603, "Internal error", "boom");
  // This has to come after AnswerError, which stores a fresh answer with status 200 and would undo
  // a status set earlier.
  node_->AnswerStatus("abci_query", 500);
  EXPECT_EQ(client_->ABCIQuery("p", {}).err.Text(), "ABCIQuery: RPC error -32603 - Internal error: boom");

  // None of these methods has an answer in this test, so each call gets the -32601 reply and only
  // the label differs. Labels follow no single scheme: broadcast_tx_sync and unconfirmed_txs use
  // the route name, the others use the method name.
  const struct {
    std::string method;
    std::function<errors::Error(HTTP&)> call;
    std::string label;
  } labels[] = {
      {"broadcast_tx_sync", [](HTTP& c) { return c.BroadcastTxSync({}).err; }, "broadcast_tx_sync"},
      {"unconfirmed_txs", [](HTTP& c) { return c.UnconfirmedTxs(1).err; }, "unconfirmed_txs"},
      {"blockchain", [](HTTP& c) { return c.BlockchainInfo(1, 2).err; }, "BlockchainInfo"},
      {"validators", [](HTTP& c) { return c.Validators(1, 1, 1).err; }, "Validators"},
      {"status", [](HTTP& c) { return c.Status().err; }, "Status"},
  };
  for (const auto& l : labels) {
    EXPECT_EQ(l.call(*client_).Text(), l.label + ": RPC error -32601 - Method not found") << l.method;
  }
}

TEST_F(NodeClientTest, TransportFailureReadsPostFailed) {
  // The address is copied while the node still exists, since the reset on the next line destroys
  // it.
  const std::string remote = node_->Remote();
  node_.reset();  // nobody listens any more
  // Creating a client succeeds with nothing listening. The failure appears only when the first
  // call tries to post.
  auto c = errors::Must(NewHTTP(remote, "/websocket"));
  auto r = c->BlockResults(std::nullopt);
  ASSERT_TRUE(r.err);
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
  // message comes from the transport and is left open.
  EXPECT_EQ(r.err.Text().rfind("Block Result: Post failed", 0), 0u) << r.err.Text();
}

TEST_F(NodeClientTest, BadAnswersAreErrorsNamingTheCall) {
  // The bodies are sent as they stand, except that the node replaces $ID with the id of the
  // current request. The wrong id row uses a fixed 99, which cannot match because this client's
  // ids start at 0 and the test makes only a few calls.
  const struct {
    std::string what;
    std::string body;
    std::string inner;  // the beginning of the text after the label
  } cases[] = {
      {"truncated JSON", R"({"jsonrpc":"2.0","id":$ID,"result":{"block_hash":"0A")", "error unmarshalling"},
      {"wrong id", R"({"jsonrpc":"2.0","id":99,"result":{"block_hash":"","block":null}})", "wrong ID"},
      {"wrong type", R"({"jsonrpc":"2.0","id":$ID,"result":{"block_hash":7,"block":null}})",
       "error unmarshalling result"},
      {"result of another shape", R"({"jsonrpc":"2.0","id":$ID,"result":[1,2]})", "error unmarshalling result"},
      {"not JSON", "<html>bad gateway</html>", "error unmarshalling"},
  };
  for (const auto& c : cases) {
    node_->AnswerRaw("block", c.body);
    // The same client is used for every row, so this also shows that a bad answer does not spoil
    // the call after it.
    auto r = client_->Block(1);
    ASSERT_TRUE(r.err) << c.what;
    EXPECT_EQ(r.err.Text().rfind("Block: " + c.inner, 0), 0u) << c.what << ": " << r.err.Text();
  }
  // A 64-bit number written bare where the codec wants a quoted one.
  node_->Answer("status", R"({"sync_info":{"latest_block_height":42}})");
  auto st = client_->Status();
  ASSERT_TRUE(st.err);
  EXPECT_EQ(st.err.Text().rfind("Status: error unmarshalling result", 0), 0u) << st.err.Text();
}

// Calls on a batch only queue requests and return empty results. Send fetches the answers, and
// Record then finds each one by its position in the queue and its type.
TEST_F(NodeClientTest, BatchFillsRecordsOnSend) {
  node_->Answer("status", StatusAt(12));
  node_->Answer("block", R"({"block_hash":"0A0B","block":null})");
  auto batch = client_->NewBatch();
  auto st = batch->Status();
  auto blk = batch->Block(2);
  ASSERT_FALSE(st.err);
  ASSERT_FALSE(blk.err);
  EXPECT_EQ(st.value.SyncInfo.LatestBlockHeight, 0);  // queued, not sent
  EXPECT_EQ(batch->Count(), 2u);
  EXPECT_TRUE(node_->Requests().empty());

  ASSERT_FALSE(batch->Send());
  // Sending empties the queue but keeps the records, which stay readable by index until Clear.
  EXPECT_EQ(batch->Count(), 0u);
  auto st_rec = batch->Record<ResultStatus>(0);
  auto blk_rec = batch->Record<ResultBlock>(1);
  ASSERT_TRUE(st_rec && blk_rec);
  EXPECT_EQ(st_rec->SyncInfo.LatestBlockHeight, 12);
  EXPECT_EQ(blk_rec->BlockHash, (HexBytes{0x0A, 0x0B}));
  // Index 0 holds a status result, so asking for it as a block yields a null pointer instead of a
  // wrongly typed object.
  EXPECT_EQ(batch->Record<ResultBlock>(0), nullptr);  // another type

  auto reqs = node_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Requests arrive in the order they were queued, so index 1 is the block call.
  EXPECT_EQ(reqs[1].params, R"({"height":"2"})");
  // Nothing is queued after Send, so Clear returns 0, but it still drops the kept records, as the
  // null on the next line shows.
  EXPECT_EQ(batch->Clear(), 0u);
  EXPECT_EQ(batch->Record<ResultStatus>(0), nullptr);
}

// ---------------------------------------------------------------- waiting

class ScriptedStatus : public StatusClient {
 public:
  // The list must not be empty: Status() indexes it with size() - 1 as the upper limit, which
  // would wrap around for an empty vector.
  explicit ScriptedStatus(std::vector<int64_t> heights) : heights_(std::move(heights)) {}
  errors::Result<ResultStatus> Status() override {
    // Counted before the failure check, so failing calls are included, though they use up no
    // height from the list.
    ++calls;
    if (fail) return errors::Error::New("node down");
    ResultStatus s;
    // When the list is used up, the last height repeats. With {7, 9, 10} the fourth and later
    // calls still report 10, so a waiter that asks too often gets a steady answer and the extra
    // calls show in the counter.
    s.SyncInfo.LatestBlockHeight = heights_[std::min(next_++, heights_.size() - 1)];
    return s;
  }
  int calls = 0;
  bool fail = false;

 private:
  std::vector<int64_t> heights_;
  size_t next_ = 0;
};

TEST(WaitForHeight, DefaultStrategyWithInjectedSleeper) {
  std::vector<std::chrono::nanoseconds> slept;
  std::vector<int64_t> deltas;
  // The strategy computes its pause as usual but hands it to this function, which only notes the
  // duration.
  auto sleeper = WaitStrategyWithSleeper([&](std::chrono::nanoseconds d) { slept.push_back(d); });
  // Wraps the strategy to note each delta and passes its result on, so an error from the strategy
  // still ends the wait.
  auto recording = [&](int64_t delta) {
    deltas.push_back(delta);
    return sleeper(delta);
  };

  // 3 blocks ahead: sleeps 2.5 s, asks again; the waiter sees the final delta.
  ScriptedStatus s({7, 9, 10});
  EXPECT_FALSE(WaitForHeight(s, 10, recording));
  // The delta is the target minus the reported height: 10 - 7 = 3, 10 - 9 = 1, 10 - 10 = 0. The
  // first two sleep 2.5 s and 0.5 s, which is delta - 1 seconds plus half a second. The last one
  // ends the loop without a sleep.
  EXPECT_EQ(deltas, (std::vector<int64_t>{3, 1, 0}));
  EXPECT_EQ(
      slept, (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(2500), std::chrono::milliseconds(500)}));
  EXPECT_EQ(s.calls, 3);

  // Already reached: one status, no sleep.
  slept.clear();
  deltas.clear();
  ScriptedStatus reached({20});
  EXPECT_FALSE(WaitForHeight(reached, 10, recording));
  EXPECT_EQ(reached.calls, 1);
  // The strategy is consulted even when the target has been passed: 10 - 20 gives -10, and a
  // negative delta neither sleeps nor fails.
  EXPECT_EQ(deltas, (std::vector<int64_t>{-10}));
  EXPECT_TRUE(slept.empty());

  // 11 blocks ahead: fails at once.
  ScriptedStatus far({0});
  auto err = WaitForHeight(far, 11, recording);
  EXPECT_EQ(err.Text(), "waiting for 11 blocks... aborting");
  // The default strategy gives the same abort text as the injected one. A delta of zero or below
  // returns no error.
  EXPECT_EQ(DefaultWaitStrategy(11).Text(), "waiting for 11 blocks... aborting");
  EXPECT_FALSE(DefaultWaitStrategy(0));
  EXPECT_FALSE(DefaultWaitStrategy(-3));

  // A status failure comes back unchanged.
  ScriptedStatus down({0});
  down.fail = true;
  EXPECT_EQ(WaitForHeight(down, 5, recording).Text(), "node down");
}

TEST_F(NodeClientTest, WaitForHeightAgainstTheNode) {
  node_->Answer("status", StatusAt(5));
  std::vector<int64_t> deltas;
  // An empty error from the waiter means carry on. The node already reports height 5, so the first
  // delta is 0 and the loop ends after that one call.
  EXPECT_FALSE(WaitForHeight(*client_, 5, [&](int64_t d) {
    deltas.push_back(d);
    return errors::Error();
  }));
  EXPECT_EQ(deltas, (std::vector<int64_t>{0}));
  node_->AnswerError("status", -32603, "Internal error", "");
  // With no waiter given, the failed status call still comes back with its own label and no prefix
  // from the wait.
  EXPECT_EQ(WaitForHeight(*client_, 5).Text(), "Status: RPC error -32603 - Internal error");
}

// Answers computed from each request's params: a height-dependent status,
// and an error reply.
TEST_F(NodeClientTest, HandlerAnswersPerRequest) {
  int calls = 0;
  // The handler keeps a reference to the local counter, so no status request may reach the node
  // after this test body has ended.
  node_->AnswerWith("status", [&](const std::string& params) {
    EXPECT_EQ(params, "{}");
    // The counter is raised before use, so the first request sees height 1 and the second height
    // 2.
    return testnode::Reply::Result(StatusAt(++calls));
  });
  EXPECT_EQ(client_->Status().value.SyncInfo.LatestBlockHeight, 1);
  EXPECT_EQ(client_->Status().value.SyncInfo.LatestBlockHeight, 2);
  node_->AnswerWith(
      "commit", [](const std::string&) { return testnode::Reply::Error(-32603, "Internal error", "no"); });
  EXPECT_EQ(client_->Commit(3).err.Text(), "Commit: RPC error -32603 - Internal error: no");
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::client
