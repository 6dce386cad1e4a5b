// The Ethereum JSON-RPC 2.0 server: services registered per namespace with
// explicit method tables, single calls and batches, notifications (no
// answer), the built-in "rpc_modules", and an HTTP handler for the project's
// HTTP server and router.
//
//   Server srv(logger);
//   Service eth;
//   eth.push_back({"chainId", 0, 0, [](CallContext&, const Args&) -> errors::Result<std::string> {
//     return std::string("\"0x8\"");
//   }});
//   (void)srv.RegisterName("eth", eth);      // "eth_chainId"
//   router.HandleFunc("/", ...srv.HTTPHandler()...).Methods("POST", "OPTIONS");
//
// A method is called with its positional arguments as raw JSON texts; it
// answers the raw JSON text of its result. Trailing arguments past
// `required` are optional (absent from Args). Errors map to codes:
//   -32700 "parse error"                      the body is no JSON
//   -32600 "invalid request"                  no "jsonrpc":"2.0", no method
//   -32601 "the method %s does not exist/is not available"
//   -32602 "missing value for required argument %d",
//          "too many arguments, want at most %d", "invalid argument %d: %v"
//   -32000 the text of a method's error
//   -32603 "method handler crashed"           the method threw (logged with its stack)
//   -32600 "batch of %d calls is over the limit of %d calls",
//          "batch answer is over the limit of %d bytes"   (BatchLimits)
// Ids are echoed as the raw JSON text that came in.
//
// Register every service before serving; serving only reads and may run on
// many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/sync/context.h"

namespace zyx::chain::gateway::ethereum::rpc {

// Sends notifications (subscription results) to the caller over a
// connection that can carry them.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual errors::Error Notify(std::string_view method, std::string_view params_json) = 0;
};

ZYX_SENTINEL(ErrNotificationsUnsupported, "notifications not supported")

// What a method sees of its caller.
class CallContext {
 public:
  CallContext() = default;
  explicit CallContext(Notifier* notifier) : notifier_(notifier) {}
  // The connection's notifier; ErrNotificationsUnsupported over HTTP.
  errors::Result<Notifier*> GetNotifier() const;

  sync::Context Ctx = sync::Context::Background();

 private:
  Notifier* notifier_ = nullptr;
};

// The marker under every argument error (code -32602).
ZYX_SENTINEL(ErrInvalidParams, "invalid params")
// "invalid argument %d: %v" around the decoder's error.
errors::Error InvalidArgument(size_t index, const errors::Error& err);

// The positional arguments of one call, as raw JSON texts.
class Args {
 public:
  Args() = default;
  explicit Args(std::vector<std::string_view> raw) : raw_(std::move(raw)) {}
  size_t size() const { return raw_.size(); }
  // Given and not null.
  bool Has(size_t i) const;
  std::string_view Raw(size_t i) const { return raw_.at(i); }

  // Decodes argument i with `parse` (raw JSON -> Result<T>); a failure is
  // InvalidArgument(i, err).
  template <class T, class F>
  errors::Result<T> Decode(size_t i, F&& parse) const {
    errors::Result<T> r = parse(Raw(i));
    if (r.err) return InvalidArgument(i, r.err);
    return r;
  }

 private:
  std::vector<std::string_view> raw_;
};

struct Method {
  std::string name;     // the service's method name, first letter lower-case
  size_t required = 0;  // leading arguments that must be given
  size_t max = 0;       // arguments at most
  std::function<errors::Result<std::string>(CallContext&, const Args&)> call;
};
// A service: its methods. Services registered under one namespace merge.
using Service = std::vector<Method>;

// What one batch may ask: the calls in it (checked before any runs) and
// the bytes of its answer (the calls stop once the answer passes it). A
// batch over either is answered with one error and no results. 0: no cap.
struct BatchLimits {
  size_t MaxCalls = 1000;
  size_t MaxResponseBytes = 25'000'000;
};

class Server {
 public:
  explicit Server(log::Logger logger = log::Logger(), BatchLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds the service's methods as "<ns>_<name>" (a later method of the same
  // name replaces the earlier one). An empty service is refused.
  errors::Error RegisterName(const std::string& ns, const Service& service);
  // Every namespace with its version "1.0", "rpc" included.
  std::map<std::string, std::string> Modules() const;

  // The answer to one request body (a call or a batch); nothing when every
  // message was a notification.
  std::optional<std::string> Handle(std::string_view body, CallContext& ctx) const;

  // POST with Content-Type application/json (any case, parameters allowed);
  // another content type answers 415 and runs nothing. OPTIONS answers 200
  // with no body, other methods 405. The handler keeps the server's tables
  // alive.
  vestragraph::rpc::lib::server::Handler HTTPHandler() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// True for "application/json" in any case, with or without parameters.
bool IsJSONContentType(std::string_view content_type);

}  // namespace zyx::chain::gateway::ethereum::rpc
