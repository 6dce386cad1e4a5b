#include <gtest/gtest.h>

#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/eth_test.h"
#include "chain/txstore/txstore.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {
namespace {

using sdk::testutil::appnode::QueryAnswer;
using testing_support::EthFixture;
namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;
namespace ethlib = ::zyx::ethereum;
using vestragraph::rpc::client::testnode::Reply;

std::vector<uint8_t> NodeHash(const std::vector<uint8_t>& bytes) {
  const auto h = ::zyx::crypto::sha256::Sum(bytes);
  return {h.begin(), h.end()};
}

// The value of one key of a JSON object, raw.
std::string Member(const std::string& object, const std::string& key) {
  for (const auto& m : errors::Must(json::ObjectMembers(object))) {
    if (m.key == key) return std::string(m.raw);
  }
  return "<absent>";
}

class BlocksTest : public EthFixture {
 protected:
  void SetUp() override {
    EthFixture::SetUp();
    eth_tx = ts::SignedTx(1, 0, ts::KeyAddress(2), 5, 30000);
    eth_bytes = ts::NodeTx(eth_tx);
    std_bytes = ts::StdNodeTx(5000);
    // Every block holds a standard transaction, then the Ethereum one.
    ts::ServeBlocks(*app, [this](int64_t h) -> std::shared_ptr<vestragraph::types::Block> {
      if (h > 10 || h < 1) return nullptr;
      return ts::MakeBlock(h, {std_bytes, eth_bytes});
    });
    app->Node().Answer("genesis", ts::GenesisAnswer(-1));
    evm::QueryBloomFilter bloom;
    bloom.Bloom[0] = 0x80;
    for (int h = 1; h <= 10; ++h) AnswerRecord("custom/evm/logsBloom/" + std::to_string(h), bloom);
    MakeAPI();
  }
  ::zyx::chain::evm::types::MsgEthereumTx eth_tx;
  std::vector<uint8_t> eth_bytes, std_bytes;
};

TEST_F(BlocksTest, BlocksByNumber) {
  const std::string earliest = Call("eth_getBlockByNumber", R"(["earliest",false])");
  EXPECT_EQ(Member(earliest, "number"), "\"0x1\"");
  // Without full transactions: a hash per Ethereum transaction, null for
  // the other, and no used gas.
  EXPECT_EQ(Member(earliest, "transactions"), "[null," + Q(eth_tx.Hash()) + "]");
  EXPECT_EQ(Member(earliest, "gasUsed"), "\"0x0\"");
  // A genesis "max_gas" of -1 is the 32-bit maximum.
  EXPECT_EQ(Member(earliest, "gasLimit"), "\"0xffffffff\"");

  const std::string latest = Call("eth_getBlockByNumber", R"(["latest",true])");
  EXPECT_EQ(Member(latest, "number"), "\"0x9\"");      // the node is at 10
  EXPECT_EQ(Member(latest, "gasUsed"), "\"0x7530\"");  // the Ethereum transaction's gas limit
  const std::string full = Member(latest, "transactions");
  EXPECT_EQ(full.substr(0, 6), "[null,");
  EXPECT_EQ(Member(full.substr(6, full.size() - 7), "hash"), Q(eth_tx.Hash()));

  EXPECT_EQ(Call("eth_getBlockByNumber", R"(["0x30",false])"), "null");

  // The gas limit read first stays for the service's life.
  app->Node().Answer("genesis", ts::GenesisAnswer(1000));
  EXPECT_EQ(Member(Call("eth_getBlockByNumber", R"(["0x2",false])"), "gasLimit"), "\"0xffffffff\"");
  EXPECT_EQ(app->Node().Requests("genesis").size(), 1u);

  // A failing bloom query is the call's error.
  app->AnswerQuery("custom/evm/logsBloom/3", [](const auto&) { return QueryAnswer::Error(1, "evm", "no bloom"); });
  EXPECT_EQ(Call("eth_getBlockByNumber", R"(["0x3",false])"), "error: no bloom");
}

// By hash, as clients expect: a known hash answers its block, one the chain
// never made answers null, and a failing node stays an error.
TEST_F(BlocksTest, BlocksByHash) {
  app->Node().Answer(
      "consensus_params",
      R"({"block_height":"4","consensus_params":{"event":{"max_gas":"-1","max_bytes":"100","time_iota_ms":"1000"},"validator":{"pub_key_types":["ed25519"]}}})");
  evm::QueryResBlockNumber number;
  number.Number = 4;
  struct Case {
    uint8_t fill;
    std::function<QueryAnswer()> answer;
    std::string want;  // the whole answer, or the number member of a block
  };
  const std::vector<Case> cases = {
      {0x44, [number] { return ts::RecordAnswer(number); }, "number \"0x4\""},
      {0x45, [] { return QueryAnswer::Error(18, "sdk", "invalid request: block with hash not found"); }, "null"},
      {0x46, [] { return QueryAnswer::Error(1, "evm", "store closed"); }, "error: store closed"},
  };
  for (const auto& c : cases) {
    ethlib::Hash h{};
    h.fill(c.fill);
    app->AnswerQuery("custom/evm/hashToHeight/" + ethlib::HashHex(h), [a = c.answer](const auto&) { return a(); });
    const std::string got = Call("eth_getBlockByHash", "[" + Q(h) + ",false]");
    EXPECT_EQ(c.want.starts_with("number ") && got.starts_with("{") ? "number " + Member(got, "number") : got, c.want)
        << static_cast<int>(c.fill);
  }
}

TEST_F(BlocksTest, GasLimitCacheUnderConcurrentFirstReads) {
  app->Node().Answer("genesis", ts::GenesisAnswer(777));
  std::vector<std::thread> threads;
  std::vector<int64_t> got(4);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = api->getGasLimit().value; });
  }
  for (auto& t : threads) t.join();
  for (int64_t g : got) EXPECT_EQ(g, 777);
}

TEST_F(BlocksTest, TransactionsByIndex) {
  // "latest" reads the node's last block itself, not the one below.
  const std::string latest = Call("eth_getTransactionByBlockNumberAndIndex", R"(["latest","0x1"])");
  EXPECT_EQ(Member(latest, "blockNumber"), "\"0xa\"");
  EXPECT_EQ(Member(latest, "hash"), Q(eth_tx.Hash()));
  EXPECT_EQ(Member(latest, "transactionIndex"), "\"0x1\"");
  EXPECT_EQ(Call("eth_getTransactionByBlockNumberAndIndex", R"(["0x2","0x2"])"), "null");
  EXPECT_EQ(Call("eth_getTransactionByBlockNumberAndIndex", R"(["0x2","0x0"])"),
            "error: invalid transaction type, must be an amino encoded Ethereum transaction");

  app->Node().Answer("unconfirmed_txs", ts::PendingAnswer({ts::NodeTx(ts::SignedTx(3, 4, std::nullopt, 1))}));
  EXPECT_NE(Call("eth_getTransactionByBlockNumberAndIndex", R"(["pending","0x0"])"), "null");
  EXPECT_EQ(Call("eth_getTransactionByBlockNumberAndIndex", R"(["pending","0x1"])"), "null");

  evm::QueryResBlockNumber number;
  number.Number = 4;
  ethlib::Hash block_hash{};
  block_hash.fill(0x44);
  AnswerRecord("custom/evm/hashToHeight/" + ethlib::HashHex(block_hash), number);
  EXPECT_EQ(Member(Call("eth_getTransactionByBlockHashAndIndex", "[" + Q(block_hash) + R"(,"0x1"])"), "blockNumber"),
            "\"0x4\"");
  block_hash.fill(0x45);
  EXPECT_EQ(Call("eth_getTransactionByBlockHashAndIndex", "[" + Q(block_hash) + R"(,"0x1"])").substr(0, 27),
            "error: unknown query path: ");

  // The chain has no uncles; a tag is no block number there.
  EXPECT_EQ(Call("eth_getUncleByBlockNumberAndIndex", R"(["0x1","0x0"])"), "null");
  EXPECT_EQ(
      Call("eth_getUncleByBlockNumberAndIndex", R"(["latest","0x0"])").substr(0, 26), "error: invalid argument 0:");
  EXPECT_EQ(Call("eth_getUncleByBlockHashAndIndex", "[" + Q(block_hash) + R"(,"0x0"])"), "null");
}

TEST_F(BlocksTest, TransactionByHashResolution) {
  const ethlib::Hash h = eth_tx.Hash();
  const std::string arg = "[" + Q(h) + "]";
  // Unknown to the pairs, no local store: null.
  SetPair(h, {});
  EXPECT_EQ(Call("eth_getTransactionByHash", arg), "null");

  // Known to the local store.
  testsupport::TempDir dir;
  auto db = txstore::OpenTxStoreDB(dir.path(), 8, 16, log::Logger());
  ASSERT_FALSE(db.err) << db.err.Text();
  txstore::TxStore store(ctx, db.value, log::Logger());
  api->SetTxStore(&store);
  app->Node().AnswerWith(
      "tx", [this](const std::string&) { return Reply::Result(ts::TxAnswer(eth_bytes, 5, 1, 0, 21000, {})); });
  EXPECT_EQ(Call("eth_getTransactionByHash", arg), "null");  // not indexed yet
  ASSERT_FALSE(store.StoreTxPairWithHeight(5));
  const std::string found = Call("eth_getTransactionByHash", arg);
  EXPECT_EQ(Member(found, "blockNumber"), "\"0x5\"");
  EXPECT_EQ(Member(found, "from"), Q(ts::KeyAddress(1)));

  // Known to the pairs; the node's lookup fails: the pending list by node hash.
  const auto node_hash = NodeHash(eth_bytes);
  SetPair(h, node_hash);
  app->Node().AnswerError("tx", -32603, "Internal error", "tx not found");
  EXPECT_EQ(Call("eth_getTransactionByHash", arg), "null");
  app->Node().Answer("unconfirmed_txs", ts::PendingAnswer({eth_bytes}));
  EXPECT_EQ(Member(Call("eth_getTransactionByHash", arg), "hash"), Q(ethlib::BytesToHash(node_hash)));
  app->Node().AnswerError("unconfirmed_txs", -32603, "Internal error", "down");
  EXPECT_NE(Call("eth_getTransactionByHash", arg).find("tx not found"), std::string::npos);

  // The answer's bytes must be the transaction of that node hash.
  app->Node().AnswerWith(
      "tx", [this](const std::string&) { return Reply::Result(ts::TxAnswer(std_bytes, 5, 0, 0, 1, {})); });
  EXPECT_EQ(Call("eth_getTransactionByHash", arg), "null");

  app->AnswerQuery("custom/evm/txHashPair/" + ethlib::HashHex(h),
                   [](const auto&) { return QueryAnswer::Error(1, "evm", "pairs down"); });
  EXPECT_EQ(Call("eth_getTransactionByHash", arg), "error: pairs down");
  api->SetTxStore(nullptr);
}

TEST_F(BlocksTest, Receipts) {
  const ethlib::Hash h = eth_tx.Hash();
  const std::string arg = "[" + Q(h) + "]";
  SetPair(h, NodeHash(eth_bytes));
  ethlib::Address created{};
  created.fill(0xcc);
  ethlib::Bloom bloom{};
  bloom[3] = 0x01;
  evm::QueryETHLogs logs;  // none: "logs" is an empty list
  AnswerRecord("custom/evm/txLogs/" + ethlib::HashHex(h), logs);

  struct Case {
    uint32_t code;
    uint32_t index;
    std::vector<uint8_t> data;
    const char* status;
    const char* gas_used;
    const char* cumulative;
    std::string contract;
  };
  const std::vector<Case> cases = {
      // Index 1 adds the standard transaction's fee gas before it.
      {0, 1, evm::EncodeReturnData(created, bloom, {}), "\"0x1\"", "\"0x5208\"", "\"0x6590\"", Q(created)},
      // A failed transaction used its whole gas limit.
      {7, 1, evm::EncodeReturnData({}, bloom, {}), "\"0x0\"", "\"0x7530\"", "\"0x88b8\"", "null"},
      // The first of a block: cumulative is its own gas; short data reads as zeros.
      {0, 0, {1, 2, 3}, "\"0x1\"", "\"0x5208\"", "\"0x5208\"", "null"},
  };
  for (const auto& c : cases) {
    app->Node().AnswerWith("tx", [&](const std::string&) {
      return Reply::Result(ts::TxAnswer(eth_bytes, 6, c.index, c.code, 21000, c.data));
    });
    const std::string r = Call("eth_getTransactionReceipt", arg);
    EXPECT_EQ(Member(r, "status"), c.status) << r;
    EXPECT_EQ(Member(r, "gasUsed"), c.gas_used);
    EXPECT_EQ(Member(r, "cumulativeGasUsed"), c.cumulative);
    EXPECT_EQ(Member(r, "contractAddress"), c.contract);
    EXPECT_EQ(Member(r, "logs"), "[]");
    EXPECT_EQ(Member(r, "from"), Q(ts::KeyAddress(1)));
    EXPECT_EQ(Member(r, "to"), Q(ts::KeyAddress(2)));
    EXPECT_EQ(Member(r, "blockNumber"), "\"0x6\"");
    EXPECT_EQ(Member(r, "transactionHash"), Q(h));
    EXPECT_EQ(Member(r, "logsBloom"),
              c.data.size() < 276 ? ethlib::hexutil::BloomJSON({}) : ethlib::hexutil::BloomJSON(bloom));
  }

  // Logs carry this block's hash.
  logs.Logs.resize(1);
  AnswerRecord("custom/evm/txLogs/" + ethlib::HashHex(h), logs);
  const std::string with_logs = Call("eth_getTransactionReceipt", arg);
  const std::string log0 = Member(with_logs, "logs");
  EXPECT_EQ(Member(log0.substr(1, log0.size() - 2), "blockHash"), Member(with_logs, "blockHash"));

  // The node's lookup failing is null here (no pending search); no pair: null.
  app->Node().AnswerError("tx", -32603, "Internal error", "tx not found");
  EXPECT_EQ(Call("eth_getTransactionReceipt", arg), "null");
  SetPair(h, {});
  EXPECT_EQ(Call("eth_getTransactionReceipt", arg), "null");
}

TEST_F(BlocksTest, Proofs) {
  const auto a = ts::KeyAddress(1);
  const std::string checksum = ethlib::AddressHex(a);
  evm::QueryResAccount acc;
  acc.Balance = "1000";
  acc.CodeHash = std::vector<uint8_t>(32, 0x11);
  acc.Nonce = 3;
  AnswerRecord("custom/evm/account/" + checksum, acc);
  const std::string no_keys = Call("eth_getProof", "[" + Q(a) + R"(,[],"latest"])");
  EXPECT_EQ(Member(no_keys, "storageProof"), "[]");
  EXPECT_EQ(Member(no_keys, "accountProof"), "[\"\"]");
  EXPECT_EQ(Member(no_keys, "balance"), "\"0x3e8\"");
  EXPECT_EQ(Member(no_keys, "nonce"), "\"0x3\"");
  const auto queries = app->Queries("custom/evm/account/" + checksum);
  ASSERT_FALSE(queries.empty());
  EXPECT_TRUE(queries.back().prove);

  evm::QueryResStorage value;
  value.Value = {0x01, 0x00};
  AnswerRecord("custom/evm/storage/" + checksum + "/0x1", value);
  const std::string one = Call("eth_getProof", "[" + Q(a) + R"(,["0x1"],"0x5"])");
  EXPECT_EQ(Member(one, "storageProof"), R"([{"key":"0x1","value":"0x100","proof":[""]}])");

  // A refused query is the node's error, not a decoded empty answer.
  app->AnswerQuery("custom/evm/storage/" + checksum + "/0x2",
                   [](const auto&) { return QueryAnswer::Error(5, "evm", "storage refused"); });
  EXPECT_EQ(Call("eth_getProof", "[" + Q(a) + R"(,["0x1","0x2"],"latest"])"), "error: storage refused");
  app->AnswerQuery(
      "custom/evm/account/" + checksum, [](const auto&) { return QueryAnswer::Error(5, "evm", "account refused"); });
  EXPECT_EQ(Call("eth_getProof", "[" + Q(a) + R"(,[],"latest"])"), "error: account refused");
  // Keys go into the path: the storage-key rule holds.
  EXPECT_EQ(Call("eth_getProof", "[" + Q(a) + R"(,["../x"],"latest"])"), "error: invalid storage key \"../x\"");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
