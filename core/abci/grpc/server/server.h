// A gRPC server of unary methods whose handlers take and give this system's
// own encoded records, served on a listener of our own.
//
//   auto lis = Listen("tcp://127.0.0.1:0");           // or "unix:///tmp/app.sock"
//   Server srv;
//   srv.Handle<RequestEcho, ResponseEcho>("/pkg.Service/Echo",
//       [](const RequestEcho& r) -> errors::Result<ResponseEcho> { ... });
//   std::thread t([&] { srv.Serve(**lis); });          // until Stop
//   ...
//   srv.Stop(); t.join();
//
// A request that does not decode answers InvalidArgument; a handler's error
// answers its status code (StatusCodeOf) or Unknown, with the error's text.
// An unknown method answers Unimplemented. gRPC headers stay in server.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/abci/grpc/conn.h"
#include "libs/errors/errors.h"

namespace zyx::abci::grpc {

// A listening stream socket ("tcp://host:port", "host:port", "unix://path").
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The bound address in Connect form ("tcp://127.0.0.1:41234",
  // "unix:///tmp/app.sock"), the chosen port filled in.
  const std::string& Addr() const { return addr_; }
  // Accepts one connection: its descriptor (non-blocking, as gRPC wants
  // it), or an error once closed.
  errors::Result<int> Accept();
  // Stops accepting; a blocked Accept returns an error. Idempotent.
  void Close();
  // At most `n` accepted connections open at once; 0 (the default) is no
  // cap. Accept then waits while that many are open. Before the first
  // Accept only.
  void SetMaxOpenConnections(int n) { cap_ = n; }

 private:
  friend errors::Result<std::unique_ptr<Listener>> Listen(std::string_view address);
  Listener(int fd, std::string addr, std::string unix_path);
  int fd_;
  std::string addr_;
  std::string unix_path_;  // removed on close
  std::atomic<bool> closed_{false};
  int cap_ = 0;
  // The connections accepted under the cap and maybe still open: their
  // descriptors with the socket's inode (a reused descriptor number names
  // another socket). Only Accept's thread touches it.
  std::vector<std::pair<int, uint64_t>> open_;
};

errors::Result<std::unique_ptr<Listener>> Listen(std::string_view address);

// Request bytes in, response bytes (or an error) out.
using UnaryHandler = std::function<errors::Result<std::vector<uint8_t>>(std::span<const uint8_t>)>;

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a method path ("/pkg.Service/Method"); before Serve only.
  void HandleRaw(std::string method, UnaryHandler handler);

  template <class Req, class Resp, class Fn>
  void Handle(std::string method, Fn fn) {
    HandleRaw(
        std::move(method), [fn = std::move(fn)](std::span<const uint8_t> in) -> errors::Result<std::vector<uint8_t>> {
          Req req{};
          if (auto err = req.Unmarshal(in)) return StatusError(StatusCode::InvalidArgument, err.Text());
          errors::Result<Resp> resp = fn(req);
          if (resp.err) return resp.err;
          return resp.value.Marshal();
        });
  }

  // Serves the listener's connections until Stop or until the listener
  // fails; gives the error that ended it (none after Stop).
  errors::Error Serve(Listener& listener);
  // Stops serving: closes the listener, cancels calls in flight. Idempotent;
  // may run before or during Serve.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyx::abci::grpc
