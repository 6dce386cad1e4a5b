/*
 * Drives AppNode through the real HTTP client and the account retriever, so that what one side
 * encodes is checked by what the other decodes. The fixture starts a new node for each test, which
 * keeps accounts, heights and records from leaking between tests. The tests set an answer, make a
 * call and compare the outcome, and they also read the recorded requests back to check what was
 * sent.
 */
#include "framework/chain-app/testutil/appnode/appnode.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::testutil::appnode {
namespace {

namespace rpc = ::zyx::vestragraph::rpc::client;
namespace authtypes = ::zyx::sdk::auth::types;
using sdk::types::AccAddress;

// The node's answers through the real node client, as the client context
// reads them.
class ClientQuerier final : public authtypes::NodeQuerier {
 public:
  explicit ClientQuerier(const std::string& remote) : client_(errors::Must(rpc::NewHTTP(remote, "/websocket"))) {}
  errors::Result<Answer> QueryWithData(const std::string& path, const std::vector<uint8_t>& data) const override {
    auto res = client_->ABCIQueryWithOptions(path, rpc::HexBytes(data), {0, false});
    if (res.err) return res.err;
    const auto& r = res.value.Response;
    // A nonzero code becomes an error that holds only the log, so the tests compare error texts;
    // the code and codespace are dropped, while the height is still returned.
    if (r.Code != 0) return {Answer{{}, r.Height}, errors::Error::New(r.Log)};
    // An answer without a value reads as empty bytes and not as an error.
    return Answer{r.Value.value_or(std::vector<uint8_t>{}), r.Height};
  }
  std::shared_ptr<rpc::HTTP> client_;
};

class AppNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterForTests();
    app_ = AppNode::Start();
  }
  std::unique_ptr<AppNode> app_;
  AccAddress addr_{std::vector<uint8_t>(20, 7)};
};

TEST_F(AppNodeTest, AccountsDecodeThroughTheRetriever) {
  // Number and sequence differ, so a mix-up of the two fields would show.
  app_->SetAccount(addr_, 12, 4, sdk::types::Coins{sdk::types::NewInt64Coin("zyx", 99)});
  app_->SetHeight(33);
  ClientQuerier q(app_->Remote());
  authtypes::AccountRetriever retriever(q);
  auto got = retriever.GetAccountWithHeight(addr_);
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value.first->GetAccountNumber(), 12u);
  EXPECT_EQ(got.value.first->GetSequence(), 4u);
  EXPECT_EQ(got.value.first->GetCoins().String(), "99zyx");
  EXPECT_EQ(got.value.second, 33);

  // Checked before the retriever is used again, while exactly one account query is on record.
  auto recorded = app_->Queries("custom/acc/account");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(
      std::string(recorded[0].data.begin(), recorded[0].data.end()), R"({"Address":")" + addr_.String() + R"("})");

  app_->RemoveAccount(addr_);
  // The same retriever reports the removal, so it has to ask the node again and not reuse the
  // first account.
  EXPECT_EQ(retriever.EnsureExists(addr_).Text(), "account " + addr_.String() + " does not exist: unknown address");
  // A stored answer that is not an account is the retriever's decoding error.
  app_->SetAccountJSON(addr_, R"({"type":"halden-sdk/Nope","value":{}})");
  EXPECT_TRUE(retriever.GetAccount(addr_).err);
}

TEST_F(AppNodeTest, SimulateAndOtherPaths) {
  ClientQuerier q(app_->Remote());
  app_->SetSimulateGas(300);
  // The transaction bytes do not affect the simulated gas; they are sent to check that the node
  // records them.
  auto sim = q.QueryWithData("/app/simulate", {1, 2, 3});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  uint64_t gas = 0;
  ASSERT_FALSE(TestCodec()->UnmarshalBinaryLengthPrefixed(sim.value.result, &gas));
  EXPECT_EQ(gas, 300u);
  // 300 is 2 * 128 + 44, so its varint is 0xAC 0x02, and the leading 2 is the length of those
  // bytes.
  EXPECT_EQ(SimulateAnswer(300), (std::vector<uint8_t>{2, 0xAC, 0x02}));
  EXPECT_EQ(app_->Queries("/app/simulate")[0].data, (std::vector<uint8_t>{1, 2, 3}));

  // The gas of 300 is still stored, but the error takes precedence over it.
  app_->SetSimulateError(11, "out of gas");
  EXPECT_EQ(q.QueryWithData("/app/simulate", {}).err.Text(), "out of gas");

  EXPECT_EQ(
      q.QueryWithData("custom/gov/params", {}).err.Text(), "unknown query path: custom/gov/params: unknown request");
  // The same path failed just before, which shows that a handler takes effect while the node is
  // already running.
  app_->AnswerQuery("custom/gov/params", [](const Query& query) { return QueryAnswer::Value({'o', 'k'}); });
  auto custom = q.QueryWithData("custom/gov/params", {});
  ASSERT_FALSE(custom.err);
  EXPECT_EQ(custom.value.result, (std::vector<uint8_t>{'o', 'k'}));
}

TEST_F(AppNodeTest, BroadcastsAreAnsweredAndRecorded) {
  auto client = errors::Must(rpc::NewHTTP(app_->Remote(), "/websocket"));
  const std::vector<uint8_t> tx = {1, 2, 3};
  auto sync = client->BroadcastTxSync(rpc::Tx(tx));
  ASSERT_FALSE(sync.err) << sync.err.Text();
  EXPECT_EQ(sync.value.Code, 0u);
  // This is the SHA-256 of the bytes 1, 2, 3, so the node must hash the decoded transaction and
  // not its base64 text.
  EXPECT_EQ(
      encoding::HexEncodeUpper(sync.value.Hash), "039058C6F2C0CB492C533B0A4D14EF77CC0F78ABCCCED5287D84A1A2011CFB81");

  // Set after the sync broadcast, so the new code and height apply only to the commit that
  // follows.
  app_->SetBroadcastResult(5, "insufficient funds", "sdk");
  app_->SetHeight(44);
  auto commit = client->BroadcastTxCommit(rpc::Tx(std::vector<uint8_t>{9}));
  ASSERT_FALSE(commit.err) << commit.err.Text();
  EXPECT_EQ(commit.value.Height, 44);
  EXPECT_EQ(commit.value.DeliverTx.Code, 5u);
  EXPECT_EQ(commit.value.DeliverTx.Log, "insufficient funds");
  // The configured failure belongs to delivery alone; the check result of a commit stays 0.
  EXPECT_EQ(commit.value.CheckTx.Code, 0u);

  auto sent = app_->Broadcasts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "broadcast_tx_sync");
  EXPECT_EQ(sent[0].tx, tx);
  EXPECT_EQ(sent[1].method, "broadcast_tx_commit");
  // Clearing empties the record of both broadcasts, so a test can count from a fresh start.
  app_->ClearRecords();
  EXPECT_TRUE(app_->Broadcasts().empty());
}

}  // namespace
}  // namespace zyx::sdk::testutil::appnode
