// The block and transaction routes called in process on a test node.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/handlers_test.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/state/txindex/null/null.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace cv = ::zyx::vestragraph::types;
using testing_support::kCtx;
using testing_support::kHeightTooHigh;
using testnode::T;
using testnode::TestNode;

// Calls the route handlers directly on a TestNode, with no server or connection between. The first
// test fills the block store with 50 blocks and checks height ranges, lookups and the commit built
// from a header. The second stores and indexes three transactions, checks lookup, proof, order and
// paging, and finally swaps the indexer to see both transaction routes refuse.
TEST(BlockRoutes, HeightsRangesHashesAndCommits) {
  TestNode node;
  node.StoreBlocks(50);

  auto list = BlockchainInfo(*node.env, kCtx, 0, 0);
  ASSERT_FALSE(list.err) << list.err.Text();
  EXPECT_EQ(list.value.LastHeight, 50);
  ASSERT_EQ(list.value.BlockMetas.size(), 20u);
  EXPECT_EQ(list.value.BlockMetas.front()->Header->Height, 50);
  EXPECT_EQ(list.value.BlockMetas.back()->Header->Height, 31);
  // Only the minimum is given, so the maximum falls to the newest block and 45 to 50 makes six
  // entries.
  list = BlockchainInfo(*node.env, kCtx, 45, 0);
  ASSERT_EQ(list.value.BlockMetas.size(), 6u);
  EXPECT_EQ(list.value.BlockMetas.back()->Header->Height, 45);
  // The maximum of 70 is lowered to 50 before the comparison, which is why the message names 50.
  EXPECT_EQ(BlockchainInfo(*node.env, kCtx, 60, 70).err.Text(), "min height 60 can't be greater than max height 50");

  auto newest = Block(*node.env, kCtx, std::nullopt);
  ASSERT_FALSE(newest.err) << newest.err.Text();
  EXPECT_EQ(newest.value.Block->Height(), 50);
  EXPECT_EQ(newest.value.BlockHash, newest.value.Block->Hash());
  // An explicit 0 differs from no height: it reaches the store and is not found, while 51 is
  // stopped earlier by the height check.
  EXPECT_EQ(Block(*node.env, kCtx, 0).err.Text(), "GetBlock, 0, Not Found");
  EXPECT_EQ(Block(*node.env, kCtx, 51).err.Text(), kHeightTooHigh);

  auto byHash = BlockByHash(*node.env, kCtx, testnode::Blk(7)->Hash().Bytes());
  ASSERT_FALSE(byHash.err) << byHash.err.Text();
  EXPECT_EQ(byHash.value.Block->Height(), 7);
  auto unknown = BlockByHash(*node.env, kCtx, std::vector<uint8_t>(32, 0xAB));
  // Not finding a hash is a successful, empty answer, unlike an unknown height, which is an error.
  ASSERT_FALSE(unknown.err) << unknown.err.Text();
  EXPECT_FALSE(unknown.value.Block);
  EXPECT_TRUE(unknown.value.BlockHash.empty());

  auto commit = Commit(*node.env, kCtx, 9);
  ASSERT_FALSE(commit.err) << commit.err.Text();
  EXPECT_TRUE(commit.value.CanonicalCommit);
  ASSERT_TRUE(commit.value.SignedHeader.Commit);
  EXPECT_EQ(commit.value.SignedHeader.Commit->Height, 9);
  // 19 is the RoundReceived of test block 9, carried into the commit.
  EXPECT_EQ(commit.value.SignedHeader.Commit->Round, 19);
  EXPECT_EQ(commit.value.SignedHeader.Commit->BlockHash, testnode::Blk(9)->Hash());

  // Block 9 is stored, but no results were saved for it, so the error comes from the state
  // database.
  EXPECT_EQ(BlockResults(*node.env, kCtx, 9).err.Text(), "Could not find results for height #9");
}

TEST(TxRoutes, IndexingOffUnknownHashesAndSearchOrder) {
  TestNode node;
  // The same transactions go into both the block store and the index: searches read the index, but
  // a proof is built from the block's body.
  node.blocks->SetBlock(testnode::Blk(1, cv::Txs{T("a"), T("b")}));
  node.blocks->SetBlock(testnode::Blk(2, cv::Txs{T("c")}));
  for (auto [h, i, tx] :
       std::vector<std::tuple<int64_t, uint32_t, std::string>>{{1, 0, "a"}, {1, 1, "b"}, {2, 0, "c"}}) {
    cv::TxResult r;
    r.Height = h;
    r.Index = i;
    r.Tx = T(tx);
    ASSERT_FALSE(node.txIndex->Index(r));
  }

  EXPECT_EQ(Tx(*node.env, kCtx, {0xAB, 0xCD}, false).err.Text(), "tx (ABCD) not found");
  auto found = Tx(*node.env, kCtx, T("b").Hash(), true);
  ASSERT_FALSE(found.err) << found.err.Text();
  EXPECT_EQ(found.value.Index, 1u);
  // Validate returns an error, so false means the proof holds.
  EXPECT_FALSE(found.value.Proof.Validate(cv::Txs{T("a"), T("b")}.Hash()));  // under the block's transactions
  EXPECT_EQ(found.value.Proof.Data, T("b"));

  // Page 0 and perPage 0 act as unset and fall back to values that fit all three results on one
  // page.
  auto desc = TxSearch(*node.env, kCtx, "tx.height >= 1", false, 0, 0, "desc");
  ASSERT_FALSE(desc.err) << desc.err.Text();
  ASSERT_EQ(desc.value.Txs.size(), 3u);
  // Descending order reverses the index inside a block too, so b at 1/1 comes before a at 1/0.
  EXPECT_EQ(desc.value.Txs[0]->Tx, T("c"));
  EXPECT_EQ(desc.value.Txs[1]->Tx, T("b"));
  EXPECT_EQ(desc.value.Txs[0]->Hash, cv::HexBytes(T("c").Hash()));
  // The order is matched by exact case, so "ASC" is refused.
  EXPECT_EQ(TxSearch(*node.env, kCtx, "tx.height >= 1", false, 1, 30, "ASC").err.Text(),
            "expected order_by to be either `asc` or `desc` or empty");
  // Three matches at two per page leave only c on page 2, while TotalCount still says 3.
  auto paged = TxSearch(*node.env, kCtx, "tx.height >= 1", false, 2, 2, "");
  ASSERT_FALSE(paged.err) << paged.err.Text();
  EXPECT_EQ(paged.value.TotalCount, 3);
  ASSERT_EQ(paged.value.Txs.size(), 1u);
  EXPECT_EQ(paged.value.Txs[0]->Tx, T("c"));
  EXPECT_TRUE(TxSearch(*node.env, kCtx, "tx.height >=", false, 0, 0, "").err);

  // Done last, since the checks above need the real indexer. The null type is recognised as
  // indexing off even though the pointer is set.
  node.env->TxIndexer = std::make_shared<state::txindex::null::TxIndex>();
  EXPECT_EQ(Tx(*node.env, kCtx, T("b").Hash(), false).err.Text(), "transaction indexing is disabled");
  EXPECT_EQ(
      TxSearch(*node.env, kCtx, "tx.height >= 1", false, 0, 0, "").err.Text(), "transaction indexing is disabled");
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
