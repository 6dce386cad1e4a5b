// The Ethereum gateway of `zyxcli rest-server` as a user runs it: its
// websocket server, and ethers (the library Ethereum tools use) against the
// built program.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/cmd/zyxcli/rest_server_process_test.h"
#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/rpc/types/ethers_test.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets_test.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/grpc/fake_broadcast_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/ethereum/common.h"
#include "libs/sync/signal.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli {
namespace {

namespace appnode = sdk::testutil::appnode;
namespace gwtest = chain::gateway::ethereum::rpc::testing_support;
namespace wstest = chain::gateway::ethereum::rpc::websockets::testing_support;
namespace filters = chain::gateway::ethereum::rpc::namespaces::eth::filters;
namespace fts = filters::testing_support;
namespace evm = chain::gateway::ethereum::evm;
namespace grpctest = vestragraph::rpc::grpc::testing_support;
namespace testnode = vestragraph::rpc::client::testnode;

using testsupport::Contains;

using testing_support::RestServerProcess;

// The websocket server of the built program: a new-heads subscription fed
// by the node's pushed headers, and a method forwarded to the REST
// listener (on a port the system picked).
TEST_F(RestServerProcess, WebsocketServerSubscribesAndForwards) {
  auto p = Start({});
  const int port = Port(*p);
  ASSERT_NE(port, 0) << p->Stdout() << p->Stderr();
  const int ws_port = WebsocketPort(*p);
  ASSERT_NE(ws_port, 0) << p->Stdout();

  wstest::Client client("127.0.0.1:" + std::to_string(ws_port));
  ASSERT_EQ(client.status, 101);
  EXPECT_EQ(client.Ask(R"({"jsonrpc":"2.0","id":2,"method":"eth_chainId","params":[]})"),
            R"({"id":2,"jsonrpc":"2.0","result":"0x8"})"
            "\n");
  const std::string answer = client.Ask(R"({"jsonrpc":"2.0","id":1,"method":"eth_subscribe","params":["newHeads"]})");
  const size_t at = answer.find(R"("result":"0x)");
  ASSERT_NE(at, std::string::npos) << answer;
  const std::string id = answer.substr(at + 10, answer.find('"', at + 10) - at - 10);
  const std::string header = fts::EventJSON(fts::HeaderEvent(filters::HeaderEvents(), 7));
  std::optional<std::string> note;
  for (int i = 0; i < 5000 && !note; ++i) {  // pushed events reach only subscriptions already made
    app_->Node().Push(header);
    note = client.Next(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(note);
  EXPECT_TRUE(Contains(*note, R"("method":"eth_subscription")")) << *note;
  EXPECT_TRUE(Contains(*note, R"("subscription":")" + id + "\"")) << *note;
  EXPECT_TRUE(Contains(*note, R"("number":"0x7")")) << *note;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
}

#ifndef __SANITIZE_THREAD__  // the system's grpc++ is not built for TSan
// What the built server answers ethers, the library Ethereum tools use:
// reads, a signed legacy transfer and its receipt over HTTP, a forwarded
// call and a new-heads event over the websocket.
TEST_F(RestServerProcess, EthersEndToEnd) {
  if (gwtest::EthersMissing()) GTEST_SKIP() << "ethers or node not installed (scripts/install-deps)";
  app_->Node().Answer("blockchain", gwtest::ChainInfoAnswer(10));
  app_->Node().Answer("unconfirmed_txs", gwtest::PendingAnswer({}));
  const auto addr = gwtest::KeyAddress(1), to = gwtest::KeyAddress(2);
  const std::string checksum = ::zyx::ethereum::AddressHex(addr);
  const auto answer = [](std::string json) {
    return [json](const appnode::Query&) { return appnode::QueryAnswer::Value({json.begin(), json.end()}); };
  };
  app_->AnswerQuery("custom/evm/balance/" + checksum, answer(R"({"balance":"1000000000000000000"})"));
  app_->AnswerQuery("custom/evm/code/" + checksum, answer(R"({"Code":"YIBgQA=="})"));
  app_->AnswerQuery(
      "custom/evm/storage/" + checksum + "/0x1", answer(R"({"value":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACo="})"));
  app_->SetAccount(sdk::types::AccAddress(std::span<const uint8_t>(addr.data(), addr.size())), 1, 3);

  // The transfer ethers will sign: signatures are deterministic, so its
  // hash is known now. Once broadcast it is in block 5, used 21000 gas.
  grpctest::FakeBroadcast broadcast;
  grpctest::BroadcastServer served(broadcast);
  auto transfer = chain::evm::types::newMsgEthereumTx(3, to, bigint::BigInt(1), 21000, bigint::BigInt(1000000000), {});
  ASSERT_FALSE(transfer.Sign(bigint::BigInt(8), *gwtest::Key(1).ToECDSA()));
  const std::string hash = ::zyx::ethereum::HashHex(transfer.Hash());
  const auto sent = [&broadcast]() -> std::optional<std::vector<uint8_t>> {
    auto txs = broadcast.Txs();
    if (txs.empty()) return std::nullopt;
    return txs[0];
  };
  app_->AnswerQuery("custom/evm/txHashPair/" + hash, [sent](const appnode::Query&) {
    evm::QueryResTxHashPair pair;
    if (auto tx = sent()) {
      const auto h = ::zyx::crypto::sha256::Sum(*tx);
      pair.Hash.assign(h.begin(), h.end());
    }
    return gwtest::RecordAnswer(pair);
  });
  app_->Node().AnswerWith("tx", [sent](const std::string&) {
    auto tx = sent();
    if (!tx) return testnode::Reply::Error(-32603, "Internal error", "tx not found");
    return testnode::Reply::Result(gwtest::TxAnswer(*tx, 5, 0, 0, 21000, evm::EncodeReturnData({}, {}, {})));
  });
  // Blocks 1 to 10 (ethers reads the latest for its fee data).
  gwtest::ServeBlocks(*app_, [sent](int64_t h) -> std::shared_ptr<vestragraph::types::Block> {
    if (h < 1 || h > 10) return nullptr;
    auto tx = sent();
    if (h == 5 && tx) return gwtest::MakeBlock(5, {*tx});
    return gwtest::MakeBlock(h, {});
  });
  app_->Node().Answer("genesis", gwtest::GenesisAnswer(-1));
  for (int h = 1; h <= 10; ++h) {
    app_->AnswerQuery("custom/evm/logsBloom/" + std::to_string(h),
                      [](const appnode::Query&) { return gwtest::RecordAnswer(evm::QueryBloomFilter{}); });
  }
  app_->AnswerQuery(
      "custom/evm/txLogs/" + hash, [](const appnode::Query&) { return gwtest::RecordAnswer(evm::QueryETHLogs{}); });

  auto p = Start({"--grpc-node", served.Addr()});
  const int port = Port(*p);
  ASSERT_NE(port, 0) << p->Stdout() << p->Stderr();
  const int ws_port = WebsocketPort(*p);
  ASSERT_NE(ws_port, 0) << p->Stdout();
  const std::string http = "http://127.0.0.1:" + std::to_string(port);
  const std::string scripts = std::string(testsupport::SourceDir()) + "/chain/";

  EXPECT_EQ(gwtest::RunEthersScript(
                scripts + "gateway/ethereum/rpc/namespaces/eth/testdata/ethers_check.js", http + " " + checksum),
            R"({"chainId":"8","blockNumber":9,"balance":"1000000000000000000","nonce":3,"code":"0x60806040",)"
            R"("storage":"0x000000000000000000000000000000000000000000000000000000000000002a"})"
            "\n");

  std::string priv = "0x";
  for (int i = 0; i < 32; ++i) priv += "01";
  const std::string q = "\"";
  EXPECT_EQ(gwtest::RunEthersScript(scripts + "cmd/zyxcli/testdata/ethers_transfer.js",
                                    http + " " + priv + " " + ::zyx::ethereum::AddressHex(to)),
            "{\"hash\":" + q + hash + q + ",\"type\":0,\"receipt\":{\"hash\":" + q + hash + q +
                ",\"status\":1,\"block\":5,\"gasUsed\":\"21000\",\"from\":" + q + checksum + q + ",\"to\":" + q +
                ::zyx::ethereum::AddressHex(to) + q + "}}\n");
  EXPECT_EQ(broadcast.Txs().size(), 1u);

  std::string ws_out;
  sync::Signal finished;
  std::thread run([&] {
    ws_out = gwtest::RunEthersScript(
        scripts + "gateway/ethereum/rpc/websockets/testdata/ethers_ws.js", "ws://127.0.0.1:" + std::to_string(ws_port));
    finished.Close();
  });
  // Events reach only subscriptions that wait for them: push until done.
  // The pushed heads carry the chain's latest height (10), as a node's do:
  // the gateway takes its latest height from them too.
  const std::string header = fts::EventJSON(fts::HeaderEvent(filters::HeaderEvents(), 10));
  while (!finished.WaitFor(std::chrono::milliseconds(20))) app_->Node().Push(header);
  run.join();
  EXPECT_EQ(ws_out, R"({"number":9,"block":10})"
                    "\n");

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 143);
}
#endif  // __SANITIZE_THREAD__

}  // namespace
}  // namespace zyx::zyxcli
