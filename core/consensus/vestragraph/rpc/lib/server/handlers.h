// Mounting a function table on a router: "/<name>" routes take URI
// arguments, "/" takes JSON-RPC requests (single or batched) in the body and
// lists the routes when the body is empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::rpc::lib::server {

// What one JSON-RPC batch may ask of the node: the calls in it (checked
// before any runs) and the bytes of its answer (the calls stop once their
// results pass it). A batch over either is answered with one -32600 error
// and no results. 0: no cap.
struct BatchLimits {
  int64_t MaxCalls = 1000;
  int64_t MaxResponseBytes = 25'000'000;
};

// The table and codec must outlive the router.
void RegisterRPCFuncs(ServeMux& mux, const FuncMap& funcs, const amino::Codec& cdc, const log::Logger& logger,
                      const BatchLimits& limits = {});

// The first query value of that name, else the first form value (POST, PUT,
// PATCH with an URL-encoded body), else "".
std::string GetParam(types::HTTPRequest& r, std::string_view name);

// The HTML list of routes (host and names HTML-escaped).
void WriteListOfEndpoints(ResponseWriter& w, const types::HTTPRequest& r, const FuncMap& funcs);

}  // namespace zyx::vestragraph::rpc::lib::server
