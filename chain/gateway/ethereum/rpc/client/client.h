// A client of an Ethereum JSON-RPC endpoint (the backup endpoint, the
// outside log server), by the endpoint's URL:
//   "http://..." / "https://..."   POST on the project's libcurl client
//                                  (no connection before the first call,
//                                  no proxy from the environment)
//   "ws://host:port/path"          one websocket, calls one at a time
//   "wss://host:port/path"         the same over TLS (certificate and host
//                                  name checked)
//   "/path/to/socket"              a unix-socket stream of JSON values
// Another scheme fails with "no known transport for URL scheme %q"; an
// empty URL too.
//
//   auto c = Dial("http://127.0.0.1:8545");
//   auto r = c.value->Call("eth_chainId", "[]");   // r.value == "\"0x8\""
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::chain::gateway::ethereum::rpc::client {

class Client {
 public:
  virtual ~Client() = default;
  // The raw JSON "result" of the call with the raw JSON params array; an
  // error answer is an error with the server's message.
  virtual errors::Result<std::string> Call(std::string_view method, std::string_view params_json) = 0;
};

struct DialOptions {
  // Trusted roots for "wss" in place of the system's (PEM file).
  std::string ca_file;
};

errors::Result<std::shared_ptr<Client>> Dial(std::string_view url, const DialOptions& options = {});

// The "result" of one answer whose id is `id`; its "error" message as an
// error; anything else an error naming what is wrong.
errors::Result<std::string> ReadAnswer(std::string_view body, int64_t id);

}  // namespace zyx::chain::gateway::ethereum::rpc::client
