// The socket client: ABCI over a stream socket ("tcp://host:port",
// "unix:///path" or a bare "host:port"), framed as core/abci/types/framing.h
// writes and reads it.
//
// Requests are pipelined. Callers queue records (at most 256 wait; a caller
// blocks beyond that) and return; a sending thread writes them into a
// 4096-byte buffer that goes out whenever a Flush request passes; a
// receiving thread reads the responses, which the application sends in
// request order, and matches each to the oldest unanswered request. Every
// queued request other than a Flush arms a flush timer of 20 nanoseconds,
// so a Flush follows any burst as soon as the sending thread is free.
// Bytes go to the socket outside the writer's lock, one thread at a time;
// frames laid out while a send runs go out with that thread's next send.
//
// A Sync call whose request would be the next to go out (nothing queued
// before it still waits for the sending thread) skips the queue: its caller
// writes the request and a Flush itself in one send, the same frames the
// sending thread would write. Requests still go out in the order they were made, and a
// caller's own earlier requests before its later ones.
//
// One thread at a time reads responses. When the oldest unanswered request
// is such a Sync call's, and no client-wide callback is set, that call's
// own thread is the one to read (it waits in the socket, so the answer
// wakes it directly: no hand-off through the receiving thread). The reader
// also matches every further Sync call's response that came with the bytes
// it read (those callers wake with their answer, not to read it), then
// passes the turn to whoever the next oldest request belongs to. Callers
// are woken after the client's lock is let go. Responses to queued
// requests, and every
// response while a client-wide callback is set, are read on the receiving
// thread, so callbacks run there only. While nothing is outstanding for
// 50 ms the receiving thread reads, so an ended stream or an unasked
// response stops an idle client too. After it has read a completion's
// answer (QueryThen, InfoThen) it reads on at once: the next completion's
// answer wakes it in the socket, with no signal from the writer. A Sync
// call made meanwhile parks and is woken with its answer; once a Sync
// call's answer is the last read, Sync callers read their own again.
//
// Anything wrong on the connection (a read or write failure, a frame above
// 104,857,600 bytes, an undecodable frame, an exception response, a response
// nobody waits for or of the wrong kind) stops the client; Error() gives the
// first such error from then on. Stopping releases every waiter without a
// response and runs no callback of an unanswered request; requests made
// after the stop are released at once, their Sync forms returning the
// recorded error or "client stopped". The client never reconnects.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/abci/client/client_base.h"
#include "libs/net/net.h"
#include "libs/sync/parker.h"
#include "libs/sync/queue.h"
#include "libs/timer/throttle_timer.h"

namespace zyx::abci::client {

// Not started; nothing is dialled before Start. With mustConnect a failed
// dial fails Start, otherwise Start retries every 3 s until it connects.
ClientPtr NewSocketClient(const std::string& addr, bool mustConnect);

class SocketClient final : public detail::ClientBase {
 public:
  static constexpr size_t kReqQueueSize = 256;
  static constexpr std::chrono::nanoseconds kFlushThrottle{20};
  static constexpr size_t kBufferSize = 4096;

  SocketClient(std::string addr, bool mustConnect);
  // Stops the client when it runs and waits for its threads.
  ~SocketClient() override;

  errors::Error OnStart() override;
  void OnStop() override;

  // Stops the client because of err (the first error is kept); nothing
  // happens when it is not running.
  void StopForError(const errors::Error& err);

  void SetResponseCallback(Callback cb) override;
  errors::Error Error() const override;

  ReqResPtr FlushAsync() override;
  errors::Error FlushSync() override;
  ZYX_ABCI_CLIENT_METHODS(ZYX_ABCI_CLIENT_OVERRIDE)
  // The request and its Flush sent on the caller's thread as a Sync call
  // sends them; the receiving thread runs `done` with the answer.
  void QueryThen(types::RequestQuery req, QueryDone done) override;
  void InfoThen(const types::RequestInfo& req, InfoDone done) override;

 private:
  // A queued record, or one refused because the client had stopped (already
  // released: countdown 0, no response).
  struct Queued {
    ReqResPtr rr;
    bool refused = false;
  };
  Queued queueRequest(types::Request req);
  // The request and a Flush written on the caller's thread when nothing
  // queued waits to go out before it: the request's record; null when the
  // request must be queued instead (it is then left as it was). The Flush
  // has no record: nobody but the call waits for it.
  struct Direct {
    ReqResPtr rr;
    bool refused = false;  // the client had stopped: nothing was sent
  };
  // A Sync call's thread waiting for its request and Flush (both carry
  // it); its fields under mtx_. Shared with the records, so a thread that
  // read the answer can wake the caller after letting mtx_ go. The caller
  // parks with mtx_ let go, so waking it takes no lock of the client's.
  // A call that does not wait (callThen) has a completion in place of a
  // parked thread: `then`, run with the lock let go once both are answered
  // or the client stops. Such a waiter never takes the turn to read; the
  // receiving thread reads its answers. (A completion is a Then waiter
  // holding its function: one allocation for both.)
  struct Waiter {
    sync::Parker parker;
    int pending = 2;    // the request and its Flush, those not yet answered
    bool lead = false;  // its turn to read the next response
    ReqResPtr rr;       // the request's record
    void (*then)(Waiter&) = nullptr;
    const SocketClient* client = nullptr;  // whose error a completion reports
    // A completion whose call was answered another way (queued, or
    // refused): `then` gives rr's response (none when null) and this error.
    bool settled = false;
    errors::Error settled_err;
  };
  using WaiterPtr = std::shared_ptr<Waiter>;
  template <class Inner>
  struct ThenWaiter;
  // Waiters to wake once mtx_ is let go: one woken while it is held would
  // at once block on it.
  using Wakes = std::vector<WaiterPtr>;
  // A request on the wire: its record, or none for a direct call's own
  // Flush (then `waiter` is the call's).
  struct Sent {
    ReqResPtr rr;
    WaiterPtr waiter;
  };
  Direct writeDirect(types::Request& req, const WaiterPtr& waiter);
  // Waits until the call's records are answered or the client stops,
  // reading responses itself when it is given the turn.
  void awaitDirect(Waiter& waiter);
  // A Sync call's record (null when refused) and the error it reports.
  struct Answer {
    ReqResPtr rr;
    errors::Error err;
  };
  Answer syncAnswer(types::Request req);
  template <class Inner>
  SyncResult<Inner> syncCall(types::Request req);
  // Runs a completion that was not sent with the outcome given.
  static void settle(Waiter& waiter, Answer answer);
  // syncCall's outcome given to `done` by whoever reads the answer.
  template <class Inner>
  void callThen(types::Request req, std::function<void(SyncResult<Inner>)> done);
  // What a refused request's Sync form reports.
  errors::Error stoppedError() const;

  void sendRequestsRoutine();
  void recvResponseRoutine();
  // Records `rr` (and the waiter's own Flush after it, when asked) as sent.
  // False when the client has stopped (the record is then released).
  bool willSendReq(const ReqResPtr& rr, const WaiterPtr& waiter = nullptr, bool with_flush = false);
  // Matches the response just read (`res`, taken when it is kept) to the
  // oldest request sent.
  errors::Error didRecvResponse(types::Response& res, Wakes& wakes);
  // Reads and matches one response, holding the turn to read, then every
  // further response of a Sync call that is already read in whole; under
  // mtx_ (`lk`), which is let go while reading. Callers whose answers came
  // and the next to read are left in `wakes`. False when the client
  // stopped or must stop (then with lk released, `wakes` woken and the
  // client stopped).
  bool readOne(std::unique_lock<std::mutex>& lk, Wakes& wakes);
  // Gives the turn to read to the owner of the oldest unanswered request;
  // under mtx_, with nobody reading.
  void passTurn(Wakes& wakes);
  // Wakes them with mtx_ (`lk`) let go for the while; the completions
  // run are kept in spent_ while it has room.
  void wakeUnlocked(std::unique_lock<std::mutex>& lk, Wakes& wakes);
  // Releases every record sent or queued; under mtx_. The completions of
  // unanswered calls are left in `completions`, to run with mtx_ let go.
  void flushQueue(Wakes& completions);
  // Whether the receiving thread reads the response to `sent` (nobody
  // parks waiting for it); under mtx_.
  bool readsHere(const Sent& sent) const {
    return sent.waiter == nullptr || sent.waiter->then != nullptr || res_cb_ != nullptr;
  }

  const std::string addr_;
  const bool must_connect_;
  const sync::Queue<ReqResPtr> req_queue_{kReqQueueSize};
  // Requests queued and not yet written (a direct write waits for none).
  std::atomic<int64_t> queued_{0};
  // Guards the writer and keeps the wire in the order of req_sent_: held
  // while a request is recorded as sent and laid out, before mtx_.
  std::mutex write_mu_;
  // Sends the frames laid out so far unless another thread is sending
  // (which then sends them too); under write_mu_ (`wl`), let go while
  // sending. The send's error, if this thread sent.
  errors::Error sendPending(std::unique_lock<std::mutex>& wl);
  struct Out;
  std::unique_ptr<Out> out_;  // under write_mu_; made when connected
  timer::ThrottleTimer flush_timer_{"socketClient", kFlushThrottle};

  mutable std::mutex mtx_;  // guards what follows; held while callbacks run
  errors::Error err_;
  std::deque<Sent> req_sent_;
  Callback res_cb_;
  // Somebody reads (or has been given the turn to read) the next response.
  bool reading_ = false;
  // Raised by every request recorded as sent: the receiving thread's
  // idle read waits for 50 ms of none.
  uint64_t sent_count_ = 0;
  std::condition_variable recv_cv_;  // the receiving thread's turn, or the stop
  struct In;
  std::unique_ptr<In> in_;  // read by whoever has the turn; made when connected
  bool stopped_ = false;    // set by OnStop: nothing is sent or matched after it
  // Completions the reader ran (their functions gone, their records and
  // requests still held, their responses let go): they are let go by the
  // next call made on a caller's thread (the thread that, as a rule, made
  // them), so that what one thread allocates a query is not freed a query
  // on another, where the allocator's slow path takes it back. A fixed
  // room, so that keeping one allocates nothing; when full, the reader
  // lets go of the rest itself. Nothing in them refers to the client.
  using SpentCompletions = std::array<WaiterPtr, 16>;
  SpentCompletions spent_;
  size_t spent_count_ = 0;
  std::unique_ptr<net::Conn> conn_;
  std::thread send_thread_;
  std::thread recv_thread_;
};

}  // namespace zyx::abci::client
