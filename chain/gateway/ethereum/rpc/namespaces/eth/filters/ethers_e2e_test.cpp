// Log filters served over HTTP and watched by ethers, the library Ethereum
// tools are built on: node events come in over the fake node's websocket.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filters_test.h"
#include "chain/gateway/ethereum/rpc/types/ethers_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "libs/ethereum/hexutil.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/sync/signal.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace lc = ::zyx::vestragraph::rpc::lib::client;
namespace lserver = ::zyx::vestragraph::rpc::lib::server;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;

// Runs a script with ethers against a real HTTP server in front of the filter API. The script both
// asks for past logs, served from the backend, and watches for a new one, pushed by the fake node.
// Its printed JSON is compared at the end.
TEST(EthersEndToEnd, LogSubscriptionAndGetLogs) {
  if (rpc::testing_support::EthersMissing()) GTEST_SKIP() << "ethers or node not installed (scripts/install-deps)";
  auto node = FakeNode::Start();
  auto c = lc::NewWSClient(node->Remote(), "/websocket");
  ASSERT_FALSE(c.err);
  auto client = c.value;
  ASSERT_FALSE(client->OnStart());

  auto backend = std::make_shared<FakeBackend>();
  backend->head = 2;
  // Both logs are in block 2, but only the first has the address and topic handed to the script,
  // so the result lists just that one.
  backend->AddLogs(2, {MakeLog(0x11, {Topic(0x22)}), MakeLog(0x33, {})});
  FilterAPIOptions o;
  o.timeout_loop = false;
  auto api = PublicFilterAPI::NewPublicAPI(log::Logger(), client, backend, o);

  // The chain's height as eth_blockNumber tells it; raised to make ethers poll.
  std::atomic<uint64_t> height{2};
  Service chain;
  chain.push_back({"chainId", 0, 0,
                   [](CallContext&, const Args&) -> errors::Result<std::string> { return std::string("\"0x8\""); }});
  // Called on the server's side while the test raises the height, which is why the height is
  // atomic.
  chain.push_back({"blockNumber", 0, 0, [&height](CallContext&, const Args&) -> errors::Result<std::string> {
                     return ::zyx::ethereum::hexutil::Uint64JSON(height.load());
                   }});
  Server srv;
  ASSERT_FALSE(srv.RegisterName("eth", chain));
  // Both method lists are registered under the same name, so the script finds the chain methods
  // and the filter methods together.
  ASSERT_FALSE(srv.RegisterName("eth", api->Methods()));
  auto cfg = lserver::DefaultConfig();
  // Port 0 lets the system choose a free port; the script gets the real one from the listener's
  // address.
  auto ln = lserver::Listen("tcp://127.0.0.1:0", cfg);
  ASSERT_FALSE(ln.err) << ln.err.Text();
  std::thread serving([&] { (void)lserver::StartHTTPServer(*ln.value, srv.HTTPHandler(), log::Logger(), cfg); });

  const std::string address = ::zyx::ethereum::hexutil::AddressJSON(Addr(0x11));
  const std::string topic = ::zyx::ethereum::hexutil::HashJSON(Topic(0x22));
  const std::string script = std::string(testsupport::SourceDir()) +
                             "/chain/gateway/ethereum/rpc/namespaces/eth/filters/testdata/ethers_logs.js";
  std::string out;
  sync::Signal finished;
  std::thread run([&] {
    // The JSON forms have quotes, which the script's arguments must not have. Starting at 1 skips
    // the opening quote; 42 characters are "0x" and 40 digits, and 66 are "0x" and 64 digits.
    out = rpc::testing_support::RunEthersScript(
        script, "http://" + ln.value->Addr() + " " + address.substr(1, 42) + " " + topic.substr(1, 66));
    finished.Close();
  });

  // Once ethers' filter is installed, the node pushes an EVM transaction
  // with the log; a new block makes ethers poll for it.
  for (int i = 0; i < 2000 && api->Events().Live(EvmEvents()) == 0 && !finished.IsClosed(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // The second log has the right topic but another address, so the watcher must not report it.
  auto pushed = TxEvent(EvmEvents(), {7}, {MakeLog(0x11, {Topic(0x22)}, 3), MakeLog(0x44, {Topic(0x22)}, 3)});
  const std::string text = EventJSON(pushed);
  // An event can be dropped while a handler is busy, so it is pushed again every 100ms, each time
  // with a higher block number, until the script ends.
  while (!finished.WaitFor(100ms)) {
    node->Push(text);
    ++height;
  }
  run.join();
  // Closing the listener ends the serving thread, so it must come before the join. The API goes
  // only after that, as requests may use it until then.
  ln.value->Close();
  serving.join();
  api.reset();
  static_cast<void>(client->Stop());  // stopping a client once is all the test needs

  // The address is expected with checksum capitals. The topic text still has its own quotes, so
  // none are added around it.
  const std::string addr_text = ::zyx::crypto::keccak::ChecksumHex(Addr(0x11));
  EXPECT_EQ(out, R"({"watched":{"address":")" + addr_text + R"(","topic":)" + topic + R"(,"block":3},)" +
                     R"("getLogs":[{"address":")" + addr_text + R"(","block":2,"index":0}]})" + "\n");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
