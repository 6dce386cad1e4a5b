/*
 * Drives the eth methods by name through JSON calls against a scripted node and compares the exact
 * reply text, error strings and null included. The fixture tests load canned answers for node
 * routes and query paths, then make calls; a later answer for the same route replaces the earlier
 * one, so the order of statements within a test matters. The app also records the queries it
 * receives, which lets a test check the height a call really asked for. The last test needs no
 * fixture and checks the block selector parser directly.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"

#include <gtest/gtest.h>

#include "chain/gateway/ethereum/rpc/namespaces/eth/eth_test.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {
namespace {

using sdk::testutil::appnode::QueryAnswer;
using testing_support::EthFixture;
namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;

// The API is built once the base fixture is up. Tests may still change the node's answers
// afterwards, and the next call sees them.
class EthAPITest : public EthFixture {
 protected:
  void SetUp() override {
    EthFixture::SetUp();
    MakeAPI();
  }
};

TEST_F(EthAPITest, FixedAndNodeAnswers) {
  EXPECT_EQ(Call("eth_chainId"), "\"0x8\"");
  EXPECT_EQ(Call("eth_protocolVersion"), "\"0x3f\"");
  EXPECT_EQ(Call("eth_gasPrice"), "\"0x3b9aca00\"");
  EXPECT_EQ(Call("eth_mining"), "false");
  EXPECT_EQ(Call("eth_hashrate"), "\"0x0\"");
  EXPECT_EQ(Call("eth_accounts"), "[]");  // no keyring could be opened
  EXPECT_EQ(Call("eth_syncing"), "false");
  // Here the node reports height 1000 and that it is still catching up, so eth_syncing answers an
  // object (1000 is 0x3e8) instead of false.
  app->Node().Answer("status", ts::StatusAnswer("8", 1000, true));
  EXPECT_EQ(Call("eth_syncing"), R"({"currentBlock":"0x3e8"})");
  // The reported number is one below the node's last height but not below 1: 10 gives 9, 2 gives
  // 1, and 1 stays 1.
  for (auto [last, want] : std::vector<std::pair<int, const char*>>{{1, "\"0x1\""}, {2, "\"0x1\""}, {10, "\"0x9\""}}) {
    app->Node().Answer("blockchain", ts::ChainInfoAnswer(last));
    EXPECT_EQ(Call("eth_blockNumber"), want);
  }
  EXPECT_EQ(Call("eth_getUncleCountByBlockNumber", R"(["latest"])"), "\"0x0\"");
  EXPECT_EQ(api->RPCClient(), nullptr);  // no backup endpoint set
  EXPECT_EQ(Call("eth_coinbase"), ::zyx::ethereum::hexutil::AddressJSON({}));
  // The log must come back just as its own MarshalJSON writes it, wrapped in an array, after a
  // round trip through the query answer.
  evm::QueryETHLogs logs;
  logs.Logs.resize(1);
  logs.Logs[0].Index = 3;
  ::zyx::ethereum::Hash tx{};
  tx.fill(0xcd);
  app->AnswerQuery(
      "custom/evm/txLogs/" + ::zyx::ethereum::HashHex(tx), [logs](const auto&) { return ts::RecordAnswer(logs); });
  EXPECT_EQ(Call("eth_getTransactionLogs", "[" + ::zyx::ethereum::hexutil::HashJSON(tx) + "]"),
            "[" + logs.Logs[0].MarshalJSON() + "]");
  EXPECT_EQ(Call("eth_getBalance", "[]"), "error: missing value for required argument 0");
  // "0x12" is one byte, not a 20-byte address. Just the first 26 characters are compared, which is
  // the length of the fixed prefix; the parser's own wording follows it.
  EXPECT_EQ(Call("eth_getBalance", R"(["0x12","latest"])").substr(0, 26), "error: invalid argument 0:");
}

// The chain ID comes from the network name in the node's status, so building the API must fail
// both for a name that is no number and for a status call that fails.
TEST_F(EthAPITest, NetworkNameMustBeAChainID) {
  app->Node().Answer("status", ts::StatusAnswer("zyx-chain", 10));
  EXPECT_TRUE(PublicEthAPI::NewAPI(
                  ctx, std::make_shared<backend::LumbrecBackend>(ctx), std::make_shared<types::AddrLocker>(), {})
                  .err);
  app->Node().AnswerError("status", -32603, "Internal error", "down");
  EXPECT_TRUE(PublicEthAPI::NewAPI(
                  ctx, std::make_shared<backend::LumbrecBackend>(ctx), std::make_shared<types::AddrLocker>(), {})
                  .err);
}

TEST_F(EthAPITest, BalancesWithPendingSums) {
  const auto a = ts::KeyAddress(1), b = ts::KeyAddress(2), c = ts::KeyAddress(3);
  SetBalance(a, "100");
  // SignedTx takes the signing key, nonce, recipient and value. Account a thus sends 3, 2 and 1
  // (the last without a recipient) and receives 2 from key 3; gas cost plays no part in the sums
  // below.
  app->Node().Answer(
      "unconfirmed_txs",
      ts::PendingAnswer({ts::NodeTx(ts::SignedTx(1, 4, b, 3)), ts::NodeTx(ts::SignedTx(1, 5, b, 2)),
                         ts::NodeTx(ts::SignedTx(3, 0, a, 2)), ts::NodeTx(ts::SignedTx(1, 6, std::nullopt, 1))}));
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(a) + R"(,"latest"])"), "\"0x64\"");
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(a) + R"(,"pending"])"), "\"0x60\"");  // 100 - 3 - 2 + 2 - 1
  SetBalance(a, "1");
  // The pending sum is signed and not cut off at zero: 1 - 3 - 2 + 2 - 1 = -3.
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(a) + R"(,"pending"])"), "\"-0x3\"");
  SetBalance(a, "10000000000000000000000000000000000000000");
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(a) + R"(,"latest"])"), "\"0x0\"");
  // The stored balance text may carry a "0x" prefix, so "0x10" reads as 16. The block number 0x5
  // must reach the query as height 5, checked on the latest recorded query.
  SetBalance(c, "0x10");
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(c) + R"(,"0x5"])"), "\"0x10\"");
  auto queries = app->Queries("custom/evm/balance/" + ::zyx::ethereum::AddressHex(c));
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.back().height, 5);

  // By block hash: a known one answers at its height, an unknown one fails.
  evm::QueryResBlockNumber number;
  number.Number = 7;
  ::zyx::ethereum::Hash known{};
  known.fill(0x11);
  app->AnswerQuery("custom/evm/hashToHeight/" + ::zyx::ethereum::HashHex(known),
                   [number](const auto&) { return ts::RecordAnswer(number); });
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(c) + "," + ::zyx::ethereum::hexutil::HashJSON(known) + "]"), "\"0x10\"");
  EXPECT_EQ(app->Queries("custom/evm/balance/" + ::zyx::ethereum::AddressHex(c)).back().height, 7);
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(c) + R"(,{"blockHash":")" + ::zyx::ethereum::HashHex({}) + R"("}])"),
            "error: block with hash not found");

  // A balance answer that does not decode fails the call as a crash.
  app->AnswerQuery(
      "custom/evm/balance/" + ::zyx::ethereum::AddressHex(c), [](const auto&) { return QueryAnswer::Value({'x'}); });
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(c) + R"(,"latest"])"), "error: method handler crashed");
}

TEST_F(EthAPITest, TransactionCountsWithPending) {
  const auto a = ts::KeyAddress(1), b = ts::KeyAddress(2);
  app->SetAccount(Acc(a), 7, 4);
  // Two pending transactions from a raise its count from 4 to 6. The one from key 2 does not count
  // for a, nor does it give the unknown account b a count above 0.
  app->Node().Answer(
      "unconfirmed_txs", ts::PendingAnswer({ts::NodeTx(ts::SignedTx(1, 4, b, 3)), ts::NodeTx(ts::SignedTx(1, 5, b, 2)),
                                            ts::NodeTx(ts::SignedTx(2, 0, a, 2))}));
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(a) + R"(,"latest"])"), "\"0x4\"");
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(a) + R"(,"pending"])"), "\"0x6\"");
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(b) + R"(,"pending"])"), "\"0x0\"");  // unknown account
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(a) + R"(,"earliest"])"), "\"0x4\"");
  // "earliest" goes out as height 0.
  EXPECT_EQ(app->Queries("custom/acc/account").back().height, 0);
}

TEST_F(EthAPITest, StorageKeysAndCode) {
  const auto a = ts::KeyAddress(1);
  evm::QueryResStorage value;
  value.Value = {0xde, 0xad};
  app->AnswerQuery("custom/evm/storage/" + ::zyx::ethereum::AddressHex(a) + "/0x01",
                   [value](const auto&) { return ts::RecordAnswer(value); });
  EXPECT_EQ(Call("eth_getStorageAt", "[" + Q(a) + R"(,"0x01","latest"])"), "\"0xdead\"");
  // Keys become part of a query path, so a slash or dots could lead to another path. The other
  // rejected forms have no digits, a non-hex digit, or 65 digits where 64 is the limit.
  const std::string too_long(65, 'a');
  for (const std::string& key : std::vector<std::string>{"../balance/x", "0x", "", "0x1/2", too_long, "0xzz"}) {
    EXPECT_EQ(Call("eth_getStorageAt", "[" + Q(a) + "," + json::Quote(key) + R"(,"latest"])"),
              "error: invalid storage key " + json::Quote(key))
        << key;
  }
  // The "0x" prefix is optional, upper case is allowed, and an odd number of digits is fine.
  EXPECT_FALSE(CheckStorageKey(std::string(64, 'F')));
  EXPECT_FALSE(CheckStorageKey("1"));

  evm::QueryResCode code;
  code.Code = {0x60, 0x80};
  app->AnswerQuery(
      "custom/evm/code/" + ::zyx::ethereum::AddressHex(a), [code](const auto&) { return ts::RecordAnswer(code); });
  EXPECT_EQ(Call("eth_getCode", "[" + Q(a) + R"(,"latest"])"), "\"0x6080\"");
}

TEST_F(EthAPITest, BlockTransactionCounts) {
  // Block h holds h copies of one transaction, so an expected count is also the height that was
  // read. Heights above 10 have no block.
  ts::ServeBlocks(*app, [](int64_t h) -> std::shared_ptr<vestragraph::types::Block> {
    if (h > 10) return nullptr;
    std::vector<std::vector<uint8_t>> txs(static_cast<size_t>(h), ts::StdNodeTx(1));
    return ts::MakeBlock(h, txs);
  });
  app->Node().Answer("unconfirmed_txs", ts::PendingAnswer({ts::NodeTx(ts::SignedTx(1, 0, std::nullopt, 0))}));
  EXPECT_EQ(Call("eth_getBlockTransactionCountByNumber", R"(["latest"])"), "\"0xa\"");  // the last height itself
  // Pending counts the 10 transactions of the last block plus the one unconfirmed transaction,
  // giving 11 (0xb).
  EXPECT_EQ(Call("eth_getBlockTransactionCountByNumber", R"(["pending"])"), "\"0xb\"");
  EXPECT_EQ(Call("eth_getBlockTransactionCountByNumber", R"(["0x3"])"), "\"0x3\"");
  EXPECT_EQ(Call("eth_getBlockTransactionCountByNumber", R"(["0x30"])"), "null");
  EXPECT_EQ(Call("eth_getBlockTransactionCountByHash", "[" + ::zyx::ethereum::hexutil::HashJSON({}) + "]"), "null");
}

// Tags map to negative numbers (latest -1, pending -2), and "0x" with 64 digits is taken as a
// hash, not a number. An object may name a number or a hash but not both, and a bare JSON number
// is refused.
TEST(BlockNumberOrHash, Forms) {
  EXPECT_EQ(*ParseBlockNumberOrHash(R"("pending")").value.BlockNumber, -2);
  EXPECT_EQ(*ParseBlockNumberOrHash(R"("0x10")").value.BlockNumber, 16);
  EXPECT_TRUE(ParseBlockNumberOrHash(R"("0x)" + std::string(64, 'a') + "\"").value.BlockHash.has_value());
  EXPECT_EQ(*ParseBlockNumberOrHash(R"({"blockNumber":"latest"})").value.BlockNumber, -1);
  EXPECT_TRUE(ParseBlockNumberOrHash(R"({"blockNumber":"latest","blockHash":"0x)" + std::string(64, 'a') + "\"}").err);
  EXPECT_TRUE(ParseBlockNumberOrHash("5").err);
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
