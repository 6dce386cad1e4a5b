// The subscription routes called in process on a test node, over a
// websocket connection the test stands in for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "core/consensus/vestragraph/rpc/core/forwarders.h"
#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "libs/sync/queue.h"
#include "libs/sync/select.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace cv = ::zyx::vestragraph::types;
using testnode::TestNode;

// A websocket connection as the handlers see it, whose writes the test
// can refuse (a full write queue).
class FakeConn final : public lib::types::WSRPCConnection {
 public:
  // The codec is held by reference and must outlive every use of the connection, including those
  // of the forwarding task.
  explicit FakeConn(const amino::Codec& cdc) : cdc_(cdc) {}
  const amino::Codec& Codec() const override { return cdc_; }
  sync::Context Context() const override { return ctx_; }
  // The routes use this address as the subscriber's name, so the test counts subscriptions under
  // the same text.
  std::string GetRemoteAddr() const override { return "127.0.0.1:5555"; }
  bool TryWriteRPCResponse(const lib::types::RPCResponse& resp) override {
    if (refuse.load()) {
      (void)refused.TrySend(1);  // the test counts refusals, at most 10000
      return false;
    }
    return written.TrySend(resp);
  }
  void WriteRPCResponse(const lib::types::RPCResponse& resp) override { written.Send(resp); }

  std::atomic<bool> refuse{false};
  sync::Queue<lib::types::RPCResponse> written{10000};
  sync::Queue<int> refused{10000};

 private:
  const amino::Codec& cdc_;
  sync::Context ctx_ = sync::Context::Background().WithCancel();
};

// Waits up to ten seconds for one item. On a timeout the test is marked failed but goes on with a
// default T, so callers must cope with an empty value.
template <class T>
T Next(const sync::Queue<T>& q) {
  sync::Select sel;
  std::optional<T> got;
  sel.Receive(q, got);
  sel.Timeout(std::chrono::seconds(10));
  sel.Run();
  EXPECT_TRUE(got) << "nothing arrived";
  return got.value_or(T{});
}

void PublishTx(cv::EventBus& bus, int64_t height) {
  cv::EventDataTx ev;
  ev.TxResult.Height = height;
  ASSERT_FALSE(bus.PublishEventTx(ev));
}

TEST(SubscribeRoute, ABusyConnectionDropsEventsAndKeepsTheSubscription) {
  TestNode node;
  auto conn = std::make_shared<FakeConn>(*node.cdc);
  lib::types::RPCRequest req;
  req.ID = lib::types::JSONRPCIntID(42);
  Ctx ctx;
  ctx.JSONReq = &req;
  ctx.WSConn = conn;
  // A query that does not parse fails before the bus is reached, so the next call can still
  // subscribe. The same query a second time is refused.
  EXPECT_TRUE(Subscribe(*node.env, ctx, "cv.event = ").err.Text().rfind("failed to parse query: ", 0) == 0);
  ASSERT_FALSE(Subscribe(*node.env, ctx, "cv.event = 'Tx'").err);
  EXPECT_EQ(Subscribe(*node.env, ctx, "cv.event = 'Tx'").err.Text(), "already subscribed");

  conn->refuse = true;
  PublishTx(*node.bus, 1);
  PublishTx(*node.bus, 2);
  // Both refusals are awaited before writes are accepted again. Otherwise event 1 or 2 could still
  // be on its way and be written ahead of event 3.
  Next(conn->refused);
  Next(conn->refused);
  conn->refuse = false;
  PublishTx(*node.bus, 3);
  auto resp = Next(conn->written);
  EXPECT_EQ(resp.ID, req.ID);
  // The first response written is for height 3, so the two refused events were dropped, not kept
  // for a retry.
  EXPECT_NE(resp.Result.find("\"height\":\"3\""), std::string::npos) << resp.Result;
  EXPECT_EQ(node.bus->NumClientSubscriptions("127.0.0.1:5555"), 1);

  ASSERT_FALSE(Unsubscribe(*node.env, ctx, "cv.event = 'Tx'").err);
  // The address has nothing left after the first unsubscribe, so both ways of asking again report
  // the same error.
  EXPECT_EQ(Unsubscribe(*node.env, ctx, "cv.event = 'Tx'").err.Text(), "subscription not found");
  EXPECT_EQ(UnsubscribeAll(*node.env, ctx).err.Text(), "subscription not found");
}

TEST(SubscribeRoute, AFullQueueEndsTheSubscriptionWithTheCapacityReason) {
  TestNode node;
  sync::Signal release;
  // Set before Subscribe, because Start copies the hook into the new thread. It holds the task
  // back so that nothing drains the subscription's queue.
  node.env->Subscriptions->BeforeFirstForTesting = [release] { release.Wait(); };
  auto conn = std::make_shared<FakeConn>(*node.cdc);
  lib::types::RPCRequest req;
  req.ID = lib::types::JSONRPCStringID("sub");
  Ctx ctx;
  ctx.JSONReq = &req;
  ctx.WSConn = conn;
  ASSERT_FALSE(Subscribe(*node.env, ctx, "cv.event = 'Tx'").err);
  // With subBufferSize at 100, i runs from 0 to 100 and heights 1 to 101 are published, one more
  // than the buffer holds.
  for (int i = 0; i <= subBufferSize; ++i) PublishTx(*node.bus, i + 1);
  // The 101st publish found the queue full; an unsubscribe-free publish
  // afterwards proves the loop has handled it.
  PublishTx(*node.bus, 500);
  // The task waits for this signal; left open, it would keep the join in the Forwarders destructor
  // from returning.
  release.Close();
  // Buffered events may arrive before the error, so responses without one are skipped and their
  // number is not checked.
  while (true) {
    auto resp = Next(conn->written);
    if (resp.Error) {
      EXPECT_EQ(resp.Error->Code, -32000);
      EXPECT_EQ(resp.Error->Data, "subscription was cancelled (reason: client is not pulling messages fast enough)");
      EXPECT_EQ(resp.ID, req.ID);
      break;
    }
    // An empty ID is the default response Next gives after a timeout; leaving here keeps a failed
    // test from looping.
    if (!resp.ID) break;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
