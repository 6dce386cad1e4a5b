/*
 * Serves the gRPC broadcast calls by running the same route functions as JSON-RPC and copying
 * their results into the gRPC records. A request's transaction is unwrapped, passed to the route
 * with the shared environment, and the answer is converted field by field. A route error is
 * returned as the call's error, while a result code is copied without being looked at, so a
 * non-zero code still arrives in a successful reply.
 */
#include "core/consensus/vestragraph/rpc/core/detail.h"
#include "core/consensus/vestragraph/rpc/core/grpc_api.h"

#include "core/consensus/vestragraph/rpc/core/handlers.h"

namespace zyx::vestragraph::rpc::core {

namespace {

namespace cv = ::zyx::vestragraph::types;

// A request without a transaction becomes an empty one, and the route decides what to answer.
cv::Tx TxOf(const grpc::RequestBroadcastTx& req) { return cv::Tx(req.Tx.value_or(std::vector<uint8_t>{})); }

// Empty bytes become an absent field, not a present one of length zero.
protowire::Bytes BytesOf(const cv::HexBytes& b) {
  if (b.empty()) return std::nullopt;
  return b.Bytes();
}

grpc::ResponseBroadcastTx FromResult(const ctypes::ResultBroadcastTx& r) {
  grpc::ResponseBroadcastTx res;
  res.Code = r.Code;
  res.Data = BytesOf(r.Data);
  res.Log = r.Log;
  res.Hash = BytesOf(r.Hash);
  return res;
}

// Shares ownership of the environment, so it lives at least as long as the service. The class adds
// no state or lock of its own, and Ping answers without touching the environment.
class broadcastAPI final : public grpc::BroadcastAPIServer {
 public:
  explicit broadcastAPI(std::shared_ptr<const Environment> env) : env_(std::move(env)) {}

  errors::Result<grpc::ResponsePing> Ping(const sync::Context&, const grpc::RequestPing&) override {
    return grpc::ResponsePing{};
  }

  errors::Result<grpc::ResponseBroadcastTx> BroadcastTxSync(const sync::Context&,
                                                            const grpc::RequestBroadcastTx& req) override {
    auto r = core::BroadcastTxSync(*env_, Ctx{}, TxOf(req));
    if (r.err) return r.err;
    return FromResult(r.value);
  }

  errors::Result<grpc::ResponseBroadcastTx> BroadcastTxAsync(const sync::Context&,
                                                             const grpc::RequestBroadcastTx& req) override {
    auto r = core::BroadcastTxAsync(*env_, Ctx{}, TxOf(req));
    if (r.err) return r.err;
    return FromResult(r.value);
  }

  errors::Result<grpc::ResponseBroadcastTxCommit> BroadcastTxCommit(const sync::Context&,
                                                                    const grpc::RequestBroadcastTx& req) override {
    auto r = core::BroadcastTxCommit(*env_, Ctx{}, TxOf(req));
    if (r.err) return r.err;
    grpc::ResponseBroadcastTxCommit res;
    // Both stages are filled in whatever their codes are, so a caller has to read CheckTx and
    // DeliverTx to learn how the transaction fared. Only the code, data and log are carried over.
    abci::types::ResponseCheckTx check;
    check.Code = r.value.CheckTx.Code;
    check.Data = r.value.CheckTx.Data;
    check.Log = r.value.CheckTx.Log;
    res.CheckTx = std::move(check);
    abci::types::ResponseDeliverTx deliver;
    deliver.Code = r.value.DeliverTx.Code;
    deliver.Data = r.value.DeliverTx.Data;
    deliver.Log = r.value.DeliverTx.Log;
    res.DeliverTx = std::move(deliver);
    res.Hash = BytesOf(r.value.Hash);
    // The height of the block that holds the transaction, as the JSON-RPC
    // route gives it.
    res.Height = r.value.Height;
    return res;
  }

 private:
  std::shared_ptr<const Environment> env_;
};

}  // namespace

std::unique_ptr<grpc::BroadcastAPIServer> NewBroadcastAPI(std::shared_ptr<const Environment> env) {
  return std::make_unique<broadcastAPI>(std::move(env));
}

}  // namespace zyx::vestragraph::rpc::core
