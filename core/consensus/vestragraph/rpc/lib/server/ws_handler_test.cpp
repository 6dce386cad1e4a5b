/*
 * Runs the websocket handler end to end against a real HTTP server on a loopback port. WSServer
 * registers a small function table, serves it over both HTTP and /websocket on its own thread, and
 * on destruction closes the listener and waits for the server to finish. Client speaks the
 * protocol through ws::Conn, while some tests write raw bytes on the socket to reach refusals,
 * silence and broken frames. Several tests lean on the order of destruction, because callbacks and
 * pushing threads refer to state that must outlive the server.
 */
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/methods_test.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "libs/json/json.h"
#include "libs/sync/sync.h"

namespace zyx::vestragraph::rpc::lib::server {
namespace {

namespace ws = websocket;
using types::Context;
using Clock = std::chrono::steady_clock;

using testing_support::Boom;
using testing_support::Echo;
using testing_support::Fail;

// Pushes: the subscription's first answer comes from the read loop, two
// events from a thread of the function's own, then (once the connection has
// gone) many more that must not block.
struct Pusher {
  std::mutex mu;
  std::vector<std::thread> threads;
  sync::Signal pushed_after_close;
  ~Pusher() {
    // Joining waits for the pushing threads, which end only after their connection's context is
    // cancelled.
    std::lock_guard lock(mu);
    for (auto& t : threads) t.join();
  }
};

class WSServer {
 public:
  // The manager keeps the address of funcs_, so entries added in the body are seen by connections
  // made later.
  explicit WSServer(std::vector<WSConnOption> opts = {}, std::optional<WSTimings> timings = std::nullopt)
      : wm_(funcs_, cdc_, std::move(opts)) {
    funcs_.emplace("echo", NewRPCFunc(&Echo, "v"));
    funcs_.emplace("fail", NewRPCFunc(&Fail, ""));
    funcs_.emplace("boom", NewRPCFunc(&Boom, ""));
    funcs_.emplace("subscribe", NewWSRPCFunc(
                                    [this](const Context& ctx, std::string query) -> errors::Result<std::string> {
                                      // The shared pointer keeps the connection object alive in
                                      // the pushing thread after the client has left.
                                      auto conn = ctx.WSConn;
                                      // Copied, since the request belongs to the read loop's
                                      // current call and is gone once that call has ended.
                                      const types::OptID id = ctx.JSONReq->ID;
                                      std::lock_guard lock(pusher_.mu);
                                      pusher_.threads.emplace_back([this, conn, id, query] {
                                        for (int i = 0; i < 2; ++i) {
                                          conn->WriteRPCResponse(types::NewRPCSuccessResponse(
                                              conn->Codec(), id, query + "#" + std::to_string(i)));
                                        }
                                        conn->Context().Done().Wait();  // cancelled when the connection stops
                                        // With 1000 slots and no write loop to empty them, at
                                        // least 500 of these writes find the queue full and return
                                        // only because Quit is closed.
                                        for (int i = 0; i < 1500; ++i)
                                          conn->WriteRPCResponse(types::NewRPCSuccessResponse(id));
                                        pusher_.pushed_after_close.Close();
                                      });
                                      return query;
                                    },
                                    "query"));
    if (timings) wm_.SetTimingsForTesting(*timings);
    RegisterRPCFuncs(mux_, funcs_, cdc_, log::Logger());
    mux_.Handle("/websocket", wm_.AsHandler());
    listener_ = errors::Must(Listen("tcp://127.0.0.1:0", DefaultConfig()));
    thread_ =
        std::thread([this] { (void)StartHTTPServer(*listener_, mux_.AsHandler(), log::Logger(), DefaultConfig()); });
  }
  ~WSServer() {
    listener_->Close();
    thread_.join();
  }
  std::string Addr() const { return listener_->Addr(); }
  Pusher& pusher() { return pusher_; }

 private:
  Pusher pusher_;  // joined last
  FuncMap funcs_;
  amino::Codec cdc_;
  WebsocketManager wm_;
  ServeMux mux_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

struct Client {
  std::unique_ptr<ws::Conn> conn;
  static Client Dial(const std::string& addr) {
    auto net = errors::Must(ws::Dial("tcp", addr));
    auto rest = errors::Must(ws::ClientHandshake(*net, addr, "/websocket", Clock::now() + std::chrono::seconds(10)));
    Client c;
    c.conn = std::make_unique<ws::Conn>(std::move(net), ws::Role::kClient, std::move(rest));
    // Set once for the client's whole life: if an answer never comes, the read fails after 20 s
    // and the test does not hang.
    c.conn->SetReadDeadline(Clock::now() + std::chrono::seconds(20));
    return c;
  }
  void Send(const std::string& text) {
    ASSERT_FALSE(conn->WriteMessage(ws::kTextMessage, text, Clock::now() + std::chrono::seconds(10)));
  }
  // The next response, compacted ("" on a failure).
  std::string Next() {
    // A read error comes back as text starting with "ERR ", so the failed comparison in the test
    // shows the cause.
    ws::ReadResult r = conn->ReadMessage();
    if (r.err) return "ERR " + r.err.Text();
    return errors::Must(json::Compact(r.data));
  }
};

// A raw upgrade request; the status code of the answer.
int Upgrade(const std::string& addr, const std::string& extra_headers) {
  auto net = errors::Must(ws::Dial("tcp", addr));
  // The Host is fixed, whatever address is dialled, so the origin cases compare against
  // node.local:26657.
  std::string req =
      "GET /websocket HTTP/1.1\r\nHost: node.local:26657\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
      extra_headers + "\r\n";
  EXPECT_FALSE(net->WriteAll(req, ws::kNoDeadline));
  std::string in;
  char buf[1024];
  // The status line may arrive in pieces, so reading goes on to the first line break; an error
  // before that gives -1.
  while (in.find("\r\n") == std::string::npos) {
    auto n = net->ReadSome(buf, sizeof buf, Clock::now() + std::chrono::seconds(10));
    if (n.err) return -1;
    in.append(buf, n.value);
  }
  // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 403 Forbidden" the three characters from
  // index 9 are 403.
  return std::atoi(in.substr(9, 3).c_str());
}

TEST(WebsocketServer, AnswersByCaseAndKeepsTheConnection) {
  WSServer s;
  Client c = Client::Dial(s.Addr());
  struct Case {
    std::string request;
    std::string want;  // compact; a trailing "*" matches any rest
  };
  // The cases share one connection, so their order matters: an answer also shows that the failure
  // before it left the connection usable. Requests 5 and 6 are answered with ID -1 because their
  // failure is caught outside the handling of the request.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"v":"5"}})", R"({"jsonrpc":"2.0","id":1,"result":"5"})"},
      {"not json",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error. Invalid JSON","data":"error unmarshaling request: *)"},
      {R"({"id":true,"method":"echo"})",
       R"J({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error. Invalid JSON","data":"error unmarshaling request: json-rpc ID (true) is of unknown type (bool)"}})J"},
      {R"({"id":2,"method":"nope"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"id":3,"method":"echo","params":"x"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"Internal error","data":"error converting json params to arguments: *)"},
      {R"({"id":4,"method":"fail"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"Internal error","data":"outer: inner"}})"},
      {R"({"id":5,"method":"boom"})",
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"WSJSONRPC: kaboom"}})"},
      {R"({"id":6,"method":"echo"})",
       R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32603,"message":"Internal error","data":"WSJSONRPC: reflect: Call with too few input arguments"}})"},
      // A notification gets no answer: the next answer is the next request's.
      {R"({"method":"echo","params":{"v":"1"}})", ""},
      {R"({"id":"s","method":"echo","params":["7"]})", R"({"jsonrpc":"2.0","id":"s","result":"7"})"},
  };
  for (const auto& k : cases) {
    c.Send(k.request);
    // Also keeps back() below from being called on an empty string. The notification sends nothing
    // back; a stray answer would turn up in place of the one for "s".
    if (k.want.empty()) continue;
    const std::string got = c.Next();
    if (k.want.back() == '*') {
      // Drops the "*" and compares that many leading characters, which leaves the parser's own
      // wording open.
      EXPECT_EQ(got.substr(0, k.want.size() - 1), k.want.substr(0, k.want.size() - 1)) << k.request;
    } else {
      EXPECT_EQ(got, k.want) << k.request;
    }
  }
  // The layout is the HTTP answers' (two blanks, no final line break).
  c.Send(R"({"jsonrpc":"2.0","id":9,"method":"echo","params":{"v":"5"}})");
  // Read directly, because Next compacts the JSON and would hide the layout.
  ws::ReadResult r = c.conn->ReadMessage();
  EXPECT_EQ(r.data, "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 9,\n  \"result\": \"5\"\n}");
}

TEST(WebsocketServer, WebsocketOnlyFunctionIsRefusedOverHTTP) {
  WSServer s;
  auto net = errors::Must(ws::Dial("tcp", s.Addr()));
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"query":"x"}})";
  (void)net->WriteAll(
      "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
          body,
      ws::kNoDeadline);
  std::string in;
  char buf[4096];
  // The request asks for Connection: close, so the server ends the connection after its answer and
  // the loop ends with a read error.
  while (true) {
    auto n = net->ReadSome(buf, sizeof buf, Clock::now() + std::chrono::seconds(10));
    if (n.err) break;
    in.append(buf, n.value);
  }
  EXPECT_NE(in.find("-32601"), std::string::npos) << in;
}

TEST(WebsocketServer, PushFromServerFunction) {
  WSServer s;
  {
    Client c = Client::Dial(s.Addr());
    c.Send(R"({"jsonrpc":"2.0","id":"sub","method":"subscribe","params":{"query":"tm.event='Tx'"}})");
    std::vector<std::string> got = {c.Next(), c.Next(), c.Next()};
    // Sorting gives a fixed order: after the common prefix the plain answer goes on with a quote
    // (0x22) and the pushes with # (0x23), then 0 comes before 1.
    std::sort(got.begin(), got.end());  // the first answer and the pushes may interleave
    EXPECT_EQ(got[0], R"({"jsonrpc":"2.0","id":"sub","result":"tm.event='Tx'"})");
    EXPECT_EQ(got[1], R"({"jsonrpc":"2.0","id":"sub","result":"tm.event='Tx'#0"})");
    EXPECT_EQ(got[2], R"({"jsonrpc":"2.0","id":"sub","result":"tm.event='Tx'#1"})");
    // 1000 is a normal closure; it ends the read loop, which stops the connection and cancels the
    // context the pushing thread waits on.
    ASSERT_FALSE(c.conn->WriteControl(ws::kCloseMessage, ws::FormatCloseMessage(1000, ""), ws::kNoDeadline));
  }
  // After the connection stopped, writes return at once (more than the
  // queue holds) and the function's context is cancelled.
  EXPECT_TRUE(s.pusher().pushed_after_close.WaitFor(std::chrono::seconds(20)));
}

TEST(WebsocketServer, OnDisconnectRunsOnceWhoeverEnds) {
  for (bool client_ends : {true, false}) {
    // Declared outside the server's block because the callback refers to the counter and the queue
    // until the server is gone.
    std::atomic<int> calls{0};
    sync::Queue<std::string> remotes(10);
    std::string local;
    {
      WSServer s({OnDisconnect([&](const std::string& remote) {
                    ++calls;
                    remotes.TrySend(remote);
                  }),
                  ReadLimit(10)});
      Client c = Client::Dial(s.Addr());
      if (client_ends) {
        ASSERT_FALSE(c.conn->WriteControl(ws::kCloseMessage, ws::FormatCloseMessage(1000, ""), ws::kNoDeadline));
      } else {
        c.Send(std::string(11, ' '));  // over the read limit: the server ends it
      }
      auto remote = remotes.Receive();
      ASSERT_TRUE(remote);
      EXPECT_EQ(remote->rfind("127.0.0.1:", 0), 0u) << *remote;
    }  // the server has ended every connection
    // Checked only once the server is gone, so a second, late call would show as 2.
    EXPECT_EQ(calls.load(), 1) << client_ends;
  }
}

TEST(WebsocketServer, ForeignOriginIsRefused) {
  WSServer s;
  EXPECT_EQ(Upgrade(s.Addr(), "Origin: http://evil.example\r\n"), 403);
  // Right host, wrong port: the port takes part in the comparison.
  EXPECT_EQ(Upgrade(s.Addr(), "Origin: http://node.local:1\r\n"), 403);
  // "null" has no "://" and so no host to compare.
  EXPECT_EQ(Upgrade(s.Addr(), "Origin: null\r\n"), 403);
  EXPECT_EQ(Upgrade(s.Addr(), "Origin: http://NODE.local:26657\r\n"), 101);
  EXPECT_EQ(Upgrade(s.Addr(), ""), 101);  // a program, not a browser page
}

TEST(WebsocketServer, ReadLimitPlusOneCloses) {
  const std::string req = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"v":"5"}})";
  WSServer s({ReadLimit(static_cast<int64_t>(req.size()))});
  Client c = Client::Dial(s.Addr());
  c.Send(req);  // exactly the limit
  EXPECT_EQ(c.Next(), R"({"jsonrpc":"2.0","id":1,"result":"5"})");
  // A trailing blank leaves the JSON valid, so only the length, one byte over the limit, can be
  // the reason for the refusal.
  c.Send(req + " ");
  ws::ReadResult r = c.conn->ReadMessage();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.close_code, ws::kCloseMessageTooBig) << r.err.Text();
  EXPECT_TRUE(c.conn->ReadMessage().err);
}

TEST(WebsocketServer, IdlePeerIsDroppedWhilePongsKeepAlive) {
  WSTimings t;
  // Ten ping periods fit into one read_wait, so A survives a few late pongs on a slow machine.
  t.read_wait = std::chrono::milliseconds(1000);
  t.ping_period = std::chrono::milliseconds(100);
  t.write_wait = std::chrono::seconds(2);
  std::atomic<int> disconnects{0};
  WSServer s({OnDisconnect([&](const std::string&) { ++disconnects; })}, t);

  // A answers pings (its reader runs, and a pong goes out for each ping).
  Client a = Client::Dial(s.Addr());
  sync::Queue<std::string> a_msgs(10);
  // Pings are answered while ReadMessage runs, so A needs a reader at all times to stay connected.
  std::thread a_reader([&] {
    while (true) {
      ws::ReadResult r = a.conn->ReadMessage();
      if (r.err) return;
      a_msgs.Send(r.data);
    }
  });
  // B never reads, so never answers a ping: it is dropped after read_wait.
  const auto b_start = Clock::now();
  // A bare socket without a ws::Conn: pings are read as plain bytes and nothing answers them.
  auto b = errors::Must(ws::Dial("tcp", s.Addr()));
  (void)errors::Must(ws::ClientHandshake(*b, s.Addr(), "/websocket", Clock::now() + std::chrono::seconds(10)));
  char buf[4096];
  while (true) {
    auto n = b->ReadSome(buf, sizeof buf, Clock::now() + std::chrono::seconds(20));  // pings, then the end
    if (n.err) {
      EXPECT_TRUE(n.err.Is(errors::ErrEOF())) << n.err.Text();
      break;
    }
  }
  EXPECT_GE(Clock::now() - b_start, std::chrono::milliseconds(1000));
  // A has been silent longer than read_wait too, but its pongs kept it.
  a.Send(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"v":"8"}})");
  auto got = a_msgs.Receive();
  ASSERT_TRUE(got);
  EXPECT_NE(got->find("\"8\""), std::string::npos);
  EXPECT_EQ(disconnects.load(), 1);  // B only
  a.conn->Close();
  a_reader.join();
}

TEST(WebsocketServer, RandomFramesNeverCrash) {
  WSServer s;
  // A fixed seed repeats the same inputs on every run, so a failure can be reproduced.
  std::mt19937 rng(11);
  const std::string seeds[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"v":"5"}})",
      R"({"id":"x","method":"subscribe","params":["q"]})",
      R"({"id":[1,{"a":null}],"method":"fail","params":{"v":"AAEC"}})",
  };
  const std::string alphabet = "{}[]\":,0123456789-.eE truefalsnul\\u\x01\xff";
  for (int i = 0; i < 60; ++i) {
    Client c = Client::Dial(s.Addr());
    for (int j = 0; j < 5; ++j) {
      std::string body = seeds[(i + j) % 3];
      // One to six edits. An emptied body ends them early, since rng() % body.size() would then
      // divide by zero.
      for (int e = 0, n = 1 + static_cast<int>(rng() % 6); e < n && !body.empty(); ++e) {
        size_t pos = rng() % body.size();
        switch (rng() % 3) {
          case 0: body[pos] = alphabet[rng() % alphabet.size()]; break;
          case 1: body.erase(pos, 1 + rng() % 4); break;
          default: body.insert(pos, 1, alphabet[rng() % alphabet.size()]);
        }
      }
      (void)c.conn->WriteMessage(ws::kTextMessage, body, Clock::now() + std::chrono::seconds(5));
    }
    c.conn->Close();
  }
  // Broken frames: random bytes after the upgrade, then a frame claiming an
  // enormous length.
  for (int i = 0; i < 40; ++i) {
    auto net = errors::Must(ws::Dial("tcp", s.Addr()));
    (void)errors::Must(ws::ClientHandshake(*net, s.Addr(), "/websocket", Clock::now() + std::chrono::seconds(10)));
    std::string junk(1 + rng() % 64, '\0');
    for (auto& ch : junk) ch = static_cast<char>(rng());
    // Two header bytes and eight length bytes: 0x7f and seven times 0xff make 2^63 - 1.
    if (i == 0) junk = std::string("\x81\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 10);
    (void)net->WriteAll(junk, Clock::now() + std::chrono::seconds(5));
    net->Shutdown();
  }
  // The random input has no expected answers; the proof is that the server still answers a new
  // client.
  Client c = Client::Dial(s.Addr());
  c.Send(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"v":"5"}})");
  EXPECT_EQ(c.Next(), R"({"jsonrpc":"2.0","id":1,"result":"5"})");
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server
