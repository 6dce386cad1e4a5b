// The `eth` service's test fixture: the service over the fake application
// node, registered on a JSON-RPC server and called through it, with the
// fake gRPC broadcast service that records what it received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/query_evm.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "core/consensus/vestragraph/rpc/grpc/fake_broadcast_test.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::testing_support {

namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;
namespace grpcapi = ::zyx::vestragraph::rpc::grpc;
using sdk::testutil::appnode::AppNode;
using sdk::testutil::appnode::QueryAnswer;

using grpcapi::testing_support::FakeBroadcast;

class EthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app = AppNode::Start();
    ctx = sdk::client::context::CLIContext{}
              .WithNodeURI(app->Remote())
              .WithCodec(ts::GatewayCodec())
              .WithTrustNode(true)
              .WithBroadcastMode("sync");
    app->Node().Answer("status", ts::StatusAnswer("8", 10));
    app->Node().Answer("blockchain", ts::ChainInfoAnswer(10));
    app->Node().Answer("unconfirmed_txs", ts::PendingAnswer({}));
  }
  // The gRPC broadcast service, for tests that send.
  void StartBroadcast() {
    broadcast_server = std::make_unique<grpcapi::testing_support::BroadcastServer>(broadcast);
    ctx.GrpcClient = grpcapi::StartGRPCClient(broadcast_server->Addr());
  }
  // Builds the service over the context as it is now.
  void MakeAPI(KeyMap keys = {}) {
    auto api_r = PublicEthAPI::NewAPI(
        ctx, std::make_shared<backend::LumbrecBackend>(ctx), std::make_shared<types::AddrLocker>(), std::move(keys));
    ASSERT_FALSE(api_r.err) << api_r.err.Text();
    api = api_r.value;
    srv = std::make_unique<Server>();
    ASSERT_FALSE(srv->RegisterName("eth", api->Methods()));
  }
  // The "result" text, or "error: <message>".
  std::string Call(const std::string& method, const std::string& params = "[]") {
    CallContext c;
    auto a = srv->Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}", c);
    if (!a) return "<none>";
    for (const auto& m : errors::Must(json::ObjectMembers(*a))) {
      if (m.key == "result") return std::string(m.raw);
      if (m.key == "error") {
        for (const auto& e : errors::Must(json::ObjectMembers(m.raw))) {
          if (e.key == "message") return "error: " + errors::Must(json::ParseString(e.raw));
        }
      }
    }
    return *a;
  }
  // Answers a path with a record's codec JSON.
  template <class R>
  void AnswerRecord(const std::string& path, const R& r) {
    app->AnswerQuery(path, [r](const auto&) { return ts::RecordAnswer(r); });
  }
  void SetBalance(const ::zyx::ethereum::Address& a, const std::string& balance) {
    evm::QueryResBalance b;
    b.Balance = balance;
    AnswerRecord("custom/evm/balance/" + ::zyx::ethereum::AddressHex(a), b);
  }
  // The node's answer to a hash-pair query: `node_hash` (empty: unknown).
  void SetPair(const ::zyx::ethereum::Hash& eth_hash, std::vector<uint8_t> node_hash) {
    evm::QueryResTxHashPair p;
    p.Hash = std::move(node_hash);
    AnswerRecord("custom/evm/txHashPair/" + ::zyx::ethereum::HashHex(eth_hash), p);
  }
  static std::string Q(const ::zyx::ethereum::Address& a) { return ::zyx::ethereum::hexutil::AddressJSON(a); }
  static std::string Q(const ::zyx::ethereum::Hash& h) { return ::zyx::ethereum::hexutil::HashJSON(h); }
  static sdk::types::AccAddress Acc(const ::zyx::ethereum::Address& a) { return detail::AccOf(a); }

  std::unique_ptr<AppNode> app;
  sdk::client::context::CLIContext ctx;
  std::shared_ptr<PublicEthAPI> api;
  std::unique_ptr<Server> srv;
  FakeBroadcast broadcast;
  std::unique_ptr<grpcapi::testing_support::BroadcastServer> broadcast_server;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::testing_support
