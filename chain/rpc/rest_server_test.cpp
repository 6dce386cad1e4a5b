/*
 * Checks three helpers of the node's RPC server: splitting the list of API names, telling loopback
 * listen addresses from others, and the start-up warning about the gRPC node. The first two tests
 * run tables of cases and print the input that failed. The third pings a fake broadcast service,
 * stops it and pings the same address again, so its steps must stay in this order.
 */
#include "chain/rpc/rest_server.h"

#include <gtest/gtest.h>

#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "core/consensus/vestragraph/rpc/grpc/fake_broadcast_test.h"

namespace zyx::chain::rpc {
namespace {

TEST(SelectedAPIs, BlanksGoCommasSplit) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Blanks go even inside a name, so " e t h " becomes "eth", and empty pieces stay: "eth,,net,"
  // gives four entries, the last one empty.
  const Case cases[] = {
      {"web3,eth,net", {"web3", "eth", "net"}},
      {"eth, net,personal", {"eth", "net", "personal"}},
      {" e t h ", {"eth"}},
      {"", {""}},
      {"eth,,net,", {"eth", "", "net", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectedAPIs(c.text), c.want) << c.text;
}

TEST(IsLoopbackListenAddr, HostsOfThisMachineOnly) {
  struct Case {
    const char* addr;
    bool loopback;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:8546", true}, {"tcp://127.1.2.3:1", true},    {"tcp://localhost:8546", true},
      {"tcp://[::1]:8546", true},     {"unix:///tmp/ws.sock", true},  {"127.0.0.1:8546", true},
      {"tcp://0.0.0.0:8546", false},  {"tcp://[::]:8546", false},     {"tcp://10.0.0.1:8546", false},
      {"tcp://:8546", false},         {"tcp://example.org:1", false}, {"tcp://[::1:8546", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackListenAddr(c.addr), c.loopback) << c.addr;
}

#ifndef __SANITIZE_THREAD__  // the system's grpc++ is not built for TSan
// The start-up check of the node's gRPC broadcast service: silent when it
// answers; otherwise a warning that names --grpc-node and grpc_laddr.
TEST(GRPCNodeWarning, OnlyWhenThePingFails) {
  namespace grpcapi = ::zyx::vestragraph::rpc::grpc;
  grpcapi::testing_support::FakeBroadcast api;
  auto live = std::make_unique<grpcapi::testing_support::BroadcastServer>(api);
  const std::string addr = live->Addr();
  EXPECT_EQ(GRPCNodeWarning(grpcapi::StartGRPCClient(addr), addr, std::chrono::seconds(10)), "");
  live.reset();  // nothing listens there now
  const std::string warning = GRPCNodeWarning(grpcapi::StartGRPCClient(addr), addr, std::chrono::seconds(10));
  const std::string head =
      "WARNING: Ethereum transactions cannot be sent: " + gateway::ethereum::rpc::namespaces::eth::GRPCNodeHint(addr);
  EXPECT_EQ(warning.substr(0, head.size()), head);
  EXPECT_NE(warning.find("(rpc error: code = Unavailable"), std::string::npos) << warning;
  // 47 is the length of the expected text, its final blank included; a null client must give the
  // warning too.
  EXPECT_EQ(GRPCNodeWarning(nullptr, "", std::chrono::seconds(1)).substr(0, 47),
            "WARNING: Ethereum transactions cannot be sent: ");
}
#endif

}  // namespace
}  // namespace zyx::chain::rpc
