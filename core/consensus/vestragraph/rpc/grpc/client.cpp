/*
 * Implements the client side of the broadcast service in two layers. The inner one sends each
 * method over a given connection under its fixed method path. The outer one keeps just an address;
 * its first call dials, wraps the connection in the inner client and passes this and later calls
 * on to it. A failed dial is turned into a connection that carries the error, so it surfaces from
 * the calls and not from the start function.
 */
#include "core/consensus/vestragraph/rpc/grpc/client.h"

#include <mutex>

namespace zyx::vestragraph::rpc::grpc {

namespace {

class Stub final : public BroadcastAPIClient {
 public:
  explicit Stub(std::shared_ptr<abci::grpc::ClientConn> cc) : cc_(std::move(cc)) {}

  errors::Result<ResponsePing> Ping(const sync::Context& ctx, const RequestPing& req, const Opts& opts) override {
    return abci::grpc::Call<ResponsePing>(*cc_, ctx, kPingMethod, req, opts);
  }
  errors::Result<ResponseBroadcastTx> BroadcastTxSync(const sync::Context& ctx, const RequestBroadcastTx& req,
                                                      const Opts& opts) override {
    return abci::grpc::Call<ResponseBroadcastTx>(*cc_, ctx, kBroadcastTxSyncMethod, req, opts);
  }
  errors::Result<ResponseBroadcastTx> BroadcastTxAsync(const sync::Context& ctx, const RequestBroadcastTx& req,
                                                       const Opts& opts) override {
    // The sync and async methods share their request and response types, so a swapped path
    // constant would still compile.
    return abci::grpc::Call<ResponseBroadcastTx>(*cc_, ctx, kBroadcastTxAsyncMethod, req, opts);
  }
  errors::Result<ResponseBroadcastTxCommit> BroadcastTxCommit(const sync::Context& ctx, const RequestBroadcastTx& req,
                                                              const Opts& opts) override {
    return abci::grpc::Call<ResponseBroadcastTxCommit>(*cc_, ctx, kBroadcastTxCommitMethod, req, opts);
  }

 private:
  // Shared ownership keeps the connection alive for as long as this client exists. It is
  // dereferenced without a check, so it must not be null.
  std::shared_ptr<abci::grpc::ClientConn> cc_;
};

// Dials at the first call: every command builds a client context with a
// broadcast client, and only broadcasts start the gRPC machinery (its
// threads and connections).
class LazyClient final : public BroadcastAPIClient {
 public:
  explicit LazyClient(std::string addr) : addr_(std::move(addr)) {}

  errors::Result<ResponsePing> Ping(const sync::Context& ctx, const RequestPing& req, const Opts& opts) override {
    return Get().Ping(ctx, req, opts);
  }
  errors::Result<ResponseBroadcastTx> BroadcastTxSync(const sync::Context& ctx, const RequestBroadcastTx& req,
                                                      const Opts& opts) override {
    return Get().BroadcastTxSync(ctx, req, opts);
  }
  errors::Result<ResponseBroadcastTx> BroadcastTxAsync(const sync::Context& ctx, const RequestBroadcastTx& req,
                                                       const Opts& opts) override {
    return Get().BroadcastTxAsync(ctx, req, opts);
  }
  errors::Result<ResponseBroadcastTxCommit> BroadcastTxCommit(const sync::Context& ctx, const RequestBroadcastTx& req,
                                                              const Opts& opts) override {
    return Get().BroadcastTxCommit(ctx, req, opts);
  }

 private:
  // Concurrent first callers wait in call_once until one of them has set inner_. After that the
  // pointer does not change, so it is read without a lock.
  BroadcastAPIClient& Get() {
    std::call_once(dialled_, [this] {
      auto cc = abci::grpc::Dial(addr_);
      // A dial error still counts as a completed call_once: it is kept for the life of the client
      // and a later call does not dial again. Either way inner_ ends up set.
      inner_ = NewBroadcastAPIClient(cc.err ? abci::grpc::ClientConn::Failed(cc.err) : std::move(cc.value));
    });
    return *inner_;
  }

  const std::string addr_;
  std::once_flag dialled_;
  // Null until the first call, so it is reached through Get() and not directly.
  std::shared_ptr<BroadcastAPIClient> inner_;
};

}  // namespace

std::shared_ptr<BroadcastAPIClient> NewBroadcastAPIClient(std::shared_ptr<abci::grpc::ClientConn> cc) {
  return std::make_shared<Stub>(std::move(cc));
}

std::shared_ptr<BroadcastAPIClient> StartGRPCClient(std::string_view addr) {
  // The address is copied because dialling happens later, when the text behind the caller's view
  // may be gone.
  return std::make_shared<LazyClient>(std::string(addr));
}

}  // namespace zyx::vestragraph::rpc::grpc
