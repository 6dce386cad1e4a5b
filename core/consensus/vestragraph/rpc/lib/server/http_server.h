// The HTTP side of a JSON-RPC server: listening addresses ("tcp://host:port",
// "unix:///path"), a connection cap, a body limit, time-outs, the
// "X-Server-Time" stamp, the recover-and-log wrapper and the exact JSON
// layout of responses.
//
//   auto ln = Listen("tcp://127.0.0.1:0", DefaultConfig());
//   ServeMux mux;  RegisterRPCFuncs(mux, routes, cdc, logger);
//   std::thread t([&] { StartHTTPServer(*ln.value, mux.AsHandler(), logger, cfg); });
//   ...; ln.value->Close(); t.join();
//
// Each connection is served on its own thread; StartHTTPServer returns once
// the listener is closed and every connection thread has ended.
//
// Why a thread per connection and not an event loop with a small worker
// pool: handlers block (a broadcast waits for its commit up to the commit
// time-out, a websocket session writes from its connection's thread for as
// long as it lives, a body is read when the handler asks for it), so a pool
// would still need a thread per blocked request; and on loopback with 8
// kept-alive connections (bench/bench_http_server, the same raw Beast answer
// from both, alternating rounds on a loaded 8-core machine) a thread blocked
// in recv() served 170-220k requests/s at 5-6 us of CPU each, an Asio loop of
// 1, 2 or 4 workers 19-31k at 19-25 us; with servers and client pinned to
// separate cores both served 38-50k, the loop at about a fifth less CPU per
// request. The whole server (a trivial method, in a process of its own) ran
// at 120-190k requests/s, 3.5 to 6 times nginx's `return 200` to the same
// POST in the same run, at half its CPU per request; pinned, 33-46k, about
// nginx's rate at 1.3-1.4 times its CPU per request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_handler.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::rpc::lib::server {

// The header limit when a configuration gives none.
inline constexpr int kDefaultMaxHeaderBytes = 1 << 20;

struct Config {
  int MaxOpenConnections = 0;  // 0 or less: no cap
  std::chrono::nanoseconds ReadTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds WriteTimeout = std::chrono::seconds(10);
  int64_t MaxBodyBytes = 1000000;
  int MaxHeaderBytes = kDefaultMaxHeaderBytes;  // 0 or less: the default
};
Config DefaultConfig();

// What a handler writes its answer through. The answer is sent when the
// handler returns.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Response headers (names as given; set before the first Write).
  virtual std::vector<std::pair<std::string, std::string>>& Header() = 0;
  void SetHeader(std::string_view name, std::string value);
  virtual void WriteHeader(int status) = 0;
  virtual errors::Error Write(std::string_view body) = 0;

  // The connection taken over by a handler that speaks another protocol on
  // it (the websocket upgrade): the stream and the bytes already read past
  // the request. Afterwards the server writes no answer and ends the
  // connection once the handler returns (plain and TLS connections alike).
  // Empty when the writer is no connection.
  struct Hijacked {
    std::unique_ptr<websocket::NetConn> conn;
    std::string buffered;
  };
  virtual std::optional<Hijacked> Hijack() { return std::nullopt; }
};

// A failure a handler may throw to have a ready response written (status 200).
struct ResponsePanic {
  types::RPCResponse response;
};

// Routes by exact path; every other path goes to the handler of "/" (404
// without one).
class ServeMux {
 public:
  void Handle(const std::string& path, Handler h);
  void Serve(ResponseWriter& w, types::HTTPRequest& r) const;
  Handler AsHandler() const;  // the mux must outlive the handler

 private:
  std::map<std::string, Handler> routes_;
};

// A listening socket. Accept waits for a connection (and, with a cap, for a
// free place); Close ends waiting accepts.
class Listener {
 public:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // "127.0.0.1:12345" or the socket path.
  std::string Addr() const;
  void Close();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

errors::Result<std::unique_ptr<Listener>> Listen(std::string_view addr, const Config& config);

// Serves until the listener fails or is closed; returns that error.
errors::Error StartHTTPServer(Listener& listener, Handler handler, const log::Logger& logger, const Config& config);

// The same over TLS with the PEM certificate chain and key of the two files
// (TLS 1.2 and later). A file that cannot be loaded ends it with an error.
errors::Error StartHTTPAndTLSServer(Listener& listener, Handler handler, const std::string& cert_file,
                                    const std::string& key_file, const log::Logger& logger, const Config& config);

Handler RecoverAndLogHandler(Handler h, log::Logger logger);
Handler MaxBytesHandler(Handler h, int64_t n);

// The two-blank layout, "Content-Type" "application/json". A failure to
// encode or write throws (the recover wrapper answers it).
void WriteRPCResponseHTTP(ResponseWriter& w, const types::RPCResponse& res);
void WriteRPCResponseHTTPError(ResponseWriter& w, int status, const types::RPCResponse& res);
void WriteRPCResponseArrayHTTP(ResponseWriter& w, const std::vector<types::RPCResponse>& res);

}  // namespace zyx::vestragraph::rpc::lib::server
