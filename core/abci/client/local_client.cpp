#include "core/abci/client/local_client.h"

#include "core/abci/types/framing.h"

namespace zyx::abci::client {
namespace {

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
ReqResPtr LocalClient::InfoAsync(const types::RequestInfo& req) {
  return asyncCall(types::ToRequestInfo(req), [&] { return types::ToResponseInfo(app_->Info(req)); });
}
ReqResPtr LocalClient::SetOptionAsync(const types::RequestSetOption& req) {
  return asyncCall(types::ToRequestSetOption(req), [&] { return types::ToResponseSetOption(app_->SetOption(req)); });
}
ReqResPtr LocalClient::DeliverTxAsync(const types::RequestDeliverTx& req) {
  return asyncCall(types::ToRequestDeliverTx(req), [&] { return types::ToResponseDeliverTx(app_->DeliverTx(req)); });
}
ReqResPtr LocalClient::CheckTxAsync(const types::RequestCheckTx& req) {
  return asyncCall(types::ToRequestCheckTx(req), [&] { return types::ToResponseCheckTx(app_->CheckTx(req)); });
}
ReqResPtr LocalClient::QueryAsync(const types::RequestQuery& req) {
  return asyncCall(types::ToRequestQuery(req), [&] { return types::ToResponseQuery(app_->Query(req)); });
}
ReqResPtr LocalClient::CommitAsync() {
  return asyncCall(types::ToRequestCommit(), [&] { return types::ToResponseCommit(app_->Commit()); });
}
ReqResPtr LocalClient::InitChainAsync(const types::RequestInitChain& req) {
  return asyncCall(types::ToRequestInitChain(req), [&] { return types::ToResponseInitChain(app_->InitChain(req)); });
}
ReqResPtr LocalClient::BeginBlockAsync(const types::RequestBeginBlock& req) {
  return asyncCall(types::ToRequestBeginBlock(req),
                   [&] { return types::ToResponseBeginBlock(app_->BeginBlock(req)); });
}
ReqResPtr LocalClient::EndBlockAsync(const types::RequestEndBlock& req) {
  return asyncCall(types::ToRequestEndBlock(req), [&] { return types::ToResponseEndBlock(app_->EndBlock(req)); });
}

SyncResult<types::ResponseEcho> LocalClient::EchoSync(const std::string& msg) {
  auto res = std::make_shared<types::ResponseEcho>();
  res->Message = msg;
  return SyncResult<types::ResponseEcho>(std::move(res));
}
SyncResult<types::ResponseInfo> LocalClient::InfoSync(const types::RequestInfo& req) {
  return syncCall([&] { return app_->Info(req); });
}
SyncResult<types::ResponseSetOption> LocalClient::SetOptionSync(const types::RequestSetOption& req) {
  return syncCall([&] { return app_->SetOption(req); });
}
SyncResult<types::ResponseDeliverTx> LocalClient::DeliverTxSync(const types::RequestDeliverTx& req) {
  return syncCall([&] { return app_->DeliverTx(req); });
}
SyncResult<types::ResponseCheckTx> LocalClient::CheckTxSync(const types::RequestCheckTx& req) {
  return syncCall([&] { return app_->CheckTx(req); });
}
SyncResult<types::ResponseQuery> LocalClient::QuerySync(const types::RequestQuery& req) {
  return syncCall([&] { return app_->Query(req); });
}
SyncResult<types::ResponseCommit> LocalClient::CommitSync() {
  return syncCall([&] { return app_->Commit(); });
}
SyncResult<types::ResponseInitChain> LocalClient::InitChainSync(const types::RequestInitChain& req) {
  return syncCall([&] { return app_->InitChain(req); });
}
SyncResult<types::ResponseBeginBlock> LocalClient::BeginBlockSync(const types::RequestBeginBlock& req) {
  return syncCall([&] { return app_->BeginBlock(req); });
}
SyncResult<types::ResponseEndBlock> LocalClient::EndBlockSync(const types::RequestEndBlock& req) {
  return syncCall([&] { return app_->EndBlock(req); });
}

}  // namespace zyx::abci::client
