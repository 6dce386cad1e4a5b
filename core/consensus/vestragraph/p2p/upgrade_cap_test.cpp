// Connections that never finish their handshake, against a node with an
// established peer: the transport's cap on connections still upgrading.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"

namespace zyx::vestragraph::p2p {
namespace {

using namespace testing_support;

// The threads of this process now.
int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Idle TCP connections to 127.0.0.1:port that send nothing; one the other
// side closes is opened again at once, so the number stays up for the
// whole run. No thread of its own: one poll loop on the caller's thread.
class IdleFlood {
 public:
  IdleFlood(uint16_t port, size_t n) : port_(port), fds_(n, -1) {
    for (auto& fd : fds_) fd = open();
  }
  ~IdleFlood() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Keeps the connections up for `d`, calling `sample` between polls.
  template <class Sample>
  void Hold(std::chrono::milliseconds d, Sample sample) {
    const auto end = std::chrono::steady_clock::now() + d;
    std::vector<pollfd> pfds(fds_.size());
    while (std::chrono::steady_clock::now() < end) {
      for (size_t i = 0; i < fds_.size(); ++i) pfds[i] = pollfd{fds_[i], POLLIN, 0};
      const int ready = ::poll(pfds.data(), pfds.size(), 10);
      for (size_t i = 0; ready > 0 && i < fds_.size(); ++i) {
        if (pfds[i].revents == 0) continue;
        char buf[256];
        const ssize_t got = ::recv(fds_[i], buf, sizeof buf, 0);
        if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINPROGRESS))) continue;
        ::close(fds_[i]);  // closed by the node, or refused: again
        fds_[i] = open();
        ++reopened;
      }
      sample();
    }
  }
  int reopened = 0;

 private:
  int open() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  uint16_t port_;
  std::vector<int> fds_;
};

// 500 idle connections, kept up for 2 s against a handshake time-out of
// 300 ms (six rounds of time-outs; the node's own is 3 s). The node caps
// what is still upgrading at 20, as one that allows 10 inbound peers does:
// its threads rise by at most 50, its established peer stays and carries
// messages, and once the flood ends a new peer joins. (About 3 s.)
TEST(UpgradeCap, IdleConnectionsCostBoundedThreadsAndPushNoPeerOut) {
  // Two sockets a connection in this one process.
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 4096 && lim.rlim_max > lim.rlim_cur) {
    lim.rlim_cur = std::min<rlim_t>(4096, lim.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  const MultiplexTransportOption shortHandshake = [](MultiplexTransport& t) { t.handshakeTimeout = 300ms; };
  NodeOptions o;
  o.transportOptions = {MultiplexTransportMaxUpgrading(20), shortHandshake};
  Node a = MakeNode(o);
  Node b = MakeNode();
  ASSERT_FALSE(b.sw->DialPeerWithAddress(a.Addr()));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  ASSERT_TRUE(b.first->WaitEvent("add " + a.Id()));
  const PeerPtr bAtA = a.sw->Peers().Get(b.Id());
  ASSERT_TRUE(bAtA);
  const PeerPtr aAtB = b.sw->Peers().Get(a.Id());
  ASSERT_TRUE(aAtB);

  const int before = ThreadCount();
  int most = before;
  size_t sent = 0;
  {
    IdleFlood flood(a.port, 500);
    flood.Hold(2000ms, [&] {
      most = std::max(most, ThreadCount());
      // The established link keeps carrying messages meanwhile.
      if (sent < 20 && aAtB->Send(0x40, std::vector<uint8_t>{'m', static_cast<uint8_t>(sent)})) ++sent;
    });
    EXPECT_GT(flood.reopened, 500) << "the node closed what it could not take";
  }
  EXPECT_TRUE(a.log->WaitFor("Too many inbound connections still upgrading; closing new ones"));
  EXPECT_LE(most - before, 50) << "threads before " << before << ", at most " << most;
  ASSERT_TRUE(a.first->WaitMessages(sent));
  EXPECT_EQ(a.sw->Peers().Get(b.Id()), bAtA);
  EXPECT_EQ(b.sw->Peers().Get(a.Id()), aAtB);
  for (const auto& e : a.first->Events()) EXPECT_NE(e, "remove " + b.Id());

  // The cap frees as the last handshakes end (nothing signals it: the dial
  // is tried again, for at most 30 s): a real peer gets in.
  Node c = MakeNode();
  const auto until = std::chrono::steady_clock::now() + 30s;
  errors::Error dialed = c.sw->DialPeerWithAddress(a.Addr());
  while (dialed && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    dialed = c.sw->DialPeerWithAddress(a.Addr());
  }
  ASSERT_FALSE(dialed) << dialed.Text();
  ASSERT_TRUE(a.first->WaitEvent("add " + c.Id()));
  c.Stop();
  b.Stop();
  a.Stop();
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
