// The local client: the application in the engine's own process. Every call
// is a direct call of the application's method on the caller's thread,
// under a lock shared by all clients of one local creator, so the
// application never sees two calls from them at once.
//
//   auto mtx = std::make_shared<std::mutex>();
//   auto app = std::make_shared<kvstore::Application>();
//   ClientPtr query = NewLocalClient(mtx, app), mempool = NewLocalClient(mtx, app);
//
// Answers come as the socket client gives them: an empty byte string
// anywhere in an answer is none, as the wire carries it (nothing else
// differs). Records come back complete; the client-wide callback runs inside the lock
// on the caller's thread (for the Async forms but FlushAsync). EchoSync,
// FlushAsync, FlushSync and Error take no lock. The client reports no
// errors: Error() is always empty and the Sync forms never give one; an
// exception thrown by the application reaches the caller, and the lock is
// released on the way out. Start and Stop do no work, and every operation
// works whether or not the client has been started.
#pragma once

#include <memory>
#include <mutex>

#include "core/abci/client/client_base.h"
#include "core/abci/types/application.h"

namespace zyx::abci::client {

// Over `mtx` (a new lock of its own when null) and `app`, which must not be
// null.
ClientPtr NewLocalClient(std::shared_ptr<std::mutex> mtx, std::shared_ptr<types::Application> app);

class LocalClient final : public detail::ClientBase {
 public:
  LocalClient(std::shared_ptr<std::mutex> mtx, std::shared_ptr<types::Application> app);

  void SetResponseCallback(Callback cb) override;
  errors::Error Error() const override { return {}; }

  ReqResPtr FlushAsync() override;
  errors::Error FlushSync() override { return {}; }
  ZYX_ABCI_CLIENT_METHODS(ZYX_ABCI_CLIENT_OVERRIDE)

 private:
  // Under the shared lock: runs `call` (the application), wraps request and
  // response, runs the client-wide callback and returns the complete record.
  template <class Call>
  ReqResPtr asyncCall(types::Request req, Call&& call);
  template <class Call>
  auto syncCall(Call&& call);

  const std::shared_ptr<std::mutex> mtx_;
  const std::shared_ptr<types::Application> app_;
  Callback cb_;  // guarded by *mtx_
};

}  // namespace zyx::abci::client
