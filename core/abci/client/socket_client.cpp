#include "core/abci/client/socket_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/abci/client/variants.h"
#include "core/abci/types/framing.h"
#include "libs/format/format.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::abci::client {
namespace {

// How long the receiving thread leaves an idle connection unread: a Sync
// call coming in that time reads its own answer, so calls up to 50 ms
// apart keep doing so; an ended stream or an unasked response is seen
// that much later on an idle client.
constexpr auto kIdleRead = std::chrono::milliseconds(50);

// The room of the frame buffer kept between responses; a larger answer's
// is given back once read.
constexpr size_t kKeptFrameRoom = 64 * 1024;

bool IsFlush(const types::Request& req) { return std::holds_alternative<types::Request_Flush>(req.value); }

// Every Flush is the same request: each thread shares one of its own, so
// that no call allocates it and no two threads count its uses on one line.
RequestPtr NewFlushRequest() {
  thread_local const RequestPtr flush = std::make_shared<const types::Request>(types::ToRequestFlush());
  return flush;
}

// A waiter that is a completion runs it (once: both of its records may
// bring it here); any other is unparked.
template <class Wakes>
void WakeAll(Wakes& wakes) {
  for (auto& w : wakes) {
    if (w->then) {
      const auto then = std::exchange(w->then, nullptr);
      then(*w);
    } else {
      w->parker.Unpark();
    }
  }
  wakes.clear();
}

// WakeAll, keeping the completions it ran at the front of `wakes` with
// their records' responses let go: how many it kept.
template <class Wakes>
size_t WakeAllKeepingCompletions(Wakes& wakes) {
  size_t kept = 0;
  for (auto& w : wakes) {
    if (!w->then) {
      w->parker.Unpark();
      continue;
    }
    std::exchange(w->then, nullptr)(*w);
    if (w->rr) w->rr->SetResponse(nullptr);  // the response is freed here, where it was made
    std::swap(wakes[kept++], w);
  }
  return kept;
}

void Join(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();  // the last owner let go from a callback on this very thread
  } else {
    t.join();
  }
}

// The frame of a Flush as WriteMessage lays it out, made once: every Flush
// is the same bytes.
const std::vector<uint8_t>& FlushFrame() {
  static const std::vector<uint8_t> frame = [] {
    types::VectorWriter out;
    if (auto err = types::WriteMessage(types::ToRequestFlush(), out)) throw errors::Panic(err);
    return std::move(out.bytes);
  }();
  return frame;
}

}  // namespace

// Frames are laid out into `pending` under write_mu_ and sent outside it
// by one thread at a time: a caller that finds another sending leaves its
// frames to that thread's next send, so the callers do not queue on the
// lock while a send runs, and frames laid out meanwhile go out together.
struct SocketClient::Out : types::Writer {
  explicit Out(net::Conn& conn) : conn_writer(conn) {}
  errors::Error Write(std::span<const uint8_t> data) override {
    pending.insert(pending.end(), data.begin(), data.end());
    return {};
  }
  // The request's frame, as WriteMessage lays it out, encoded in place at
  // the end of `pending` rather than in a buffer of its own.
  errors::Error AppendFrame(const types::Request& req) {
    const int64_t size = req.Size();
    const size_t mark = pending.size();
    static_cast<void>(types::encodeVarint(*this, size));  // appending cannot fail
    const size_t at = pending.size();
    pending.resize(at + static_cast<size_t>(size));
    auto n = req.MarshalToSizedBuffer(std::span<uint8_t>(pending).subspan(at));
    if (!n.err && n.value == static_cast<size_t>(size)) return {};
    pending.resize(mark);
    // An encoding that did not fill its size: the general path's bytes.
    return n.err ? n.err : types::WriteMessage(req, *this);
  }
  types::ConnWriter conn_writer;
  std::vector<uint8_t> pending;
  std::vector<uint8_t> sending_now;  // the sender's, its room kept
  bool sending = false;
  bool send_again = false;  // frames to send came while sending
};

errors::Error SocketClient::sendPending(std::unique_lock<std::mutex>& wl) {
  Out& out = *out_;
  if (out.sending) {
    out.send_again = true;
    return {};
  }
  out.sending = true;
  errors::Error err;
  do {
    out.send_again = false;
    out.sending_now.swap(out.pending);
    wl.unlock();
    err = out.conn_writer.Write(out.sending_now);
    out.sending_now.clear();
    wl.lock();
  } while (!err && out.send_again && !out.pending.empty());
  out.sending = false;
  return err;
}

struct SocketClient::In {
  explicit In(net::Conn& conn) : conn_reader(conn), r(conn_reader, kBufferSize) {}
  // A read that waits in the socket: one system call a wake-up, and the
  // stop's shutdown ends it as the stream's end.
  types::ConnReader conn_reader;
  types::BufferedReader r;
  // The frame read last, its room kept for the next (unless it grew beyond
  // a usual answer's), and the response decoded from it: only a response
  // that is kept is moved into a shared one.
  std::vector<uint8_t> frame;
  types::Response res;
  // The last response matched was a completion's (QueryThen, InfoThen):
  // the receiving thread then reads on at once when nothing is
  // outstanding. Under mtx_.
  bool last_was_completion = false;
};

ClientPtr NewSocketClient(const std::string& addr, bool mustConnect) {
  return std::make_shared<SocketClient>(addr, mustConnect);
}

SocketClient::SocketClient(std::string addr, bool mustConnect)
    : ClientBase("socketClient"), addr_(std::move(addr)), must_connect_(mustConnect) {}

SocketClient::~SocketClient() {
  if (IsRunning()) static_cast<void>(Stop());  // a destructor has no one to tell
  Join(send_thread_);
  Join(recv_thread_);
}

errors::Error SocketClient::OnStart() {
  for (;;) {
    auto conn = net::Connect(addr_);
    if (!conn.err) {
      // In the order every writer takes them: the writer's lock first.
      std::lock_guard<std::mutex> wl(write_mu_);
      std::lock_guard<std::mutex> lk(mtx_);
      if (stopped_) return ErrClientStopped();  // stopped while dialling
      conn_ = std::make_unique<net::Conn>(std::move(conn.value));
      out_ = std::make_unique<Out>(*conn_);
      in_ = std::make_unique<In>(*conn_);
      send_thread_ = std::thread([this] { sendRequestsRoutine(); });
      recv_thread_ = std::thread([this] { recvResponseRoutine(); });
      return {};
    }
    if (must_connect_) return conn.err;
    Logger().Error(
        format::Sprintf("abci.socketClient failed to connect to %v.  Retrying...", addr_), {"err", conn.err});
    // A stop while waiting ends the attempts: a stopped client never connects.
    if (Quit().WaitFor(std::chrono::seconds(3))) return ErrClientStopped();
  }
}

void SocketClient::OnStop() {
  // Quiet the 20 ns timer: nothing takes its ticks any more.
  flush_timer_.Stop();
  Wakes completions;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    stopped_ = true;
    // Wakes both threads; the socket itself is closed once they have ended.
    if (conn_) ::shutdown(conn_->Fd(), SHUT_RDWR);
    flushQueue(completions);
    recv_cv_.notify_all();
  }
  WakeAll(completions);  // they ask for the client's error: not under its lock
}

void SocketClient::flushQueue(Wakes& completions) {
  for (const auto& sent : req_sent_) {
    if (sent.rr) sent.rr->Done();
    if (sent.waiter == nullptr) continue;
    if (sent.waiter->then) {
      completions.push_back(sent.waiter);
    } else {
      sent.waiter->parker.Unpark();  // it finds the client stopped
    }
  }
  req_sent_.clear();
  // Closing refuses later requests (their callers release them) and wakes
  // callers blocked on a full queue; what is buffered is released here.
  req_queue_.Close();
  while (auto rr = req_queue_.TryReceive()) (*rr)->Done();
}

void SocketClient::StopForError(const errors::Error& err) {
  if (!IsRunning()) return;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    if (!err_) err_ = err;
  }
  Logger().Error(format::Sprintf("Stopping abci.socketClient for error: %v", err.Text()));
  static_cast<void>(Stop());  // the error that stops it is recorded above
}

void SocketClient::SetResponseCallback(Callback cb) {
  std::lock_guard<std::mutex> lk(mtx_);
  res_cb_ = std::move(cb);
}

errors::Error SocketClient::Error() const {
  std::lock_guard<std::mutex> lk(mtx_);
  // StopForError records the error before it stops the client: until the
  // stop has run, a caller that saw the error would still find the client
  // running.
  return stopped_ ? err_ : errors::Error();
}

SocketClient::Queued SocketClient::queueRequest(types::Request req) {
  const bool flush = IsFlush(req);
  auto rr = std::make_shared<ReqRes>(std::make_shared<const types::Request>(std::move(req)));
  ++queued_;
  if (!req_queue_.Send(rr)) {  // closed: the client has stopped
    --queued_;
    rr->Done();
    return {rr, true};
  }
  if (flush) {
    flush_timer_.Unset();
  } else {
    flush_timer_.Set();
  }
  return {rr, false};
}

errors::Error SocketClient::stoppedError() const {
  errors::Error err = Error();
  return err ? err : ErrClientStopped();
}

void SocketClient::sendRequestsRoutine() {
  sync::NameThread("zyx-abci-send");
  const sync::Signal quit = Quit();
  for (;;) {
    std::optional<timer::Tick> tick;
    std::optional<ReqResPtr> next;
    sync::Select sel;
    const int on_tick = sel.Receive(flush_timer_.Ch, tick);
    const int on_quit = sel.Wait(quit);
    const int on_req = sel.Receive(req_queue_, next);
    const int fired = sel.Run();
    if (fired == on_quit) return;
    if (fired == on_tick) {
      // Made directly, so the timer is left alone; dropped when the queue is full.
      ++queued_;
      if (!req_queue_.TrySend(std::make_shared<ReqRes>(NewFlushRequest()))) --queued_;
      continue;
    }
    if (fired != on_req || !sel.Ok()) return;  // the queue closed: stopping
    const ReqResPtr rr = std::move(*next);
    errors::Error failed;
    {
      std::unique_lock<std::mutex> wl(write_mu_);
      --queued_;
      if (!willSendReq(rr)) return;
      if (auto err = out_->AppendFrame(*rr->Request())) {
        failed = errors::WrapPrefix("error writing msg", err);
      } else if (IsFlush(*rr->Request())) {
        if (auto ferr = sendPending(wl)) failed = errors::WrapPrefix("error flushing writer", ferr);
      } else if (out_->pending.size() >= kBufferSize) {
        if (auto werr = sendPending(wl)) failed = errors::WrapPrefix("error writing msg", werr);
      }
    }
    if (failed) {
      StopForError(failed);
      return;
    }
  }
}

SocketClient::Direct SocketClient::writeDirect(types::Request& req, const WaiterPtr& waiter) {
  Direct d;
  errors::Error failed;
  {
    std::unique_lock<std::mutex> wl(write_mu_);
    if (!out_ || queued_.load() != 0) return d;
    d.rr = std::make_shared<ReqRes>(std::make_shared<const types::Request>(std::move(req)));
    waiter->rr = d.rr;  // seen by whoever matches its answers, under mtx_ after this
    if (!willSendReq(d.rr, waiter, /*with_flush=*/true)) {  // stopped: the record is released
      d.refused = true;
      return d;
    }
    // Both frames go out in one send.
    if (auto err = out_->AppendFrame(*d.rr->Request())) {
      failed = errors::WrapPrefix("error writing msg", err);
    } else if (auto ferr = out_->Write(FlushFrame())) {
      failed = errors::WrapPrefix("error writing msg", ferr);
    } else if (auto serr = sendPending(wl)) {
      failed = errors::WrapPrefix("error flushing writer", serr);
    }
  }
  if (failed) StopForError(failed);  // the stop releases the record and the waiter
  return d;
}

bool SocketClient::willSendReq(const ReqResPtr& rr, const WaiterPtr& waiter, bool with_flush) {
  Wakes wakes;
  // Completions that ran since the last call made here: let go on this
  // thread, once the lock is let go.
  SpentCompletions spent;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    if (stopped_) {
      // Taken from the queue while stopping: released here.
      rr->Done();
      return false;
    }
    req_sent_.push_back({rr, waiter});
    if (with_flush) req_sent_.push_back({nullptr, waiter});
    ++sent_count_;
    if (!reading_) passTurn(wakes);
    if (waiter != nullptr) {
      for (size_t i = 0; i < spent_count_; ++i) spent[i] = std::move(spent_[i]);
      spent_count_ = 0;
    }
  }
  WakeAll(wakes);
  return true;
}

void SocketClient::passTurn(Wakes& wakes) {
  if (stopped_ || req_sent_.empty()) return;  // an idle connection is the receiving thread's after kIdleRead
  WaiterPtr w = readsHere(req_sent_.front()) ? nullptr : req_sent_.front().waiter;
  if (w != nullptr) {
    reading_ = true;
    w->lead = true;
    wakes.push_back(std::move(w));
  } else {
    recv_cv_.notify_one();
  }
}

bool SocketClient::readOne(std::unique_lock<std::mutex>& lk, Wakes& wakes) {
  for (;;) {
    lk.unlock();
    types::Response& res = in_->res;
    errors::Error err = types::readProtoMsg(in_->r, res, types::kMaxMsgSize, in_->frame);
    if (in_->frame.capacity() > kKeptFrameRoom) std::vector<uint8_t>().swap(in_->frame);
    if (!err && std::holds_alternative<types::Response_Exception>(res.value)) {
      // Matched to no request.
      const auto* exc = PayloadOf<types::ResponseException>(res);
      err = errors::Error::New(exc ? exc->Error : std::string());
    }
    lk.lock();
    if (!err) err = didRecvResponse(res, wakes);
    if (err) {
      reading_ = false;
      lk.unlock();
      WakeAll(wakes);
      StopForError(err);
      return false;
    }
    // The next response is a Sync call's or a completion's and already
    // here: matched now, so its caller is not woken just to read it.
    if (stopped_ || res_cb_ || req_sent_.empty() || req_sent_.front().waiter == nullptr || !in_->r.HoldsFrame()) break;
  }
  reading_ = false;
  passTurn(wakes);
  return true;
}

void SocketClient::recvResponseRoutine() {
  sync::NameThread("zyx-abci-recv");
  std::unique_lock<std::mutex> lk(mtx_);
  Wakes wakes;  // emptied by every wake, its room kept
  for (;;) {
    if (stopped_) return;
    if (reading_) {
      // Another thread reads; the timed wait brings the idle read back.
      recv_cv_.wait_for(lk, kIdleRead);
      continue;
    }
    if (!req_sent_.empty()) {
      if (readsHere(req_sent_.front())) {
        reading_ = true;
        if (!readOne(lk, wakes)) return;
      } else {
        passTurn(wakes);  // the Sync call's own thread reads its answer
      }
      wakeUnlocked(lk, wakes);
      continue;
    }
    if (!in_->last_was_completion) {
      const uint64_t seen = sent_count_;
      recv_cv_.wait_for(lk, kIdleRead);
      if (stopped_) return;
      if (reading_ || !req_sent_.empty() || sent_count_ != seen) continue;
    }
    // Idle: what comes now is unasked or the stream's end, and stops the
    // client; a request sent meanwhile is answered here. After a
    // completion's answer this thread waits in the socket at once: the
    // next call is likely another completion, whose answer then wakes it
    // with no signal from the writer and no second sleep.
    reading_ = true;
    if (!readOne(lk, wakes)) return;
    wakeUnlocked(lk, wakes);
  }
}

void SocketClient::wakeUnlocked(std::unique_lock<std::mutex>& lk, Wakes& wakes) {
  if (wakes.empty()) return;
  lk.unlock();
  const size_t ran = WakeAllKeepingCompletions(wakes);
  lk.lock();
  for (size_t i = 0; i < ran && spent_count_ < spent_.size(); ++i) spent_[spent_count_++] = std::move(wakes[i]);
  wakes.clear();  // a completion the room had no place for is let go here
}

void SocketClient::awaitDirect(Waiter& waiter) {
  std::unique_lock<std::mutex> lk(mtx_);
  Wakes wakes;
  for (;;) {
    if (waiter.pending == 0 || stopped_) break;
    if (waiter.lead) {
      waiter.lead = false;
      if (!readOne(lk, wakes)) return;  // it let go of the lock and woke the others
      if (waiter.pending == 0 || stopped_) break;
      wakeUnlocked(lk, wakes);
      continue;
    }
    lk.unlock();
    waiter.parker.Park();
    lk.lock();
  }
  lk.unlock();
  WakeAll(wakes);
}

errors::Error SocketClient::didRecvResponse(types::Response& res, Wakes& wakes) {
  if (stopped_) return ErrClientStopped();  // every waiter is released already
  if (req_sent_.empty()) {
    return format::Errorf("unexpected result type %v when nothing expected", ResponseKind(res));
  }
  const ReqResPtr& front = req_sent_.front().rr;
  static const types::Request flush = types::ToRequestFlush();  // what a record-less entry asked
  const types::Request& req = front ? *front->Request() : flush;
  if (!ResMatchesReq(req, res)) {
    return format::Errorf(
        "unexpected result type %v when response to %v expected", ResponseKind(res), RequestKind(req));
  }
  Sent sent = std::move(req_sent_.front());
  req_sent_.pop_front();
  in_->last_was_completion = sent.waiter != nullptr && sent.waiter->then != nullptr;
  if (sent.waiter != nullptr && --sent.waiter->pending == 0) wakes.push_back(std::move(sent.waiter));
  // A direct call's own Flush has no record: its response is kept only
  // for the client-wide callback.
  if (!sent.rr && !res_cb_) return {};
  const ResponsePtr kept = std::make_shared<const types::Response>(std::move(res));
  const ReqResPtr& rr = sent.rr;
  if (!rr) {
    res_cb_(NewFlushRequest(), kept);
    return {};
  }
  rr->SetResponse(kept);
  rr->Done();
  rr->SetDone();
  if (res_cb_) res_cb_(rr->Request(), kept);
  if (auto cb = rr->GetCallback()) cb(kept);
  return {};
}

ReqResPtr SocketClient::FlushAsync() { return queueRequest(types::ToRequestFlush()).rr; }

errors::Error SocketClient::FlushSync() {
  const Queued q = queueRequest(types::ToRequestFlush());
  if (q.refused) return stoppedError();
  if (auto err = Error()) return err;
  q.rr->Wait();
  return Error();
}

SocketClient::Answer SocketClient::syncAnswer(types::Request req) {
  const auto waiter = std::make_shared<Waiter>();
  if (const Direct d = writeDirect(req, waiter); d.rr) {
    if (d.refused) return {nullptr, stoppedError()};
    // Responses come in order: once the Flush is answered, so is the request.
    awaitDirect(*waiter);
    return {d.rr, Error()};
  }
  const Queued q = queueRequest(std::move(req));
  if (q.refused) return {nullptr, stoppedError()};
  // The Flush goes after the request and responses come in order, so once
  // its waiters are released the request's response is stored.
  static_cast<void>(FlushSync());  // its error is the client's, returned below
  return {q.rr, Error()};
}

template <class Inner>
SyncResult<Inner> SocketClient::syncCall(types::Request req) {
  Answer a = syncAnswer(std::move(req));
  return {a.rr ? SharedPayload<Inner>(a.rr->Response()) : nullptr, std::move(a.err)};
}

void SocketClient::settle(Waiter& waiter, Answer answer) {
  waiter.rr = std::move(answer.rr);
  waiter.settled = true;
  waiter.settled_err = std::move(answer.err);
  std::exchange(waiter.then, nullptr)(waiter);
}

#define ZYX_ABCI_SOCKET_METHOD(Name, Params, AppParams, Args)                                         \
  ReqResPtr SocketClient::Name##Async Params { return queueRequest(types::ToRequest##Name Args).rr; } \
  SyncResult<types::Response##Name> SocketClient::Name##Sync Params {                                 \
    return syncCall<types::Response##Name>(types::ToRequest##Name Args);                              \
  }
ZYX_ABCI_CLIENT_METHODS(ZYX_ABCI_SOCKET_METHOD)
#undef ZYX_ABCI_SOCKET_METHOD

template <class Inner>
struct SocketClient::ThenWaiter final : Waiter {
  std::function<void(SyncResult<Inner>)> done;
  // Whoever reads the Flush's answer (the request's came before it) runs
  // this once it has let the client's lock go; a stop runs it unanswered.
  static void Run(Waiter& w) {
    auto done = std::move(static_cast<ThenWaiter&>(w).done);
    if (w.settled) {
      done({w.rr ? SharedPayload<Inner>(w.rr->Response()) : nullptr, std::move(w.settled_err)});
    } else {
      done({SharedPayload<Inner>(w.rr->Response()), w.client->Error()});
    }
  }
};

template <class Inner>
void SocketClient::callThen(types::Request req, std::function<void(SyncResult<Inner>)> done) {
  const auto then = std::make_shared<ThenWaiter<Inner>>();
  then->done = std::move(done);  // moved: a copy would copy all it holds
  then->then = &ThenWaiter<Inner>::Run;
  then->client = this;
  const WaiterPtr waiter = then;
  const Direct d = writeDirect(req, waiter);
  if (!d.rr) {
    // Requests queued before it go out first: the queued path, waited for
    // here (the request is still whole: it was not taken; the waiter was
    // not recorded, so nobody else runs its completion).
    settle(*waiter, syncAnswer(std::move(req)));
    return;
  }
  if (d.refused) settle(*waiter, {nullptr, stoppedError()});
}

void SocketClient::QueryThen(types::RequestQuery req, QueryDone done) {
  callThen<types::ResponseQuery>(types::ToRequestQuery(std::move(req)), std::move(done));
}

void SocketClient::InfoThen(const types::RequestInfo& req, InfoDone done) {
  callThen<types::ResponseInfo>(types::ToRequestInfo(req), std::move(done));
}

}  // namespace zyx::abci::client
