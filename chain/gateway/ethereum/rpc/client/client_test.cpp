/*
 * Runs the clients made by Dial against servers inside the test process: HTTP and websocket on a
 * loopback port, optionally over TLS, and a stream on a unix socket. All of them answer from one
 * shared Server, and CheckCalls sends the same calls through each transport, so differences can
 * only come from the transport. The fixtures listen before they start their thread, which lets a
 * test dial as soon as the constructor returns. Certificate checks and refused URLs are covered
 * separately.
 */
#include "chain/gateway/ethereum/rpc/client/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "chain/gateway/ethereum/rpc/server.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::gateway::ethereum::rpc::client {
namespace {

namespace lserver = vestragraph::rpc::lib::server;
namespace ws = lserver::websocket;

Server& TestRPC() {
  // Built on first use and never deleted, so it outlives every fixture thread that uses it.
  static Server* srv = [] {
    auto* s = new Server();
    Service svc;
    // Registered below under "eth", so clients reach it as eth_chainId. The result is raw JSON,
    // which is why the quotes are part of the string.
    svc.push_back({"chainId", 0, 0,
                   [](CallContext&, const Args&) -> errors::Result<std::string> { return std::string("\"0x8\""); }});
    svc.push_back({"fail", 0, 0, [](CallContext&, const Args&) -> errors::Result<std::string> {
                     return errors::Error::New("nope");
                   }});
    svc.push_back({"echo", 1, 1,
                   [](CallContext&, const Args& a) -> errors::Result<std::string> { return std::string(a.Raw(0)); }});
    (void)s->RegisterName("eth", svc);  // a fixed, non-empty service
    return s;
  }();
  return *srv;
}

// The JSON-RPC server over HTTP, with a websocket route at "/ws".
class HTTPFixture {
 public:
  // With a certificate and key: served over TLS.
  explicit HTTPFixture(const std::string& addr, const std::string& cert = "", const std::string& key = "") {
    auto cfg = lserver::DefaultConfig();
    auto ln = lserver::Listen(addr, cfg);
    // A constructor cannot return the error, so it is thrown and fails the test.
    if (ln.err) throw ln.err;
    listener_ = std::move(ln.value);
    mux_.Handle("/", TestRPC().HTTPHandler());
    mux_.Handle("/ws", [](lserver::ResponseWriter& w, vestragraph::rpc::lib::types::HTTPRequest& r) {
      const std::string key = r.Header("Sec-WebSocket-Key");
      // Takes the connection away from the HTTP server; from here on this handler writes the
      // upgrade response and the frames itself.
      auto hj = w.Hijack();
      if (!hj) return;
      const std::string answer =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          ws::AcceptKey(key) + "\r\n\r\n";
      if (hj->conn->WriteAll(answer, ws::kNoDeadline)) return;
      // Bytes the HTTP server had already read past the request go along, so an early frame from
      // the client is not lost.
      ws::Conn conn(std::move(hj->conn), ws::Role::kServer, std::move(hj->buffered));
      while (true) {
        auto msg = conn.ReadMessage();
        if (msg.err) return;
        // A notification first, which the client must skip.
        if (conn.WriteMessage(
                ws::kTextMessage, R"({"jsonrpc":"2.0","method":"eth_subscription","params":{}})", ws::kNoDeadline))
          return;
        CallContext ctx;
        auto a = TestRPC().Handle(msg.data, ctx);
        if (a && conn.WriteMessage(ws::kTextMessage, *a, ws::kNoDeadline)) return;
      }
    });
    // The configuration and paths are captured by value because the constructor's reference
    // arguments may be gone while the thread still runs.
    thread_ = std::thread([this, cfg, cert, key] {
      if (cert.empty()) {
        (void)lserver::StartHTTPServer(*listener_, mux_.AsHandler(), log::Logger(), cfg);
      } else {
        (void)lserver::StartHTTPAndTLSServer(*listener_, mux_.AsHandler(), cert, key, log::Logger(), cfg);
      }
    });
  }
  // Closing the listener is what makes the serving call return; joining first would wait forever.
  ~HTTPFixture() {
    listener_->Close();
    thread_.join();
  }
  // The tests listen on port 0, so the system picks a free port and only the listener knows which
  // one.
  std::string Addr() const { return listener_->Addr(); }

 private:
  lserver::ServeMux mux_;
  std::unique_ptr<lserver::Listener> listener_;
  std::thread thread_;
};

// A unix-socket stream server answering each JSON value, split across writes.
class IPCFixture {
 public:
  // Binding and listening happen here and not in the thread, so a client that dials at once
  // already finds the socket. The thread serves a single connection.
  explicit IPCFixture(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Writes at most the size of sun_path, including the closing zero, so a longer path would be
    // cut short.
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string buf;
      char chunk[4096];
      while (true) {
        const ssize_t n = ::read(c, chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        // A request ends at the newline that the client adds after its JSON; until one arrives,
        // the loop keeps reading.
        const size_t nl = buf.find('\n');
        if (nl == std::string::npos) continue;
        CallContext ctx;
        auto a = TestRPC().Handle(buf.substr(0, nl), ctx);
        buf.erase(0, nl + 1);
        if (!a) continue;
        // Cutting the answer in half lets the client see an incomplete value, which it must keep
        // and finish with the next read.
        const size_t half = a->size() / 2;  // in two writes
        if (::write(c, a->data(), half) < 0 || ::write(c, a->data() + half, a->size() - half) < 0) break;
      }
      ::close(c);
    });
  }
  ~IPCFixture() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread ends when accept fails or when the connected client goes away. Tests therefore
    // declare the client after the fixture, so that it is destroyed first.
    thread_.join();
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
};

// Several calls in a row on one client also show that ids advance and that nothing left over from
// one answer spoils the next. Results are compared as raw JSON text.
void CheckCalls(Client& c) {
  auto id = c.Call("eth_chainId", "[]");
  ASSERT_FALSE(id.err) << id.err.Text();
  EXPECT_EQ(id.value, "\"0x8\"");
  // The server's message becomes the error text as it stands, without a prefix or code.
  EXPECT_EQ(c.Call("eth_fail", "[]").err.Text(), "nope");
  EXPECT_EQ(c.Call("eth_none", "[]").err.Text(), "the method eth_none does not exist/is not available");
  auto big = c.Call("eth_echo", R"([{"a":[1,2,3],"b":"xyz"}])");
  ASSERT_FALSE(big.err) << big.err.Text();
  EXPECT_EQ(big.value, R"({"a":[1,2,3],"b":"xyz"})");
}

TEST(Client, HTTP) {
  HTTPFixture srv("tcp://127.0.0.1:0");
  auto c = Dial("http://" + srv.Addr());
  ASSERT_FALSE(c.err) << c.err.Text();
  CheckCalls(*c.value);
}

TEST(Client, Websocket) {
  HTTPFixture srv("tcp://127.0.0.1:0");
  auto c = Dial("ws://" + srv.Addr() + "/ws");
  ASSERT_FALSE(c.err) << c.err.Text();
  CheckCalls(*c.value);
}

// A self-signed certificate for the name or address, made by the openssl tool.
void SelfSigned(const std::string& dir, const std::string& san) {
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=test"
      " -addext subjectAltName=" +
      san + " -keyout " + dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
  // Needs the openssl tool on the path. A failed assertion here leaves only this helper, not the
  // calling test.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(Client, SecureWebsocketChecksCertificateAndHost) {
  testsupport::TempDir dir;
  SelfSigned(dir.path(), "IP:127.0.0.1");
  HTTPFixture srv("tcp://127.0.0.1:0", dir.path() + "/cert.pem", dir.path() + "/key.pem");
  // A self-signed certificate is its own root, so the served file doubles as the CA file.
  auto c = Dial("wss://" + srv.Addr() + "/ws", {dir.path() + "/cert.pem"});
  ASSERT_FALSE(c.err) << c.err.Text();
  CheckCalls(*c.value);
  // Not trusted: the system's roots do not know the certificate.
  auto untrusted = Dial("wss://" + srv.Addr() + "/ws");
  ASSERT_TRUE(untrusted.err);
  // rfind with position 0 tests for a prefix; the reason after it comes from the TLS library and
  // is not pinned down.
  EXPECT_EQ(untrusted.err.Text().rfind("tls: certificate not accepted: ", 0), 0u) << untrusted.err.Text();
  // Trusted, but made out for another host.
  testsupport::TempDir other;
  // The certificate is in the trusted file but names example.test, while the client dials
  // 127.0.0.1. Only the host check can refuse it.
  SelfSigned(other.path(), "DNS:example.test");
  HTTPFixture named("tcp://127.0.0.1:0", other.path() + "/cert.pem", other.path() + "/key.pem");
  auto wrong_host = Dial("wss://" + named.Addr() + "/ws", {other.path() + "/cert.pem"});
  ASSERT_TRUE(wrong_host.err);
  EXPECT_EQ(wrong_host.err.Text().rfind("tls: certificate not accepted: ", 0), 0u) << wrong_host.err.Text();
}

TEST(Client, UnixSocket) {
  testsupport::TempDir dir;
  IPCFixture srv(dir.path() + "/geth.ipc");
  // The bare path has no "://", which selects the unix-socket transport.
  auto c = Dial(dir.path() + "/geth.ipc");
  ASSERT_FALSE(c.err) << c.err.Text();
  CheckCalls(*c.value);
}

TEST(Client, UnknownSchemesAndEmptySetting) {
  EXPECT_EQ(Dial("").err.Text(), "no known transport for URL scheme \"\"");
  EXPECT_EQ(Dial("ftp://x").err.Text(), "no known transport for URL scheme \"ftp\"");
  // No connection before the first call.
  EXPECT_FALSE(Dial("http://127.0.0.1:1").err);
  // The failure to connect shows up at the call, since dialling an HTTP URL only prepares the
  // client.
  EXPECT_TRUE(Dial("http://127.0.0.1:1").value->Call("eth_chainId", "[]").err);
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::client
