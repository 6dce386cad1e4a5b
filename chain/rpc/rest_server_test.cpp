#include "chain/rpc/rest_server.h"

#include <gtest/gtest.h>

namespace zyx::chain::rpc {
namespace {

TEST(SelectedAPIs, BlanksGoCommasSplit) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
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

}  // namespace
}  // namespace zyx::chain::rpc
