// The launcher's port plan: every node slot's four ports and the
// rest-server's two are distinct for any number of nodes, and a slot outside
// the plan is refused rather than given the rest-server's ports, and the
// plan found stays out of the kernel's ephemeral ports and out of the plans
// other test programs hold. Well under a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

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

bool Overlap(const Ports& a, const Ports& b) {
  const auto x = a.All();
  const auto y = b.All();
  return std::any_of(x.begin(), x.end(), [&](int port) { return std::find(y.begin(), y.end(), port) != y.end(); });
}

// The other program of the test below: this test program run again, which
// prints the bases of the plans it finds.
TEST(PortPlan, TheOtherProgramsPlans) {
  if (std::getenv("ZYX_PORT_PLAN_OTHER") == nullptr) GTEST_SKIP() << "run by PlansFoundAtOnceByTwoProgramsShareNoPort";
  for (int i = 0; i < 6; i++) std::printf("base %d\n", FindFreePorts(4).base);
}

// Two test programs finding plans at the same moment, before either
// listens, must not be given the same ports: each plan is claimed for the
// finder's life. The plans one program finds in turn are apart, and
// another program finds its plans apart from them while they are held.
TEST(PortPlan, PlansFoundAtOnceByTwoProgramsShareNoPort) {
  std::vector<Ports> mine;
  for (int i = 0; i < 6; i++) mine.push_back(FindFreePorts(4));
  for (size_t i = 0; i < mine.size(); i++) {
    for (size_t j = i + 1; j < mine.size(); j++) EXPECT_FALSE(Overlap(mine[i], mine[j])) << i << " and " << j;
  }

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd = "ZYX_PORT_PLAN_OTHER=1 '" + self + "' --gtest_filter=PortPlan.TheOtherProgramsPlans 2>&1";
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[512];
  int got = 0;
  while (std::fgets(line, sizeof line, out) != nullptr) {
    int base = 0;
    if (std::sscanf(line, "base %d", &base) != 1) continue;
    ++got;
    for (const Ports& p : mine) EXPECT_FALSE(Overlap(p, Ports{base, 4})) << "the other program's base " << base;
  }
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_EQ(got, 6);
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
