/*
 * Runs the websocket client against small servers on the loopback interface and checks what
 * reaches each side and when. A test hands ScriptServer a script; the server accepts, does the
 * HTTP upgrade by hand, then runs the script on a thread of that connection. Arrival times,
 * requests recorded by Echo and signals carry what the server threads saw back to the test's
 * thread. Locals used by those threads are declared before the server, since destruction runs in
 * reverse and the server's destructor joins its threads. The last test swaps the script for the
 * real RPC server.
 */
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"

namespace zyx::vestragraph::rpc::lib::client {
namespace {

namespace ws = server::websocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A websocket node whose every connection runs a script of the test's. It
// records when each connection arrived; from `refuse_from` on it refuses
// the handshake (the client's dial fails).
class ScriptServer {
 public:
  using Script = std::function<void(ws::Conn&, int index)>;

  // Port 0 is bound, so the kernel picks a free one and getsockname reads it back for addr_. The
  // socket already listens before the acceptor thread starts, so a client may dial as soon as the
  // constructor returns.
  explicit ScriptServer(Script script, int refuse_from = -1) : script_(std::move(script)), refuse_from_(refuse_from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    addr_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  // The order matters. Shutting the listening socket down wakes the blocked accept, and joining
  // the acceptor means threads_ no longer grows. Closing the connections then makes the scripts'
  // pending reads fail, so the joins that follow can finish. The descriptor is closed last, when
  // no thread uses it.
  ~ScriptServer() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) c->Close();
    }
    for (auto& t : threads_) t.join();
    ::close(fd_);
  }
  std::string Addr() const { return addr_; }
  // One entry per connection that arrived, refused ones included.
  sync::Queue<Clock::time_point>& Arrivals() { return arrivals_; }

 private:
  // Numbers connections from 0 in order of arrival, which is the index a script sees. Only this
  // thread adds to threads_, and the destructor touches it after joining this one, so it needs no
  // lock.
  void AcceptLoop() {
    for (int index = 0;; ++index) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Recorded before the handshake, so that a dial which is then refused still counts as an
      // attempt.
      arrivals_.TrySend(Clock::now());
      threads_.emplace_back([this, c, index] { Serve(ws::NewFdConn(c, true), index); });
    }
  }
  // Does the server's half of the upgrade, then runs the script. The headers may come in several
  // pieces, so it reads until the blank line that ends them.
  void Serve(std::unique_ptr<ws::NetConn> net, int index) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      // The deadline is set anew for each read; a peer that goes silent ends this thread after 10
      // s rather than blocking the destructor's join.
      auto n = net->ReadSome(buf, sizeof buf, Clock::now() + 10s);
      if (n.err) return;
      in.append(buf, n.value);
    }
    // The 4 skips the blank line's own bytes. Whatever was read past it already belongs to the
    // websocket stream and is handed to Conn below; dropping it would lose the start of a frame.
    const size_t end = in.find("\r\n\r\n") + 4;
    // With refuse_from 1, connection 0 is upgraded and 1, 2 and so on get the 400. The default of
    // -1 refuses none.
    if (refuse_from_ >= 0 && index >= refuse_from_) {
      (void)net->WriteAll(
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", ws::kNoDeadline);
      return;
    }
    // 19 is the length of "Sec-WebSocket-Key: ", so k is where the value starts. The accept header
    // must be derived from this key or the handshake does not hold.
    const size_t k = in.find("Sec-WebSocket-Key: ") + 19;
    const std::string key = in.substr(k, in.find("\r\n", k) - k);
    (void)net->WriteAll(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
            ws::AcceptKey(key) + "\r\n\r\n",
        ws::kNoDeadline);
    auto conn = std::make_shared<ws::Conn>(std::move(net), ws::Role::kServer, in.substr(end));
    {
      // Connection threads run side by side and the destructor walks the same list, hence the
      // lock. The list also keeps the Conn alive after its script has returned.
      std::lock_guard lock(mu_);
      conns_.push_back(conn);
    }
    script_(*conn, index);
  }

  Script script_;
  const int refuse_from_;
  int fd_ = -1;
  std::string addr_;
  sync::Queue<Clock::time_point> arrivals_{100};
  std::thread acceptor_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<std::shared_ptr<ws::Conn>> conns_;
};

// The "id" member's text of a request.
std::string IdOf(const std::string& text) {
  // Gives "?" for text that does not parse or has no id, so a comparison with a number fails
  // plainly instead of reading an empty optional.
  types::RPCRequest req;
  if (req.UnmarshalJSON(text) || !req.ID) return "?";
  return req.ID->String();
}

// Reads requests, records them, answers each with its id.
struct Echo {
  sync::Queue<std::string> got{100};
  void operator()(ws::Conn& c) {
    while (true) {
      ws::ReadResult r = c.ReadMessage();
      if (r.err) return;
      got.TrySend(r.data);
      (void)c.WriteMessage(
          ws::kTextMessage, R"({"jsonrpc":"2.0","id":)" + IdOf(r.data) + R"(,"result":{}})", ws::kNoDeadline);
    }
  }
};

// Sends the close frame, then reads until the connection fails. A signal fired after this call
// therefore tells the test that this side has seen the end of the connection.
void CloseWith(ws::Conn& c, int code) {
  (void)c.WriteControl(ws::kCloseMessage, ws::FormatCloseMessage(code, ""), ws::kNoDeadline);
  while (!c.ReadMessage().err) {
  }
}

// Waits for the next arrival up to `d`.
std::optional<Clock::time_point> NextArrival(ScriptServer& s, std::chrono::nanoseconds d) {
  // Stays empty when the timeout wins, which is how the tests assert that no redial came.
  std::optional<Clock::time_point> t;
  sync::Select sel;
  sel.Receive(s.Arrivals(), t);
  sel.Timeout(d);
  sel.Run();
  return t;
}

// An empty result means either the timeout or a closed queue; a test that must tell them apart
// asks IsClosed as well.
std::optional<types::RPCResponse> NextResponse(WSClient& c, std::chrono::nanoseconds d = 20s) {
  std::optional<types::RPCResponse> r;
  sync::Select sel;
  sel.Receive(c.ResponsesCh(), r);
  sel.Timeout(d);
  sel.Run();
  return r;
}

const sync::Context kBg = sync::Context::Background();

TEST(WSClient, CallsCarryIdsFromZeroAndOnlyIntegerIdsArrive) {
  Echo echo;
  // The first request is read by hand and gets only answers the client drops, so id 0 is never
  // answered. Echo takes over from the second request, which makes id 1 the first response to
  // arrive.
  ScriptServer s([&](ws::Conn& c, int) {
    ws::ReadResult r = c.ReadMessage();
    if (r.err) return;
    echo.got.TrySend(r.data);
    // A text id is dropped by the client; the integer one arrives.
    (void)c.WriteMessage(ws::kTextMessage, R"({"jsonrpc":"2.0","id":"7","result":{}})", ws::kNoDeadline);
    (void)c.WriteMessage(ws::kTextMessage, "not json", ws::kNoDeadline);
    (void)c.WriteMessage(ws::kTextMessage, R"({"jsonrpc":"2.0","result":{}})", ws::kNoDeadline);
    echo(c);
  });
  auto c = errors::Must(NewWSClient("tcp://" + s.Addr(), "/websocket"));
  EXPECT_EQ(c->Protocol(), "ws");
  EXPECT_EQ(c->String(), "WSClient{" + s.Addr() + " (/websocket)}");
  ASSERT_FALSE(c->OnStart());
  ASSERT_FALSE(c->Call(kBg, "echo", {{"v", types::Param::Of(int64_t{5})}}));
  auto first = echo.got.Receive();
  ASSERT_TRUE(first);
  // The int64 value 5 travels as the string "5", while the request's id is a plain number.
  EXPECT_EQ(*first, R"({"jsonrpc":"2.0","id":0,"method":"echo","params":{"v":"5"}})");
  ASSERT_FALSE(c->CallWithArrayParams(kBg, "echo", {types::Param::Of(int64_t{6})}));
  auto second = echo.got.Receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, R"({"jsonrpc":"2.0","id":1,"method":"echo","params":["6"]})");
  auto r = NextResponse(*c);
  ASSERT_TRUE(r && r->ID);
  EXPECT_EQ(r->ID->String(), "1");  // "7", the non-JSON text and the id-less answer never arrive
  ASSERT_FALSE(c->Stop());
  EXPECT_FALSE(c->ResponsesCh().Receive());  // closed
  EXPECT_TRUE(c->Stop().Is(service::ErrAlreadyStopped()));
}

TEST(WSClient, Close1011RedialsAfterOneToTwoSeconds) {
  Echo echo;
  ScriptServer s([&](ws::Conn& c, int index) {
    if (index == 0) return CloseWith(c, ws::kCloseInternalServerErr);
    echo(c);
  });
  sync::Signal reconnected;
  auto c = errors::Must(NewWSClient("tcp://" + s.Addr(), "/websocket", {OnReconnect([&] { reconnected.Close(); })}));
  ASSERT_FALSE(c->Start());
  auto t0 = NextArrival(s, 10s);
  auto t1 = NextArrival(s, 10s);
  ASSERT_TRUE(t0 && t1);
  // Redial 0 waits 2^0 = 1 s plus a jitter below 1 s, so under 2 s; the upper bound of 3 s leaves
  // room for a slow machine.
  EXPECT_GE(*t1 - *t0, 1s);
  EXPECT_LT(*t1 - *t0, 3s);
  EXPECT_TRUE(reconnected.WaitFor(10s));
  // The new connection serves; ids keep counting.
  ASSERT_FALSE(c->Call(kBg, "echo", {}));
  auto got = echo.got.Receive();
  ASSERT_TRUE(got);
  // No request was made before the breakdown, so the first one after the redial still has id 0.
  EXPECT_EQ(IdOf(*got), "0");
  ASSERT_FALSE(c->Stop());
}

TEST(WSClient, Close1000RedialsOnlyAtTheNextWriteWhichIsResent) {
  Echo echo;
  sync::Signal closed;
  ScriptServer s([&](ws::Conn& c, int index) {
    if (index == 0) {
      CloseWith(c, ws::kCloseNormalClosure);
      closed.Close();
      return;
    }
    echo(c);
  });
  auto c = errors::Must(NewWSClient("tcp://" + s.Addr(), "/websocket"));
  ASSERT_FALSE(c->OnStart());
  // Takes the first connection's arrival off the queue, so that whatever NextArrival finds below
  // is a redial.
  ASSERT_TRUE(NextArrival(s, 10s));
  ASSERT_TRUE(closed.WaitFor(10s));
  // The first back-off is below 2 s, so 2.5 s of silence shows that a normal closure alone starts
  // no redial.
  EXPECT_FALSE(NextArrival(s, 2500ms)) << "redialled without a write";
  EXPECT_TRUE(c->IsActive());
  // This write fails on the closed connection, triggers the redial and is
  // written again on the new one.
  const auto before = Clock::now();
  // Succeeds although the connection is gone: Call reports that the writer took the request, not
  // that it was written.
  ASSERT_FALSE(c->Call(kBg, "status", {}));
  auto t1 = NextArrival(s, 10s);
  ASSERT_TRUE(t1);
  // The back-off starts with the failed write, so a full second passes after the call.
  EXPECT_GE(*t1 - before, 1s);
  auto got = echo.got.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"({"jsonrpc":"2.0","id":0,"method":"status","params":{}})");
  auto r = NextResponse(*c);
  ASSERT_TRUE(r && r->ID);
  EXPECT_EQ(r->ID->IntValue(), 0);
  ASSERT_FALSE(c->Stop());
}

// Started through OnStart alone, as the gateway starts its clients: giving
// up still ends the threads and closes ResponsesCh.
TEST(WSClient, ZeroReconnectAttemptsRedialOnceThenGiveUp) {
  // Connection 0 breaks with 1011 and the redial gets a 400. Zero attempts allow 0 + 1 = 1 dial,
  // so the client gives up there.
  ScriptServer s([&](ws::Conn& c, int) { CloseWith(c, ws::kCloseInternalServerErr); }, /*refuse_from=*/1);
  auto c = errors::Must(NewWSClient("tcp://" + s.Addr(), "/websocket", {MaxReconnectAttempts(0)}));
  ASSERT_FALSE(c->OnStart());
  auto t0 = NextArrival(s, 10s);
  auto t1 = NextArrival(s, 10s);
  ASSERT_TRUE(t0 && t1);
  EXPECT_GE(*t1 - *t0, 1s);
  EXPECT_FALSE(NextResponse(*c, 20s)) << "ResponsesCh still open";
  // Rules out that the empty result above was merely the 20 s running out.
  EXPECT_TRUE(c->ResponsesCh().IsClosed());
  EXPECT_FALSE(s.Arrivals().TryReceive()) << "more than one redial";
  EXPECT_TRUE(c->Send(kBg, types::NewRPCRequest(types::JSONRPCIntID(9), "x", "")).Is(ErrWSClientNotRunning()));
  EXPECT_TRUE(c->Call(kBg, "x", {}).Is(ErrWSClientNotRunning()));
  EXPECT_FALSE(c->IsActive());
  (void)c->Stop();
}

TEST(WSClient, StopDuringBackoffEndsEverythingAndNothingRedials) {
  sync::Signal closed;
  ScriptServer s([&](ws::Conn& c, int index) {
    if (index == 0) {
      CloseWith(c, ws::kCloseInternalServerErr);
      closed.Close();
      return;
    }
    Echo()(c);
  });
  auto c = errors::Must(NewWSClient("tcp://" + s.Addr(), "/websocket"));
  ASSERT_FALSE(c->OnStart());
  ASSERT_TRUE(closed.WaitFor(10s));
  const auto before = Clock::now();
  ASSERT_FALSE(c->Stop());
  // The shortest back-off is 1 s, so returning sooner shows that Stop interrupts the wait instead
  // of sitting it out.
  EXPECT_LT(Clock::now() - before, 1s) << "Stop waited for the back-off";
  EXPECT_TRUE(c->ResponsesCh().IsClosed());
  ASSERT_TRUE(NextArrival(s, 1s));  // the first connection
  // Longer than the first back-off can last, so a redial that survived Stop would show up here.
  EXPECT_FALSE(NextArrival(s, 2500ms)) << "redialled after Stop";
  EXPECT_TRUE(c->Send(kBg, types::NewRPCRequest(types::JSONRPCIntID(1), "x", "")).Is(ErrWSClientNotRunning()));
  EXPECT_TRUE(c->Stop().Is(service::ErrAlreadyStopped()));
}

TEST(WSClient, LifecycleWithoutAConnection) {
  // Creating the client dials nothing, so an address nobody is expected to listen on serves for
  // the checks before OnStart.
  auto c = errors::Must(NewWSClient("tcp://127.0.0.1:1", "/websocket"));
  EXPECT_TRUE(c->Stop().Is(service::ErrNotStarted()));
  EXPECT_TRUE(c->Send(kBg, types::NewRPCRequest(types::JSONRPCIntID(0), "x", "")).Is(ErrWSClientNotRunning()));
  auto err = c->OnStart();
  ASSERT_TRUE(err);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // system's reason open.
  EXPECT_EQ(err.Text().rfind("dial tcp 127.0.0.1:1: connect: ", 0), 0u) << err.Text();
  // A cancelled context wins when no writer waits.
  Echo echo;
  ScriptServer s([&](ws::Conn& conn, int) { echo(conn); });
  auto d = errors::Must(NewWSClient("tcp://" + s.Addr(), "/websocket"));
  ASSERT_FALSE(d->Start());
  auto ctx = kBg.WithCancel();
  ctx.Cancel();
  int cancelled = 0;
  // The writer may be waiting at the moment of a Send, and then the request can go through despite
  // the cancelled context. Hence twenty tries, of which one cancellation is enough.
  for (int i = 0; i < 20; ++i)
    cancelled += d->Send(ctx, types::NewRPCRequest(types::JSONRPCIntID(i), "x", "")).Is(sync::ErrCanceled());
  EXPECT_GT(cancelled, 0);
  ASSERT_FALSE(d->Stop());
}

TEST(WSClient, WsAndWssAddressesFailToDial) {
  struct Case {
    std::string remote, protocol, err;
  };
  // The scheme of a ws or wss address is passed on as the network name, which the dialer does not
  // know; http is dialled as tcp. All four clients are created without error and fail only in
  // OnStart.
  const Case cases[] = {
      {"ws://127.0.0.1:26657", "ws", "dial ws: unknown network ws"},
      {"wss://127.0.0.1:26657", "wss", "dial wss: unknown network wss"},
      {"http://127.0.0.1:1", "ws", "dial tcp 127.0.0.1:1: connect: connection refused"},
      {"unix:///nonexistent/node.sock", "ws", "dial unix /nonexistent/node.sock: connect: no such file or directory"},
  };
  for (const auto& k : cases) {
    auto c = errors::Must(NewWSClient(k.remote, "/websocket"));
    EXPECT_EQ(c->Protocol(), k.protocol) << k.remote;
    auto err = c->OnStart();
    ASSERT_TRUE(err) << k.remote;
    EXPECT_EQ(err.Text(), k.err);
  }
  auto unix = errors::Must(NewWSClient("unix:///var/run/node.sock", "/websocket"));
  EXPECT_EQ(unix->Address, ".var.run.node.sock");
  // A port that is not a number is refused on creation, before any dial.
  EXPECT_TRUE(NewWSClient("tcp://host:port", "/websocket").err);
}

TEST(WSClient, BackoffDoublesAndSaturates) {
  using ns = std::chrono::nanoseconds;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int attempt;
    double r;
    int64_t want;
  };
  // Attempt 1 with r = 0.5 gives 2 s + 0.5 s = 2500000000 ns. 2^33 s is about 8.59e18 ns and still
  // fits below the int64 limit of about 9.22e18; 2^34 s does not, so saturation starts at 34.
  // Attempts 62 and 1000 check that far larger exponents do not wrap round.
  const Case cases[] = {
      {0, 0.0, 1000000000},
      {0, 0.999999999, 1999999999},
      {1, 0.5, 2500000000},
      {4, 0.0, 16000000000},
      {33, 0.0, (int64_t{1} << 33) * 1000000000},
      {34, 0.0, kMax},
      {62, 0.5, kMax},
      {1000, 0.5, kMax},
  };
  for (const auto& k : cases) EXPECT_EQ(WSClient::BackoffDuration(k.attempt, k.r), ns(k.want)) << k.attempt;
}

TEST(WSClient, PingLatencyIsRecordedPerPong) {
  ScriptServer s([&](ws::Conn& c, int) {
    // Limits the script to one response. The client's queue holds nothing and the test reads a
    // single response, so further ones would leave the client's reader waiting to hand them over.
    bool told = false;
    c.SetPingHandler([&](const std::string& payload) {
      (void)c.WriteControl(ws::kPongMessage, payload, ws::kNoDeadline);
      if (!told) {  // after the pong, so the client has handled it when this arrives
        (void)c.WriteMessage(ws::kTextMessage, R"({"jsonrpc":"2.0","id":1,"result":{}})", ws::kNoDeadline);
        told = true;
      }
    });
    while (!c.ReadMessage().err) {
    }
  });
  auto c = errors::Must(NewWSClient("tcp://" + s.Addr(), "/websocket", {PingPeriod(20ms)}));
  ASSERT_FALSE(c->Start());
  ASSERT_TRUE(NextResponse(*c));
  // Pings go on every 20 ms, so more than one pong may have been counted by now.
  EXPECT_GE(c->PingPongLatencyTimer().Snap().count, 1u);
  ASSERT_FALSE(c->Stop());
}

TEST(WSClient, RandomMessagesNeverCrash) {
  // A fixed seed gives the same junk on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  const std::string seed = R"({"jsonrpc":"2.0","id":1,"result":{"a":[1,"x",null]},"error":{"code":-1}})";
  std::vector<std::string> junk;
  for (int i = 0; i < 200; ++i) {
    std::string m = seed;
    // Every fourth message is 1 to 80 random bytes; the others are the valid response with 1 to 6
    // small edits, which get further into the parser.
    if (i % 4 == 0) {
      m.assign(1 + rng() % 80, '\0');
      for (auto& ch : m) ch = static_cast<char>(rng());
    } else {
      // The check for an empty text guards the modulo by its size below.
      for (int e = 0, n = 1 + static_cast<int>(rng() % 6); e < n && !m.empty(); ++e) {
        const size_t pos = rng() % m.size();
        // Inserted characters come mostly from JSON's own syntax. The literal has 11 of them, so
        // index 11 picks its terminating zero byte and puts a NUL into the text.
        if (rng() % 2) m.erase(pos, 1 + rng() % 3);
        else m.insert(pos, 1, "{}[]\":,01-e"[rng() % 12]);
      }
    }
    junk.push_back(std::move(m));
  }
  ScriptServer s([&](ws::Conn& c, int) {
    // Odd lengths go out as text and even ones as binary, so both message types carry junk. The
    // response with id 99 follows as the end mark.
    for (const auto& m : junk)
      (void)c.WriteMessage(m.size() % 2 ? ws::kTextMessage : ws::kBinaryMessage, m, ws::kNoDeadline);
    (void)c.WriteMessage(ws::kTextMessage, R"({"jsonrpc":"2.0","id":99,"result":{}})", ws::kNoDeadline);
    while (!c.ReadMessage().err) {
    }
  });
  auto c = errors::Must(NewWSClient("tcp://" + s.Addr(), "/websocket"));
  ASSERT_FALSE(c->Start());
  // Whatever of the junk reads as a response arrives; the last one does.
  while (true) {
    // Reading must keep pace with the server, as an unread response would hold up the client
    // before it reached the mark.
    auto r = NextResponse(*c);
    ASSERT_TRUE(r);
    if (r->ID && r->ID->IntValue() == 99) break;
  }
  ASSERT_FALSE(c->Stop());
}

TEST(WSClient, AgainstTheServer) {
  server::FuncMap funcs;
  funcs.emplace(
      "echo", server::NewRPCFunc([](const types::Context&, int64_t v) -> errors::Result<int64_t> { return v; }, "v"));
  amino::Codec cdc;
  auto wm = server::NewWebsocketManager(funcs, cdc);
  server::ServeMux mux;
  mux.Handle("/websocket", wm->AsHandler());
  auto ln = errors::Must(server::Listen("tcp://127.0.0.1:0", server::DefaultConfig()));
  std::thread t([&] { (void)server::StartHTTPServer(*ln, mux.AsHandler(), log::Logger(), server::DefaultConfig()); });
  {
    // The 10 ms ping period mixes pings with the calls. The inner scope destroys the client before
    // the listener is closed.
    auto c = errors::Must(NewWSClient("tcp://" + ln->Addr(), "/websocket", {PingPeriod(10ms)}));
    ASSERT_FALSE(c->Start());
    for (int64_t i = 0; i < 5; ++i) {
      ASSERT_FALSE(c->Call(kBg, "echo", {{"v", types::Param::Of(i * 10)}}));
      // Each answer is read before the next call, so i matches the client's id counter as well as
      // the value sent. For i = 3 the server gets "30" and the result is the quoted text "30",
      // int64 being a string in this JSON.
      auto r = NextResponse(*c);
      ASSERT_TRUE(r && r->ID);
      EXPECT_EQ(r->ID->IntValue(), i);
      EXPECT_EQ(r->Result, "\"" + std::to_string(i * 10) + "\"");
    }
    ASSERT_FALSE(c->Stop());
  }
  // Closing the listener makes StartHTTPServer return; without it the join would wait forever.
  ln->Close();
  t.join();
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::client
