// The local client: the application in the engine's own process. Every call
// is a direct call of the application's method on the caller's thread,
// under a lock shared by all clients of one local creator, so the
// application never sees two calls from them at once.
//
//   auto mtx = std::make_shared<std::mutex>();
//   auto app = std::make_shared<kvstore::Application>();
//   ClientPtr query = NewLocalClient(mtx, app), mempool = NewLocalClient(mtx, app);
//
// Records come back complete; the client-wide callback runs inside the lock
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
  ReqResPtr EchoAsync(const std::string& msg) override;
  ReqResPtr InfoAsync(const types::RequestInfo& req) override;
  ReqResPtr SetOptionAsync(const types::RequestSetOption& req) override;
  ReqResPtr DeliverTxAsync(const types::RequestDeliverTx& req) override;
  ReqResPtr CheckTxAsync(const types::RequestCheckTx& req) override;
  ReqResPtr QueryAsync(const types::RequestQuery& req) override;
  ReqResPtr CommitAsync() override;
  ReqResPtr InitChainAsync(const types::RequestInitChain& req) override;
  ReqResPtr BeginBlockAsync(const types::RequestBeginBlock& req) override;
  ReqResPtr EndBlockAsync(const types::RequestEndBlock& req) override;

  errors::Error FlushSync() override { return {}; }
  SyncResult<types::ResponseEcho> EchoSync(const std::string& msg) override;
  SyncResult<types::ResponseInfo> InfoSync(const types::RequestInfo& req) override;
  SyncResult<types::ResponseSetOption> SetOptionSync(const types::RequestSetOption& req) override;
  SyncResult<types::ResponseDeliverTx> DeliverTxSync(const types::RequestDeliverTx& req) override;
  SyncResult<types::ResponseCheckTx> CheckTxSync(const types::RequestCheckTx& req) override;
  SyncResult<types::ResponseQuery> QuerySync(const types::RequestQuery& req) override;
  SyncResult<types::ResponseCommit> CommitSync() override;
  SyncResult<types::ResponseInitChain> InitChainSync(const types::RequestInitChain& req) override;
  SyncResult<types::ResponseBeginBlock> BeginBlockSync(const types::RequestBeginBlock& req) override;
  SyncResult<types::ResponseEndBlock> EndBlockSync(const types::RequestEndBlock& req) override;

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
