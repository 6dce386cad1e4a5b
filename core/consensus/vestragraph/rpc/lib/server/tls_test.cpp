#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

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

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server
