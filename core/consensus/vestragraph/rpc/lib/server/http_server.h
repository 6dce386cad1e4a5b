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
// Plain connections are served on a few event loops (event_loops.h): an
// idle kept-alive connection holds no thread, a handler runs on its loop's
// thread, and one that waits (a broadcast for its commit, a websocket
// session) keeps that thread to itself while the loop goes on with another.
// Handlers thus run concurrently, as with a thread per connection. A
// handler whose answer only waits for another party (the application's
// answer to a query) can take it over with ResponseWriter::Later and return
// at once: whoever finishes it sends it, and the connection reads its next
// request after that. TLS connections are served on the same loops, their
// handshakes too.
// StartHTTPServer returns once the listener is closed and every connection
// has ended.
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
// handler returns (or, taken over with Later, when it is finished).
// "Content-Type: application/json" kept by a writer as a mark until its
// header list is asked for, when it becomes the list's last entry: where
// SetHeader would have put it, so the list reads the same either way.
struct JSONContentType {
  static constexpr std::string_view kName = "Content-Type";
  static constexpr std::string_view kValue = "application/json";
  bool set = false;  // no entry of the name is in the list meanwhile
  // As SetHeader: an entry of the name already there takes the value.
  void Set(std::vector<std::pair<std::string, std::string>>& headers);
  void PutInto(std::vector<std::pair<std::string, std::string>>& headers);
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Response headers (names as given; set before the first Write).
  virtual std::vector<std::pair<std::string, std::string>>& Header() = 0;
  void SetHeader(std::string_view name, std::string value);
  // SetHeader("Content-Type", "application/json"); a writer that makes the
  // head itself may keep it as a mark rather than an entry (the common
  // answer's head then takes no text of its own).
  virtual void SetJSONContentType() { SetHeader("Content-Type", "application/json"); }
  virtual void WriteHeader(int status) = 0;
  virtual errors::Error Write(std::string_view body) = 0;
  // Write of a body the caller gives up: a writer that holds the answer
  // takes it without a copy where nothing was written before.
  virtual errors::Error WriteOwned(std::string body) { return Write(body); }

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

  // The answer handed over to be given later, from any thread, through the
  // writer returned: the handler returns at once and its thread goes on
  // with other connections, while this one reads no further request until
  // the answer is sent (pipelined requests are answered in order). Null
  // where the writer cannot (a TLS connection, HEAD, a writer that is no
  // connection): the handler then answers before it returns, as always.
  // Nothing is written to this writer afterwards.
  virtual std::shared_ptr<class LaterAnswer> Later() { return nullptr; }
};

// What Later gives: a writer whose answer goes out on Finish, on the
// thread that calls it. Dropped without Finish, it ends the connection
// unanswered.
class LaterAnswer : public ResponseWriter {
 public:
  virtual void Finish() = 0;
};
// Shared, so that a completion that answers later (a copyable function)
// holds it as it is made, without a second allocation.
using LaterAnswerPtr = std::shared_ptr<LaterAnswer>;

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
// The same for an answer given up: a result its call laid out is not copied.
void WriteRPCResponseHTTP(ResponseWriter& w, types::RPCResponse&& res);
void WriteRPCResponseHTTPError(ResponseWriter& w, int status, const types::RPCResponse& res);
void WriteRPCResponseArrayHTTP(ResponseWriter& w, const std::vector<types::RPCResponse>& res);

}  // namespace zyx::vestragraph::rpc::lib::server
