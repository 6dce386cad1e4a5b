// The gRPC client: ABCI as calls of the gRPC service ABCIApplication
// (core/abci/grpc/application_client.h), one call per request kind.
//
// Unlike the socket client every call, Async forms included, holds its
// caller until the application has answered (no deadline, waiting while the
// connection is not ready); records come back complete. Only the
// client-wide callback runs elsewhere: on a new thread per call, under the
// client's lock, in no fixed order between calls, possibly after the call
// has returned. FlushSync makes no call; FlushAsync makes a real Flush call.
//
// Start dials (with mustConnect a dial failure fails Start, otherwise it is
// retried every 3 s) and then calls Echo "hello" once a second until the
// application answers. A failed call stops the client with the call's error
// (the first one is kept); its record still completes, with the kind's
// variant and no payload, and both callbacks run with it. After a plain Stop
// calls fail, and the Sync forms give no payload and no error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/abci/client/client_base.h"

namespace zyx::abci::grpc {
class ABCIApplicationClient;
class ClientConn;
}  // namespace zyx::abci::grpc

namespace zyx::abci::client {

// Not started; nothing is dialled before Start.
ClientPtr NewGRPCClient(const std::string& addr, bool mustConnect);

class GRPCClient final : public detail::ClientBase {
 public:
  GRPCClient(std::string addr, bool mustConnect);
  // Stops the client when it runs and waits for its callback threads.
  ~GRPCClient() override;

  errors::Error OnStart() override;
  void OnStop() override;

  // Stops the client because of err (the first error is kept); nothing
  // happens when it is not running.
  void StopForError(const errors::Error& err);

  void SetResponseCallback(Callback cb) override;
  errors::Error Error() const override;

  ReqResPtr FlushAsync() override;
  errors::Error FlushSync() override { return {}; }
  ZYX_ABCI_CLIENT_METHODS(ZYX_ABCI_CLIENT_OVERRIDE)

 private:
  // The client's lock and what it guards, shared with the callback threads
  // so that they never outlive what they touch.
  struct Shared {
    std::mutex mtx;
    errors::Error err;
    Callback res_cb;
    // Callback threads not yet finished (under `threads_mu`).
    std::mutex threads_mu;
    std::condition_variable threads_done;
    int threads = 0;
  };
  // Calls the stub's method with the envelope's record (or fails when there
  // is no stub), stops on a failure, wraps the outcome in a response of
  // wrapper W and completes the record.
  template <class W, class Method>
  ReqResPtr asyncCall(types::Request req, Method method);
  ReqResPtr finishAsyncCall(types::Request req, types::Response res);
  std::shared_ptr<grpc::ABCIApplicationClient> stub() const;

  const std::string addr_;
  const bool must_connect_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();

  mutable std::mutex conn_mu_;  // guards what follows
  bool stopped_ = false;
  std::shared_ptr<grpc::ClientConn> conn_;
  std::shared_ptr<grpc::ABCIApplicationClient> client_;
};

}  // namespace zyx::abci::client
