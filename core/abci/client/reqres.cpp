/*
 * Keeps one request with its response and lets threads wait on a counter. One mutex guards
 * response, callback, count and done flag. The response must be set before the flag, since a later
 * SetCallback runs its callback at once with whatever is stored.
 */
#include "core/abci/client/client.h"

#include "core/abci/client/variants.h"

namespace zyx::abci::client {

ReqRes::ReqRes(RequestPtr request) : request_(std::move(request)) {}

ResponsePtr ReqRes::Response() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return response_;
}

std::shared_ptr<const types::ResponseException> ReqRes::GetException() const {
  return SharedPayload<types::ResponseException>(Response());
}

void ReqRes::SetCallback(ResponseCallback cb) {
  std::unique_lock<std::mutex> lk(mtx_);
  if (done_) {
    ResponsePtr res = response_;
    // Unlocked first, as the callback may call Response() here and the mutex is not recursive.
    lk.unlock();
    if (cb) cb(res);
    return;
  }
  cb_ = std::move(cb);
}

ResponseCallback ReqRes::GetCallback() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return cb_;
}

void ReqRes::Add(int delta) {
  std::lock_guard<std::mutex> lk(mtx_);
  count_ += delta;
  if (count_ < 0) throw errors::Panic("sync: negative WaitGroup counter");
  if (count_ == 0) zero_.notify_all();
}

void ReqRes::Wait() const {
  std::unique_lock<std::mutex> lk(mtx_);
  zero_.wait(lk, [this] { return count_ == 0; });
}

void ReqRes::SetResponse(ResponsePtr response) {
  std::lock_guard<std::mutex> lk(mtx_);
  response_ = std::move(response);
}

// Runs no stored callback and wakes no waiter: Wait watches the count, not this flag.
void ReqRes::SetDone() {
  std::lock_guard<std::mutex> lk(mtx_);
  done_ = true;
}

bool ReqRes::IsDone() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return done_;
}

}  // namespace zyx::abci::client
