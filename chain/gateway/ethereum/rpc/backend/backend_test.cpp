/*
 * Tests LumbrecBackend against an in-process AppNode whose RPC answers and EVM queries are
 * scripted. The fixture sets up a default chain of empty blocks with last height 10, and tests
 * replace single answers before calling the backend. Many checks look at the heights the node was
 * asked for, not only at the values returned, so recorded requests have to be cleared between
 * steps. AllTxLogsFromEvents is tested directly, without going through the node.
 */
#include "chain/gateway/ethereum/rpc/backend/backend.h"

#include <gtest/gtest.h>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/crypto/sha256/sha256.h"

namespace zyx::chain::gateway::ethereum::rpc::backend {
namespace {

namespace ts = testing_support;
using sdk::testutil::appnode::AppNode;
using sdk::testutil::appnode::QueryAnswer;
using vestragraph::rpc::client::testnode::Reply;

class BackendTest : public ::testing::Test {
 protected:
  // No LatestHeightCache is handed to the backend, so the latest height comes from the node's
  // "blockchain" call and SetLast is enough to move it.
  void SetUp() override {
    app = AppNode::Start();
    ctx =
        sdk::client::context::CLIContext{}.WithNodeURI(app->Remote()).WithCodec(ts::GatewayCodec()).WithTrustNode(true);
    backend = std::make_unique<LumbrecBackend>(ctx);
    SetLast(10);
    ts::ServeBlocks(*app, [](int64_t h) { return ts::MakeBlock(h, {}); });
    app->Node().Answer(
        "consensus_params",
        R"({"block_height":"1","consensus_params":{"event":{"max_gas":"1000","max_bytes":"1","time_iota_ms":"1"},"validator":{"pub_key_types":[]}}})");
    // Bloom queries are scripted for heights 1 to 10 only, matching the last height set above. A
    // test that builds headers at greater heights has to add its own answers.
    for (int h = 1; h <= 10; ++h) {
      app->AnswerQuery("custom/evm/logsBloom/" + std::to_string(h),
                       [](const auto&) { return ts::RecordAnswer(evm::QueryBloomFilter{}); });
    }
  }
  // May be called again in the middle of a test; the newer answer replaces the older one.
  void SetLast(int64_t h) { app->Node().Answer("blockchain", ts::ChainInfoAnswer(h)); }
  // Heights of the "block" requests in the order they were made. Reading them also clears the
  // record, so the next call reports only what was asked in between.
  std::vector<int64_t> BlockHeights() {
    std::vector<int64_t> out;
    for (const auto& r : app->Node().Requests("block")) out.push_back(ts::HeightParam(r.params));
    app->Node().ClearRequests();
    return out;
  }

  // Members are destroyed in reverse order, so the backend and its context go before the node they
  // point to.
  std::unique_ptr<AppNode> app;
  sdk::client::context::CLIContext ctx;
  std::unique_ptr<LumbrecBackend> backend;
};

TEST_F(BackendTest, BlockNumberIsOneBehindFromTwoOn) {
  // The step back starts at 2: a last height of 1 stays 1, 2 gives 1, and 10 gives 9. Height 0 is
  // therefore not reported for a chain that has a first block.
  for (auto [last, want] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {2, 1}, {10, 9}}) {
    SetLast(last);
    EXPECT_EQ(backend->BlockNumber().value, want) << last;
  }
  // The loop leaves the last height at 10, and this call returns it without the step back.
  EXPECT_EQ(backend->LatestBlockNumber().value, 10);
}

TEST_F(BackendTest, TagToHeightPerOperation) {
  // The heights the node must be asked for when one block number is given to the block, header and
  // logs calls. With the last height at 10, both tags below zero become 9. Number 0 differs by
  // operation: blocks and logs take height 1, while headers take 9.
  struct Case {
    eth::BlockNumber n;
    int64_t block, header, logs;
  };
  // pending, latest, earliest, a number
  const Case cases[] = {{-2, 9, 9, 9}, {-1, 9, 9, 9}, {0, 1, 9, 1}, {4, 4, 4, 4}};
  // Echoes the requested height with no events in it, so the log lookup succeeds and the height
  // can be read back from the recorded request.
  app->Node().AnswerWith("block_results", [&](const std::string& params) {
    vestragraph::rpc::core::types::ResultBlockResults res;
    res.Height = ts::HeightParam(params);
    return Reply::Result(errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), res)));
  });
  for (const auto& c : cases) {
    ASSERT_FALSE(backend->GetBlockByNumber(c.n, false).err);
    EXPECT_EQ(BlockHeights(), std::vector<int64_t>{c.block}) << c.n;
    ASSERT_FALSE(backend->HeaderByNumber(c.n).err);
    EXPECT_EQ(BlockHeights(), std::vector<int64_t>{c.header}) << c.n;
    ASSERT_FALSE(backend->GetLogsByNumber(c.n).err);
    auto results = app->Node().Requests("block_results");
    // Guards the back() below, which is undefined on an empty vector.
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(ts::HeightParam(results.back().params), c.logs) << c.n;
    // Drops whatever the log lookup requested, so that the next row's BlockHeights starts from an
    // empty record.
    app->Node().ClearRequests();
  }
  // -3 is the first number below the "pending" tag, so it is refused instead of being taken as a
  // height.
  EXPECT_EQ(backend->GetLogsByNumber(-3).err.Text(), "incorrect block height: -3");
}

TEST_F(BackendTest, EthereumBlockOfEthereumTransactions) {
  const auto eth1 = ts::SignedTx(1, 0, ts::KeyAddress(2), 1);
  // Each block mixes a plain node transaction with an Ethereum one, and heights above 10 have no
  // block. Only the Ethereum transaction may show up in the converted block.
  ts::ServeBlocks(*app, [&](int64_t h) -> std::shared_ptr<vestragraph::types::Block> {
    if (h > 10) return nullptr;
    return ts::MakeBlock(h, {ts::StdNodeTx(1), ts::NodeTx(eth1)});
  });
  auto b = backend->BlockByNumber(eth::EarliestBlockNumber);
  ASSERT_FALSE(b.err) << b.err.Text();
  EXPECT_EQ(BlockHeights(), std::vector<int64_t>{1});
  ASSERT_EQ(b.value.Transactions.size(), 1u);
  EXPECT_EQ(b.value.Transactions[0].To, eth1.Data.Recipient);
  EXPECT_NE(b.value.Header.TxHash, types::EmptyRootHash());
  EXPECT_EQ(b.value.Header.ReceiptHash, types::EmptyRootHash());
  EXPECT_TRUE(backend->BlockByNumber(50).err);  // the node's error
  // The node was still asked for 50 although its last height is 10: an explicit number is passed
  // on without being capped.
  EXPECT_EQ(BlockHeights(), std::vector<int64_t>{50});
  ts::ServeBlocks(*app, [](int64_t h) { return ts::MakeBlock(h, {}); });
  // Without Ethereum transactions the transactions root is the empty root, in contrast to the
  // block above.
  EXPECT_EQ(backend->BlockByNumber(eth::LatestBlockNumber).value.Header.TxHash, types::EmptyRootHash());
  EXPECT_EQ(BlockHeights(), std::vector<int64_t>{9});
}

// Follows the whole path of GetLogs: block hash to height 5, height to block, then one txLogs
// query for each transaction, keyed by the SHA-256 of its bytes. A query the node answers with an
// error is skipped, but an answer that does not decode fails the call.
TEST_F(BackendTest, LogsByBlockHashSkipFailedQueries) {
  const auto good = ts::StdNodeTx(1), missing = ts::StdNodeTx(2);
  const auto good_hash = ::zyx::crypto::sha256::Sum(good);
  const auto missing_hash = ::zyx::crypto::sha256::Sum(missing);
  ts::ServeBlocks(*app, [&](int64_t h) { return ts::MakeBlock(h, {good, missing}); });
  evm::QueryResBlockNumber number;
  number.Number = 5;
  eth::Hash block_hash{};
  block_hash.fill(0xab);
  app->AnswerQuery("custom/evm/hashToHeight/" + eth::HashHex(block_hash),
                   [number](const auto&) { return ts::RecordAnswer(number); });
  evm::QueryETHLogs logs;
  logs.Logs.resize(2);
  logs.Logs[0].Index = 7;
  app->AnswerQuery("custom/evm/txLogs/" + eth::HashHex(eth::BytesToHash(good_hash)),
                   [logs](const auto&) { return ts::RecordAnswer(logs); });
  app->AnswerQuery("custom/evm/txLogs/" + eth::HashHex(eth::BytesToHash(missing_hash)),
                   [](const auto&) { return QueryAnswer::Error(1, "evm", "no logs"); });
  auto got = backend->GetLogs(block_hash);
  ASSERT_FALSE(got.err) << got.err.Text();
  // The failed transaction leaves no empty list behind, so positions in the result need not match
  // positions in the block.
  ASSERT_EQ(got.value.size(), 1u);
  EXPECT_EQ(got.value[0].size(), 2u);
  EXPECT_EQ(got.value[0][0].Index, 7u);

  // The query now succeeds but carries the cut-off JSON "[1", which must not be treated like a
  // missing answer.
  app->AnswerQuery("custom/evm/txLogs/" + eth::HashHex(eth::BytesToHash(missing_hash)),
                   [](const auto&) { return QueryAnswer::Value({'[', '1'}); });
  EXPECT_TRUE(backend->GetLogs(block_hash).err);
  // An unknown hash fails.
  EXPECT_TRUE(backend->GetLogs(eth::Hash{}).err);
}

TEST_F(BackendTest, LogsFromEventsTakeTheBlockHash) {
  eth::Log with_hash;
  with_hash.BlockHash.fill(1);
  eth::Log without;
  auto attr = [](std::string key, std::string value) {
    kv::Pair p;
    p.Key = std::vector<uint8_t>(key.begin(), key.end());
    p.Value = std::vector<uint8_t>(value.begin(), value.end());
    return p;
  };
  ::zyx::abci::types::Event tx_log{
      "tx_log", {attr("txLog", with_hash.MarshalJSON()), attr("other", "x"), attr("txLog", without.MarshalJSON())}, {}};
  ::zyx::abci::types::Event other{"transfer", {attr("txLog", "not json")}, {}};
  eth::Hash block{};
  block.fill(9);
  // The "transfer" event holds a txLog that is not JSON. The call succeeds only because events of
  // other types are never parsed.
  auto lists = AllTxLogsFromEvents({tx_log, other}, block);
  ASSERT_FALSE(lists.err) << lists.err.Text();
  ASSERT_EQ(lists.value.size(), 1u);
  // Two logs from three attributes: the one keyed "other" is ignored.
  ASSERT_EQ(lists.value[0].size(), 2u);
  EXPECT_EQ(lists.value[0][0].BlockHash, with_hash.BlockHash);
  EXPECT_EQ(lists.value[0][1].BlockHash, block);
  ::zyx::abci::types::Event bad{"tx_log", {attr("txLog", "{")}, {}};
  EXPECT_TRUE(AllTxLogsFromEvents({bad}, block).err);
}

TEST_F(BackendTest, BlockBloomWithoutEventIsZero) {
  vestragraph::rpc::core::types::ResultBlockResults res;
  res.Height = 3;
  app->Node().Answer("block_results", errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), res)));
  auto bloom = backend->BlockBloom(3);
  ASSERT_FALSE(bloom.err);
  EXPECT_EQ(bloom.value, eth::Bloom{});

  kv::Pair p;
  p.Key = std::vector<uint8_t>{'b', 'l', 'o', 'o', 'm'};
  // One byte is shorter than a bloom. It is aligned to the right, so 0x42 ends up in the last
  // byte, index 255, with zeros before it.
  p.Value = std::vector<uint8_t>{0x42};
  res.EndBlockEvents.push_back({"block_bloom", {p}, {}});
  app->Node().Answer("block_results", errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), res)));
  EXPECT_EQ(backend->BlockBloom(3).value[255], 0x42);
}

TEST_F(BackendTest, PendingTransactionsAskForAtMostAThousand) {
  const auto to = ts::KeyAddress(2);
  std::vector<std::vector<uint8_t>> txs;
  // The nonce differs in each transaction, which keeps their bytes and hashes distinct.
  for (int i = 0; i < 1000; ++i) txs.push_back(ts::NodeTx(ts::SignedTx(1, static_cast<uint64_t>(i), to, 1)));
  txs.push_back(ts::StdNodeTx(5));  // not an Ethereum transaction: left out
  app->Node().Answer("unconfirmed_txs", ts::PendingAnswer(txs));
  auto pending = backend->PendingTransactions();
  ASSERT_FALSE(pending.err) << pending.err.Text();
  EXPECT_EQ(pending.value.size(), 1000u);
  EXPECT_FALSE(pending.value[0].BlockHash.has_value());
  EXPECT_EQ(pending.value[0].Hash, eth::BytesToHash(::zyx::crypto::sha256::Sum(txs[0])));
  auto reqs = app->Node().Requests("unconfirmed_txs");
  ASSERT_EQ(reqs.size(), 1u);
  // The limit has to travel in the request itself, since the scripted node returns all 1001
  // transactions whatever it is asked.
  EXPECT_NE(reqs[0].params.find("1000"), std::string::npos) << reqs[0].params;

  // A sender that cannot be recovered fails the whole call.
  app->Node().Answer("unconfirmed_txs", ts::PendingAnswer({ts::NodeTx(ts::SignedTx(1, 0, to, 1, 21000, 0))}));
  EXPECT_EQ(backend->PendingTransactions().err.Text(), "chainID cannot be zero");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::backend
