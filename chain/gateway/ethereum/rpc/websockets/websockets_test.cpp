#include "chain/gateway/ethereum/rpc/websockets/websockets.h"

#include <gtest/gtest.h>

#include <mutex>

#include "chain/gateway/ethereum/rpc/types/header.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets_test.h"
#include "libs/ethereum/hexutil.h"
#include "libs/ethereum/log.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::websockets {
namespace {

using namespace testing_support;
namespace fts = filters::testing_support;
namespace cv = ::zyx::vestragraph::types;

// The message is inserted without escaping, so expected texts must not contain quotes or
// backslashes. Unlike forwarded answers, the members are not sorted: "jsonrpc" comes first.
std::string ErrorAnswer(const std::string& message) {
  return R"({"jsonrpc":"2.0","error":{"code":-32600,"message":")" + message +
         R"("},"id":null})"
         "\n";
}

// The member's raw text in a message (one line of JSON and a line feed).
std::string Member(const std::string& msg, const std::string& key) {
  // Returns the value's raw text, so a string keeps its quotes: an id of 1 gives 1, while "logs-1"
  // gives "\"logs-1\"". A missing key gives a text that is not JSON and so cannot equal a real
  // value.
  for (const auto& m : errors::Must(json::ObjectMembers(msg))) {
    if (m.key == key) return std::string(m.raw);
  }
  return "<absent>";
}
std::string Unquote(const std::string& raw) { return errors::Must(json::ParseString(raw)); }

// A transaction event carrying log texts as the node's "tx_log.txLog" values.
pubsub::Event TxLogEvent(const std::vector<std::string>& log_texts) {
  // The log texts are carried in the event's string map, not in the transaction data, and the
  // query is the one that log subscriptions listen on. The texts need not be valid JSON, which
  // lets a test plant a broken one.
  auto data = std::make_shared<cv::EventDataTx>();
  data->TxResult.Height = 3;
  data->TxResult.Tx = cv::Tx(std::vector<uint8_t>{1, 2, 3});
  pubsub::Event ev;
  ev.Query = filters::EvmEvents();
  ev.Data = data;
  ev.Events["cv.event"] = {"Tx"};
  ev.Events["tx_log.txLog"] = log_texts;
  return ev;
}

// Serves both as the pushed text and as the expected result, so a notified log must come out
// exactly as it went in. Different topics and indexes keep the logs of one test apart.
std::string LogText(uint8_t addr, uint8_t topic, uint64_t index) {
  auto l = fts::MakeLog(addr, {fts::Topic(topic)}, 3);
  l.Index = index;
  return l.MarshalJSON();
}

// The result lists "wei" before "big" and holds a 30-digit number, so a forwarded answer shows
// both the sorting of members and the keeping of digits that no 64-bit integer or double could
// hold.
Service EchoEndpoint() {
  Service s;
  s.push_back({"getBalance", 2, 2, [](CallContext&, const Args&) -> errors::Result<std::string> {
                 return std::string(R"({"wei":"0x10","big":123456789012345678901234567890})");
               }});
  return s;
}

class WebsocketsTest : public WebsocketFixture {};

TEST_F(WebsocketsTest, NewHeadsAfterAPushedHeader) {
  StartServers(EchoEndpoint());
  Client client(server->Addr());
  ASSERT_EQ(client.status, 101);
  client.Send(R"({"jsonrpc":"2.0","id":1,"method":"eth_subscribe","params":["newHeads"]})");
  const std::string answer = *client.Next();
  ASSERT_EQ(answer.back(), '\n');
  EXPECT_EQ(Member(answer, "id"), "1");
  const std::string id = Unquote(Member(answer, "result"));
  // Compares the whole line, since Member would not notice a changed member order or an extra
  // member.
  EXPECT_EQ(answer, R"({"jsonrpc":"2.0","result":")" + id +
                        R"(","id":1})"
                        "\n");

  // Height 7 is what returns as "0x7" in the last check. The subscription's answer has been read
  // before this push, so the next message can be taken as a notification.
  const auto ev = fts::HeaderEvent(filters::HeaderEvents(), 7);
  const std::string note = PushUntilMessage(client, ev);
  EXPECT_EQ(Member(note, "method"), "\"eth_subscription\"");
  const std::string params = Member(note, "params");
  EXPECT_EQ(Unquote(Member(params, "subscription")), id);
  const auto* header = dynamic_cast<const cv::EventDataNewBlockHeader*>(ev.Data.get());
  // The engine header's own hash, not the Keccak of the Ethereum header.
  EXPECT_EQ(Member(params, "result"), types::LocalEthHeaderFromCorvane(*header->Header).MarshalJSON());
  EXPECT_EQ(Member(Member(params, "result"), "number"), "\"0x7\"");
}

TEST_F(WebsocketsTest, LogsOnlyWhenMatchingAndABadLogStopsTheDecoding) {
  StartServers(EchoEndpoint());
  Client client(server->Addr());
  const std::string address = ::zyx::ethereum::hexutil::AddressJSON(fts::Addr(0x11));
  // The address filter must work while "fromBlock" is ignored: 0x99 is 153, far above the pushed
  // event's height of 3, so a block bound that counted would drop every log here.
  client.Send(R"({"jsonrpc":"2.0","id":"logs-1","method":"eth_subscribe","params":["logs",{"address":)" + address +
              R"(,"fromBlock":"0x99"}]})");
  const std::string answer = *client.Next();
  EXPECT_EQ(Member(answer, "id"), "\"logs-1\"");
  const std::string id = Unquote(Member(answer, "result"));

  // Another address first, then the one asked for.
  std::string note = PushUntilMessage(client, TxLogEvent({LogText(0x22, 1, 0), LogText(0x11, 2, 1)}));
  EXPECT_EQ(Unquote(Member(Member(note, "params"), "subscription")), id);
  // The first log, from address 0x22, is skipped without ending the event: the second one, from
  // 0x11, still arrives.
  EXPECT_EQ(Member(Member(note, "params"), "result"), LogText(0x11, 2, 1));
  while (auto more = client.Next(20ms)) EXPECT_EQ(*more, note);  // repeats of the same push

  // A bad second log: the first is notified, the third never.
  note = PushUntilMessage(client, TxLogEvent({LogText(0x11, 5, 0), "{not json", LogText(0x11, 6, 2)}), note);
  // The third log also matches the address, but its topic and index give a different text. If it
  // were sent, the loop below would read a message unlike `note` and fail; the loop ends once 20
  // ms pass without a message.
  EXPECT_EQ(Member(Member(note, "params"), "result"), LogText(0x11, 5, 0));
  while (auto more = client.Next(20ms)) EXPECT_EQ(*more, note);
}

TEST_F(WebsocketsTest, BadMessagesGetErrorAnswers) {
  StartServers(EchoEndpoint());
  Client client(server->Addr());
  // Each pair is a message and the error it must get. The first is a batch whose only element
  // would be valid by itself; it is refused because the outer value is not an object. The topic
  // cases differ by depth: 7 in a position gives "invalid subtopics", while 3 inside a position's
  // list is named in "invalid subtopic: 3".
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"jsonrpc":"2.0","id":1,"method":"eth_subscribe","params":["newHeads"]}])", "invalid request"},
      {"{not json", "invalid request"},
      {R"("text")", "invalid request"},
      {R"({"id":1,"method":"eth_subscribe","params":[]})", "invalid parameters"},
      {R"({"id":1,"method":"eth_subscribe"})", "invalid parameters"},
      {R"({"id":1,"method":"eth_subscribe","params":[5]})", "invalid parameters"},
      {R"({"id":1,"method":"eth_subscribe","params":["syncing"]})", "unsupported method syncing"},
      {R"({"id":1,"method":"eth_subscribe","params":["newPendingTransactions"]})",
       "unsupported method newPendingTransactions"},
      {R"({"id":1,"method":"eth_subscribe","params":["logs",5]})", "invalid criteria"},
      {R"({"id":1,"method":"eth_subscribe","params":["logs",{"address":5}]})",
       "invalid addresses; must be address or array of addresses"},
      {R"({"id":1,"method":"eth_subscribe","params":["logs",{"address":["0x1",2]}]})", "invalid address"},
      {R"({"id":1,"method":"eth_subscribe","params":["logs",{"topics":[null,7]}]})", "invalid subtopics"},
      {R"({"id":1,"method":"eth_subscribe","params":["logs",{"topics":[["0x1",3]]}]})", "invalid subtopic: 3"},
      {R"({"id":1,"method":"eth_subscribe","params":["logs",{"topics":5}]})", "invalid topics: 5"},
      {R"({"id":1,"method":"eth_unsubscribe","params":[]})", "invalid parameters"},
      {R"({"id":1,"method":"eth_unsubscribe","params":[7]})", "invalid parameters"},
  };
  // All cases share one connection, so each also shows that the errors before it left the
  // connection usable. The requests with id 1 still expect a null id.
  for (const auto& [msg, error] : cases) EXPECT_EQ(client.Ask(msg), ErrorAnswer(error)) << msg;
  // Criteria that are fine: null, one address, wildcards.
  for (const char* crit : {"null", R"({"address":"0x1","topics":[null,[],"0x2",["0x3","0x4"]]})"}) {
    const std::string answer =
        client.Ask(std::string(R"({"id":1,"method":"eth_subscribe","params":["logs",)") + crit + "]}");
    // The first three characters of the raw result are the quote, 0 and x, which tells a new
    // subscription id from "<absent>". The accepted criteria include hex texts as short as "0x1"
    // and an empty list as a topic position.
    EXPECT_EQ(Member(answer, "result").substr(0, 3), "\"0x") << crit << " " << answer;
  }
}

TEST_F(WebsocketsTest, UnsubscribeTrueThenFalse) {
  StartServers(EchoEndpoint());
  Client client(server->Addr());
  const std::string id =
      Unquote(Member(client.Ask(R"({"id":1,"method":"eth_subscribe","params":["newHeads"]})"), "result"));
  // The count can be checked at once because the record is stored before the answer is written.
  EXPECT_EQ(server->Live().subscriptions, 1u);
  // The request's null id returns as null too, so here "id":null does not mark an error; the
  // "result" member does.
  const std::string unsub = R"({"id":null,"method":"eth_unsubscribe","params":[")" + id + R"("]})";
  EXPECT_EQ(client.Ask(unsub), R"({"jsonrpc":"2.0","result":true,"id":null})"
                               "\n");
  EXPECT_EQ(client.Ask(unsub), R"({"jsonrpc":"2.0","result":false,"id":null})"
                               "\n");
  // The record has gone by the time the answer arrives, but its notifier thread ends on its own,
  // so the test waits instead of reading the counts.
  EXPECT_TRUE(server->WaitIdle(10s));
}

TEST_F(WebsocketsTest, OtherMethodsAreForwardedWithNumbersKept) {
  StartServers(EchoEndpoint());
  Client client(server->Addr());
  // The id is 2^53 + 1, which a double would round to 9007199254740992. The expected text is
  // sorted at both levels: id, jsonrpc, result outside and big before wei inside. The second
  // request shows the endpoint's own refusal, recognisable by its kept id of 2, where this
  // server's errors carry null.
  EXPECT_EQ(
      client.Ask(R"({"jsonrpc":"2.0","id":9007199254740993,"method":"eth_getBalance","params":["0x1","latest"]})"),
      R"({"id":9007199254740993,"jsonrpc":"2.0","result":{"big":123456789012345678901234567890,"wei":"0x10"}})"
      "\n");
  // A method that is no string is the endpoint's to refuse.
  EXPECT_EQ(client.Ask(R"({"jsonrpc":"2.0","id":2,"method":5})"),
            R"({"error":{"code":-32600,"message":"invalid request"},"id":2,"jsonrpc":"2.0"})"
            "\n");
}

// The assembly's REST listener has its port only once it listens, after
// this server started: the endpoint's address is asked at each forward.
TEST_F(WebsocketsTest, TheEndpointAddressIsAskedAtEachForward) {
  // The address is read on the server's connection thread and changed on the test's thread, hence
  // the mutex.
  struct Addr {
    std::mutex mu;
    std::string text = "tcp://127.0.0.1:0";  // not listening yet
  };
  // Shared with the callback, so the state lives as long as the server that may still call it.
  auto addr = std::make_shared<Addr>();
  server = NewWebsocketsServer(sdk::client::context::CLIContext{}, "tcp://127.0.0.1:0", node_client, [addr] {
    std::lock_guard g(addr->mu);
    return addr->text;
  });
  server->Start();
  Client client(server->Addr());
  const std::string ask = R"({"jsonrpc":"2.0","id":1,"method":"eth_getBalance","params":["0x1","latest"]})";
  const std::string early = client.Ask(ask);
  // rfind with position 0 tests only the start of the text, so this is a prefix check; the rest of
  // the message depends on the system's connection error.
  EXPECT_EQ(Unquote(Member(Member(early, "error"), "message")).rfind("Could not perform request: ", 0), 0u) << early;

  ServeEndpoint(EchoEndpoint());
  {
    std::lock_guard g(addr->mu);
    addr->text = ln->Addr();  // as the REST server gives it, without a scheme
  }
  // The same connection and request now succeed, so a failed forward neither closes the connection
  // nor fixes the old address.
  EXPECT_EQ(client.Ask(ask), R"({"id":1,"jsonrpc":"2.0","result":{"big":123456789012345678901234567890,"wei":"0x10"}})"
                             "\n");
}

TEST_F(WebsocketsTest, ForwardingFailuresAreErrorAnswers) {
  // An endpoint that is not there.
  auto l = lserver::Listen("tcp://127.0.0.1:0", lserver::DefaultConfig());
  ASSERT_FALSE(l.err);
  // Listening on port 0 has the system pick a free port; releasing the listener then leaves an
  // address where nothing answers, without a fixed port number in the test.
  const std::string gone = l.value->Addr();
  l.value.reset();
  StartWebsocketServer("tcp://" + gone);
  Client client(server->Addr());
  const std::string answer = client.Ask(R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber","params":[]})");
  // The request had id 1, but an error made by this server carries null, even for a call that was
  // meant for the endpoint.
  EXPECT_EQ(Member(answer, "id"), "null");
  EXPECT_EQ(Unquote(Member(Member(answer, "error"), "message")).rfind("Could not perform request: ", 0), 0u) << answer;
}

TEST_F(WebsocketsTest, UpgradeRules) {
  StartServers(EchoEndpoint());
  // A plain GET, another path, and an Origin of another host.
  auto get = [&](const std::string& path, const std::string& extra) {
    // Writes plain HTTP over a bare connection, because Client performs the websocket handshake
    // and could not send a request without it.
    auto net = ws::Dial("tcp", server->Addr(), ws::Clock::now() + 10s);
    EXPECT_FALSE(net.err);
    EXPECT_FALSE(net.value->WriteAll(
        "GET " + path + " HTTP/1.1\r\nHost: " + server->Addr() + "\r\n" + extra + "Connection: close\r\n\r\n",
        ws::Clock::now() + 10s));
    std::string out;
    char buf[512];
    for (;;) {
      auto n = net.value->ReadSome(buf, sizeof buf, ws::Clock::now() + 10s);
      // "Connection: close" asks the server to end the connection after its response, so the read
      // error at the end of the stream is the normal way out of this loop.
      if (n.err) break;
      out.append(buf, n.value);
    }
    return out;
  };
  // The root path exists but the request has no upgrade headers, hence 400; "/other" has no route
  // and gives 404 before any upgrade is tried.
  EXPECT_EQ(get("/", "").rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_EQ(get("/other", "").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(Client(server->Addr(), "http://evil.example").status, 403);
  // The Origin's host and port equal the Host the client connects to, so the upgrade goes through
  // with 101.
  EXPECT_EQ(Client(server->Addr(), "http://" + server->Addr()).status, 101);
}

TEST_F(WebsocketsTest, ADisconnectEndsItsSubscriptions) {
  StartServers(EchoEndpoint());
  {
    // The inner scope ends the client, and with it the connection, without any eth_unsubscribe
    // being sent.
    Client client(server->Addr());
    client.Ask(R"({"id":1,"method":"eth_subscribe","params":["newHeads"]})");
    client.Ask(R"({"id":2,"method":"eth_subscribe","params":["logs",{"address":"0x11"}]})");
    EXPECT_EQ(server->Live().subscriptions, 2u);
    // One notifier per subscription, counted as soon as the answers are in, because the thread is
    // spawned before the answer is written.
    EXPECT_EQ(server->Live().notifiers, 2u);
  }
  // No record, no notifier, and the node is told to stop sending.
  EXPECT_TRUE(server->WaitIdle(10s));
  // One "unsubscribe" for each of the two subscriptions must reach the node; an idle server alone
  // would not prove that the node was told.
  EXPECT_TRUE(node->WaitForRequests("unsubscribe", 2));
}

TEST_F(WebsocketsTest, AnOverlongMessageClosesWith1009) {
  StartServers(EchoEndpoint());
  Client client(server->Addr());
  client.Send(R"({"id":1,"method":"eth_subscribe","params":["newHeads"]})");
  // The subscription is confirmed first, so the close for size also has one to clean up, which
  // WaitIdle checks at the end.
  ASSERT_TRUE(client.Next());
  // The server stops reading at the frame's length; the rest may not go out.
  static_cast<void>(client.conn->WriteMessage(ws::kTextMessage, std::string(2 << 20, ' '), ws::Clock::now() + 10s));
  // Reads past anything still queued until the connection yields no more messages, after which the
  // close code is known. The message sent was 2 << 20 = 2097152 bytes, twice the server's limit of
  // 1048576.
  while (client.Next()) {
  }
  EXPECT_EQ(client.close_code, ws::kCloseMessageTooBig);
  EXPECT_TRUE(server->WaitIdle(10s));
}

TEST(TrimedAddrTest, DropsTheScheme) {
  EXPECT_EQ(TrimedAddr("tcp://0.0.0.0:8546"), "0.0.0.0:8546");
  EXPECT_EQ(TrimedAddr("http://localhost:1317"), "localhost:1317");
  EXPECT_EQ(TrimedAddr("0.0.0.0:8546"), "0.0.0.0:8546");
  // Five characters, one short of the full scheme, so the text comes back unchanged.
  EXPECT_EQ(TrimedAddr("tcp:/"), "tcp:/");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::websockets
