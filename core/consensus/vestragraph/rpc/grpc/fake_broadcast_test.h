// Test support of the broadcast service: a fake node side that records what
// it received, and a server that serves it on 127.0.0.1.
//
//   FakeBroadcast broadcast;
//   BroadcastServer served(broadcast);          // a port the system picks
//   ctx.GrpcClient = StartGRPCClient(served.Addr());   // or --grpc-node
//   ... send ...
//   broadcast.Txs();                            // what arrived, in order
//
// Link core_consensus_vestragraph_rpc_grpc_server.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "core/consensus/vestragraph/rpc/grpc/server/server.h"

namespace zyx::vestragraph::rpc::grpc::testing_support {

// Records every sync and async broadcast; answers with the code and log the
// test sets (0 and "" by default) and the hash AA. Commits are refused.
class FakeBroadcast : public BroadcastAPIServer {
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
  errors::Result<ResponsePing> Ping(const sync::Context&, const RequestPing&) override { return ResponsePing{}; }
  errors::Result<ResponseBroadcastTx> BroadcastTxSync(const sync::Context&, const RequestBroadcastTx& req) override {
    return Note(req);
  }
  errors::Result<ResponseBroadcastTx> BroadcastTxAsync(const sync::Context&, const RequestBroadcastTx& req) override {
    return Note(req);
  }
  errors::Result<ResponseBroadcastTxCommit> BroadcastTxCommit(const sync::Context&,
                                                              const RequestBroadcastTx&) override {
    return errors::Error::New("not used");
  }

 private:
  ResponseBroadcastTx Note(const RequestBroadcastTx& req) {
    std::lock_guard lk(mu_);
    txs_.push_back(req.Tx ? *req.Tx : std::vector<uint8_t>{});
    ResponseBroadcastTx res;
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

// Serves `api` (which must outlive it) until destroyed.
class BroadcastServer {
 public:
  explicit BroadcastServer(BroadcastAPIServer& api) {
    auto l = abci::grpc::Listen("tcp://127.0.0.1:0");
    if (l.err) throw l.err;
    lis_ = std::move(l.value);
    thread_ = std::thread([this, &api] { static_cast<void>(StartGRPCServer(*lis_, api)); });  // ends at Close
  }
  ~BroadcastServer() {
    lis_->Close();
    thread_.join();
  }
  BroadcastServer(const BroadcastServer&) = delete;
  BroadcastServer& operator=(const BroadcastServer&) = delete;

  // "tcp://127.0.0.1:<port>".
  const std::string& Addr() const { return lis_->Addr(); }

 private:
  std::unique_ptr<abci::grpc::Listener> lis_;
  std::thread thread_;
};

}  // namespace zyx::vestragraph::rpc::grpc::testing_support
