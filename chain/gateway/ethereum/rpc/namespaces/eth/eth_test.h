// The `eth` service's test fixture: the service over the fake application
// node, registered on a JSON-RPC server and called through it, with a
// fake gRPC broadcast service that records what it received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/query_evm.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "core/abci/grpc/server.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::testing_support {

namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;
namespace grpcapi = ::zyx::vestragraph::rpc::grpc;
using sdk::testutil::appnode::AppNode;
using sdk::testutil::appnode::QueryAnswer;

// Records every broadcast; answers with the code and log the test sets.
class FakeBroadcast : public grpcapi::BroadcastAPIServer {
 public:
  void Answer(uint32_t code, std::string log) {
    std::lock_guard lk(mu_);
    code_ = code;
    log_ = std::move(log);
  }
  std::vector<std::vector<uint8_t>> Txs() const {
    std::lock_guard lk(mu_);
    return txs_;
  }
  errors::Result<grpcapi::ResponsePing> Ping(const sync::Context&, const grpcapi::RequestPing&) override {
    return grpcapi::ResponsePing{};
  }
  errors::Result<grpcapi::ResponseBroadcastTx> BroadcastTxSync(const sync::Context&,
                                                               const grpcapi::RequestBroadcastTx& req) override {
    return Note(req);
  }
  errors::Result<grpcapi::ResponseBroadcastTx> BroadcastTxAsync(const sync::Context&,
                                                                const grpcapi::RequestBroadcastTx& req) override {
    return Note(req);
  }
  errors::Result<grpcapi::ResponseBroadcastTxCommit> BroadcastTxCommit(const sync::Context&,
                                                                       const grpcapi::RequestBroadcastTx&) override {
    return errors::Error::New("not used");
  }

 private:
  grpcapi::ResponseBroadcastTx Note(const grpcapi::RequestBroadcastTx& req) {
    std::lock_guard lk(mu_);
    txs_.push_back(req.Tx ? *req.Tx : std::vector<uint8_t>{});
    grpcapi::ResponseBroadcastTx res;
    res.Code = code_;
    res.Log = log_;
    res.Hash = std::vector<uint8_t>{0xAA};
    return res;
  }
  mutable std::mutex mu_;
  uint32_t code_ = 0;
  std::string log_;
  std::vector<std::vector<uint8_t>> txs_;
};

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
  void TearDown() override {
    if (lis) lis->Close();
    if (grpc_thread.joinable()) grpc_thread.join();
  }
  // The gRPC broadcast service, for tests that send.
  void StartBroadcast() {
    auto l = abci::grpc::Listen("tcp://127.0.0.1:0");
    ASSERT_FALSE(l.err) << l.err.Text();
    lis = std::move(l.value);
    grpc_thread = std::thread([this] { static_cast<void>(grpcapi::StartGRPCServer(*lis, broadcast)); });  // ends at Close
    ctx.GrpcClient = grpcapi::StartGRPCClient(lis->Addr());
  }
  // Builds the service over the context as it is now.
  void MakeAPI(KeyMap keys = {}) {
    auto api_r = PublicEthAPI::NewAPI(ctx, std::make_shared<backend::LumbrecBackend>(ctx),
                                      std::make_shared<types::AddrLocker>(), std::move(keys));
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
  std::unique_ptr<abci::grpc::Listener> lis;
  std::thread grpc_thread;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::testing_support
