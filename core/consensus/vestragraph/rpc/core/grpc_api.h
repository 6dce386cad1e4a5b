// The node's side of the gRPC broadcast service: each method runs the
// broadcast route with an empty call context (so every gRPC caller is the
// subscriber "" of a commit broadcast).
//
//   auto api = NewBroadcastAPI(env);
//   auto lis = abci::grpc::Listen(config.GRPCListenAddress);
//   std::thread([&] { grpc::StartGRPCServer(**lis, *api); });
#pragma once

#include <memory>

#include "core/consensus/vestragraph/rpc/core/env.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"

namespace zyx::vestragraph::rpc::core {

std::unique_ptr<grpc::BroadcastAPIServer> NewBroadcastAPI(std::shared_ptr<const Environment> env);

}  // namespace zyx::vestragraph::rpc::core
