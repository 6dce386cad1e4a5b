// The gateway served over HTTP and asked by ethers, the library Ethereum
// tools are built on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {
namespace {

namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;
namespace lserver = vestragraph::rpc::lib::server;
using sdk::testutil::appnode::AppNode;

std::string RunCapture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) out = "exit failure: " + out;
  return out;
}

TEST(EthersEndToEnd, CannedAnswers) {
  const std::string ethers_dir = ZYX_ETHERS_DIR;
  const std::string node = ZYX_NODE;
  if (node.empty() || node.find("NOTFOUND") != std::string::npos ||
      !std::filesystem::exists(ethers_dir + "/node_modules/ethers/package.json")) {
    GTEST_SKIP() << "ethers or node not installed (scripts/install-deps)";
  }
  auto app = AppNode::Start();
  auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(app->Remote()).WithCodec(ts::GatewayCodec()).WithTrustNode(true);
  app->Node().Answer("status", ts::StatusAnswer("8", 10));
  app->Node().Answer("blockchain", ts::ChainInfoAnswer(10));
  const auto addr = ts::KeyAddress(1);
  const std::string checksum = ::zyx::ethereum::AddressHex(addr);
  evm::QueryResBalance balance;
  balance.Balance = "1000000000000000000";
  app->AnswerQuery("custom/evm/balance/" + checksum, [balance](const auto&) { return ts::RecordAnswer(balance); });
  app->SetAccount(sdk::types::AccAddress(std::span<const uint8_t>(addr.data(), addr.size())), 1, 3);
  evm::QueryResCode code;
  code.Code = {0x60, 0x80, 0x60, 0x40};
  app->AnswerQuery("custom/evm/code/" + checksum, [code](const auto&) { return ts::RecordAnswer(code); });
  evm::QueryResStorage storage;
  storage.Value = std::vector<uint8_t>(32, 0);
  storage.Value[31] = 0x2a;
  app->AnswerQuery("custom/evm/storage/" + checksum + "/0x1", [storage](const auto&) { return ts::RecordAnswer(storage); });

  auto api = PublicEthAPI::NewAPI(ctx, std::make_shared<backend::LumbrecBackend>(ctx),
                                  std::make_shared<types::AddrLocker>(), {});
  ASSERT_FALSE(api.err) << api.err.Text();
  Server srv;
  ASSERT_FALSE(srv.RegisterName("eth", api.value->Methods()));
  auto cfg = lserver::DefaultConfig();
  auto ln = lserver::Listen("tcp://127.0.0.1:0", cfg);
  ASSERT_FALSE(ln.err) << ln.err.Text();
  std::thread serving([&] { (void)lserver::StartHTTPServer(*ln.value, srv.HTTPHandler(), log::Logger(), cfg); });

  const std::string script = std::string(ZYX_SOURCE_DIR) + "/chain/gateway/ethereum/rpc/namespaces/eth/testdata/ethers_check.js";
  const std::string out = RunCapture("ZYX_ETHERS_DIR='" + ethers_dir + "' '" + node + "' '" + script + "' http://" +
                                     ln.value->Addr() + " " + checksum + " 2>&1");
  ln.value->Close();
  serving.join();
  EXPECT_EQ(out, R"({"chainId":"8","blockNumber":9,"balance":"1000000000000000000","nonce":3,"code":"0x60806040",)"
                 R"("storage":"0x000000000000000000000000000000000000000000000000000000000000002a"})"
                 "\n");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
