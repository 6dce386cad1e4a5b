// The launcher's port plan: every node slot's four ports and the
// rest-server's two are distinct for any number of nodes, and a slot outside
// the plan is refused rather than given the rest-server's ports, and the
// plan found stays out of the kernel's ephemeral ports. Well under a second.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "chain/e2e/testnet.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::e2e::ports {
namespace {

TEST(PortPlan, NoPortTwiceForAnyNumberOfNodes) {
  // 11 nodes and more: node 10's block once began at the rest-server's ports.
  for (int nodes : {1, 4, 5, 10, 11, 12, 25}) {
    SCOPED_TRACE("nodes " + std::to_string(nodes));
    const Ports p{30000, nodes};
    EXPECT_EQ(p.Duplicate(), 0);
    const auto all = p.All();
    EXPECT_EQ(all.size(), static_cast<size_t>(4 * nodes + 2));
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size());
    for (int i = 0; i < nodes; i++) {
      for (int port : {p.P2P(i), p.RPC(i), p.GRPC(i), p.ABCI(i)}) {
        EXPECT_NE(port, p.Rest()) << "node " << i;
        EXPECT_NE(port, p.RestWebsocket()) << "node " << i;
      }
    }
  }
}

// Outside the kernel's ephemeral range, where an outgoing connection of any
// process could take a planned port between the plan and the listen.
TEST(PortPlan, FoundPlanCoversTheNodesAskedOutsideTheEphemeralRange) {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  int high = 0;
  ASSERT_TRUE(range >> low >> high);
  for (int nodes : {1, 5, 11}) {
    SCOPED_TRACE("nodes " + std::to_string(nodes));
    const Ports p = FindFreePorts(nodes);
    EXPECT_EQ(p.nodes, nodes);
    EXPECT_EQ(p.Duplicate(), 0);
    EXPECT_GE(p.base, 1024);
    EXPECT_LT(p.RestWebsocket(), 65536);
    EXPECT_TRUE(p.RestWebsocket() < low || p.base > high) << "base " << p.base << ", ephemeral " << low << "-" << high;
  }
}

TEST(PortPlan, SlotOutsideThePlanIsRefused) {
  testsupport::TempDir dir;
  Guard guard(dir.path() + "/guard");
  Testnet net(Programs{}, guard, dir.path() + "/net", Options{}, Ports{30000, 4});
  for (int slot : {4, 5, -1}) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const auto err = net.RewriteConfig(slot, dir.path());
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("outside the port plan"), std::string::npos) << err.Text();
  }
}

}  // namespace
}  // namespace zyx::chain::e2e::ports
