#include "core/abci/client/local_client.h"

#include <tuple>

#include "core/abci/types/framing.h"
#include "libs/protowire/empty_bytes.h"

namespace zyx::abci::client {
namespace {

// The answer as the socket and gRPC clients give it: their wire has no
// field for an empty byte string, so an application's empty bytes arrive
// there as none. The node's answers (its RPC's JSON writes none as null and
// empty as "") then read the same however the application is connected.
// So are the requests the application is given: over the socket a
// request's empty bytes (a first block's previous block hash, an empty
// transaction) reach it as none, and an application that tells the two
// apart must be asked alike however it is connected.
template <class R>
R AsOverTheWire(R res) {
  protowire::DropEmptyBytes(res);
  return res;
}

// The call's requests in their wire form, for std::apply.
template <class... Req>
std::tuple<Req...> WireForms(const Req&... req) {
  return std::tuple<Req...>(AsOverTheWire(Req(req))...);
}

ReqResPtr CompleteRecord(RequestPtr req, ResponsePtr res) {
  auto rr = std::make_shared<ReqRes>(std::move(req));
  if (res) rr->SetResponse(std::move(res));
  rr->Done();
  rr->SetDone();
  return rr;
}

}  // namespace

ClientPtr NewLocalClient(std::shared_ptr<std::mutex> mtx, std::shared_ptr<types::Application> app) {
  return std::make_shared<LocalClient>(std::move(mtx), std::move(app));
}

LocalClient::LocalClient(std::shared_ptr<std::mutex> mtx, std::shared_ptr<types::Application> app)
    : ClientBase("localClient"), mtx_(mtx ? std::move(mtx) : std::make_shared<std::mutex>()), app_(std::move(app)) {
  if (!app_) throw errors::Panic("local ABCI client without an application");
}

void LocalClient::SetResponseCallback(Callback cb) {
  std::lock_guard<std::mutex> lk(*mtx_);
  cb_ = std::move(cb);
}

template <class Call>
ReqResPtr LocalClient::asyncCall(types::Request req, Call&& call) {
  std::lock_guard<std::mutex> lk(*mtx_);
  ResponsePtr res = std::make_shared<const types::Response>(call());
  RequestPtr reqp = std::make_shared<const types::Request>(std::move(req));
  if (cb_) cb_(reqp, res);
  return CompleteRecord(std::move(reqp), std::move(res));
}

template <class Call>
auto LocalClient::syncCall(Call&& call) {
  using Inner = decltype(call());
  std::lock_guard<std::mutex> lk(*mtx_);
  return SyncResult<Inner>(std::make_shared<const Inner>(call()));
}

ReqResPtr LocalClient::FlushAsync() {
  return CompleteRecord(std::make_shared<const types::Request>(types::ToRequestFlush()), nullptr);
}

ReqResPtr LocalClient::EchoAsync(const std::string& msg) {
  return asyncCall(types::ToRequestEcho(msg), [&] { return types::ToResponseEcho(msg); });
}

SyncResult<types::ResponseEcho> LocalClient::EchoSync(const std::string& msg) {
  auto res = std::make_shared<types::ResponseEcho>();
  res->Message = msg;
  return SyncResult<types::ResponseEcho>(std::move(res));
}

#define ZYX_ABCI_LOCAL_METHOD(Name, Params, AppParams, Args)                                                      \
  ReqResPtr LocalClient::Name##Async Params {                                                                     \
    return asyncCall(types::ToRequest##Name Args, [&] {                                                           \
      return types::ToResponse##Name(                                                                             \
          AsOverTheWire(std::apply([&](auto&&... r) { return app_->Name(std::move(r)...); }, WireForms Args)));   \
    });                                                                                                           \
  }                                                                                                               \
  SyncResult<types::Response##Name> LocalClient::Name##Sync Params {                                              \
    return syncCall([&] {                                                                                         \
      return AsOverTheWire(std::apply([&](auto&&... r) { return app_->Name(std::move(r)...); }, WireForms Args)); \
    });                                                                                                           \
  }
ZYX_ABCI_APP_METHODS(ZYX_ABCI_LOCAL_METHOD)
#undef ZYX_ABCI_LOCAL_METHOD

}  // namespace zyx::abci::client
