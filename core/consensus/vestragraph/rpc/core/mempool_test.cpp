// The mempool routes called in process on a test node.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/consensus/vestragraph/mempool/testmempool/testmempool.h"
#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/handlers_test.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace cv = ::zyx::vestragraph::types;
using testing_support::kCtx;
using testnode::T;
using testnode::TestNode;

TEST(MempoolRoutes, BroadcastsAndUnconfirmedLimits) {
  TestNode node;
  auto sync = BroadcastTxSync(*node.env, kCtx, T("bad-one"));
  // The application's refusal shows in the code and log, not as a route error.
  ASSERT_FALSE(sync.err) << sync.err.Text();
  EXPECT_EQ(sync.value.Code, 7u);
  EXPECT_EQ(sync.value.Log, "refused");
  EXPECT_EQ(sync.value.Hash, cv::HexBytes(T("bad-one").Hash()));

  // 120 transactions exceed both the default of 30 and the cap of 100, so each limit shows in the
  // counts below. The total of 120 also shows that the refused one was not kept.
  for (int i = 0; i < 120; ++i) ASSERT_FALSE(BroadcastTxAsync(*node.env, kCtx, T("tx-" + std::to_string(i))).err);
  // The repeat is turned down by the mempool's cache, so even the route that does not wait for the
  // application reports it.
  EXPECT_EQ(BroadcastTxAsync(*node.env, kCtx, T("tx-0")).err.Text(), "tx already exists in cache");

  auto some = UnconfirmedTxs(*node.env, kCtx, 0);
  ASSERT_FALSE(some.err);
  EXPECT_EQ(some.value.Count, 30);
  EXPECT_EQ(some.value.Total, 120);
  EXPECT_EQ(UnconfirmedTxs(*node.env, kCtx, 500).value.Count, 100);
  auto num = NumUnconfirmedTxs(*node.env, kCtx);
  EXPECT_EQ(num.value.Count, 120);
  // The count route gives numbers only, never the transactions.
  EXPECT_TRUE(num.value.Txs.empty());

  ASSERT_FALSE(UnsafeFlushMempool(*node.env, kCtx).err);
  EXPECT_EQ(NumUnconfirmedTxs(*node.env, kCtx).value.Total, 0);
}

TEST(MempoolRoutes, AnUnansweredCheckTxEndsTheWaitAndTheSubscription) {
  TestNode node;
  // This connection answers CheckTx only when the test tells it to, so both broadcasts below must
  // run into the time-out.
  auto conn = std::make_shared<mempool::testing_support::ManualConn>();
  auto cfg = std::make_shared<config::MempoolConfig>();
  node.env->Mempool = mempool::NewCListMempool(cfg, conn, 0);
  // Set short because each of the two calls waits it out in full.
  node.env->Config.TimeoutBroadcastTxCommit = 50 * time::kMillisecond;

  EXPECT_EQ(BroadcastTxSync(*node.env, kCtx, T("a")).err.Text(), "timed out waiting for CheckTx");
  EXPECT_EQ(BroadcastTxCommit(*node.env, kCtx, T("b")).err.Text(), "timed out waiting for CheckTx");
  // No clients left on the bus shows that the commit broadcast removed its subscription on the
  // early return too.
  EXPECT_EQ(node.bus->NumClients(), 0);
  EXPECT_EQ(conn->Pending(), 2u);  // the application still owes both answers
  // The handlers have returned by now, so this works only because each callback owns its copy of
  // the queue.
  conn->Answer(0, 0);              // a late answer finds nobody waiting
  conn->Answer(0, 0);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
