/*
 * Runs the filter API against a fake node in the same process: events pushed into the node's
 * websocket must come out by polling, as notifications or through the JSON-RPC server. The fixture
 * builds node, client and API in that order and gives the API a clock that moves only when a test
 * moves it. A test that pushes events first waits for the node to see the subscribe request,
 * because an event sent earlier would find no topic to go to. A handler still busy with one event
 * can miss the next, so later events are pushed repeatedly, and the checks then look at the first
 * arrival instead of a count.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/api.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filters_test.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/header_hash.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "libs/cli/registry.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace lc = ::zyx::vestragraph::rpc::lib::client;
namespace hexutil = ::zyx::ethereum::hexutil;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;

// Notifications received in process, with a wait for a count.
class RecordingNotifier : public Notifier {
 public:
  // A failing call returns before it records anything, so the count that WaitFor watches covers
  // delivered notifications only.
  errors::Error Notify(std::string_view method, std::string_view params) override {
    std::lock_guard<std::mutex> lk(mu);
    if (fail) return errors::Error::New("connection gone");
    sent.push_back(std::string(method) + " " + std::string(params));
    cv.notify_all();
    return {};
  }
  // Takes `mu` itself, so the caller must not hold it. Returns false when fewer than `n`
  // notifications have come in after ten seconds, and at once when `n` are already there.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 10s, [&] { return sent.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> sent;
  // Read by Notify under `mu`, so a test sets it under the same lock.
  bool fail = false;
};

// One node, one websocket client and one API per test. Tests that need other options drop `api`
// and build a new one on the same client and backend.
class FilterAPITest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void Start() {
    node = FakeNode::Start();
    auto c = lc::NewWSClient(node->Remote(), "/websocket");
    ASSERT_FALSE(c.err);
    client = c.value;
    ASSERT_FALSE(client->OnStart());
    FilterAPIOptions o;
    // With the background loop off, the expiry tests decide when a sweep happens by calling
    // SweepExpired.
    o.timeout_loop = false;
    // The lambda reads the fixture's own field, so `now += 4min` ages the filters without
    // sleeping. It holds `this`, which is one reason TearDown drops the API while the fixture
    // still exists.
    o.now = [this] { return now; };
    o.events.node_timeout = 2s;
    api = PublicFilterAPI::NewPublicAPI(log::Logger(), client, backend, o);
  }
  void TearDown() override {
    // The API goes before its client is stopped, because its event threads read from that client.
    api.reset();
    static_cast<void>(client->Stop());  // a client already given up is stopped too
    // The command line settings are shared by the process; without the reset, the outside logs
    // server set by one test would still be set in the next.
    cli::Config().Reset();
  }
  // Creation answers with JSON text, so the value still has its quotes. Parsing gives the bare id
  // that the other methods take, while notifications are compared with the quoted form.
  std::string Id(const errors::Result<std::string>& r) {
    EXPECT_FALSE(r.err) << r.err.Text();
    auto s = json::ParseString(r.value);
    return s.value;
  }
  // Polls until `n` items arrived (they drain on each poll).
  std::vector<std::string> PollItems(const std::string& id, size_t n, int rounds = 5000) {
    // May return more than `n` items, since one poll takes everything gathered so far, or fewer
    // once the rounds run out. With the default of 5000 rounds and 1ms sleeps it gives up after
    // five seconds or a little more.
    std::vector<std::string> items;
    for (int i = 0; i < rounds && items.size() < n; ++i) {
      auto r = api->GetFilterChanges(id);
      EXPECT_FALSE(r.err) << r.err.Text();
      if (r.err) break;
      auto els = json::ArrayElements(r.value);
      for (auto e : els.value) items.emplace_back(e);
      if (items.size() < n) std::this_thread::sleep_for(1ms);
    }
    return items;
  }
  // The count must be one because the fixture has a single client. A failed assertion leaves only
  // this helper, and the test goes on.
  void Push(const pubsub::Event& ev) { ASSERT_EQ(node->Push(EventJSON(ev)), 1u); }
  // A handler that is still busy with the previous event misses the next
  // one, by design: push again until the filter holds something.
  std::vector<std::string> PushUntilPolled(const std::string& id, const pubsub::Event& ev) {
    // Each push is followed by up to five polls about 1ms apart, so a missed event is sent again
    // after some 5ms. The same event may get through twice, which is why callers check only the
    // first item.
    const std::string text = EventJSON(ev);
    for (int i = 0; i < 2000; ++i) {
      node->Push(text);
      auto items = PollItems(id, 1, 5);
      if (!items.empty()) return items;
    }
    return {};
  }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  FilterAPIOptions::Clock::time_point now{};
  std::unique_ptr<FakeNode> node;
  std::shared_ptr<lc::WSClient> client;
  std::shared_ptr<PublicFilterAPI> api;
};

// Works out the expected hash by turning the node's header into an Ethereum header and hashing
// that. The result keeps its JSON quotes, as do the raw array elements it is compared with.
std::string HeaderHashJSON(int64_t height) {
  auto ev = HeaderEvent(HeaderEvents(), height);
  const auto& data = static_cast<const cv::EventDataNewBlockHeader&>(*ev.Data);
  return hexutil::HashJSON(EthHeaderHash(types::EthHeaderFromCorvane(*data.Header)));
}

TEST_F(FilterAPITest, BlockFilterGathersHashesAndDrains) {
  const std::string id = Id(api->NewBlockFilter());
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  // A filter that has gathered nothing answers with an empty list, not with null.
  EXPECT_EQ(api->GetFilterChanges(id).value, "[]");
  // Two blocks, each taken before the next arrives: in arrival order.
  Push(HeaderEvent(HeaderEvents(), 5));
  EXPECT_EQ(PollItems(id, 1), std::vector<std::string>{HeaderHashJSON(5)});
  // The handler may still be finishing the first: push until taken.
  auto items = PushUntilPolled(id, HeaderEvent(HeaderEvents(), 6));
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0], HeaderHashJSON(6));
  EXPECT_EQ(api->GetFilterChanges(id).value, "[]");

  // The 5 is the number of SubscriptionKind::kBlocks: only a logs filter holds criteria that can
  // be run over the chain.
  EXPECT_EQ(api->GetFilterLogs(sync::Context::Background(), id).err.Text(),
            "filter " + id + " doesn't have a LogsSubscription type: got 5");
  // The first call removes the filter, so the second finds no such id and reports false.
  EXPECT_TRUE(api->UninstallFilter(id));
  EXPECT_FALSE(api->UninstallFilter(id));
  EXPECT_EQ(api->GetFilterChanges(id).err.Text(), "filter " + id + " not found");
  // This was the only subscriber to the header query, so its removal also ends the node's
  // subscription.
  ASSERT_TRUE(node->WaitForRequests("unsubscribe", 1));
}

TEST_F(FilterAPITest, PendingTransactionFilterHashesRawTransactions) {
  const std::string id = Id(api->NewPendingTransactionFilter());
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  // This query has no module condition, so it takes in every transaction, where the logs query
  // asks for the evm module too.
  EXPECT_EQ(node->Requests("subscribe")[0].params, "{\"query\":\"cv.event='Tx'\"}");
  const std::vector<uint8_t> raw = {1, 2, 3};
  Push(TxEvent(TxEvents(), raw, {}));
  // The hash expected is the SHA-256 of the raw transaction bytes {1, 2, 3}, written as a JSON
  // string.
  EXPECT_EQ(PollItems(id, 1), std::vector<std::string>{hexutil::HashJSON(::zyx::crypto::sha256::Sum(raw))});
}

TEST_F(FilterAPITest, LogsFilterKeepsMatchesAndSkipsUndecodableResults) {
  LogCriteria crit;
  // Only logs of address 1 pass. In the second event below that keeps the first log and leaves out
  // the one of address 2.
  crit.Addresses = {Addr(1)};
  const std::string id = Id(api->NewFilter(crit));
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  EXPECT_EQ(node->Requests("subscribe")[0].params, "{\"query\":\"cv.event='Tx' AND message.module='evm'\"}");
  // An undecodable result is skipped; the filter goes on gathering.
  Push(TxEvent(EvmEvents(), {1}, {MakeLog(1, {Topic(1)})}, /*corrupt=*/true));
  auto items = PushUntilPolled(id, TxEvent(EvmEvents(), {2}, {MakeLog(1, {Topic(2)}, 4), MakeLog(2, {Topic(3)}, 4)}));
  ASSERT_FALSE(items.empty());
  // The first item carries topic 2. Had the undecodable result yielded its log, topic 1 would
  // stand here.
  EXPECT_EQ(items[0], MakeLog(1, {Topic(2)}, 4).MarshalJSON());
  EXPECT_EQ(api->FilterCount(), 1u);
}

// The kinds of criteria a client polls with, against one event in the
// node's form (the result data in the state transition's layout, which
// holds no logs): each filter gets what its criteria keep, once.
TEST_F(FilterAPITest, LogFiltersDeliverEachMatchingLogOnce) {
  const auto a = MakeLog(1, {Topic(1), Topic(2)}, 7);
  const auto b = MakeLog(2, {Topic(3)}, 7);
  struct Case {
    const char* name;
    LogCriteria crit;
    std::vector<ethlib::Log> want;
  };
  std::vector<Case> cases(6);
  cases[0] = {"no criteria", {}, {a, b}};
  // The criteria are filled in after each assignment, since only the named fields differ from the
  // default.
  cases[1] = {"one address", {}, {b}};
  cases[1].crit.Addresses = {Addr(2)};
  cases[2] = {"first topic", {}, {a}};
  cases[2].crit.Topics = {{Topic(1)}};
  cases[3] = {"any first topic, then a second", {}, {a}};
  // The empty first position accepts any topic there and the second must be topic 2. Log `a` has
  // topics 1 and 2 and passes; `b` has one topic only, so nothing stands in its second position.
  cases[3].crit.Topics = {{}, {Topic(2)}};
  cases[4] = {"range holding the block", {}, {a, b}};
  cases[4].crit.FromBlock = 7;
  cases[4].crit.ToBlock = 7;
  cases[5] = {"range past the block", {}, {}};
  // The upper bound is left unset, which SubscribeLogs reads as latest, so 8 to latest is a valid
  // range. The event's logs are of block 7, one below it.
  cases[5].crit.FromBlock = 8;
  std::vector<std::string> ids;
  // All six filters use the same query and share one node subscription. That is why one subscribe
  // request is awaited, and why one push reaches them all.
  for (const auto& c : cases) ids.push_back(Id(api->NewFilter(c.crit)));
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  Push(TxEvent(EvmEvents(), {1}, {a, b}));
  // The filter that takes nothing is polled last, when every other one
  // has its logs: the event has been handled everywhere by then.
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].want.empty()) continue;
    std::vector<std::string> want;
    for (const auto& l : cases[i].want) want.push_back(l.MarshalJSON());
    // Comparing whole vectors checks the order of the logs as well as which of them were kept.
    EXPECT_EQ(PollItems(ids[i], want.size()), want) << cases[i].name;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    // The first poll emptied each filter, so anything found now would be a second delivery of the
    // same event.
    EXPECT_EQ(api->GetFilterChanges(ids[i]).value, "[]") << cases[i].name << ": delivered again";
  }
}

// After the node's websocket broke and came back, a log filter and a block
// filter made before go on delivering what the node pushes.
TEST_F(FilterAPITest, FiltersDeliverAfterTheNodeReconnected) {
  const std::string logs = Id(api->NewFilter({}));
  const std::string blocks = Id(api->NewBlockFilter());
  // Two filters of different kinds mean two queries, and so two subscribe requests.
  ASSERT_TRUE(node->WaitForRequests("subscribe", 2));
  // Cleared before the drop, so the next wait counts only requests made after the reconnect.
  // Otherwise the two old ones would satisfy it at once and the push could come too early.
  node->ClearRequests();
  node->DropWebsockets();
  ASSERT_TRUE(node->WaitForRequests("subscribe", 2));
  const auto log = MakeLog(3, {Topic(4)}, 9);
  Push(TxEvent(EvmEvents(), {9}, {log}));
  // The ids are those given before the drop: the filters stay in place and only the node's side is
  // subscribed again.
  EXPECT_EQ(PollItems(logs, 1), std::vector<std::string>{log.MarshalJSON()});
  Push(HeaderEvent(HeaderEvents(), 9));
  EXPECT_EQ(PollItems(blocks, 1), std::vector<std::string>{HeaderHashJSON(9)});
}

TEST_F(FilterAPITest, ExpiryFollowsPolls) {
  const std::string polled = Id(api->NewBlockFilter());
  const std::string idle = Id(api->NewBlockFilter());
  for (int i = 0; i < 3; ++i) {
    // Four minutes lie within the time a filter may go unpolled. Each round polls one filter after
    // the sweep, which renews it, so it lives through 12 minutes in all while the other does not.
    now += 4min;
    api->SweepExpired();
    ASSERT_FALSE(api->GetFilterChanges(polled).err) << i;
  }
  // `idle` was made 12 minutes ago and never polled.
  EXPECT_EQ(api->GetFilterChanges(idle).err.Text(), "filter " + idle + " not found");
  // Five minutes since the last poll are enough to expire the filter that survived the rounds
  // above.
  now += 5min;
  api->SweepExpired();
  EXPECT_EQ(api->GetFilterChanges(polled).err.Text(), "filter " + polled + " not found");
  EXPECT_EQ(api->FilterCount(), 0u);
}

TEST_F(FilterAPITest, FilterCapAndCreationErrors) {
  backend->filter_cap = 10000;
  // Block filters fill the cap for every kind: the logs and pending transaction filters below are
  // refused too.
  for (int i = 0; i < 10000; ++i) ASSERT_FALSE(api->NewBlockFilter().err) << i;
  // The criteria are valid, so the refusal comes from the cap alone. Each creation method names
  // its own kind in the message.
  EXPECT_EQ(api->NewFilter(LogCriteria{}).err.Text(), "error creating filter: max limit reached");
  EXPECT_EQ(api->NewBlockFilter().err.Text(), "error creating block filter: max limit reached");
  EXPECT_EQ(api->NewPendingTransactionFilter().err.Text(), "error creating pending tx filter: max limit reached");

  // Through the server a creation failure is a JSON-RPC error, not an id.
  Server srv;
  ASSERT_FALSE(srv.RegisterName("eth", api->Methods()));
  CallContext call;
  auto answer = srv.Handle(R"({"jsonrpc":"2.0","id":1,"method":"eth_newBlockFilter"})", call);
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      *answer,
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"error creating block filter: max limit reached"}})");

  // Nothing was polled in these six minutes, so one sweep removes all 10000 filters and makes room
  // under the cap again.
  now += 6min;
  api->SweepExpired();
  EXPECT_EQ(api->FilterCount(), 0u);
  const std::string id = Id(api->NewBlockFilter());
  EXPECT_FALSE(api->NewFilter(LogCriteria{}).err);
  EXPECT_TRUE(api->UninstallFilter(id));
}

TEST_F(FilterAPITest, NewFilterRangeAndLocalGetLogs) {
  backend->head = 10;
  backend->AddLogs(3, {MakeLog(1, {Topic(1)})});
  LogCriteria crit;
  // The lower bound is latest and the upper one block 5. A filter on such a range is refused, as
  // latest is allowed as a lower bound only when the upper one is latest too.
  crit.FromBlock = -1;
  crit.ToBlock = 5;
  EXPECT_EQ(api->NewFilter(crit).err.Text(), "invalid from and to block combination: from > to (-1 > 5)");
  // The same bounds are no error for GetLogs, which answers with an empty list.
  EXPECT_EQ(api->GetLogs(sync::Context::Background(), crit).value, "[]");
  crit.FromBlock = 1;
  crit.ToBlock = std::nullopt;
  auto logs = api->GetLogs(sync::Context::Background(), crit);
  ASSERT_FALSE(logs.err);
  // The log comes back with block number 3, the height it was added under.
  EXPECT_EQ(logs.value, "[" + MakeLog(1, {Topic(1)}, 3).MarshalJSON() + "]");

  backend->head = 200;
  // From 1 to 102 is a distance of 101, one more than the limit allows.
  crit.ToBlock = 102;
  EXPECT_EQ(api->GetLogs(sync::Context::Background(), crit).err.Text(), "maximum [from, to] blocks distance: 100");

  // eth_getFilterLogs runs the filter's criteria over the chain.
  crit.ToBlock = 50;
  const std::string id = Id(api->NewFilter(crit));
  EXPECT_EQ(api->GetFilterLogs(sync::Context::Background(), id).value, logs.value);
  EXPECT_EQ(api->GetFilterLogs(sync::Context::Background(), "0x9").err.Text(), "filter 0x9 not found");
}

TEST(ForwardedCriteria, Forms) {
  LogCriteria c;
  // Missing address and topic lists are written as null. A missing lower bound becomes "0x0",
  // while a missing upper bound becomes "latest".
  EXPECT_EQ(PublicFilterAPI::ForwardedCriteriaJSON(c),
            R"({"address":null,"topics":null,"fromBlock":"0x0","toBlock":"latest"})");
  c.FromBlock = -1;
  c.ToBlock = -2;
  c.Addresses = {Addr(0xab)};
  // An empty position must stay in the list as null; leaving it out would move topic 1 from the
  // second position to the first.
  c.Topics = {{}, {Topic(1)}};
  EXPECT_EQ(PublicFilterAPI::ForwardedCriteriaJSON(c),
            R"({"address":["0xabababababababababababababababababababab"],"topics":[null,)"
            R"(["0x0101010101010101010101010101010101010101010101010101010101010101"]],)"
            R"("fromBlock":"latest","toBlock":"pending"})");
  c = LogCriteria{};
  c.FromBlock = 16;
  // A negative number without a name is written as signed hex: -3 gives "-0x3", next to 16 giving
  // "0x10".
  c.ToBlock = -3;
  EXPECT_EQ(PublicFilterAPI::ForwardedCriteriaJSON(c),
            R"({"address":null,"topics":null,"fromBlock":"0x10","toBlock":"-0x3"})");
  c = LogCriteria{};
  // With a block hash set, neither bound is written, as the two forms exclude each other.
  c.BlockHash = Topic(2);
  EXPECT_EQ(PublicFilterAPI::ForwardedCriteriaJSON(c),
            R"({"address":null,"topics":null,)"
            R"("blockHash":"0x0202020202020202020202020202020202020202020202020202020202020202"})");
}

TEST_F(FilterAPITest, GetLogsForwardedToTheOutsideServer) {
  // A second fake node plays the outside server, so its requests can be told from those of the
  // fixture's node.
  auto ext = FakeNode::Start();
  const std::string answer = R"([{"address":"0x0101010101010101010101010101010101010101"}])";
  ext->Answer("eth_getLogs", answer);
  api.reset();
  cli::Config().Set("extern-logs-server", "http://" + ext->Remote().substr(std::string("tcp://").size()));
  FilterAPIOptions o;
  o.timeout_loop = false;
  api = PublicFilterAPI::NewPublicAPI(log::Logger(), client, backend, o);

  auto r = api->GetLogs(sync::Context::Background(), LogCriteria{});
  ASSERT_FALSE(r.err) << r.err.Text();
  // The outside answer is passed on as it came. The object in it has only an address, so an answer
  // rebuilt from decoded logs would look different.
  EXPECT_EQ(r.value, answer);
  auto reqs = ext->Requests("eth_getLogs");
  ASSERT_EQ(reqs.size(), 1u);
  // The parameters are a list holding the one criteria object, in the form that
  // ForwardedCriteriaJSON writes.
  EXPECT_EQ(reqs[0].params, R"([{"address":null,"topics":null,"fromBlock":"0x0","toBlock":"latest"}])");

  // An error from the outside server keeps its message, with nothing added around it.
  ext->AnswerError("eth_getLogs", -32000, "outside says no");
  EXPECT_EQ(api->GetLogs(sync::Context::Background(), LogCriteria{}).err.Text(), "outside says no");
}

TEST_F(FilterAPITest, NotificationSubscriptions) {
  Server srv;
  ASSERT_FALSE(srv.RegisterName("eth", api->Methods()));
  {
    CallContext http;  // no notifier
    auto a = srv.Handle(R"({"jsonrpc":"2.0","id":1,"method":"eth_subscribe","params":["newHeads"]})", http);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"notifications not supported"}})");
  }
  RecordingNotifier n;
  CallContext ws(&n);
  auto heads = api->NewHeads(ws);
  ASSERT_FALSE(heads.err);
  LogCriteria crit;
  crit.Topics = {{Topic(7)}};
  auto logs = api->Logs(ws, crit);
  ASSERT_FALSE(logs.err);
  // New heads and logs use different queries, so the node sees two subscribe requests.
  ASSERT_TRUE(node->WaitForRequests("subscribe", 2));

  Push(HeaderEvent(HeaderEvents(), 9));
  ASSERT_TRUE(n.WaitFor(1));
  {
    std::lock_guard<std::mutex> lk(n.mu);
    // The subscription id is already a quoted JSON string and goes into the expected text as it
    // is.
    const std::string prefix = "eth_subscription {\"subscription\":" + heads.value + ",\"result\":{";
    EXPECT_EQ(n.sent[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(n.sent[0].find("\"hash\":" + HeaderHashJSON(9)), std::string::npos);
  }
  // The logs forwarder passes every event's matching logs, not just the first.
  Push(TxEvent(EvmEvents(), {1}, {MakeLog(1, {Topic(7)}, 2), MakeLog(1, {Topic(8)}, 2)}));
  ASSERT_TRUE(n.WaitFor(2));
  // The forwarder may still be finishing the first event: push until taken.
  const std::string second = EventJSON(TxEvent(EvmEvents(), {2}, {MakeLog(2, {Topic(7)}, 3)}));
  // The push happens before `mu` is taken, and the wait releases the lock while it sleeps, so
  // Notify can record in between. Repeats may add more notifications after the third, so only the
  // first three are looked at.
  for (int i = 0; i < 1000; ++i) {
    node->Push(second);
    std::unique_lock<std::mutex> lk(n.mu);
    if (n.cv.wait_for(lk, 10ms, [&] { return n.sent.size() >= 3; })) break;
  }
  ASSERT_TRUE(n.WaitFor(3));
  {
    std::lock_guard<std::mutex> lk(n.mu);
    EXPECT_EQ(n.sent[1], "eth_subscription {\"subscription\":" + logs.value +
                             ",\"result\":" + MakeLog(1, {Topic(7)}, 2).MarshalJSON() + "}");
    EXPECT_EQ(n.sent[2], "eth_subscription {\"subscription\":" + logs.value +
                             ",\"result\":" + MakeLog(2, {Topic(7)}, 3).MarshalJSON() + "}");
  }

  // Ending a subscription ends its event system subscription too.
  auto unsub = srv.Handle(R"({"jsonrpc":"2.0","id":2,"method":"eth_unsubscribe","params":[)" + logs.value + "]}", ws);
  ASSERT_TRUE(unsub);
  EXPECT_EQ(*unsub, R"({"jsonrpc":"2.0","id":2,"result":true})");
  // The logs subscription was the only one on the EVM query, so the node is told to end that query
  // while the header one stays.
  ASSERT_TRUE(node->WaitForRequests("unsubscribe", 1));
  EXPECT_EQ(node->Requests("unsubscribe")[0].params, "{\"query\":\"cv.event='Tx' AND message.module='evm'\"}");

  // A failed notification ends the subscription and unsubscribes.
  {
    std::lock_guard<std::mutex> lk(n.mu);
    n.fail = true;
  }
  const std::string failing = EventJSON(HeaderEvent(HeaderEvents(), 10));
  // The 10ms wait paces the pushes. They go on until one reaches the forwarder, whose failed
  // Notify then leads to the second unsubscribe request.
  for (int i = 0; i < 1000 && !node->WaitForRequests("unsubscribe", 2, 10ms); ++i) node->Push(failing);
  ASSERT_TRUE(node->WaitForRequests("unsubscribe", 2));
  // The forwarder has already ended its own subscription, so there is nothing left to remove and
  // the answer is false.
  EXPECT_FALSE(api->UnsubscribeNotification(json::ParseString(heads.value).value));
}

TEST_F(FilterAPITest, EndNotificationsStopsEveryForwarderOfTheConnection) {
  RecordingNotifier n;
  CallContext ws(&n);
  ASSERT_FALSE(api->NewPendingTransactions(ws).err);
  ASSERT_TRUE(node->WaitForRequests("subscribe", 1));
  Push(TxEvent(TxEvents(), {4, 5}, {}));
  ASSERT_TRUE(n.WaitFor(1));
  // The notifier is a local variable of the test, so its forwarders have to be ended before it
  // goes out of scope.
  api->EndNotifications(&n);
  ASSERT_TRUE(node->WaitForRequests("unsubscribe", 1));
  std::lock_guard<std::mutex> lk(n.mu);
  // Ending the forwarders sends no notification of its own, so the count stays at one.
  EXPECT_EQ(n.sent.size(), 1u);
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
