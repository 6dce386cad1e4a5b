/*
 * Exercises address splitting and dialling against real sockets that the tests open themselves, on
 * loopback and in a temporary directory. A connecting test binds a Listener first, dials it with
 * Connect and passes the resulting Conn to Exchange, which plays both ends of one conversation and
 * ends by closing the Conn. The failing tests need no server: they look at the error and at
 * whether the returned Conn stayed closed.
 */
#include "libs/net/net.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace zyx::net {
namespace {

TEST(NetTest, ProtocolAndAddress) {
  struct Case {
    std::string text, protocol, address;
  };
  const Case cases[] = {
      {"127.0.0.1:26658", "tcp", "127.0.0.1:26658"},
      {"tcp://127.0.0.1:26658", "tcp", "127.0.0.1:26658"},
      {"unix:///tmp/app.sock", "unix", "/tmp/app.sock"},
      {"a://b://c", "a", "b://c"},
      {"://x", "", "x"},
      {"tcp://", "tcp", ""},
      {"", "tcp", ""},
  };
  for (const auto& c : cases) {
    const auto pa = ProtocolAndAddress(c.text);
    EXPECT_EQ(pa.protocol, c.protocol) << c.text;
    EXPECT_EQ(pa.address, c.address) << c.text;
  }
}

// A listening socket owned by the test.
struct Listener {
  // Negative until a socket is stored, so a Listener that never got one closes nothing.
  int fd = -1;
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // Blocks until a client is waiting; the caller owns the returned descriptor.
  int Accept() const { return ::accept(fd, nullptr, nullptr); }
};

// Bound to an ephemeral port on 127.0.0.1; listening unless `listen` is false.
uint16_t BindLoopback(Listener& l, bool listen) {
  l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one; getsockname below reads back which.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(l.fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  if (listen) {
    EXPECT_EQ(::listen(l.fd, 4), 0);
  }
  socklen_t len = sizeof(sa);
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// Sends "ping", expects the peer to answer "pong" and then close.
void Exchange(Conn& conn, const Listener& l) {
  // The dial has already completed through the listen backlog, so Accept picks up a waiting
  // connection. The thread lets both ends block in ReadFull without holding each other up.
  std::thread server([&] {
    // Owned by the thread's lambda: its destructor closes the socket after "pong", which produces
    // the end of stream checked below.
    Conn peer(l.Accept());
    uint8_t buf[4];
    auto r = peer.ReadFull(buf);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ping");
    EXPECT_FALSE(peer.Write("pong").err);
  });
  auto w = conn.Write("ping");
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.value, 4u);
  uint8_t buf[4];
  auto r = conn.ReadFull(buf);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "pong");
  server.join();
  // The peer has closed: the end of the stream.
  auto end = conn.Read(buf);
  EXPECT_EQ(end.value, 0u);
  EXPECT_TRUE(end.err.Is(ErrEOF()));
  EXPECT_FALSE(conn.Close());
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_TRUE(conn.Close());  // twice
  EXPECT_TRUE(conn.Write("x").err);
}

TEST(NetTest, ConnectTcpLoopback) {
  // localhost may resolve to ::1 first: the dial falls back to the next address.
  for (std::string prefix : {"tcp://127.0.0.1:", "127.0.0.1:", "tcp4://127.0.0.1:", "tcp://localhost:"}) {
    SCOPED_TRACE(prefix);
    Listener l;
    const uint16_t port = BindLoopback(l, true);
    auto conn = Connect(prefix + std::to_string(port));
    // Stops here on failure: without a connection the server thread in Exchange would wait in
    // accept and join would hang.
    ASSERT_FALSE(conn.err) << conn.err.Text();
    Exchange(conn.value, l);
  }
}

TEST(NetTest, ConnectUnixSocketInTempDir) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zyx-net-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string path = std::string(tmpl) + "/app.sock";

  Listener l;
  l.fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
  ASSERT_EQ(::bind(l.fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(::listen(l.fd, 4), 0);

  auto conn = Connect("unix://" + path);
  ASSERT_FALSE(conn.err) << conn.err.Text();
  Exchange(conn.value, l);
  std::filesystem::remove_all(tmpl);
}

TEST(NetTest, RefusedPortGivesTheDialError) {
  Listener l;  // bound, not listening: nothing accepts on this port
  // Holding the port bound keeps other processes from listening on it, which makes the refusal
  // predictable.
  const uint16_t port = BindLoopback(l, false);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto conn = Connect("tcp://" + addr);
  ASSERT_TRUE(conn.err);
  EXPECT_EQ(conn.err.Text(), "dial tcp " + addr + ": connect: connection refused");
  EXPECT_FALSE(conn.value.IsOpen());
}

TEST(NetTest, BadAddressesGiveErrors) {
  // With the leading slash the path has 201 bytes, more than the 108 that sun_path holds on Linux.
  const std::string too_long(200, 'a');
  const char* cases[] = {
      "unix:///no/such/dir/app.sock",
      "unix://",
      "udp://127.0.0.1:1",
      "://127.0.0.1:1",
      "tcp://127.0.0.1",
      "tcp://127.0.0.1:",
      "tcp://[::1",
      "tcp://[::1]",
      "tcp://::1:80",
      "tcp://127.0.0.1:notaport",
      "tcp://",
  };
  for (const char* c : cases) {
    auto conn = Connect(c);
    EXPECT_TRUE(conn.err) << c;
    EXPECT_FALSE(conn.value.IsOpen()) << c;
  }
  auto long_path = Connect("unix:///" + too_long);
  EXPECT_TRUE(long_path.err);
}

}  // namespace
}  // namespace zyx::net
