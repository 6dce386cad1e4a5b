// The node's JSON-RPC client over HTTP POST, single calls and batches.
//
//   auto c = NewJSONRPCClient("tcp://127.0.0.1:26657");        // or unix:///path
//   int64_t out;
//   errors::Error err = c.value->Call("echo", {{"v", types::Param::Of(int64_t{5})}}, Into(&out));
//
//   auto batch = c.value->NewRequestBatch();
//   batch->Call("a", {}, Into(&x));  batch->Call("b", {}, Into(&y));
//   err = batch->Send();                                          // fills x and y
//
// Errors read context first: "Post failed: <transport error>".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::lib::client {

// ---------------------------------------------------------------- addresses

// A parsed remote address: scheme (lower case), user info, host (with port),
// path and the rest.
struct ParsedURL {
  std::string scheme;
  std::string username;
  std::string password;
  bool has_userinfo = false;
  std::string host;
  std::string path;
  std::string raw_query;
  std::string fragment;

  // Keeps "ws", "wss", "http", "https"; anything else becomes "http".
  void SetDefaultSchemeHTTP();
  std::string GetHostWithPath() const;
  std::string GetTrimmedHostWithPath() const;  // "/" replaced by "."
  std::string GetTrimmedURL() const;           // scheme "://" trimmed host+path
};
// An empty scheme becomes "tcp"; parse failures read `parse "<addr>": <why>`.
errors::Result<ParsedURL> NewParsedURL(std::string_view remote);

// The fixed network and address every connection of a client goes to.
struct Dialer {
  std::string network;  // "tcp" (also for http, https) or "unix", or the scheme as given
  std::string address;  // host:port or the socket path
};
errors::Result<Dialer> MakeHTTPDialer(std::string_view remote);

// ---------------------------------------------------------------- time-outs

// Every HTTP and websocket client of the process bounds its node calls the
// same way: establishing a connection (`connect`), and a whole call or a
// websocket's opening exchange (`call`, longer than a node's own wait for a
// committed broadcast). A node that accepts and never answers costs a caller
// at most `call`.
struct CallTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds call{60000};
};
CallTimeouts DefaultCallTimeouts();
// For the whole process (the client reads its settings once at start).
void SetDefaultCallTimeouts(CallTimeouts timeouts);

// ---------------------------------------------------------------- transport

struct HTTPPost {
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Host and Content-Length
};
struct HTTPAnswer {
  int status = 0;
  std::string body;
};

// What performs the requests; safe for concurrent use. Tests pass a double.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // A transport failure is an error; any answer (any status) is a value.
  virtual errors::Result<HTTPAnswer> Post(const HTTPPost& post) = 0;
};

// libcurl with kept-alive connections, no proxy, no compression, the
// process's CallTimeouts, every connection to the dialler's fixed address.
errors::Result<std::shared_ptr<HTTPClient>> DefaultHTTPClient(std::string_view remote);

// ---------------------------------------------------------------- client

// Decodes a result's JSON into the caller's object.
using ResultSink = std::function<errors::Error(const amino::Codec&, std::string_view)>;
template <class T>
ResultSink Into(T* out) {
  return [out](const amino::Codec& cdc, std::string_view raw) { return amino::json::UnmarshalJSON(cdc, raw, out); };
}

class JSONRPCCaller {
 public:
  virtual ~JSONRPCCaller() = default;
  virtual errors::Error Call(const std::string& method, const types::NamedParams& params, ResultSink result) = 0;
};

class JSONRPCRequestBatch;

class JSONRPCClient : public JSONRPCCaller, public std::enable_shared_from_this<JSONRPCClient> {
 public:
  // Sends at once and fills the result.
  errors::Error Call(const std::string& method, const types::NamedParams& params, ResultSink result) override;

  amino::Codec& Codec() { return *cdc_; }
  void SetCodec(std::shared_ptr<amino::Codec> cdc) { cdc_ = std::move(cdc); }
  std::shared_ptr<JSONRPCRequestBatch> NewRequestBatch();

  const std::string& Address() const { return address_; }
  int64_t NextRequestID();

  // Body and id of one exchange (shared with batches).
  errors::Result<std::string> Exchange(const std::string& body);

 private:
  friend errors::Result<std::shared_ptr<JSONRPCClient>> NewJSONRPCClientWithHTTPClient(std::string_view,
                                                                                       std::shared_ptr<HTTPClient>);
  JSONRPCClient() = default;
  std::string address_;
  std::string username_;
  std::string password_;
  std::shared_ptr<HTTPClient> client_;
  std::shared_ptr<amino::Codec> cdc_;
  std::mutex mtx_;
  int64_t next_req_id_ = 0;
};

// "invalid remote %s: %s" on a bad address; a null client is a Panic.
errors::Result<std::shared_ptr<JSONRPCClient>> NewJSONRPCClientWithHTTPClient(std::string_view remote,
                                                                              std::shared_ptr<HTTPClient> client);
errors::Result<std::shared_ptr<JSONRPCClient>> NewJSONRPCClient(std::string_view remote);

class JSONRPCRequestBatch : public JSONRPCCaller {
 public:
  explicit JSONRPCRequestBatch(std::shared_ptr<JSONRPCClient> client) : client_(std::move(client)) {}
  // Queues the call; the result is filled by Send.
  errors::Error Call(const std::string& method, const types::NamedParams& params, ResultSink result) override;
  size_t Count();
  size_t Clear();
  // Sends every queued call as one array and fills the results; the queue is
  // empty afterwards, on success and on failure.
  errors::Error Send();

 private:
  struct Buffered {
    types::RPCRequest request;
    ResultSink result;
  };
  std::shared_ptr<JSONRPCClient> client_;
  std::mutex mtx_;
  std::vector<Buffered> requests_;
};

// Decoding of answers (exposed for tests of the transport-free paths).
errors::Error UnmarshalResponseBytes(const amino::Codec& cdc, std::string_view body, int64_t expected_id,
                                     const ResultSink& result);
errors::Error UnmarshalResponseBytesArray(const amino::Codec& cdc, std::string_view body,
                                          const std::vector<int64_t>& ids, const std::vector<ResultSink>& results);

}  // namespace zyx::vestragraph::rpc::lib::client
