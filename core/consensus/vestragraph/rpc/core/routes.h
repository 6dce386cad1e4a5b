// The node's route table: 26 routes, and the six unsafe ones added only
// when the RPC configuration's `unsafe` is set. Every route's handler reads
// the one environment the table is made with.
#pragma once

#include <memory>

#include "core/consensus/vestragraph/rpc/core/env.h"
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"

namespace zyx::vestragraph::rpc::core {

using lib::server::FuncMap;

// The environment must be filled before the first request.
FuncMap Routes(std::shared_ptr<const Environment> env);
void AddUnsafeRoutes(FuncMap& routes, std::shared_ptr<const Environment> env);

}  // namespace zyx::vestragraph::rpc::core
