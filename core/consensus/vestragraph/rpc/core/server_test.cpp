// The routes over real HTTP, websocket and gRPC connections on 127.0.0.1.
// (The answers that carry the application's bytes, through either ABCI
// client: app_bytes_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/rpc/core/ws_client_test.h"
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace ctypes = ::zyx::vestragraph::rpc::core::types;
namespace cv = ::zyx::vestragraph::types;
using testing_support::DialWS;
using testing_support::kBg;
using testing_support::NextResponse;
using testing_support::Query;
using testnode::T;
using testnode::TestNode;
namespace lc = lib::client;
namespace lt = lib::types;

TEST(RPCServer, CommitBroadcastsOverHTTP) {
  TestNode node;
  node.StartServers();
  auto c = errors::Must(client::NewHTTP(node.Addr(), "/websocket"));

  node.IncludeWhenChecked(T("k=v"), 7);
  auto included = c->BroadcastTxCommit(T("k=v"));
  ASSERT_FALSE(included.err) << included.err.Text();
  EXPECT_EQ(included.value.Height, 7);
  EXPECT_EQ(included.value.CheckTx.Code, 0u);
  EXPECT_EQ(included.value.DeliverTx.Log, "delivered");
  EXPECT_EQ(included.value.Hash, cv::HexBytes(T("k=v").Hash()));

  // Refused by CheckTx: answered at once, height 0, nothing left subscribed.
  auto refused = c->BroadcastTxCommit(T("bad"));
  ASSERT_FALSE(refused.err) << refused.err.Text();
  EXPECT_EQ(refused.value.CheckTx.Code, 7u);
  EXPECT_EQ(refused.value.Height, 0);

  node.env->Config.TimeoutBroadcastTxCommit = 100 * time::kMillisecond;
  auto never = c->BroadcastTxCommit(T("never"));
  ASSERT_TRUE(never.err);
  EXPECT_NE(never.err.Text().find("timed out waiting for tx to be included in a block"), std::string::npos)
      << never.err.Text();
  EXPECT_EQ(node.bus->NumClients(), 0);
}

// 64 commits wait for their blocks on 64 connections while the node still
// answers /status, on a new connection and on a kept-alive one, within a
// second each (a liveness bound for a loaded machine, not a speed goal): a
// handler that waits never holds up the others. Then the blocks come and
// every commit answers with its own height. About a second in all.
TEST(RPCServer, WaitingCommitsStarveNoOtherRequest) {
  constexpr int kCommits = 64;
  TestNode node;
  node.env->Config.TimeoutBroadcastTxCommit = 50 * time::kSecond;  // they wait until the blocks come
  node.StartServers();
  auto tx = [](int i) { return T("commit-" + std::to_string(i)); };
  std::vector<std::future<errors::Result<ctypes::ResultBroadcastTxCommit>>> commits;
  for (int i = 0; i < kCommits; ++i) {
    commits.push_back(std::async(std::launch::async, [&node, &tx, i] {
      auto c = errors::Must(client::NewHTTP(node.Addr(), "/websocket"));
      return c->BroadcastTxCommit(tx(i));
    }));
  }
  // Every call has checked its transaction (the mempool holds it) and waits
  // for its block. Nothing signals that point: look at the mempool.
  const auto checked_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (node.mempool->Size() < kCommits && std::chrono::steady_clock::now() < checked_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(node.mempool->Size(), kCommits) << "the commits did not all reach the mempool";

  auto status = errors::Must(client::NewHTTP(node.Addr(), "/websocket"));
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto st = status->Status();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(st.err) << st.err.Text();
    EXPECT_LT(took, std::chrono::seconds(1))
        << "status " << i << " took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms while the commits waited";
  }
  for (auto& c : commits) {
    EXPECT_NE(c.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a commit ended before its block";
  }

  for (int i = 0; i < kCommits; ++i) {
    cv::EventDataTx ev;
    ev.TxResult.Height = 100 + i;
    ev.TxResult.Tx = tx(i);
    ASSERT_FALSE(node.bus->PublishEventTx(ev));
  }
  for (int i = 0; i < kCommits; ++i) {
    auto r = commits[static_cast<size_t>(i)].get();
    ASSERT_FALSE(r.err) << "commit " << i << ": " << r.err.Text();
    EXPECT_EQ(r.value.Height, 100 + i);
  }
}

TEST(RPCServer, GRPCCommitsShareOneSubscriberAndCarryTheHeight) {
  TestNode node;
  node.StartServers();
  auto api = grpc::StartGRPCClient(node.GRPCAddr());
  grpc::RequestBroadcastTx req;
  req.Tx = T("same").bytes;

  auto first = std::async(std::launch::async, [&] { return api->BroadcastTxCommit(kBg, req); });
  // The first call subscribed before its transaction reached the mempool.
  if (!node.mempool->TxsWaitChan().WaitFor(std::chrono::seconds(10))) {
    auto r = first.get();
    FAIL() << "the first commit did not reach the mempool: " << r.err.Text();
  }
  auto second = api->BroadcastTxCommit(kBg, req);
  ASSERT_TRUE(second.err);
  EXPECT_NE(second.err.Text().find("failed to subscribe to tx: already subscribed"), std::string::npos)
      << second.err.Text();

  cv::EventDataTx ev;
  ev.TxResult.Height = 12;
  ev.TxResult.Tx = T("same");
  ASSERT_FALSE(node.bus->PublishEventTx(ev));
  auto done = first.get();
  ASSERT_FALSE(done.err) << done.err.Text();
  EXPECT_EQ(done.value.Height, 12);
  EXPECT_EQ(done.value.Hash, std::optional<std::vector<uint8_t>>(T("same").Hash()));

  auto sync = api->BroadcastTxSync(kBg, req);
  ASSERT_TRUE(sync.err);  // already in the cache
  auto ping = api->Ping(kBg, grpc::RequestPing{});
  EXPECT_FALSE(ping.err);
}

TEST(RPCServer, WebsocketSubscriptionsTheirLimitAndTheBusStopping) {
  TestNode node;
  node.StartServers();
  auto ws = DialWS(node);

  ASSERT_FALSE(ws->Call(kBg, "subscribe", Query("cv.event = 'Tx'")));
  auto ack = NextResponse(*ws);
  ASSERT_TRUE(ack && ack->ID);
  EXPECT_FALSE(ack->Error) << ack->Error->Error();
  cv::EventDataTx ev;
  ev.TxResult.Height = 3;
  ASSERT_FALSE(node.bus->PublishEventTx(ev));
  auto event = NextResponse(*ws);
  ASSERT_TRUE(event && event->ID);
  EXPECT_EQ(*event->ID, *ack->ID);
  EXPECT_NE(event->Result.find("\"query\": \"cv.event = 'Tx'\""), std::string::npos) << event->Result;

  for (int i = 1; i < 5; ++i) {
    ASSERT_FALSE(ws->Call(kBg, "subscribe", Query("tx.height = " + std::to_string(i))));
    auto r = NextResponse(*ws);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Error);
  }
  ASSERT_FALSE(ws->Call(kBg, "subscribe", Query("tx.height = 99")));
  auto sixth = NextResponse(*ws);
  ASSERT_TRUE(sixth && sixth->Error);
  EXPECT_EQ(sixth->Error->Data, "max_subscriptions_per_client 5 reached");

  ASSERT_FALSE(node.bus->Stop());
  int exited = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = NextResponse(*ws);
    ASSERT_TRUE(r && r->Error);
    EXPECT_EQ(r->Error->Data, "subscription was cancelled (reason: Vestragraph exited)");
    if (*r->ID == *ack->ID) ++exited;
  }
  EXPECT_EQ(exited, 1);
  ASSERT_FALSE(ws->Stop());
}

// The node client writes a page, a page size and a limit as quoted decimals
// (the 64-bit form); the routes take them although their handlers hold
// narrower integers. The light client's first contact asks for the set at
// height 1 with page and size 0, and the gateway's pending view asks for up
// to 1000 unconfirmed transactions.
TEST(RPCServer, TheNodeClientsPagedAndLimitedCallsAnswer) {
  TestNode node;
  node.StartServers();
  auto c = errors::Must(client::NewHTTP(node.Addr(), "/websocket"));

  auto first = c->Validators(1, 0, 0);
  ASSERT_FALSE(first.err) << first.err.Text();
  EXPECT_EQ(first.value.BlockHeight, 1);
  EXPECT_EQ(first.value.Validators.size(), 4u);
  auto page2 = c->Validators(std::nullopt, 2, 3);
  ASSERT_FALSE(page2.err) << page2.err.Text();
  ASSERT_EQ(page2.value.Validators.size(), 1u);
  EXPECT_EQ(page2.value.Validators[0]->Address, first.value.Validators[3]->Address);
  EXPECT_EQ(c->Validators(1, 3, 3).err.Text(),
            "Validators: RPC error -32603 - Internal error: page should be within [0, 2] range, given 3");

  for (const char* tx : {"a=1", "b=2"}) ASSERT_FALSE(c->BroadcastTxAsync(T(tx)).err) << tx;
  auto pending = c->UnconfirmedTxs(1000);
  ASSERT_FALSE(pending.err) << pending.err.Text();
  EXPECT_EQ(pending.value.Count, 2);
  EXPECT_EQ(pending.value.Total, 2);
  ASSERT_EQ(pending.value.Txs.size(), 2u);
  EXPECT_EQ(pending.value.Txs[0], T("a=1"));
  auto one = c->UnconfirmedTxs(1);
  ASSERT_FALSE(one.err) << one.err.Text();
  EXPECT_EQ(one.value.Count, 1);

  auto searched = c->TxSearch("tx.height=1", false, 1, 30, "asc");
  ASSERT_FALSE(searched.err) << searched.err.Text();
  EXPECT_EQ(searched.value.TotalCount, 0);
}

TEST(RPCServer, WebsocketRoutesAndUnsafeRoutesAreAbsentOverHTTP) {
  TestNode node;
  node.StartServers();
  EXPECT_EQ(node.routes.size(), 26u);
  EXPECT_EQ(node.routes.count("dial_peers"), 0u);
  auto c = errors::Must(lc::NewJSONRPCClient(node.Addr()));
  c->SetCodec(node.cdc);
  for (const char* method : {"subscribe", "dial_peers", "unsafe_flush_mempool"}) {
    auto err = c->Call(method, {}, nullptr);
    ASSERT_TRUE(err) << method;
    EXPECT_NE(err.Text().find("-32601"), std::string::npos) << err.Text();
  }
}

TEST(RPCServer, UnsafeRoutesWhenAsked) {
  TestNode node;
  node.StartServers(true);
  EXPECT_EQ(node.routes.size(), 32u);
  auto c = errors::Must(lc::NewJSONRPCClient(node.Addr()));
  c->SetCodec(node.cdc);
  ctypes::ResultUnsafeFlushMempool flushed;
  EXPECT_FALSE(c->Call("unsafe_flush_mempool", {}, lc::Into(&flushed)));
  auto err = c->Call("dial_peers", {{"peers", lt::Param::Of(std::vector<std::string>{})}}, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("no peers provided"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
