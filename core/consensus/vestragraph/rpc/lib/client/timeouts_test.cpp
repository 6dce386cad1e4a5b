// A node that accepts connections and never answers costs a caller at most
// the call limit, over HTTP and over a websocket's opening exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"

namespace zyx::vestragraph::rpc::lib::client {
namespace {

using std::chrono::milliseconds;

// Listens on 127.0.0.1 and never accepts: the kernel completes the
// connections, nothing is ever read or written.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in sa is still zero here, so the kernel picks a free one; getsockname below reads
    // it back for Remote.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string Remote() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The limits are shared by the whole process, so TearDown puts the defaults back. Without that,
// the test of the defaults could fail depending on the order of the tests.
class CallTimeoutsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaultCallTimeouts({milliseconds(2000), milliseconds(200)}); }
  void TearDown() override { SetDefaultCallTimeouts(CallTimeouts{}); }
};

TEST(CallTimeouts, DefaultsAreTenAndSixtySeconds) {
  EXPECT_EQ(DefaultCallTimeouts().connect, milliseconds(10000));
  EXPECT_EQ(DefaultCallTimeouts().call, milliseconds(60000));
}

TEST_F(CallTimeoutsTest, HTTPCallGivesUp) {
  SilentListener node;
  auto c = NewJSONRPCClient(node.Remote());
  ASSERT_TRUE(c.ok()) << c.err;
  int64_t out = 0;
  auto start = std::chrono::steady_clock::now();
  errors::Error err = c.value->Call("status", {}, Into(&out));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("timed out"), std::string::npos) << err;
  // The call limit is 200 ms; the lower bound of 150 leaves some slack yet still shows that the
  // call waited. The upper bound of 20 s lies below the default limit of 60 s, so a call that
  // ignored the fixture's setting would fail here.
  EXPECT_GE(took, milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// The connection itself succeeds, so the time runs out in the handshake that follows. OnStart then
// returns before it marks the client started, and no threads are left to join.
TEST_F(CallTimeoutsTest, WebsocketOpeningGivesUp) {
  SilentListener node;
  auto c = NewWSClient(node.Remote(), "/websocket");
  ASSERT_TRUE(c.ok()) << c.err;
  auto start = std::chrono::steady_clock::now();
  errors::Error err = c.value->OnStart();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("i/o timeout"), std::string::npos) << err;
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::client
