// Connections that never finish their handshake, against a node with an
// established peer: the transport's cap on connections still upgrading.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/p2p/testswitch/idle_flood.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"

namespace zyx::vestragraph::p2p {
namespace {

using namespace testing_support;

// 500 idle connections, kept up for 2 s against a handshake time-out of
// 300 ms (six rounds of time-outs; the node's own is 3 s). The node caps
// what is still upgrading at 16, as a node with default settings does:
// its threads rise by at most 100 (not one or more per connection: a
// handshake's thread still exits for a moment after it frees its place,
// which a loaded machine stretches), its established peer stays and carries
// messages, and once the flood ends a new peer joins. (About 3 s.)
TEST(UpgradeCap, IdleConnectionsCostBoundedThreadsAndPushNoPeerOut) {
  RaiseFileLimit(4096);
  const MultiplexTransportOption shortHandshake = [](MultiplexTransport& t) { t.handshakeTimeout = 300ms; };
  NodeOptions o;
  o.transportOptions = {MultiplexTransportMaxUpgrading(16), shortHandshake};
  Node a = MakeNode(o);
  Node b = MakeNode();
  ASSERT_FALSE(b.sw->DialPeerWithAddress(a.Addr()));
  ASSERT_TRUE(a.first->WaitEvent("add " + b.Id()));
  ASSERT_TRUE(b.first->WaitEvent("add " + a.Id()));
  const PeerPtr bAtA = a.sw->Peers().Get(b.Id());
  ASSERT_TRUE(bAtA);
  const PeerPtr aAtB = b.sw->Peers().Get(a.Id());
  ASSERT_TRUE(aAtB);

  const int before = ThreadsOf();
  int most = before;
  size_t sent = 0;
  {
    IdleFlood flood(a.port, 500);
    flood.Hold(2000ms, [&] {
      most = std::max(most, ThreadsOf());
      // The established link keeps carrying messages meanwhile.
      if (sent < 20 && aAtB->Send(0x40, std::vector<uint8_t>{'m', static_cast<uint8_t>(sent)})) ++sent;
    });
    EXPECT_GT(flood.Reopened(), 500) << "the node closed what it could not take";
  }
  EXPECT_TRUE(a.log->WaitFor("Too many inbound connections still upgrading; closing new ones"));
  EXPECT_LE(most - before, 100) << "threads before " << before << ", at most " << most;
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
