/*
 * Turns ABCI requests into blocking calls of the gRPC stub and hands back records that are already
 * complete. The Async forms run through asyncCall, which makes the call and wraps its outcome, and
 * finishAsyncCall, which fills the record and starts a detached thread for the callbacks; the Sync
 * forms build on the Async ones. One lock, conn_mu_, guards the connection, the stub and the stop
 * flag, while the lock in the shared state guards the error and the client-wide callback. Calls
 * need a finished Start, because only its end publishes the stub.
 */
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

// The error of a call made before OnStart has published the stub.
ZYX_SENTINEL(ErrNotStarted, "abci.grpcClient has not been started")

// The shared state whose callback this thread runs, if any.
thread_local const void* current_callback_owner = nullptr;

// Every call: no deadline, and waiting while the connection is not ready.
// Both are never destroyed: the call threads are detached and may still
// run while the process's exit handlers destroy function-local statics.
const std::vector<grpc::CallOption>& CallOpts() {
  static const auto* const opts = new std::vector<grpc::CallOption>{grpc::WaitForReady()};
  return *opts;
}

const sync::Context& Ctx() {
  static const auto* const ctx = new sync::Context(sync::Context::Background());
  return *ctx;
}

// Calls a method of the stub with the request record the envelope holds.
template <class Res, class Req>
errors::Result<Res> CallStub(grpc::ABCIApplicationClient& app,
                             errors::Result<Res> (grpc::ABCIApplicationClient::*method)(
                                 const sync::Context&, const Req&, const grpc::ABCIApplicationClient::Opts&),
                             const types::Request& env) {
  // A null payload is sent as a default-constructed record, so the call is still made.
  const Req* rec = PayloadOf<Req>(env);
  return (app.*method)(Ctx(), rec ? *rec : Req{}, CallOpts());
}

}  // namespace

ClientPtr NewGRPCClient(const std::string& addr, bool mustConnect) {
  return std::make_shared<GRPCClient>(addr, mustConnect);
}

GRPCClient::GRPCClient(std::string addr, bool mustConnect)
    : ClientBase("grpcClient"), addr_(std::move(addr)), must_connect_(mustConnect) {}

GRPCClient::~GRPCClient() {
  if (IsRunning()) static_cast<void>(Stop());  // a destructor has no one to tell
  // The last reference may be dropped inside a callback, and then the destructor runs on one of
  // the threads it waits for. That thread is still counted, so the wait must end at 1 rather than
  // 0, or it would wait for itself forever.
  const int own = current_callback_owner == shared_.get() ? 1 : 0;
  std::unique_lock<std::mutex> lk(shared_->threads_mu);
  shared_->threads_done.wait(lk, [&] { return shared_->threads <= own; });
}

// Dials first, then repeats Echo until it succeeds. Both waits between attempts listen to Quit, so
// a stop ends them early with ErrClientStopped.
errors::Error GRPCClient::OnStart() {
  std::shared_ptr<grpc::ABCIApplicationClient> stub;
  for (;;) {
    auto cc = grpc::Dial(addr_);
    if (!cc.err) {
      std::lock_guard<std::mutex> lk(conn_mu_);
      // Checked under the same lock that OnStop takes: either the stop came first and is seen
      // here, or conn_ is stored first and OnStop closes it. Storing it before the Echo loop lets
      // a stop break off an Echo that waits without a deadline.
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
  // Published only after a successful Echo; until then stub() gives null and calls fail with
  // ErrNotStarted.
  client_ = std::move(stub);
  return {};
}

void GRPCClient::OnStop() {
  std::lock_guard<std::mutex> lk(conn_mu_);
  stopped_ = true;
  if (conn_) conn_->Close();
}

// Two calls may fail together and both find the client running; the second then keeps the first
// one's error. The shared lock is released before logging and Stop.
void GRPCClient::StopForError(const errors::Error& err) {
  {
    std::lock_guard<std::mutex> lk(shared_->mtx);
    if (!IsRunning()) return;
    if (!shared_->err) shared_->err = err;
  }
  Logger().Error(format::Sprintf("Stopping abci.grpcClient for error: %v", err.Text()));
  static_cast<void>(Stop());  // the error that stops it is recorded above
}

// Callbacks run under this same lock, so the call waits for a running one, and once it returns the
// old callback no longer runs.
void GRPCClient::SetResponseCallback(Callback cb) {
  std::lock_guard<std::mutex> lk(shared_->mtx);
  shared_->res_cb = std::move(cb);
}

errors::Error GRPCClient::Error() const {
  std::lock_guard<std::mutex> lk(shared_->mtx);
  return shared_->err;
}

// Returns a shared copy so that conn_mu_ is not held during the call itself. OnStop can then take
// the lock and close the connection while a call is waiting.
std::shared_ptr<grpc::ABCIApplicationClient> GRPCClient::stub() const {
  std::lock_guard<std::mutex> lk(conn_mu_);
  return client_;
}

// W is the response variant of the request's kind. On failure W is still set but its payload stays
// empty, so the record shows which kind failed and SharedPayload gives null.
template <class W, class Method>
ReqResPtr GRPCClient::asyncCall(types::Request req, Method method) {
  using Inner = protowire::detail::VariantInner<W>;
  const auto app = stub();
  errors::Result<Inner> got = app ? CallStub(*app, method, req) : errors::Result<Inner>(ErrNotStarted());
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
    // Counted before the thread exists; counting inside it would let the destructor see 0 and
    // return while a callback was about to start.
    std::lock_guard<std::mutex> lk(shared_->threads_mu);
    ++shared_->threads;
  }
  // The thread holds the shared state, never the client.
  std::thread([shared = shared_, rr, reqp, resp] {
    // Marks this thread for the destructor, which compares the pointer with its own shared state;
    // a callback of another client therefore does not match.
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

ReqResPtr GRPCClient::FlushAsync() {
  return asyncCall<types::Response_Flush>(types::ToRequestFlush(), &grpc::ABCIApplicationClient::Flush);
}

// The Sync form needs no Wait, as the record comes back complete. Error() reads the client's
// recorded error, not this call's own, so a payload can arrive together with an error left by
// another call.
#define ZYX_ABCI_GRPC_CLIENT_METHOD(Name, Params, AppParams, Args)                                             \
  ReqResPtr GRPCClient::Name##Async Params {                                                                   \
    return asyncCall<types::Response_##Name>(types::ToRequest##Name Args, &grpc::ABCIApplicationClient::Name); \
  }                                                                                                            \
  SyncResult<types::Response##Name> GRPCClient::Name##Sync Params {                                            \
    auto rr = Name##Async Args;                                                                                \
    return {SharedPayload<types::Response##Name>(rr->Response()), Error()};                                    \
  }
ZYX_ABCI_CLIENT_METHODS(ZYX_ABCI_GRPC_CLIENT_METHOD)
#undef ZYX_ABCI_GRPC_CLIENT_METHOD

}  // namespace zyx::abci::client
