// gRPC client connections carrying this system's own encoded records (no
// generated protobuf classes): dialling by Connect-style target, unary calls
// with a call context and call options, and gRPC statuses as errors.
//
//   auto cc = Dial("tcp://127.0.0.1:26658");        // returns at once
//   if (cc.err) ...;
//   auto res = Call<types::ResponseEcho>(**cc, sync::Context::Background(),
//                                        "/zyx.core.abci.types.ABCIApplication/Echo", req,
//                                        {WaitForReady()});
//
// Targets as Connect reads them: everything after "://" is the address, the
// protocol before it ("tcp" when there is no "://"). "tcp://h:p" and "h:p"
// dial TCP; "unix://sock" is the relative path sock, "unix:///abs" the
// absolute /abs. No transport security.
//
// A failed call's error reads "rpc error: code = Unavailable desc = ..."
// (Go's status text); StatusCodeOf gives its code. Nothing here includes
// or links gRPC: the channels come from core/abci/grpc/channel.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/sync/context.h"

namespace zyx::abci::grpc {

// The gRPC status codes.
enum class StatusCode : uint32_t {
  OK = 0,
  Canceled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "rpc error: code = <Name> desc = <message>", carrying the code (codespace
// "grpc").
errors::Error StatusError(StatusCode code, std::string_view message);
// The code of an error made by StatusError; Unknown for any other error,
// OK for no error.
StatusCode StatusCodeOf(const errors::Error& err);

// The gRPC target for a Connect-style target text, or the error a dial of
// it would give (an unknown protocol, an empty address).
errors::Result<std::string> GrpcTarget(std::string_view target);

// A per-call option, applied in the order given.
struct CallOption {
  enum class Kind { kWaitForReady };
  Kind kind = Kind::kWaitForReady;
  bool on = true;
};
// Wait while the connection is not ready instead of failing at once
// (gRPC's fail-fast off).
inline CallOption WaitForReady(bool on = true) { return {CallOption::Kind::kWaitForReady, on}; }

// One client connection (a gRPC channel). Any thread may call on it.
class ClientConn {
 public:
  ~ClientConn();
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  // A connection whose every call fails with `err` (a target that could not
  // be dialled).
  static std::shared_ptr<ClientConn> Failed(errors::Error err);

  // The target as given to Dial.
  const std::string& Target() const;

  // One unary call: the request bytes out, the response bytes back, or the
  // call's error. The context's deadline becomes the call's deadline and its
  // cancellation cancels the call.
  errors::Result<std::vector<uint8_t>> Invoke(const sync::Context& ctx, std::string_view method,
                                              std::span<const uint8_t> request,
                                              const std::vector<CallOption>& opts = {});

  // Cancels calls in flight; later calls fail. Closing twice is harmless.
  void Close();

  struct Impl;

 private:
  explicit ClientConn(std::unique_ptr<Impl> impl);
  friend errors::Result<std::shared_ptr<ClientConn>> Dial(std::string_view target);
  std::unique_ptr<Impl> impl_;
};

// Opens a connection without transport security. Returns at once: the
// channel connects when first used, so an absent server fails the calls,
// not the dial. Fails for a target that cannot be mapped, and in a program
// whose gRPC channels come from its module (channel.h) where that module
// cannot be opened ("cannot load <path>: <reason>").
errors::Result<std::shared_ptr<ClientConn>> Dial(std::string_view target);

// A unary call of records: encodes req, decodes the answer into a new Resp.
// An answer that does not decode is an Internal error.
template <class Resp, class Req>
errors::Result<Resp> Call(ClientConn& cc, const sync::Context& ctx, std::string_view method, const Req& req,
                          const std::vector<CallOption>& opts = {}) {
  auto body = req.Marshal();
  if (body.err) return StatusError(StatusCode::Internal, "grpc: error while marshaling: " + body.err.Text());
  auto raw = cc.Invoke(ctx, method, body.value, opts);
  if (raw.err) return raw.err;
  Resp resp{};
  if (auto err = resp.Unmarshal(raw.value)) {
    return StatusError(StatusCode::Internal, "grpc: failed to unmarshal the received message " + err.Text());
  }
  return resp;
}

}  // namespace zyx::abci::grpc
