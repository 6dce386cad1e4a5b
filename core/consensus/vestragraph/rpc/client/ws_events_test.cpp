/*
 * Runs the event client against a local fake node and checks both what a subscriber receives and
 * what the node is sent. The tests start the client themselves, subscribe through the fixture,
 * push hand-built event JSON and read the queues. Steps are ordered by waiting for recorded
 * requests or for an event known to come later, not by sleeping, so the order of calls within a
 * test matters.
 */
#include "core/consensus/vestragraph/rpc/client/ws_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"

namespace zyx::vestragraph::rpc::client {
namespace {

using namespace std::chrono_literals;
using testnode::FakeNode;

const sync::Context kBg = sync::Context::Background();
const std::string kQuery = "cv.event='Tx'";

// The query goes in unescaped, so it must hold no double quote or backslash. The height is written
// as a JSON string, the form amino JSON uses for int64.
std::string TxEvent(const std::string& query, int64_t height) {
  return R"({"query":")" + query + R"(","data":{"type":"corvane/event/Tx","value":{"TxResult":{"height":")" +
         std::to_string(height) +
         R"(","index":0,"tx":"AQI=","result":{"code":0,"data":null,"log":"","info":"","gasWanted":"0",)"
         R"("gasUsed":"0","events":[],"codespace":""}}}},"events":{"cv.event":["Tx"]}})";
}

// Empty when the time limit passes first, so a lost event fails the test instead of hanging it.
std::optional<ResultEvent> ReceiveWithin(const sync::Queue<ResultEvent>& q, std::chrono::nanoseconds limit = 10s) {
  std::optional<ResultEvent> out;
  sync::Select sel;
  sel.Receive(q, out);
  sel.Timeout(limit);
  sel.Run();
  return out;
}

// The cast gives null for another event type or for no data, and -1 matches no height used here.
int64_t HeightOf(const ResultEvent& e) {
  auto* tx = dynamic_cast<const ::zyx::vestragraph::types::EventDataTx*>(e.Data.get());
  return tx ? tx->TxResult.Height : -1;
}

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = FakeNode::Start();
    client_ = errors::Must(NewHTTP(node_->Remote(), "/websocket"));
  }
  void TearDown() override {
    if (client_->IsRunning()) (void)client_->Stop();
  }
  // Subscribes and waits until the node has the request, so that pushed
  // events find the subscription.
  sync::Queue<ResultEvent> MustSubscribe(const std::string& query, std::optional<size_t> cap, size_t nth = 1) {
    auto q = client_->Subscribe(kBg, "test", query, cap);
    EXPECT_FALSE(q.err) << q.err.Text();
    // The count covers all subscribe requests of the test so far: a second call must pass 2, as 1
    // would already be met by the first request.
    EXPECT_TRUE(node_->WaitForRequests("subscribe", nth));
    return q.value;
  }
  std::unique_ptr<FakeNode> node_;
  std::shared_ptr<HTTP> client_;
};

TEST_F(EventsTest, BeforeStartAndAfterStopAreErrors) {
  EXPECT_TRUE(client_->Subscribe(kBg, "test", kQuery).err.Is(ErrEventsNotStarted()));
  EXPECT_TRUE(client_->Unsubscribe(kBg, "test", kQuery).Is(ErrEventsNotStarted()));
  EXPECT_TRUE(client_->UnsubscribeAll(kBg, "test").Is(ErrEventsNotStarted()));

  ASSERT_FALSE(client_->Start());
  EXPECT_EQ(client_->String(), "WSEvents");
  ASSERT_FALSE(client_->Stop());
  // The writer is gone: an error, not a wait.
  auto q = client_->Subscribe(kBg, "test", kQuery);
  // Stop leaves the websocket client in place, so the error now comes from that client and not
  // from the check for a missing one.
  EXPECT_TRUE(q.err.Is(lib::client::ErrWSClientNotRunning())) << q.err.Text();
  EXPECT_TRUE(client_->UnsubscribeAll(kBg, "test").Is(lib::client::ErrWSClientNotRunning()));
}

TEST_F(EventsTest, BufferedAndUnbufferedOutputs) {
  ASSERT_FALSE(client_->Start());
  auto buffered = MustSubscribe(kQuery, std::nullopt);
  EXPECT_EQ(buffered.Capacity(), 1u);
  auto handover = MustSubscribe("cv.event='NewBlock'", 0, 2);
  EXPECT_EQ(handover.Capacity(), 0u);
  auto reqs = node_->Requests("subscribe");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].params, R"({"query":"cv.event='Tx'"})");
  EXPECT_TRUE(reqs[0].websocket);

  // Capacity 1: the second event finds the queue full and is dropped.
  ASSERT_EQ(node_->Push(TxEvent(kQuery, 1)), 1u);
  ASSERT_EQ(node_->Push(TxEvent(kQuery, 2)), 1u);
  // Hand-over: routing waits for the taker, so the events after it are
  // routed only once it was taken.
  ASSERT_EQ(node_->Push(TxEvent("cv.event='NewBlock'", 3)), 1u);
  auto e3 = ReceiveWithin(handover);
  ASSERT_TRUE(e3);
  EXPECT_EQ(HeightOf(*e3), 3);
  // The listener routes in order, so having height 3 means heights 1 and 2 were dealt with, and no
  // wait is needed.
  auto e1 = buffered.TryReceive();
  ASSERT_TRUE(e1);
  EXPECT_EQ(HeightOf(*e1), 1);
  EXPECT_EQ(e1->Query, kQuery);
  EXPECT_FALSE(buffered.TryReceive());

  // A query text differing by one blank gets nothing; bad frames are skipped.
  ASSERT_EQ(node_->Push(TxEvent("cv.event = 'Tx'", 4)), 1u);
  ASSERT_EQ(node_->PushRaw(R"({"jsonrpc":"2.0","id":0,"result":{"query":)"), 1u);
  ASSERT_EQ(
      node_->Push(R"({"query":"cv.event='Tx'","data":{"type":"corvane/event/Nope","value":{}},"events":{}})"), 1u);
  ASSERT_EQ(node_->Push(TxEvent(kQuery, 5)), 1u);
  // With room for one event, a wrongly routed height 4 would be read here first and height 5
  // dropped.
  auto e5 = ReceiveWithin(buffered);
  ASSERT_TRUE(e5);
  EXPECT_EQ(HeightOf(*e5), 5);
}

TEST_F(EventsTest, ReplacedQueueAndUnsubscribe) {
  ASSERT_FALSE(client_->Start());
  auto first = MustSubscribe(kQuery, 5);
  auto second = MustSubscribe(kQuery, 5, 2);
  ASSERT_EQ(node_->Push(TxEvent(kQuery, 1)), 1u);
  auto e = ReceiveWithin(second);
  ASSERT_TRUE(e);
  // Replacing the map entry just lets go of the old queue: it gets no more events and is not
  // closed, so a reader blocked on it would stay blocked.
  EXPECT_FALSE(first.TryReceive());
  EXPECT_FALSE(first.IsClosed());

  ASSERT_FALSE(client_->Unsubscribe(kBg, "test", kQuery));
  ASSERT_FALSE(client_->UnsubscribeAll(kBg, "test"));
  // Sent after the unsubscribe request on the same connection, so once it is recorded the other
  // one is too.
  ASSERT_TRUE(node_->WaitForRequests("unsubscribe_all", 1));
  auto un = node_->Requests("unsubscribe");
  ASSERT_EQ(un.size(), 1u);
  EXPECT_EQ(un[0].params, R"({"query":"cv.event='Tx'"})");
  EXPECT_FALSE(second.IsClosed());
}

TEST_F(EventsTest, ResubscribesAfterARedial) {
  ASSERT_FALSE(client_->Start());
  auto q = MustSubscribe(kQuery, 1);
  node_->DropWebsockets();
  // The redial waits 1-2 s, then every query goes out again at once.
  ASSERT_TRUE(node_->WaitForRequests("subscribe", 2, 20s));
  EXPECT_EQ(node_->Requests("subscribe")[1].params, R"({"query":"cv.event='Tx'"})");
  ASSERT_TRUE(node_->WaitForWebsockets(1));
  ASSERT_EQ(node_->Push(TxEvent(kQuery, 8)), 1u);
  // The queue from before the redial still works, because reconnecting leaves subscriptions_
  // alone.
  auto e = ReceiveWithin(q);
  ASSERT_TRUE(e);
  EXPECT_EQ(HeightOf(*e), 8);
}

TEST_F(EventsTest, ResubscribesOneSecondAfterAnErrorAnswer) {
  ASSERT_FALSE(client_->Start());
  node_->AnswerWSError("subscribe", -32603, "Internal error", "max_subscriptions_per_client 5 reached");
  // Taken before the request goes out, so the time measured cannot be shorter than the pause.
  const auto start = std::chrono::steady_clock::now();
  auto q = MustSubscribe(kQuery, 1);
  // The first request is recorded after its error answer was written, so clearing now changes only
  // later answers.
  node_->ClearWSErrors();
  ASSERT_TRUE(node_->WaitForRequests("subscribe", 2));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_EQ(node_->Push(TxEvent(kQuery, 2)), 1u);
  EXPECT_TRUE(ReceiveWithin(q));
}

TEST_F(EventsTest, AlreadySubscribedCausesNoResubscription) {
  ASSERT_FALSE(client_->Start());
  // With no pause a resubscription would go out at once and be counted below; after the usual
  // second it could come when the test is already over.
  client_->Events().SetResubscribeDelayForTesting({});
  node_->AnswerWSError("subscribe", -32603, "Internal error", "already subscribed");
  auto q = MustSubscribe(kQuery, 1);
  ASSERT_EQ(node_->Push(TxEvent(kQuery, 3)), 1u);
  ASSERT_TRUE(ReceiveWithin(q));  // the error answer was read before it
  // A resubscription would have been written before this request.
  ASSERT_FALSE(client_->Unsubscribe(kBg, "test", "other"));
  ASSERT_TRUE(node_->WaitForRequests("unsubscribe", 1));
  EXPECT_EQ(node_->Requests("subscribe").size(), 1u);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::client
