// What an HTTP handler is, without the server: the writer it answers
// through (declared only; http_server.h defines it) and the handler type.
// Layers over the server that only pass handlers along include this rather
// than the whole server.
#pragma once

#include <functional>

namespace zyx::vestragraph::rpc::lib::types {
struct HTTPRequest;
}  // namespace zyx::vestragraph::rpc::lib::types

namespace zyx::vestragraph::rpc::lib::server {

class ResponseWriter;
using Handler = std::function<void(ResponseWriter&, types::HTTPRequest&)>;

}  // namespace zyx::vestragraph::rpc::lib::server
