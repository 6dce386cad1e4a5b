#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/event_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filters_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace lc = ::zyx::vestragraph::rpc::lib::client;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;

std::string QueryParams(const std::string& q) { return "{\"query\":\"" + q + "\"}"; }

// One receive on a subscription's channel, on its own thread.
struct Reader {
  explicit Reader(const SubscriptionPtr& s)
      : thread([this, q = s->Event()] {
          sync::Select sel;
          sel.Receive(q, got);
          sel.Timeout(10s);
          sel.Run();
          closed = sel.Ok() == false && !got;
          done.Close();
        }) {}
  ~Reader() { thread.join(); }
  std::optional<pubsub::Event> got;
  bool closed = false;
  sync::Signal done;
  std::thread thread;
};

class EventSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node = FakeNode::Start();
    auto c = lc::NewWSClient(node->Remote(), "/websocket", {lc::MaxReconnectAttempts(3)});
    ASSERT_FALSE(c.err);
    client = c.value;
    ASSERT_FALSE(client->OnStart());
    EventSystemOptions o;
    o.error_pause = 20ms;
    o.node_timeout = 300ms;
    es = EventSystem::New(log::Logger(), client, o);
  }
  void TearDown() override {
    es.reset();
    static_cast<void>(client->Stop());  // a client already given up is stopped too
  }
  // Pushes the event until every reader has taken one: events pushed before
  // a reader waits are lost to it, by design.
  void PushUntilRead(const pubsub::Event& ev, std::initializer_list<Reader*> readers) {
    const std::string text = EventJSON(ev);
    for (Reader* r : readers) {
      while (!r->done.IsClosed()) {
        node->Push(text);
        r->done.WaitFor(2ms);
      }
    }
  }
  std::vector<std::string> SubscribeParams() const {
    std::vector<std::string> out;
    for (const auto& r : node->Requests("subscribe")) out.push_back(r.params);
    return out;
  }

  std::unique_ptr<FakeNode> node;
  std::shared_ptr<lc::WSClient> client;
  std::shared_ptr<EventSystem> es;
};

TEST(EventQueries, ExactTexts) {
  EXPECT_EQ(TxEvents(), "cv.event='Tx'");
  EXPECT_EQ(EvmEvents(), "cv.event='Tx' AND message.module='evm'");
  EXPECT_EQ(HeaderEvents(), "cv.event='NewBlockHeader'");
  for (int i = 0; i < 20; ++i) {
    const std::string id = NewID();
    ASSERT_GE(id.size(), 3u);
    EXPECT_EQ(id.substr(0, 2), "0x");
    EXPECT_LE(id.size(), 34u);
    EXPECT_TRUE(id == "0x0" || id[2] != '0') << id;
  }
}

TEST_F(EventSystemTest, OneNodeSubscriptionPerQueryAndJoinedReaders) {
  auto first = es->SubscribeNewHeads();
  ASSERT_FALSE(first.err) << first.err.Text();
  auto joined = es->SubscribeNewHeads();
  ASSERT_FALSE(joined.err);
  auto txs = es->SubscribePendingTxs();
  ASSERT_FALSE(txs.err);
  ASSERT_TRUE(node->WaitForRequests("subscribe", 2));
  EXPECT_EQ(SubscribeParams(), (std::vector<std::string>{QueryParams(HeaderEvents()), QueryParams(TxEvents())}));
  EXPECT_EQ(es->Live(HeaderEvents()), 2);
  EXPECT_NE(first.value->ID(), joined.value->ID());

  {
    Reader a(first.value), b(joined.value);
    PushUntilRead(HeaderEvent(HeaderEvents(), 7), {&a, &b});
    ASSERT_TRUE(a.got && b.got);
    EXPECT_EQ(a.got->Query, HeaderEvents());
    EXPECT_NE(dynamic_cast<const cv::EventDataNewBlockHeader*>(b.got->Data.get()), nullptr);
  }
  {
    // Events of a query text nobody asked for (another client's) and the
    // empty replies are skipped; later events still arrive.
    node->Push(EventJSON(HeaderEvent("tm.event='Other'", 1)));
    node->Push("{}");
    Reader r(txs.value);
    PushUntilRead(TxEvent(TxEvents(), {1, 2}, {}), {&r});
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.got->Query, TxEvents());
  }
}

// A node restart or a broken link: the node holds no subscription of the
// old connection. After the redial every query still installed is asked
// for again, once, and its readers go on receiving; an uninstalled one is
// not asked for.
TEST_F(EventSystemTest, EveryInstalledQueryIsSubscribedAgainAfterARedial) {
  auto heads = es->SubscribeNewHeads();
  auto joined = es->SubscribeNewHeads();
  auto logs = es->SubscribeLogs({});
  auto txs = es->SubscribePendingTxs();
  ASSERT_FALSE(heads.err || joined.err || logs.err || txs.err);
  txs.value->Unsubscribe(*es);
  ASSERT_TRUE(txs.value->Err().WaitFor(10s));
  ASSERT_TRUE(node->WaitForRequests("unsubscribe", 1));
  node->ClearRequests();

  node->DropWebsockets();
  ASSERT_TRUE(node->WaitForRequests("subscribe", 2));
  auto again = SubscribeParams();
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::string>{QueryParams(HeaderEvents()), QueryParams(EvmEvents())}));

  Reader a(heads.value), b(joined.value), l(logs.value);
  PushUntilRead(HeaderEvent(HeaderEvents(), 8), {&a, &b});
  PushUntilRead(TxEvent(EvmEvents(), {3}, {MakeLog(1, {Topic(1)}, 8)}), {&l});
  EXPECT_TRUE(a.got && b.got && l.got);
  EXPECT_EQ(node->Requests("subscribe").size(), 2u) << "each query once";
}

TEST_F(EventSystemTest, OnlyTheLastUninstallEndsTheNodeSubscription) {
  auto installed = es->SubscribeNewHeads();
  auto joined = es->SubscribeNewHeads();
  ASSERT_FALSE(installed.err);
  ASSERT_FALSE(joined.err);

  // The installed one goes first: the joined one keeps reading.
  installed.value->Unsubscribe(*es);
  installed.value->Unsubscribe(*es);  // again: nothing more
  ASSERT_TRUE(installed.value->Err().WaitFor(10s));
  EXPECT_TRUE(installed.value->Event().IsClosed());
  EXPECT_FALSE(joined.value->Event().IsClosed());
  EXPECT_TRUE(node->Requests("unsubscribe").empty());
  EXPECT_EQ(es->Live(HeaderEvents()), 1);
  {
    Reader r(joined.value);
    PushUntilRead(HeaderEvent(HeaderEvents(), 8), {&r});
    ASSERT_TRUE(r.got);
  }

  joined.value->Unsubscribe(*es);
  ASSERT_TRUE(joined.value->Err().WaitFor(10s));
  ASSERT_TRUE(node->WaitForRequests("unsubscribe", 1));
  EXPECT_EQ(node->Requests("unsubscribe")[0].params, QueryParams(HeaderEvents()));
  {
    // The topic ended: the joined reader's channel closes, after the copies
    // of the event pushed while the reader above was taking one, which may
    // still be queued in it.
    bool closed = false;
    for (int copies = 0; copies < 1000 && !closed; ++copies) {
      Reader r(joined.value);
      ASSERT_TRUE(r.done.WaitFor(10s));
      closed = r.closed;
      if (!closed) {
        ASSERT_TRUE(r.got) << "neither an event nor the end within 10 s";
      }
    }
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(es->Live(HeaderEvents()), 0);
  EXPECT_TRUE(es->Bus().Topics().empty());

  // A new subscription installs the query again.
  auto again = es->SubscribeNewHeads();
  ASSERT_FALSE(again.err);
  ASSERT_TRUE(node->WaitForRequests("subscribe", 2));
}

TEST_F(EventSystemTest, ConcurrentFirstSubscriptionsInstallOnce) {
  constexpr int kN = 8;
  std::vector<SubscriptionPtr> subs(kN);
  std::vector<std::thread> threads;
  for (int i = 0; i < kN; ++i) {
    threads.emplace_back([&, i] {
      auto s = es->SubscribePendingTxs();
      if (!s.err) subs[i] = s.value;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : subs) ASSERT_TRUE(s);
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  EXPECT_EQ(node->Requests("subscribe").size(), 1u);
  EXPECT_EQ(es->Live(TxEvents()), kN);
  // Every one of them reads the one topic.
  Reader a(subs.front()), b(subs.back());
  PushUntilRead(TxEvent(TxEvents(), {9}, {}), {&a, &b});
  EXPECT_TRUE(a.got && b.got);
}

TEST_F(EventSystemTest, NodeRequestsUseTheirOwnBoundedContext) {
  // A cancelled caller context changes nothing: the unsubscribe goes out.
  auto dead = sync::Context::Background().WithCancel();
  dead.Cancel();
  es->WithContext(dead);
  auto s = es->SubscribeLogs(LogCriteria{});
  ASSERT_FALSE(s.err) << s.err.Text();
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  EXPECT_EQ(node->Requests("subscribe")[0].params, QueryParams(EvmEvents()));
  s.value->Unsubscribe(*es);
  ASSERT_TRUE(s.value->Err().WaitFor(10s));
  ASSERT_TRUE(node->WaitForRequests("unsubscribe", 1));

  // A client that takes no request: the subscribe gives up at its deadline
  // and installs nothing.
  node->DropWebsockets();
  // The client notices the drop on its own reader thread; on a loaded
  // machine under the sanitizers that can take longer than a second.
  for (int i = 0; i < 10000 && !client->IsReconnecting(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(client->IsReconnecting());
  auto stuck = es->SubscribeNewHeads();
  ASSERT_TRUE(stuck.err);
  EXPECT_EQ(stuck.err.Text(), "context deadline exceeded");
  EXPECT_EQ(es->Live(HeaderEvents()), 0);
  EXPECT_TRUE(es->Bus().Topics().empty());
}

TEST_F(EventSystemTest, NodeErrorMessagesPauseTheConsumer) {
  node->AnswerWSError("subscribe", -32603, "Internal error", "already subscribed");
  auto s = es->SubscribeNewHeads();
  ASSERT_FALSE(s.err);
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  // The error answer is read and waited out; events after it still arrive.
  Reader r(s.value);
  PushUntilRead(HeaderEvent(HeaderEvents(), 3), {&r});
  EXPECT_TRUE(r.got);
}

TEST_F(EventSystemTest, LogRangeCheck) {
  struct Case {
    std::optional<int64_t> from, to;
    const char* err;
  } cases[] = {
      {std::nullopt, std::nullopt, ""},
      {5, 5, ""},
      {5, 10, ""},
      {5, std::nullopt, ""},
      {10, 5, "invalid from and to block combination: from > to (10 > 5)"},
      {std::nullopt, 5, "invalid from and to block combination: from > to (-1 > 5)"},
      {-2, std::nullopt, "invalid from and to block combination: from > to (-2 > -1)"},
      {-2, 5, "invalid from and to block combination: from > to (-2 > 5)"},
  };
  std::vector<SubscriptionPtr> keep;
  for (const auto& c : cases) {
    LogCriteria crit;
    crit.FromBlock = c.from;
    crit.ToBlock = c.to;
    auto r = es->SubscribeLogs(crit);
    EXPECT_EQ(r.err.Text(), c.err);
    if (!r.err) keep.push_back(r.value);
  }
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  EXPECT_EQ(node->Requests("subscribe").size(), 1u);
  EXPECT_EQ(es->Live(EvmEvents()), 4);
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
