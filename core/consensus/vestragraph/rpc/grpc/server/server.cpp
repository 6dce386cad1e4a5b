/*
 * Wires the broadcast service to the gRPC server: each of the four method names gets a handler
 * that takes the typed request, forwards it to impl under a fresh background context and hands the
 * typed result back. Registration comes first because Serve blocks the calling thread.
 */
#include "core/consensus/vestragraph/rpc/grpc/server/server.h"

#include <string>

namespace zyx::vestragraph::rpc::grpc {

errors::Error StartGRPCServer(abci::grpc::Listener& listener, BroadcastAPIServer& impl) {
  abci::grpc::Server srv;
  // The server side has no call context of its own to hand on.
  srv.Handle<RequestPing, ResponsePing>(
      std::string(kPingMethod), [&impl](const RequestPing& r) { return impl.Ping(sync::Context::Background(), r); });
  // The sync and async forms share their message types; the method name alone selects the call.
  srv.Handle<RequestBroadcastTx, ResponseBroadcastTx>(
      std::string(kBroadcastTxSyncMethod),
      [&impl](const RequestBroadcastTx& r) { return impl.BroadcastTxSync(sync::Context::Background(), r); });
  srv.Handle<RequestBroadcastTx, ResponseBroadcastTx>(
      std::string(kBroadcastTxAsyncMethod),
      [&impl](const RequestBroadcastTx& r) { return impl.BroadcastTxAsync(sync::Context::Background(), r); });
  srv.Handle<RequestBroadcastTx, ResponseBroadcastTxCommit>(
      std::string(kBroadcastTxCommitMethod),
      [&impl](const RequestBroadcastTx& r) { return impl.BroadcastTxCommit(sync::Context::Background(), r); });
  return srv.Serve(listener);
}

}  // namespace zyx::vestragraph::rpc::grpc
