// Mounting a function table on a router: "/<name>" routes take URI
// arguments, "/" takes JSON-RPC requests (single or batched) in the body and
// lists the routes when the body is empty.
#pragma once

#include <string>
#include <string_view>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::rpc::lib::server {

// The table and codec must outlive the router.
void RegisterRPCFuncs(ServeMux& mux, const FuncMap& funcs, const amino::Codec& cdc, const log::Logger& logger);

// The first query value of that name, else the first form value (POST, PUT,
// PATCH with an URL-encoded body), else "".
std::string GetParam(types::HTTPRequest& r, std::string_view name);

// The HTML list of routes (host and names HTML-escaped).
void WriteListOfEndpoints(ResponseWriter& w, const types::HTTPRequest& r, const FuncMap& funcs);

}  // namespace zyx::vestragraph::rpc::lib::server
