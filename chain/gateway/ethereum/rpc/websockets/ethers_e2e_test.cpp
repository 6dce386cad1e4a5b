// The websocket endpoint as ethers' WebSocketProvider uses it: a forwarded
// call, a block event from a pushed header and a log event from a pushed
// transaction.
#include <gtest/gtest.h>

#include <thread>

#include "chain/gateway/ethereum/rpc/types/ethers_test.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets_test.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/ethereum/hexutil.h"
#include "libs/sync/signal.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::chain::gateway::ethereum::rpc::websockets {
namespace {

using namespace testing_support;
namespace fts = filters::testing_support;
namespace cv = ::zyx::vestragraph::types;

class EthersEndToEnd : public WebsocketFixture {};

// The node's pushes pass through the gateway's websocket to a script run under node, and the one
// line the script prints is compared whole. Each value comes from a different source: number from
// the forwarded call, block from the header event, and the log from the transaction event.
TEST_F(EthersEndToEnd, BlockNumberBlocksAndLogsOverTheWebsocket) {
  if (rpc::testing_support::EthersMissing()) GTEST_SKIP() << "ethers or node not installed (scripts/install-deps)";
  // The stub chain answers just these two methods; 0x10 is the 16 expected in the output.
  Service chain;
  chain.push_back({"chainId", 0, 0,
                   [](CallContext&, const Args&) -> errors::Result<std::string> { return std::string("\"0x8\""); }});
  chain.push_back({"blockNumber", 0, 0,
                   [](CallContext&, const Args&) -> errors::Result<std::string> { return std::string("\"0x10\""); }});
  StartServers(chain);

  auto log = fts::MakeLog(0x11, {fts::Topic(0x22)}, 3);
  log.BlockHash = fts::Topic(0x33);
  log.TxHash = fts::Topic(0x44);
  auto tx = std::make_shared<cv::EventDataTx>();
  tx->TxResult.Height = 3;
  tx->TxResult.Tx = cv::Tx(std::vector<uint8_t>{7});
  pubsub::Event tx_event;
  tx_event.Query = filters::EvmEvents();
  tx_event.Data = tx;
  // The log travels as JSON text in the event's attributes; the transaction bytes themselves are
  // only a placeholder.
  tx_event.Events["tx_log.txLog"] = {log.MarshalJSON()};
  const std::string header_text = fts::EventJSON(fts::HeaderEvent(filters::HeaderEvents(), 7));
  const std::string tx_text = fts::EventJSON(tx_event);

  const std::string address = ::zyx::ethereum::hexutil::AddressJSON(fts::Addr(0x11));
  const std::string topic = ::zyx::ethereum::hexutil::HashJSON(fts::Topic(0x22));
  const std::string script =
      std::string(testsupport::SourceDir()) + "/chain/gateway/ethereum/rpc/websockets/testdata/ethers_ws.js";
  std::string out;
  sync::Signal finished;
  std::thread run([&] {
    // The JSON forms carry quotes, so the substrings cut out the bare text: 42 characters for an
    // address (0x and 40 digits) and 66 for a hash.
    out = rpc::testing_support::RunEthersScript(
        script, "ws://" + server->Addr() + " " + address.substr(1, 42) + " " + topic.substr(1, 66));
    finished.Close();
  });
  // Events reach only subscriptions that wait for them: push until done.
  while (!finished.WaitFor(20ms)) {
    node->Push(header_text);
    node->Push(tx_text);
  }
  // The join has to come before out is read, since the other thread writes it.
  run.join();

  const std::string addr_text = ::zyx::crypto::keccak::ChecksumHex(fts::Addr(0x11));
  // The address is expected in its mixed-case checksum form and gets quotes here, while topic
  // still has its own from HashJSON.
  EXPECT_EQ(out, R"({"number":16,"block":7,"log":{"address":")" + addr_text + R"(","topic":)" + topic +
                     R"(,"block":3}})" + "\n");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::websockets
