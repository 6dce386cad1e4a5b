#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/latest_height_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filters_test.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace lc = ::zyx::vestragraph::rpc::lib::client;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;
using ::zyx::vestragraph::rpc::client::testnode::Reply;

// Polls a state that has no signal of its own (the client's link, the
// feed's cache), calling `step` between looks; false after 10 s.
bool Within10s(const std::function<bool()>& done, const std::function<void()>& step = [] {}) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    step();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A node whose "blockchain" answer names `last` as its last height, its
// websocket feeding the backend's latest-height cache through an event
// system; every check compares the backend's answer and whether the
// backend asked the node for it.
class LatestHeightFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node = FakeNode::Start();
    node->AnswerWith("blockchain", [this](const std::string&) {
      return Reply::Result("{\"last_height\":\"" + std::to_string(last.load()) + "\",\"block_metas\":[]}");
    });
    auto c = lc::NewWSClient(node->Remote(), "/websocket", {lc::MaxReconnectAttempts(3)});
    ASSERT_FALSE(c.err);
    client = c.value;
    ASSERT_FALSE(client->OnStart());
    EventSystemOptions o;
    o.node_timeout = 2s;
    es = EventSystem::New(log::Logger(), client, o);
    feed = std::make_unique<LatestHeightFeed>(log::Logger(), es);
    backend = std::make_unique<backend::LumbrecBackend>(
        sdk::client::context::CLIContext{}.WithNodeURI(node->Remote()).WithTrustNode(true));
    backend->UseLatestHeight(feed->Cache());
  }
  void TearDown() override {
    feed.reset();
    es.reset();
    static_cast<void>(client->Stop());
  }

  // A new block on the node: pushed until the cache holds it (events
  // pushed before the feed's reader waits are not delivered, by design).
  void NewBlock(int64_t height) {
    last = height;
    const std::string text = EventJSON(HeaderEvent(HeaderEvents(), height));
    ASSERT_TRUE(Within10s([&] { return feed->Cache()->Get() == height; }, [&] { node->Push(text); })) << height;
  }
  void ExpectLatest(int64_t want, bool asks_node, const char* when) {
    const size_t asked = node->Requests("blockchain").size();
    auto h = backend->LatestBlockNumber();
    ASSERT_FALSE(h.err) << when << ": " << h.err.Text();
    EXPECT_EQ(h.value, want) << when;
    EXPECT_EQ(node->Requests("blockchain").size() - asked, asks_node ? 1u : 0u) << when;
    auto n = backend->BlockNumber();
    ASSERT_FALSE(n.err) << when;
    EXPECT_EQ(n.value, want < 2 ? want : want - 1) << when;
  }

  std::atomic<int64_t> last{10};
  std::unique_ptr<FakeNode> node;
  std::shared_ptr<lc::WSClient> client;
  std::shared_ptr<EventSystem> es;
  std::unique_ptr<LatestHeightFeed> feed;
  std::unique_ptr<backend::LumbrecBackend> backend;
};

TEST_F(LatestHeightFeedTest, FollowsNewBlocksAndAsksTheNodeWhileTheFeedIsDown) {
  ExpectLatest(10, true, "before the first event");

  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  NewBlock(12);
  // The node's answer moves on without an event: the cache is what answers.
  last = 99;
  ExpectLatest(12, false, "after block 12");
  NewBlock(13);
  ExpectLatest(13, false, "after block 13");
  NewBlock(1);
  ExpectLatest(1, false, "a height below 2");

  // The link breaks: until the client has redialled, the subscription is
  // asked again and an event came on it, the node is asked.
  NewBlock(14);
  node->DropWebsockets();
  ASSERT_TRUE(Within10s([&] { return !client->IsActive(); }));
  last = 20;
  ExpectLatest(20, true, "while the link is down");
  ASSERT_TRUE(node->WaitForRequests("subscribe", 2));
  ASSERT_TRUE(Within10s([&] { return client->IsActive(); }));
  last = 21;
  ExpectLatest(21, true, "subscribed again, no event yet");
  NewBlock(22);
  last = 99;
  ExpectLatest(22, false, "after the first event since the redial");

  // A feed that has stopped vouches for nothing.
  auto cache = feed->Cache();
  feed.reset();
  EXPECT_EQ(cache->Get(), std::nullopt);
  ExpectLatest(99, true, "the feed stopped");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
