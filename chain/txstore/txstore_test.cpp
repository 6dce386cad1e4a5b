#include "chain/txstore/txstore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::txstore {
namespace {

namespace ts = gateway::ethereum::rpc::testing_support;
using sdk::testutil::appnode::AppNode;

class TxStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = AppNode::Start();
    ctx =
        sdk::client::context::CLIContext{}.WithNodeURI(app->Remote()).WithCodec(ts::GatewayCodec()).WithTrustNode(true);
    ts::ServeBlocks(*app, [this](int64_t h) -> std::shared_ptr<vestragraph::types::Block> {
      if (h < 1 || h > latest.load()) return nullptr;
      // Block h holds an Ethereum transaction of nonce h and a standard one.
      return ts::MakeBlock(
          h, {ts::NodeTx(ts::SignedTx(1, static_cast<uint64_t>(h), ts::KeyAddress(2), 1)), ts::StdNodeTx(3)});
    });
    app->Node().AnswerWith("status", [this](const std::string&) {
      return vestragraph::rpc::client::testnode::Reply::Result(ts::StatusAnswer("8", latest.load()));
    });
  }

  std::unique_ptr<TxStore> Open() {
    auto db = OpenTxStoreDB(home.path(), 16, 16, log::Logger());
    EXPECT_FALSE(db.err) << db.err.Text();
    db_ = db.value;
    return std::make_unique<TxStore>(ctx, db.value, log::Logger());
  }
  void Close(std::unique_ptr<TxStore>& s) {
    s.reset();
    ASSERT_FALSE(db_->Close());
  }
  std::vector<uint8_t> LatestBlock() {
    auto v = errors::Must(db_->Get(kLatestBlockKey));
    return v.vec();
  }
  // Waits until the task asked the node for `count` statuses past now.
  void WaitForStatuses(size_t more) {
    const size_t have = app->Node().Requests("status").size();
    ASSERT_TRUE(app->Node().WaitForRequests("status", have + more));
  }

  testsupport::TempDir home;
  std::unique_ptr<AppNode> app;
  sdk::client::context::CLIContext ctx;
  std::atomic<int64_t> latest{7};
  std::shared_ptr<state_db::cv_db::LvlDB> db_;
};

TEST_F(TxStoreTest, TaskIndexesTwoBlocksBehindAndResumes) {
  auto store = Open();
  EXPECT_EQ(store->StartHeight(), 1);
  store->Start(std::chrono::milliseconds(5));
  // With the node at 7 the task indexes 1 to 5, then waits at 6.
  while (store->NextHeight() < 6) WaitForStatuses(1);
  WaitForStatuses(2);
  EXPECT_EQ(store->NextHeight(), 6);
  EXPECT_EQ(LatestBlock(), std::vector<uint8_t>{0x05});

  const auto eth3 = ts::SignedTx(1, 3, ts::KeyAddress(2), 1);
  const auto node3 = ::zyx::crypto::sha256::Sum(ts::NodeTx(eth3));
  const auto eth_hash = eth3.Hash();
  auto found = store->GetTxCvhash(eth_hash);
  ASSERT_FALSE(found.err) << found.err.Text();
  EXPECT_EQ(found.value, std::vector<uint8_t>(node3.begin(), node3.end()));
  auto back = errors::Must(db_->Get(TEPairKey(node3)));
  EXPECT_EQ(back.vec(), std::vector<uint8_t>(eth_hash.begin(), eth_hash.end()));

  // A request that indexes a block ahead writes its pairs but leaves the
  // task's progress alone.
  // (The task stops first: with the node ahead it would index block 6.)
  store->Stop();
  latest = 12;
  ASSERT_FALSE(store->StoreTxPairWithHeight(10));
  EXPECT_EQ(LatestBlock(), std::vector<uint8_t>{0x05});
  EXPECT_FALSE(store->GetTxCvhash(ts::SignedTx(1, 10, ts::KeyAddress(2), 1).Hash()).err);
  EXPECT_EQ(store->GetTxCvhash(ts::SignedTx(1, 99, ts::KeyAddress(2), 1).Hash()).err.Text(), "not found");

  // A restart indexes block 5 again and goes on from there.
  Close(store);
  latest = 7;
  store = Open();
  EXPECT_EQ(store->StartHeight(), 5);
  app->Node().ClearRequests();
  store->Start(std::chrono::milliseconds(5));
  WaitForStatuses(3);
  EXPECT_EQ(store->NextHeight(), 6);
  auto blocks = app->Node().Requests("block");
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(ts::HeightParam(blocks[0].params), 5);
  // The node reaches 8: block 6 goes in.
  latest = 8;
  while (store->NextHeight() < 7) WaitForStatuses(1);
  EXPECT_EQ(LatestBlock(), std::vector<uint8_t>{0x06});
}

TEST_F(TxStoreTest, NodeErrorsAreRetried) {
  auto store = Open();
  EXPECT_TRUE(store->StoreTxPairWithHeight(99, true));  // the node has no such block
  EXPECT_TRUE(LatestBlock().empty());
  // A block without Ethereum transactions records only the height.
  ts::ServeBlocks(*app, [](int64_t h) { return ts::MakeBlock(h, {ts::StdNodeTx(1)}); });
  ASSERT_FALSE(store->StoreTxPairWithHeight(2, true));
  EXPECT_EQ(LatestBlock(), std::vector<uint8_t>{0x02});
}

TEST_F(TxStoreTest, CorruptedStoreIsRepaired) {
  auto store = Open();
  ts::ServeBlocks(*app, [](int64_t h) { return ts::MakeBlock(h, {}); });
  ASSERT_FALSE(store->StoreTxPairWithHeight(3, true));
  Close(store);
  // A CURRENT file without its final line break reads as corruption.
  {
    std::ofstream current(home.path() + "/clidata/txstore.db/CURRENT", std::ios::trunc);
    current << "MANIFEST-000000";
  }
  auto plain = state_db::cv_db::NewLvlDBWithOpts("txstore", home.path() + "/clidata", nullptr);
  ASSERT_TRUE(plain.err);
  EXPECT_NE(plain.err.Text().find("Corruption"), std::string::npos) << plain.err.Text();
  store = Open();
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(store->StartHeight(), 3);
}

TEST(ProcessTxStore, OffAnswersNotFoundAndIndexesNothing) {
  ASSERT_EQ(ProcessTxStore(), nullptr);
  EXPECT_FALSE(StoreTxPairWithHeight(3));
  EXPECT_EQ(GetTxCvhash(std::vector<uint8_t>(32, 1)).err.Text(), "not found");
}

}  // namespace
}  // namespace zyx::chain::txstore
