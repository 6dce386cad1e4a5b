// Test support of the websocket server: the fake node (events over its
// websocket, JSON-RPC answers over HTTP), a JSON-RPC endpoint the server
// forwards to, the server itself, and a websocket client whose messages a
// reader thread collects.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/event_system.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filters_test.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "libs/cli/registry.h"
#include "libs/sync/queue.h"
#include "libs/sync/select.h"

namespace zyx::chain::gateway::ethereum::rpc::websockets::testing_support {

using namespace std::chrono_literals;
namespace ws = ::zyx::vestragraph::rpc::lib::server::websocket;
namespace lc = ::zyx::vestragraph::rpc::lib::client;
namespace lserver = ::zyx::vestragraph::rpc::lib::server;
namespace filters = ::zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;

// A websocket client of the server; every message it receives lands in
// `inbox` (closed when reading fails, with the close code kept).
class Client {
 public:
  explicit Client(const std::string& addr, const std::string& origin = "") {
    auto net = ws::Dial("tcp", addr, ws::Clock::now() + 10s);
    if (net.err) throw errors::Panic("dial: " + net.err.Text());
    std::string request = "GET / HTTP/1.1\r\nHost: " + addr +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    request += "\r\n";
    if (auto err = net.value->WriteAll(request, ws::Clock::now() + 10s)) throw errors::Panic(err.Text());
    // The answer's head, byte by byte, so no frame is read past it.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto n = net.value->ReadSome(&c, 1, ws::Clock::now() + 10s);
      if (n.err) break;
      head += c;
    }
    status = head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
    if (status != 101) return;
    conn = std::make_unique<ws::Conn>(std::move(net.value), ws::Role::kClient);
    reader = std::thread([this] {
      for (;;) {
        auto m = conn->ReadMessage();
        if (m.err) {
          close_code = m.close_code;
          inbox.Close();
          return;
        }
        static_cast<void>(inbox.Send(m.data));  // the inbox never refuses
      }
    });
  }
  ~Client() {
    if (conn) conn->Close();
    if (reader.joinable()) reader.join();
  }

  void Send(const std::string& text) {
    if (auto err = conn->WriteMessage(ws::kTextMessage, text, ws::Clock::now() + 10s)) {
      throw errors::Panic("write: " + err.Text());
    }
  }
  // The next message, or nothing within the limit (or after the end).
  std::optional<std::string> Next(std::chrono::nanoseconds limit = 10s) {
    sync::Select sel;
    std::optional<std::string> got;
    sel.Receive(inbox, got);
    sel.Timeout(limit);
    sel.Run();
    return got;
  }
  // Sends and returns the next message.
  std::string Ask(const std::string& text) {
    Send(text);
    auto m = Next();
    return m ? *m : "<nothing>";
  }

  int status = 0;
  int close_code = 0;
  std::unique_ptr<ws::Conn> conn;
  sync::Queue<std::string> inbox{1 << 16};
  std::thread reader;
};

// The fake node, the JSON-RPC endpoint (the `endpoint` service's methods)
// and the websocket server on 127.0.0.1.
class WebsocketFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    node = FakeNode::Start();
    auto c = lc::NewWSClient(node->Remote(), "/websocket", {lc::MaxReconnectAttempts(3)});
    ASSERT_FALSE(c.err);
    node_client = c.value;
    ASSERT_FALSE(node_client->OnStart());
  }
  void TearDown() override {
    if (server) server->Stop();
    server.reset();
    if (ln) ln->Close();
    if (serving.joinable()) serving.join();
    static_cast<void>(node_client->Stop());  // stopped once here
    cli::Config().Reset();
  }
  // Serves the endpoint's methods, then starts the websocket server that
  // forwards to it.
  void StartServers(const Service& endpoint) {
    ServeEndpoint(endpoint);
    StartWebsocketServer("tcp://" + ln->Addr());
  }
  // Serves the endpoint's methods on `ln`.
  void ServeEndpoint(const Service& endpoint) {
    ASSERT_FALSE(rpc.RegisterName("eth", endpoint));
    auto cfg = lserver::DefaultConfig();
    auto l = lserver::Listen("tcp://127.0.0.1:0", cfg);
    ASSERT_FALSE(l.err) << l.err.Text();
    ln = std::move(l.value);
    serving = std::thread([this, cfg] {
      static_cast<void>(lserver::StartHTTPServer(*ln, rpc.HTTPHandler(), log::Logger(), cfg));  // ends at Close
    });
  }
  void StartWebsocketServer(const std::string& laddr) {
    cli::Config().Set("laddr", laddr);
    server = NewWebsocketsServer(sdk::client::context::CLIContext{}, "tcp://127.0.0.1:0", node_client);
    server->Start();
    ASSERT_FALSE(server->Addr().empty());
  }
  // Pushes the event until the client has a message (events pushed while
  // no notifier waits are lost, by design).
  // Pushes `ev` until a message comes. The pushes before the subscription
  // is live are lost, those after it are all notified: a loaded machine can
  // deliver repeats of an earlier push (`stale`) later than a caller's
  // drain waits for them, so they are skipped here.
  std::string PushUntilMessage(Client& client, const pubsub::Event& ev, const std::string& stale = {}) {
    const std::string text = filters::testing_support::EventJSON(ev);
    for (int i = 0; i < 5000; ++i) {
      node->Push(text);
      while (auto m = client.Next(2ms)) {
        if (*m != stale) return *m;
      }
    }
    return "<nothing>";
  }

  std::unique_ptr<FakeNode> node;
  std::shared_ptr<lc::WSClient> node_client;
  Server rpc;
  std::unique_ptr<lserver::Listener> ln;
  std::thread serving;
  std::shared_ptr<WebsocketsServer> server;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::websockets::testing_support
