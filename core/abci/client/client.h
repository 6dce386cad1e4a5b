// ABCI clients: how the engine reaches its application.
//
// Every transport offers one interface, `Client`: a service (start, stop)
// that carries each request kind of the application interface to the
// application, in an asynchronous form that returns the request's record
// (`ReqRes`) and a synchronous form that waits for the answer.
//
//   auto made = client::NewClient("unix:///tmp/app.sock", "socket", true);
//   if (made.err) return made.err;          // "unknown abci transport ..."
//   ClientPtr cli = made.value;
//   if (auto err = cli->Start()) return err;
//   auto info = cli->InfoSync(types::RequestInfo{});
//   if (info.err) ...;                      // the error that stopped it
//   if (info.value) use(info.value->LastBlockHeight);
//
//   auto rr = cli->CheckTxAsync(req);       // queued, not yet answered
//   rr->SetCallback([](const ResponsePtr& res) { ... });
//
// Transports: the socket client (socket_client.h, "socket"), the gRPC
// client (grpc_client.h, "grpc") and the in-process local client
// (local_client.h, made by the proxy's local creator, not by NewClient).
//
// Callbacks. A client holds one client-wide `Callback`, run for every
// request that gets its response (the local client: for its Async forms but
// FlushAsync); each record may hold one per-request callback. Where they run:
//   socket: on the receive thread, under the client's lock;
//   gRPC:   the client-wide one on a new thread per call, under the client's
//           lock; the per-request one at once inside SetCallback;
//   local:  on the caller's thread, under the lock shared by the clients of
//           one local creator.
// A callback must not wait on the client that runs it (socket: no Error,
// SetResponseCallback or Sync form; gRPC: no call at all; local: nothing
// that takes the shared lock). Lock order: a client's lock before a record's.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/abci/types/methods.h"
#include "core/abci/types/types.h"
#include "libs/errors/errors.h"
#include "libs/service/service.h"

namespace zyx::abci::client {

// Requests and responses are shared, never copied, once made: the record,
// both callbacks and the Sync caller see one response.
using RequestPtr = std::shared_ptr<const types::Request>;
using ResponsePtr = std::shared_ptr<const types::Response>;

// The client-wide callback.
using Callback = std::function<void(const RequestPtr&, const ResponsePtr&)>;
// A record's own callback.
using ResponseCallback = std::function<void(const ResponsePtr&)>;

// What a Sync form gives: the payload of the response's variant for the kind
// (null when no response was stored or it holds another variant), beside
// the client's error. Either may come without the other. The payload shares
// ownership of the whole response.
template <class T>
using SyncResult = errors::Result<std::shared_ptr<const T>>;

// "unknown abci transport %s".
errors::Error ErrUnknownTransport(const std::string& transport);
// A request made after the client had stopped, with no error recorded.
ZYX_SENTINEL(ErrClientStopped, "client stopped")

// One request and its outcome. A record is complete once its response is
// stored, its countdown is 0 and it is marked done. A client lowers the
// countdown exactly once per record: when the response is stored, or when it
// gives the request up because it stops (then no response, not done, and its
// callback never runs).
class ReqRes {
 public:
  explicit ReqRes(RequestPtr request);
  ReqRes(const ReqRes&) = delete;
  ReqRes& operator=(const ReqRes&) = delete;

  const RequestPtr& Request() const { return request_; }
  // Null until stored.
  ResponsePtr Response() const;
  // The exception variant's payload; null when there is no response or it
  // holds another variant.
  std::shared_ptr<const types::ResponseException> GetException() const;

  // When the record is done, runs `cb` with the response at once, on this
  // thread; otherwise stores it (replacing an earlier one) for the client to
  // run when the response arrives.
  void SetCallback(ResponseCallback cb);
  ResponseCallback GetCallback() const;

  // The countdown: 1 when made. Wait blocks until it is 0; lowering it below
  // 0 is a broken invariant.
  void Add(int delta);
  void Done() { Add(-1); }
  void Wait() const;

  // Used by the clients.
  void SetResponse(ResponsePtr response);
  void SetDone();
  bool IsDone() const;

 private:
  const RequestPtr request_;
  mutable std::mutex mtx_;
  mutable std::condition_variable zero_;
  int count_ = 1;
  ResponsePtr response_;
  bool done_ = false;
  ResponseCallback cb_;
};
using ReqResPtr = std::shared_ptr<ReqRes>;

class Client : public service::Service {
 public:
  // Replaces the client-wide callback.
  virtual void SetResponseCallback(Callback cb) = 0;
  // The first error that stopped the client; empty while there is none.
  virtual errors::Error Error() const = 0;

  // Name##Async and Name##Sync for every kind of the method table
  // (core/abci/types/methods.h); Flush has its own Sync form.
  virtual ReqResPtr FlushAsync() = 0;
  virtual errors::Error FlushSync() = 0;
#define ZYX_ABCI_CLIENT_DECL(Name, Params, AppParams, Args) \
  virtual ReqResPtr Name##Async Params = 0;                 \
  virtual SyncResult<types::Response##Name> Name##Sync Params = 0;
  ZYX_ABCI_CLIENT_METHODS(ZYX_ABCI_CLIENT_DECL)
#undef ZYX_ABCI_CLIENT_DECL

  // QuerySync's and InfoSync's outcomes given to `done` rather than
  // returned, so that a caller need not wait for them: a client that can
  // answers on the thread that reads the response, after the call has
  // returned; these forms call the Sync one and `done` on the caller's
  // thread. `done` runs exactly once. (The query is taken by value: a
  // caller done with it moves it in.)
  using QueryDone = std::function<void(SyncResult<types::ResponseQuery>)>;
  virtual void QueryThen(types::RequestQuery req, QueryDone done) { done(QuerySync(req)); }
  using InfoDone = std::function<void(SyncResult<types::ResponseInfo>)>;
  virtual void InfoThen(const types::RequestInfo& req, InfoDone done) { done(InfoSync(req)); }
};
using ClientPtr = std::shared_ptr<Client>;

// A remote client by transport name: exactly "socket" (socket_client.h) or
// "grpc" (grpc_client.h); any other text, other letter case included, fails
// with "unknown abci transport %s". The client is not started and dials
// nothing before Start; mustConnect matters only there.
errors::Result<ClientPtr> NewClient(const std::string& addr, const std::string& transport, bool mustConnect);

}  // namespace zyx::abci::client
