#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/ws_handler.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::rpc::lib::server {
namespace {

// A fresh self-signed P-256 certificate and key as PEM files in dir.
void WriteSelfSigned(const std::string& cert, const std::string& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

std::string TLSRequest(const std::string& addr, const std::string& request) {
  const size_t colon = addr.rfind(':');
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return "connect failed";
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string out;
  if (SSL_connect(ssl) == 1) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  } else {
    out = "handshake failed";
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return out;
}

errors::Result<std::string> TLSHealth(const types::Context&) { return std::string("ok"); }

TEST(TLSServer, ServesOverTLSAndRefusesBadFiles) {
  const testsupport::TempDir dir;
  const std::string cert = dir / "cert.pem", key = dir / "key.pem";
  WriteSelfSigned(cert, key);

  FuncMap funcs;
  funcs.emplace("health", NewRPCFunc(&TLSHealth, ""));
  amino::Codec cdc;
  ServeMux mux;
  RegisterRPCFuncs(mux, funcs, cdc, log::Logger());
  auto ln = Listen("tcp://127.0.0.1:0", DefaultConfig());
  ASSERT_FALSE(ln.err);
  errors::Error served;
  std::thread t([&] {
    served = StartHTTPAndTLSServer(*ln.value, mux.AsHandler(), cert, key, log::Logger(), DefaultConfig());
  });
  std::string answer = TLSRequest(ln.value->Addr(), "GET /health HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"result\": \"ok\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("X-Server-Time: "), std::string::npos);
  ln.value->Close();
  t.join();
  EXPECT_EQ(served.Text(), "use of closed network connection");

  auto ln2 = Listen("tcp://127.0.0.1:0", DefaultConfig());
  errors::Error bad =
      StartHTTPAndTLSServer(*ln2.value, mux.AsHandler(), dir / "missing.pem", key, log::Logger(), DefaultConfig());
  EXPECT_EQ(bad.Text().rfind("tls: failed to load certificate \"" + dir / "missing.pem" + "\": ", 0), 0u) << bad.Text();
  bad = StartHTTPAndTLSServer(*ln2.value, mux.AsHandler(), cert, cert, log::Logger(), DefaultConfig());
  EXPECT_EQ(bad.Text().rfind("tls: failed to load key ", 0), 0u) << bad.Text();
}

// A websocket over TLS: the upgrade hands the TLS connection over, and the
// server's ping and the answer share it with the client's frames.
TEST(TLSServer, ServesWebsocketsOverTLS) {
  const testsupport::TempDir dir;
  const std::string cert = dir / "cert.pem", key = dir / "key.pem";
  WriteSelfSigned(cert, key);
  FuncMap funcs;
  funcs.emplace("health", NewRPCFunc(&TLSHealth, ""));
  amino::Codec cdc;
  WebsocketManager wm(funcs, cdc);
  ServeMux mux;
  mux.Handle("/websocket", wm.AsHandler());
  auto ln = Listen("tcp://127.0.0.1:0", DefaultConfig());
  ASSERT_FALSE(ln.err);
  std::thread t([&] {
    (void)StartHTTPAndTLSServer(*ln.value, mux.AsHandler(), cert, key, log::Logger(), DefaultConfig());
  });

  const std::string addr = ln.value->Addr();
  // Several rounds: each client leaves without a TLS goodbye while the
  // server's TLS layer may still write (which must not raise SIGPIPE).
  for (int round = 0; round < 10; ++round) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const std::string payload = R"({"jsonrpc":"2.0","id":1,"method":"health"})";
    std::string frame = "\x81";
    frame += static_cast<char>(0x80 | payload.size());
    frame += std::string("\0\0\0\0", 4);  // a zero mask leaves the payload as it is
    frame += payload;
    const std::string upgrade =
        "GET /websocket HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::string out = upgrade + frame;  // the first frame right behind the request
    ASSERT_EQ(SSL_write(ssl, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    std::string in;
    char buf[4096];
    while (in.find("\"result\": \"ok\"") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(in.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << in;
    EXPECT_NE(in.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << in;
    EXPECT_NE(in.find("\"result\": \"ok\""), std::string::npos) << in;
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
  }
  ln.value->Close();
  t.join();
}

// ---------------------------------------------------------------- the transport

int DialLoopback(const std::string& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  // A broken server fails the test instead of hanging it.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A TLS client on a blocking socket: whole answers of a kept-alive
// connection, or everything up to the server's end.
class TlsClient {
 public:
  explicit TlsClient(const std::string& addr) : fd_(DialLoopback(addr)) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    ok_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;
  bool ok() const { return ok_; }

  bool Send(const std::string& bytes) {
    size_t put = 0;
    return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put) == 1 && put == bytes.size();
  }
  // The next answer, its body as long as its Content-Length; nullopt at the end.
  std::optional<std::string> ReadAnswer() {
    while (true) {
      const size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        const size_t at = pending_.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(pending_.substr(at + 16));
        if (pending_.size() >= end + 4 + length) {
          std::string answer = pending_.substr(0, end + 4 + length);
          pending_.erase(0, answer.size());
          return answer;
        }
      }
      if (!ReadMore()) return std::nullopt;
    }
  }
  std::string ReadAll() {
    while (ReadMore()) {
    }
    return std::exchange(pending_, std::string());
  }

 private:
  bool ReadMore() {
    char buf[16384];
    size_t got = 0;
    if (SSL_read_ex(ssl_, buf, sizeof buf, &got) != 1) return false;
    pending_.append(buf, got);
    return true;
  }

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
  std::string pending_;
};

// Everything a plain connection answers to `bytes`, up to the server's end.
std::string PlainExchange(const std::string& addr, const std::string& bytes) {
  int fd = DialLoopback(addr);
  if (fd < 0) return "connect failed";
  for (size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string out;
  char buf[16384];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

int TaskCount() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    (void)e;
    ++n;
  }
  return n;
}

// Waits (a liveness bound) for the server to end the connection: true once
// the socket reads its end.
bool EndsWithin(int fd, int timeout_ms) {
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return n == 0 || errno == ECONNRESET;
  }
}

// A TLS server and a plain one over the same routes, on loopback.
class TlsFixture {
 public:
  explicit TlsFixture(Config cfg = DefaultConfig(), const std::string& extra_path = "", Handler extra = nullptr) {
    WriteSelfSigned(cert_, key_);
    if (extra) mux_.Handle(extra_path, std::move(extra));
    funcs_.emplace("health", NewRPCFunc(&TLSHealth, ""));
    RegisterRPCFuncs(mux_, funcs_, cdc_, log::Logger());
    mux_.Handle("/echo", [](ResponseWriter& w, types::HTTPRequest& r) {
      auto body = r.ReadBody();
      (void)w.Write(body.err ? "error: " + body.err.Text() : "echo:" + body.value);
    });
    auto tls = Listen("tcp://127.0.0.1:0", cfg);
    auto plain = Listen("tcp://127.0.0.1:0", cfg);
    if (tls.err || plain.err) throw std::runtime_error("listen failed");
    tls_ = std::move(tls.value);
    plain_ = std::move(plain.value);
    tls_thread_ = std::thread([this, cfg] {
      served_ = StartHTTPAndTLSServer(*tls_, mux_.AsHandler(), cert_, key_, log::Logger(), cfg);
    });
    plain_thread_ = std::thread([this, cfg] { (void)StartHTTPServer(*plain_, mux_.AsHandler(), log::Logger(), cfg); });
  }
  ~TlsFixture() {
    tls_->Close();
    plain_->Close();
    tls_thread_.join();
    plain_thread_.join();
  }
  std::string TlsAddr() const { return tls_->Addr(); }
  std::string PlainAddr() const { return plain_->Addr(); }
  const errors::Error& served() const { return served_; }

 private:
  testsupport::TempDir dir_;
  std::string cert_ = dir_ / "cert.pem", key_ = dir_ / "key.pem";
  FuncMap funcs_;
  amino::Codec cdc_;
  ServeMux mux_;
  std::unique_ptr<Listener> tls_, plain_;
  errors::Error served_;
  std::thread tls_thread_, plain_thread_;
};

// The bytes of an answer but its clock stamps.
std::string WithoutStamps(const std::string& raw) {
  static const std::regex stamps("(Date|X-Server-Time): [^\r]*");
  return std::regex_replace(raw, stamps, "$1: -");
}

// Over TLS every answer has the bytes it has over plain TCP: routes, JSON-RPC
// calls and batches, HEAD before GET, a body read past its first record,
// requests cut in pieces and pipelined, a malformed request, a header over
// the limit, a peer that ends within a request.
TEST(TLSTransport, AnswersAsOverPlainTCP) {
  Config cfg = DefaultConfig();
  cfg.MaxHeaderBytes = 4096;
  TlsFixture f(cfg);
  const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"health"})";
  const std::string batch = "[" + call + R"(,{"jsonrpc":"2.0","id":"x","method":"nope"}])";
  const std::string big(40000, 'z');
  auto post = [](const std::string& path, const std::string& body, bool close) {
    return "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n" + body;
  };
  const std::string late = post("/echo", "late body", true);
  struct Case {
    std::string name;
    std::vector<std::string> pieces;  // sent one by one
  };
  const std::vector<Case> cases = {
      {"uri call", {"GET /health HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}},
      {"json-rpc call", {post("/", call, true)}},
      {"batch", {post("/", batch, true)}},
      {"unknown path", {"GET /nowhere?x=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}},
      {"head then get",
       {"HEAD /health HTTP/1.1\r\nHost: h\r\n\r\nGET /health HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}},
      {"big body", {post("/echo", big, true)}},
      {"body behind its header", {late.substr(0, late.size() - 9), late.substr(late.size() - 9)}},
      {"pipelined", {post("/echo", "a", false) + post("/echo", "b", false) + post("/echo", "c", true)}},
      {"header in pieces", {"GET /hea", "lth HTTP/1.1\r\nHo", "st: h\r\nConnection: close\r\n", "\r\n"}},
      {"malformed", {"NOT HTTP AT ALL\r\n\r\n"}},
      {"header over the limit", {"GET /health HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(5000, 'q') + "\r\n\r\n"}},
      {"kept alive then closed", {post("/echo", "one", false), post("/echo", "two", true)}},
  };
  for (const Case& c : cases) {
    std::string all;
    for (const auto& p : c.pieces) all += p;
    const std::string plain = PlainExchange(f.PlainAddr(), all);
    ASSERT_FALSE(plain.empty()) << c.name;
    TlsClient tls(f.TlsAddr());
    ASSERT_TRUE(tls.ok()) << c.name;
    for (const auto& p : c.pieces) ASSERT_TRUE(tls.Send(p)) << c.name;
    EXPECT_EQ(WithoutStamps(tls.ReadAll()), WithoutStamps(plain)) << c.name;
  }
}

// Idle kept-alive TLS connections up to the cap cost no thread each: 64 of
// them, each answered once and left open, add a few threads at most where a
// thread per connection adds 64; and every one is still served.
TEST(TLSTransport, IdleKeptAliveConnectionsHoldNoThread) {
  constexpr int kConns = 64;
  Config cfg = DefaultConfig();
  cfg.MaxOpenConnections = kConns + 1;  // the plain server's listener too
  TlsFixture f(cfg);
  {
    TlsClient warm(f.TlsAddr());
    ASSERT_TRUE(warm.ok());
    ASSERT_TRUE(warm.Send("GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    ASSERT_NE(warm.ReadAll().find("echo:"), std::string::npos);
  }
  const int before = TaskCount();
  std::vector<std::unique_ptr<TlsClient>> conns;
  for (int i = 0; i < kConns; ++i) {
    conns.push_back(std::make_unique<TlsClient>(f.TlsAddr()));
    ASSERT_TRUE(conns.back()->ok()) << "connection " << i;
    ASSERT_TRUE(conns.back()->Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\none"));
    auto a = conns.back()->ReadAnswer();
    ASSERT_TRUE(a.has_value()) << "connection " << i;
    EXPECT_NE(a->find("\r\n\r\necho:one"), std::string::npos) << *a;
  }
  const int after = TaskCount();
  EXPECT_LT(after - before, 16) << kConns << " idle kept-alive TLS connections took " << after - before << " threads";
  for (int i = 0; i < kConns; ++i) {
    ASSERT_TRUE(conns[i]->Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\ntwo"));
    auto a = conns[i]->ReadAnswer();
    ASSERT_TRUE(a.has_value()) << "connection " << i;
    EXPECT_NE(a->find("\r\n\r\necho:two"), std::string::npos) << *a;
  }
}

// Slow handshakes hold no thread and block no one: with 24 handshakes
// stalled (a client that says nothing, one that sends part of a record, one
// whose hello the server answered), other clients shake hands and are
// answered, the stalled ones add few threads, and each ends at the read
// time-out (3 s; the test takes about that long).
TEST(TLSTransport, SlowHandshakesBlockNoOne) {
  Config cfg = DefaultConfig();
  cfg.ReadTimeout = std::chrono::seconds(3);
  TlsFixture f(cfg);
  {
    TlsClient warm(f.TlsAddr());
    ASSERT_TRUE(warm.ok());
    ASSERT_TRUE(warm.Send("GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    ASSERT_NE(warm.ReadAll().find("echo:"), std::string::npos);
  }
  const int before = TaskCount();
  // A client hello, made by a client session on memory buffers.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* hello_maker = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(hello_maker, in, out);
  SSL_set_connect_state(hello_maker);
  ASSERT_EQ(SSL_do_handshake(hello_maker), -1);
  std::string hello(static_cast<size_t>(BIO_pending(out)), '\0');
  ASSERT_EQ(BIO_read(out, hello.data(), static_cast<int>(hello.size())), static_cast<int>(hello.size()));
  SSL_free(hello_maker);
  SSL_CTX_free(ctx);
  ASSERT_GT(hello.size(), 10u);

  constexpr int kStalled = 24;
  std::vector<int> stalled;
  for (int i = 0; i < kStalled; ++i) {
    const int fd = DialLoopback(f.TlsAddr());
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
    if (i % 3 == 1) {
      ASSERT_EQ(::send(fd, hello.data(), 3, MSG_NOSIGNAL), 3);
    } else if (i % 3 == 2) {
      ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 30000), 1) << "no server hello";  // the server is mid-handshake
    }
  }
  for (int i = 0; i < 4; ++i) {
    TlsClient c(f.TlsAddr());
    ASSERT_TRUE(c.ok()) << "client " << i << " behind stalled handshakes";
    ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nk"));
    auto a = c.ReadAnswer();
    ASSERT_TRUE(a.has_value()) << "client " << i;
    EXPECT_NE(a->find("\r\n\r\necho:k"), std::string::npos) << *a;
  }
  const int during = TaskCount();
  EXPECT_LT(during - before, 16) << kStalled << " stalled TLS handshakes took " << during - before << " threads";
  for (int i = 0; i < kStalled; ++i) {
    EXPECT_TRUE(EndsWithin(stalled[i], 30000))
        << "stalled handshake " << i << " still open 30 s on (read time-out 3 s)";
    ::close(stalled[i]);
  }
}

// Handlers that wait hold their own threads, never their loop, over TLS as
// over plain TCP: with 24 handlers waiting at once, 8 kept-alive TLS
// connections and a new one still get their answers; then every waiting
// handler answers too.
TEST(TLSTransport, WaitingHandlersStarveNoOtherConnection) {
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool gate = false;
  TlsFixture f(DefaultConfig(), "/wait", [&](ResponseWriter& w, types::HTTPRequest&) {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return gate; });
    (void)w.Write("waited");
  });
  constexpr int kKept = 8;
  constexpr int kWaiters = 24;
  const std::string echo = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx";
  std::vector<std::unique_ptr<TlsClient>> kept;
  for (int i = 0; i < kKept; ++i) {
    kept.push_back(std::make_unique<TlsClient>(f.TlsAddr()));
    ASSERT_TRUE(kept.back()->ok());
    ASSERT_TRUE(kept.back()->Send(echo));
    ASSERT_TRUE(kept.back()->ReadAnswer().has_value());
  }
  std::vector<std::unique_ptr<TlsClient>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::make_unique<TlsClient>(f.TlsAddr()));
    ASSERT_TRUE(waiters.back()->ok());
    ASSERT_TRUE(waiters.back()->Send("GET /wait HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == kWaiters; }))
        << waiting << " of " << kWaiters << " handlers run at once";
  }
  for (int i = 0; i < kKept; ++i) {
    ASSERT_TRUE(kept[i]->Send(echo));
    auto a = kept[i]->ReadAnswer();
    ASSERT_TRUE(a.has_value()) << "kept-alive TLS connection " << i << " starved";
    EXPECT_NE(a->find("\r\n\r\necho:x"), std::string::npos) << *a;
  }
  {
    TlsClient fresh(f.TlsAddr());
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE(fresh.Send(echo));
    ASSERT_TRUE(fresh.ReadAnswer().has_value()) << "a new TLS connection starved";
  }
  {
    std::lock_guard lock(mu);
    gate = true;
  }
  cv.notify_all();
  for (auto& w : waiters) {
    auto a = w->ReadAnswer();
    ASSERT_TRUE(a.has_value());
    EXPECT_NE(a->find("\r\n\r\nwaited"), std::string::npos) << *a;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server
