// The node's gRPC broadcast service, "vestragraph.rpc.grpc.BroadcastAPI":
// the client stub, the server interface the node implements and the
// client's start function (the server's is in server/server.h).
//
//   auto api = StartGRPCClient("tcp://127.0.0.1:9090");     // never fails
//   auto res = api->BroadcastTxSync(sync::Context::Background(), req);
//
// Calls fail with the gRPC layer's errors ("rpc error: code = Unavailable
// desc = ..."); nothing is retried.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/abci/grpc/conn.h"
#include "core/consensus/vestragraph/rpc/grpc/types.h"
#include "libs/errors/errors.h"
#include "libs/sync/context.h"

namespace zyx::vestragraph::rpc::grpc {

using abci::grpc::CallOption;

inline constexpr std::string_view kPingMethod = "/vestragraph.rpc.grpc.BroadcastAPI/Ping";
inline constexpr std::string_view kBroadcastTxSyncMethod = "/vestragraph.rpc.grpc.BroadcastAPI/BroadcastTxSync";
inline constexpr std::string_view kBroadcastTxAsyncMethod = "/vestragraph.rpc.grpc.BroadcastAPI/BroadcastTxAsync";
inline constexpr std::string_view kBroadcastTxCommitMethod = "/vestragraph.rpc.grpc.BroadcastAPI/BroadcastTxCommit";

class BroadcastAPIClient {
 public:
  using Opts = std::vector<CallOption>;
  virtual ~BroadcastAPIClient() = default;
  virtual errors::Result<ResponsePing> Ping(const sync::Context& ctx, const RequestPing& req,
                                            const Opts& opts = {}) = 0;
  virtual errors::Result<ResponseBroadcastTx> BroadcastTxSync(const sync::Context& ctx, const RequestBroadcastTx& req,
                                                              const Opts& opts = {}) = 0;
  virtual errors::Result<ResponseBroadcastTx> BroadcastTxAsync(const sync::Context& ctx, const RequestBroadcastTx& req,
                                                               const Opts& opts = {}) = 0;
  virtual errors::Result<ResponseBroadcastTxCommit> BroadcastTxCommit(
      const sync::Context& ctx, const RequestBroadcastTx& req, const Opts& opts = {}) = 0;
};

// What the node implements; called on a thread of the gRPC layer.
class BroadcastAPIServer {
 public:
  virtual ~BroadcastAPIServer() = default;
  virtual errors::Result<ResponsePing> Ping(const sync::Context& ctx, const RequestPing& req) = 0;
  virtual errors::Result<ResponseBroadcastTx> BroadcastTxSync(const sync::Context& ctx,
                                                              const RequestBroadcastTx& req) = 0;
  virtual errors::Result<ResponseBroadcastTx> BroadcastTxAsync(const sync::Context& ctx,
                                                               const RequestBroadcastTx& req) = 0;
  virtual errors::Result<ResponseBroadcastTxCommit> BroadcastTxCommit(const sync::Context& ctx,
                                                                      const RequestBroadcastTx& req) = 0;
};

// The stub over a connection.
std::shared_ptr<BroadcastAPIClient> NewBroadcastAPIClient(std::shared_ptr<abci::grpc::ClientConn> cc);

// A client for a "protocol://address" target (TCP to the whole text when it
// has no "://"), without transport security. Returns at once and never
// fails; the target is dialled at the first call (so gRPC starts only for
// commands that use it): an unreachable node fails the calls, and so does a
// target that cannot be dialled at all (its calls give the dial error).
std::shared_ptr<BroadcastAPIClient> StartGRPCClient(std::string_view addr);

}  // namespace zyx::vestragraph::rpc::grpc
