#include "core/abci/client/grpc_client.h"

#include <thread>

#include "core/abci/client/variants.h"
#include "core/abci/grpc/application_client.h"
#include "core/abci/grpc/conn.h"
#include "core/abci/types/framing.h"
#include "libs/format/format.h"
#include "libs/sync/context.h"

namespace zyx::abci::client {
namespace {

ZYX_SENTINEL(ErrNotStarted, "abci.grpcClient has not been started")

// The shared state whose callback this thread runs, if any.
thread_local const void* current_callback_owner = nullptr;

// Every call: no deadline, and waiting while the connection is not ready.
const std::vector<grpc::CallOption>& CallOpts() {
  static const std::vector<grpc::CallOption> opts{grpc::WaitForReady()};
  return opts;
}

}  // namespace

ClientPtr NewGRPCClient(const std::string& addr, bool mustConnect) {
  return std::make_shared<GRPCClient>(addr, mustConnect);
}

GRPCClient::GRPCClient(std::string addr, bool mustConnect)
    : ClientBase("grpcClient"), addr_(std::move(addr)), must_connect_(mustConnect) {}

GRPCClient::~GRPCClient() {
  if (IsRunning()) static_cast<void>(Stop());  // a destructor has no one to tell
  const int own = current_callback_owner == shared_.get() ? 1 : 0;
  std::unique_lock<std::mutex> lk(shared_->threads_mu);
  shared_->threads_done.wait(lk, [&] { return shared_->threads <= own; });
}

errors::Error GRPCClient::OnStart() {
  std::shared_ptr<grpc::ABCIApplicationClient> stub;
  for (;;) {
    auto cc = grpc::Dial(addr_);
    if (!cc.err) {
      std::lock_guard<std::mutex> lk(conn_mu_);
      if (stopped_) return ErrClientStopped();
      conn_ = cc.value;
      stub = grpc::NewABCIApplicationClient(conn_);
      break;
    }
    if (must_connect_) return cc.err;
    Logger().Error(format::Sprintf("abci.grpcClient failed to connect to %v.  Retrying...\n", addr_), {"err", cc.err});
    if (Quit().WaitFor(std::chrono::seconds(3))) return ErrClientStopped();
  }

  Logger().Info("Dialed server. Waiting for echo.", {"addr", addr_});
  types::RequestEcho hello;
  hello.Message = "hello";
  for (;;) {
    auto res = stub->Echo(sync::Context::Background(), hello, CallOpts());
    if (!res.err) break;
    {
      std::lock_guard<std::mutex> lk(conn_mu_);
      if (stopped_) return ErrClientStopped();  // the stop closed the connection
    }
    Logger().Error("Echo failed", {"err", res.err});
    if (Quit().WaitFor(std::chrono::seconds(1))) return ErrClientStopped();
  }

  std::lock_guard<std::mutex> lk(conn_mu_);
  client_ = std::move(stub);
  return {};
}

void GRPCClient::OnStop() {
  std::lock_guard<std::mutex> lk(conn_mu_);
  stopped_ = true;
  if (conn_) conn_->Close();
}

void GRPCClient::StopForError(const errors::Error& err) {
  {
    std::lock_guard<std::mutex> lk(shared_->mtx);
    if (!IsRunning()) return;
    if (!shared_->err) shared_->err = err;
  }
  Logger().Error(format::Sprintf("Stopping abci.grpcClient for error: %v", err.Text()));
  static_cast<void>(Stop());  // the error that stops it is recorded above
}

void GRPCClient::SetResponseCallback(Callback cb) {
  std::lock_guard<std::mutex> lk(shared_->mtx);
  shared_->res_cb = std::move(cb);
}

errors::Error GRPCClient::Error() const {
  std::lock_guard<std::mutex> lk(shared_->mtx);
  return shared_->err;
}

std::shared_ptr<grpc::ABCIApplicationClient> GRPCClient::stub() const {
  std::lock_guard<std::mutex> lk(conn_mu_);
  return client_;
}

template <class W, class CallFn>
ReqResPtr GRPCClient::asyncCall(types::Request req, CallFn&& call) {
  using Inner = protowire::detail::VariantInner<W>;
  const auto app = stub();
  errors::Result<Inner> got = app ? call(*app) : errors::Result<Inner>(ErrNotStarted());
  if (got.err) StopForError(got.err);
  W wrapper;
  if (!got.err) protowire::detail::kVariantField<W>.Get(wrapper).emplace(std::move(got.value));
  types::Response res;
  res.value = std::move(wrapper);
  return finishAsyncCall(std::move(req), std::move(res));
}

ReqResPtr GRPCClient::finishAsyncCall(types::Request req, types::Response res) {
  RequestPtr reqp = std::make_shared<const types::Request>(std::move(req));
  ResponsePtr resp = std::make_shared<const types::Response>(std::move(res));
  auto rr = std::make_shared<ReqRes>(reqp);
  rr->SetResponse(resp);
  rr->Done();
  rr->SetDone();

  {
    std::lock_guard<std::mutex> lk(shared_->threads_mu);
    ++shared_->threads;
  }
  // The thread holds the shared state, never the client.
  std::thread([shared = shared_, rr, reqp, resp] {
    current_callback_owner = shared.get();
    {
      std::lock_guard<std::mutex> lk(shared->mtx);
      if (shared->res_cb) shared->res_cb(reqp, resp);
      if (auto cb = rr->GetCallback()) cb(resp);
    }
    current_callback_owner = nullptr;
    std::lock_guard<std::mutex> lk(shared->threads_mu);
    --shared->threads;
    shared->threads_done.notify_all();
  }).detach();
  return rr;
}

namespace {
const sync::Context& Ctx() {
  static const sync::Context ctx = sync::Context::Background();
  return ctx;
}
}  // namespace

ReqResPtr GRPCClient::FlushAsync() {
  return asyncCall<types::Response_Flush>(types::ToRequestFlush(), [](grpc::ABCIApplicationClient& app) {
    return app.Flush(Ctx(), types::RequestFlush{}, CallOpts());
  });
}
ReqResPtr GRPCClient::EchoAsync(const std::string& msg) {
  return asyncCall<types::Response_Echo>(types::ToRequestEcho(msg), [&](grpc::ABCIApplicationClient& app) {
    types::RequestEcho req;
    req.Message = msg;
    return app.Echo(Ctx(), req, CallOpts());
  });
}
ReqResPtr GRPCClient::InfoAsync(const types::RequestInfo& req) {
  return asyncCall<types::Response_Info>(types::ToRequestInfo(req), [&](grpc::ABCIApplicationClient& app) {
    return app.Info(Ctx(), req, CallOpts());
  });
}
ReqResPtr GRPCClient::SetOptionAsync(const types::RequestSetOption& req) {
  return asyncCall<types::Response_SetOption>(types::ToRequestSetOption(req), [&](grpc::ABCIApplicationClient& app) {
    return app.SetOption(Ctx(), req, CallOpts());
  });
}
ReqResPtr GRPCClient::DeliverTxAsync(const types::RequestDeliverTx& req) {
  return asyncCall<types::Response_DeliverTx>(types::ToRequestDeliverTx(req), [&](grpc::ABCIApplicationClient& app) {
    return app.DeliverTx(Ctx(), req, CallOpts());
  });
}
ReqResPtr GRPCClient::CheckTxAsync(const types::RequestCheckTx& req) {
  return asyncCall<types::Response_CheckTx>(types::ToRequestCheckTx(req), [&](grpc::ABCIApplicationClient& app) {
    return app.CheckTx(Ctx(), req, CallOpts());
  });
}
ReqResPtr GRPCClient::QueryAsync(const types::RequestQuery& req) {
  return asyncCall<types::Response_Query>(types::ToRequestQuery(req), [&](grpc::ABCIApplicationClient& app) {
    return app.Query(Ctx(), req, CallOpts());
  });
}
ReqResPtr GRPCClient::CommitAsync() {
  return asyncCall<types::Response_Commit>(types::ToRequestCommit(), [](grpc::ABCIApplicationClient& app) {
    return app.Commit(Ctx(), types::RequestCommit{}, CallOpts());
  });
}
ReqResPtr GRPCClient::InitChainAsync(const types::RequestInitChain& req) {
  return asyncCall<types::Response_InitChain>(types::ToRequestInitChain(req), [&](grpc::ABCIApplicationClient& app) {
    return app.InitChain(Ctx(), req, CallOpts());
  });
}
ReqResPtr GRPCClient::BeginBlockAsync(const types::RequestBeginBlock& req) {
  return asyncCall<types::Response_BeginBlock>(types::ToRequestBeginBlock(req),
                                               [&](grpc::ABCIApplicationClient& app) {
                                                 return app.BeginBlock(Ctx(), req, CallOpts());
                                               });
}
ReqResPtr GRPCClient::EndBlockAsync(const types::RequestEndBlock& req) {
  return asyncCall<types::Response_EndBlock>(types::ToRequestEndBlock(req), [&](grpc::ABCIApplicationClient& app) {
    return app.EndBlock(Ctx(), req, CallOpts());
  });
}

namespace {
template <class Inner>
SyncResult<Inner> SyncOf(const ReqResPtr& rr, errors::Error err) {
  return {SharedPayload<Inner>(rr->Response()), std::move(err)};
}
}  // namespace

SyncResult<types::ResponseEcho> GRPCClient::EchoSync(const std::string& msg) {
  auto rr = EchoAsync(msg);
  return SyncOf<types::ResponseEcho>(rr, Error());
}
SyncResult<types::ResponseInfo> GRPCClient::InfoSync(const types::RequestInfo& req) {
  auto rr = InfoAsync(req);
  return SyncOf<types::ResponseInfo>(rr, Error());
}
SyncResult<types::ResponseSetOption> GRPCClient::SetOptionSync(const types::RequestSetOption& req) {
  auto rr = SetOptionAsync(req);
  return SyncOf<types::ResponseSetOption>(rr, Error());
}
SyncResult<types::ResponseDeliverTx> GRPCClient::DeliverTxSync(const types::RequestDeliverTx& req) {
  auto rr = DeliverTxAsync(req);
  return SyncOf<types::ResponseDeliverTx>(rr, Error());
}
SyncResult<types::ResponseCheckTx> GRPCClient::CheckTxSync(const types::RequestCheckTx& req) {
  auto rr = CheckTxAsync(req);
  return SyncOf<types::ResponseCheckTx>(rr, Error());
}
SyncResult<types::ResponseQuery> GRPCClient::QuerySync(const types::RequestQuery& req) {
  auto rr = QueryAsync(req);
  return SyncOf<types::ResponseQuery>(rr, Error());
}
SyncResult<types::ResponseCommit> GRPCClient::CommitSync() {
  auto rr = CommitAsync();
  return SyncOf<types::ResponseCommit>(rr, Error());
}
SyncResult<types::ResponseInitChain> GRPCClient::InitChainSync(const types::RequestInitChain& req) {
  auto rr = InitChainAsync(req);
  return SyncOf<types::ResponseInitChain>(rr, Error());
}
SyncResult<types::ResponseBeginBlock> GRPCClient::BeginBlockSync(const types::RequestBeginBlock& req) {
  auto rr = BeginBlockAsync(req);
  return SyncOf<types::ResponseBeginBlock>(rr, Error());
}
SyncResult<types::ResponseEndBlock> GRPCClient::EndBlockSync(const types::RequestEndBlock& req) {
  auto rr = EndBlockAsync(req);
  return SyncOf<types::ResponseEndBlock>(rr, Error());
}

}  // namespace zyx::abci::client
