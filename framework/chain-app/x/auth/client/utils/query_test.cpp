#include "framework/chain-app/x/auth/client/utils/query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::sdk::auth::client::utils {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;
using ::zyx::vestragraph::rpc::client::testnode::Reply;
using CLIContext = ::zyx::sdk::client::context::CLIContext;

const std::string kTxResult =
    R"({"code":0,"data":null,"log":"[]","info":"","gasWanted":"7","gasUsed":"5","events":[],"codespace":""})";

class TxQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appnode::RegisterForTests();
    node_ = FakeNode::Start();
    auto tx = authtypes::NewStdTx({}, authtypes::NewStdFee(200000, {}), std::nullopt, "memo");
    auto bz = authtypes::DefaultTxEncoder(*appnode::TestCodec())(tx);
    ASSERT_FALSE(bz.err) << bz.err.Text();
    tx_bytes_ = bz.value;
    node_->AnswerWith("block", [](const std::string&) { return Reply::Result(R"({"block_hash":"","block":null})"); });
  }

  CLIContext Ctx(bool trust) const {
    return CLIContext{}.WithNodeURI(node_->Remote()).WithCodec(appnode::TestCodec()).WithTrustNode(trust);
  }

  // One node result at `height` carrying `tx`.
  std::string Result(int64_t height, const std::vector<uint8_t>& tx) const {
    return format::Sprintf(R"({"hash":"0A0B","height":"%d","index":0,"tx_result":%s,"tx":"%s"})", height, kTxResult,
                           encoding::Base64::Std().Encode(tx));
  }
  std::string Search(int64_t total, const std::vector<int64_t>& heights) const {
    std::string txs;
    for (size_t i = 0; i < heights.size(); ++i) txs += (i ? "," : "") + Result(heights[i], tx_bytes_);
    return format::Sprintf(R"({"txs":[%s],"total_count":"%d"})", txs, total);
  }

  std::unique_ptr<FakeNode> node_;
  std::vector<uint8_t> tx_bytes_;
};

TEST_F(TxQueryTest, SearchSendsQueryAndPages) {
  node_->Answer("tx_search", Search(31, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6}));
  auto res = QueryTxsByEvents(Ctx(true), {"message.action='send'", "tx.height=5"}, 2, 30);
  ASSERT_FALSE(res.err) << res.err.Text();

  auto reqs = node_->Requests("tx_search");
  ASSERT_EQ(reqs.size(), 1u);
  auto params = nlohmann::json::parse(reqs[0].params);
  EXPECT_EQ(params["query"], "message.action='send' AND tx.height=5");
  EXPECT_EQ(params["prove"], false);
  EXPECT_EQ(params["page"], "2");
  EXPECT_EQ(params["per_page"], "30");
  EXPECT_EQ(params["order_by"], "asc");

  EXPECT_EQ(res.value.TotalCount, 31);
  EXPECT_EQ(res.value.Count, 11);
  EXPECT_EQ(res.value.PageNumber, 2);
  EXPECT_EQ(res.value.PageTotal, 2);
  EXPECT_EQ(res.value.Limit, 30);
  ASSERT_EQ(res.value.Txs.size(), 11u);
  EXPECT_EQ(res.value.Txs[0].Height, 5);
  EXPECT_EQ(res.value.Txs[0].GasWanted, 7);
  auto* stdtx = dynamic_cast<const authtypes::StdTx*>(res.value.Txs[0].Tx.get());
  ASSERT_NE(stdtx, nullptr);
  EXPECT_EQ(stdtx->Memo, "memo");

  // Ten results at height 5 and one at 6: two block requests, in order.
  auto blocks = node_->Requests("block");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(blocks[0].params)["height"], "5");
  EXPECT_EQ(nlohmann::json::parse(blocks[1].params)["height"], "6");

  // A result's JSON carries no block field such as a timestamp.
  auto json = nlohmann::json::parse(amino::json::MustMarshalJSON(*appnode::TestCodec(), res.value.Txs[0]));
  EXPECT_FALSE(json.contains("timestamp"));
}

TEST_F(TxQueryTest, SingleConditionAndEmptyPage) {
  node_->Answer("tx_search", Search(0, {}));
  auto res = QueryTxsByEvents(Ctx(true), {"tx.height=5"}, 1, 30);
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(nlohmann::json::parse(node_->Requests("tx_search")[0].params)["query"], "tx.height=5");
  EXPECT_EQ(res.value.PageTotal, 0);
  EXPECT_EQ(res.value.Count, 0);
  EXPECT_TRUE(res.value.Txs.empty());
  EXPECT_TRUE(node_->Requests("block").empty());
}

TEST_F(TxQueryTest, ArgumentErrorsBeforeAnyNodeCall) {
  struct Case {
    std::vector<std::string> events;
    int page, limit;
    std::string want;
  } cases[] = {
      {{}, 0, 0, "must declare at least one event to search"},
      {{"a.b='c'"}, 0, 30, "page must greater than 0"},
      {{"a.b='c'"}, 1, 0, "limit must greater than 0"},
      {{"a.b='c'"}, -3, 30, "page must greater than 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryTxsByEvents(Ctx(true), c.events, c.page, c.limit).err.Text(), c.want);
  }
  EXPECT_EQ(QueryTxsByEvents(CLIContext{}.WithTrustNode(true), {"a.b='c'"}, 1, 1).err.Text(),
            "no RPC client defined");
  for (const char* hash : {"ABC", "0G"}) {
    EXPECT_TRUE(QueryTx(Ctx(true), hash).err) << hash;
  }
  EXPECT_EQ(QueryTx(Ctx(true), "ABC").err.Text(), "encoding/hex: odd length hex string");
  EXPECT_TRUE(node_->Requests().empty());
}

TEST_F(TxQueryTest, UntrustedNodeProofFailure) {
  // Without a verifier an untrusted node's results cannot be certified:
  // the search and the lookup both fail before any block fetch.
  node_->Answer("tx_search", Search(1, {5}));
  node_->Answer("tx", Result(5, tx_bytes_));
  auto search = QueryTxsByEvents(Ctx(false), {"tx.height=5"}, 1, 30);
  EXPECT_EQ(search.err.Text(), "missing valid certifier to verify data from distrusted node");
  EXPECT_EQ(nlohmann::json::parse(node_->Requests("tx_search")[0].params)["prove"], true);
  auto one = QueryTx(Ctx(false), "0a0b");
  EXPECT_EQ(one.err.Text(), "missing valid certifier to verify data from distrusted node");
  EXPECT_EQ(nlohmann::json::parse(node_->Requests("tx")[0].params)["prove"], true);
  EXPECT_TRUE(node_->Requests("block").empty());
}

TEST_F(TxQueryTest, LookupByHash) {
  node_->Answer("tx", Result(9, tx_bytes_));
  auto res = QueryTx(Ctx(true), "0a0B");
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(res.value.Height, 9);
  EXPECT_EQ(res.value.TxHash, "0A0B");
  auto reqs = node_->Requests("tx");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(reqs[0].params)["hash"], "Cgs=");
  EXPECT_EQ(nlohmann::json::parse(reqs[0].params)["prove"], false);
  EXPECT_EQ(node_->Requests("block").size(), 1u);
}

TEST_F(TxQueryTest, FailuresFailTheWholeCall) {
  // A transaction that is not a StdTx fails the search.
  node_->Answer("tx_search",
                format::Sprintf(R"({"txs":[%s,%s],"total_count":"2"})", Result(5, tx_bytes_), Result(6, {1, 2, 3})));
  EXPECT_TRUE(QueryTxsByEvents(Ctx(true), {"tx.height=5"}, 1, 30).err);

  // A block that cannot be fetched fails it too.
  node_->Answer("tx_search", Search(1, {5}));
  node_->AnswerError("block", -32603, "Internal error", "height 5 is not available");
  auto res = QueryTxsByEvents(Ctx(true), {"tx.height=5"}, 1, 30);
  ASSERT_TRUE(res.err);
  EXPECT_NE(res.err.Text().find("height 5 is not available"), std::string::npos) << res.err.Text();

  // The node's own error is returned.
  node_->AnswerError("tx", -32603, "Internal error", "tx (0A0B) not found");
  auto one = QueryTx(Ctx(true), "0A0B");
  ASSERT_TRUE(one.err);
  EXPECT_NE(one.err.Text().find("tx (0A0B) not found"), std::string::npos) << one.err.Text();
}

}  // namespace
}  // namespace zyx::sdk::auth::client::utils
