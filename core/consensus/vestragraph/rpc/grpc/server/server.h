// The node's side of the gRPC broadcast service (client.h): serving it.
//
//   auto lis = abci::grpc::Listen("tcp://0.0.0.0:9090");
//   errors::Error ended = StartGRPCServer(**lis, node_impl);  // blocks
#pragma once

#include "core/abci/grpc/server/server.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::grpc {

// Serves BroadcastAPI with impl on the listener until the listener is closed
// or fails; gives the error that ended serving. impl must outlive it.
errors::Error StartGRPCServer(abci::grpc::Listener& listener, BroadcastAPIServer& impl);

}  // namespace zyx::vestragraph::rpc::grpc
