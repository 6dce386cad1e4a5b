#include "core/consensus/vestragraph/rpc/lib/server/event_loops.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/answer_room.h"
#include "core/consensus/vestragraph/rpc/lib/server/exchange.h"
#include "core/consensus/vestragraph/rpc/lib/server/listener_impl.h"
#include "core/consensus/vestragraph/rpc/lib/server/plain_head.h"
#include "core/consensus/vestragraph/rpc/lib/server/streams.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/libssl.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kWakeKey = ~uint64_t{0};
// A connection's state: one thread serves it (kBusy); another that finds
// it busy leaves kPending for the serving thread to read on.
constexpr uint32_t kBusy = 1;
constexpr uint32_t kPending = 2;
// Threads that gave their loop away wait to take one over: as many as
// the machine has cores, up to kMaxLoops (at least two), so that hand-offs
// on every loop at once find one each and a short wait starts no thread;
// a process pinned to fewer cores runs fewer loops, but as many of its
// connections may wait at once. Past that they end, and a spare that waits
// this long without a loop ends too.
constexpr size_t kMinSpares = 2;
constexpr unsigned kMaxLoops = 8;
constexpr auto kSpareIdle = std::chrono::seconds(5);
// A loop's thread that has been in one connection this long is taken
// to wait, and the loop handed on.
constexpr int64_t kHandOffAfterNs = 1'000'000;
// While handlers keep starting and none reaches the threshold, the
// monitor's looks grow apart up to this: a handler is handed on after it
// has run 1 ms and by 1 ms + kLookAtMostNs at the latest.
constexpr int64_t kLookAtMostNs = 4'000'000;
constexpr size_t kReadChunk = 16 * 1024;
// A connection's buffer past this size, once empty, is given back.
constexpr size_t kKeptCapacity = 64 * 1024;
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Conn;
struct Loop;
class LoopServer;

// What outlives the server for answers still to come: a later answer
// finished after the server stopped (and ended its connection) finds
// `server` null and sends nothing.
struct ServerLife {
  std::mutex mu;  // held while a later answer is sent, and by the stop
  LoopServer* server = nullptr;
};

// A later answer (ResponseWriter::Later), shared by the writer the handler
// took and the connection's serving thread. Both arrive once: the serving
// thread when it is done with the connection, the writer when it is
// finished or dropped; the second to arrive sends the answer.
struct PendingAnswer {
  std::shared_ptr<ServerLife> life;
  Loop* loop = nullptr;
  Conn* conn = nullptr;
  bool keep = false;  // set by the serving thread before it arrives
  // Set by the writer before it arrives.
  bool dropped = false;
  int status = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  bool json_type = false;
  std::string body;
  std::atomic<int> arrivals{0};
};
void Arrive(const std::shared_ptr<PendingAnswer>& p);

class LaterWriter final : public LaterAnswer {
 public:
  explicit LaterWriter(std::shared_ptr<PendingAnswer> p) : p_(std::move(p)), answer_(nullptr) {}
  ~LaterWriter() override {
    if (!p_) return;
    p_->dropped = true;
    Arrive(p_);
  }
  std::vector<std::pair<std::string, std::string>>& Header() override { return answer_.headers; }
  void SetJSONContentType() override { answer_.SetJSONContentType(); }
  void WriteHeader(int status) override { answer_.WriteHeader(status); }
  errors::Error Write(std::string_view b) override { return answer_.Write(b); }
  errors::Error WriteOwned(std::string b) override { return answer_.WriteOwned(std::move(b)); }
  void Finish() override {
    if (!p_) return;
    const std::shared_ptr<PendingAnswer> p = std::move(p_);
    p->status = answer_.status;
    p->headers = std::move(answer_.headers);
    p->json_type = answer_.json_type.set;
    p->body = std::move(answer_.body);
    Arrive(p);
  }

 private:
  std::shared_ptr<PendingAnswer> p_;
  BufferedWriter answer_;
};

struct Conn {
  int fd = -1;
  std::string remote;
  std::function<void()> release;
  uint64_t key = 0;
  std::atomic<uint32_t> state{0};
  // When the request being read must be whole (ns of Clock): set by the
  // serving thread, read by the monitor.
  std::atomic<int64_t> deadline{kNoDeadline};
  // The peer ended its side or the socket failed: the end is read for
  // itself, never assumed away by a short read.
  std::atomic<bool> hung_up{false};
  // The serving thread's alone. The arena outlives the parser it serves.
  beast::flat_buffer buffer;
  RequestArena arena;
  std::optional<RequestParser> parser;
  // A TLS connection's session (owned), and whether its handshake is done.
  SSL* ssl = nullptr;
  bool handshaken = false;
  types::HTTPRequest request;  // filled again for each request, its room kept
  // An answer given later that is not sent yet (the serving thread's, then
  // under the server life's lock).
  std::shared_ptr<PendingAnswer> later;
  // The part of a later answer the socket did not take at once, written by
  // the serving thread before it reads on; then the connection ends when
  // `close_after_unsent`.
  std::string unsent;
  bool close_after_unsent = false;
};

StreamClock::time_point DeadlineOf(const Conn* c) {
  const int64_t deadline = c->deadline.load(std::memory_order_relaxed);
  return deadline == kNoDeadline
             ? StreamClock::time_point::max()
             : StreamClock::time_point(
                   std::chrono::duration_cast<StreamClock::duration>(std::chrono::nanoseconds(deadline)));
}

// How far a TLS step got with the socket's bytes: done, waiting for the
// peer's next bytes (the socket had no more: they report the connection
// again), or failed (the peer's end included).
enum class TlsStep { kDone, kWait, kFailed };

// Whether an OpenSSL call that would block may try again: it waits to
// write (by the request's deadline, as every write of the server does), or
// to read, which a caller that must not wait gives back as kWait.
TlsStep TlsRetry(const Conn* c, int ssl_error) {
  if (ssl_error == SSL_ERROR_WANT_READ) return TlsStep::kWait;
  if (ssl_error == SSL_ERROR_WANT_WRITE) {
    beast::error_code ec;
    if (PollUntil(c->fd, POLLOUT, DeadlineOf(c), ec)) return TlsStep::kDone;
  }
  websocket::LibSsl().ERR_clear_error();
  return TlsStep::kFailed;
}

TlsStep TlsHandshake(Conn* c) {
  const auto& ssl = websocket::LibSsl();
  while (true) {
    const int r = ssl.SSL_accept(c->ssl);
    if (r == 1) {
      c->handshaken = true;
      return TlsStep::kDone;
    }
    const TlsStep step = TlsRetry(c, ssl.SSL_get_error(c->ssl, r));
    if (step != TlsStep::kDone) return step;
  }
}

// Reads a TLS connection's next bytes: kDone with `got` of them.
TlsStep TlsRead(Conn* c, void* p, size_t size, size_t& got) {
  const auto& ssl = websocket::LibSsl();
  while (true) {
    const int r = ssl.SSL_read_ex(c->ssl, p, size, &got);
    if (r == 1) return TlsStep::kDone;
    const TlsStep step = TlsRetry(c, ssl.SSL_get_error(c->ssl, r));
    if (step != TlsStep::kDone) return step;
  }
}

// A thread that serves a loop. The monitor alone creates and frees them.
struct Worker {
  std::thread thread;
  // When it took the connection it is in (ns of Clock), 0 between them.
  std::atomic<int64_t> serving_since{0};
  // Connections it has taken so far (its own count; the monitor reads it).
  std::atomic<uint64_t> starts{0};
  std::atomic<bool> done{false};
  // Guarded by the server's threads_mu; a spare waits on cv alone, so a
  // hand-off wakes only the thread it picks.
  struct Loop* adopt = nullptr;
  uint64_t adopt_epoch = 0;
  std::condition_variable cv;
};

struct Loop {
  int epfd = -1;
  int wake = -1;  // eventfd: keys queued by a thread that lost the loop, or the stop
  std::atomic<Worker*> owner{nullptr};

  std::mutex mu;       // guards what follows
  uint64_t epoch = 0;  // the owner's; raised when the loop is handed on
  std::vector<std::unique_ptr<Conn>> slots;
  std::vector<uint32_t> gens;  // raised when a slot is freed: a stale key finds nothing
  std::vector<uint32_t> free_slots;
  std::vector<uint64_t> ready;  // keys the epoll set reported, not yet taken
  size_t ready_head = 0;

  ~Loop() {
    if (epfd >= 0) ::close(epfd);
    if (wake >= 0) ::close(wake);
  }
  Conn* Find(uint64_t key) {
    const uint32_t slot = static_cast<uint32_t>(key);
    if (slot >= slots.size() || gens[slot] != static_cast<uint32_t>(key >> 32)) return nullptr;
    return slots[slot].get();
  }
  // Frees the connection's slot; the caller holds mu and owns the result.
  std::unique_ptr<Conn> Remove(Conn* c) {
    const uint32_t slot = static_cast<uint32_t>(c->key);
    std::unique_ptr<Conn> out = std::move(slots[slot]);
    ++gens[slot];
    free_slots.push_back(slot);
    return out;
  }
  void Wake() const {
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
};

void Finish(std::unique_ptr<Conn> c) {
  if (c->ssl != nullptr) websocket::LibSsl().SSL_free(c->ssl);
  ::close(c->fd);
  if (c->release) c->release();
}

class LoopServer {
 public:
  LoopServer(const Handler& chain, const Config& config, SSL_CTX* tls) : chain_(chain), config_(config), tls_(tls) {}
  errors::Error Start(int loops);
  void Add(Accepted a);
  void Stop();
  // Sends a later answer whose writer and serving thread have both
  // arrived, and gives the connection back to its loop; under life_->mu.
  void SendLater(PendingAnswer& p);

 private:
  // kLater: the connection waits for its answer, held by nobody.
  enum class Next { kIdle, kClose, kLater };

  void Work(Worker* w, Loop* loop, uint64_t epoch);
  void Run(Worker* w, Loop* loop, uint64_t epoch);
  Conn* TakeReady(Loop* loop);
  void Serve(Loop* loop, Conn* c);
  Next Drain(Loop* loop, Conn* c);
  // `plain`: the request read without the parser, whole in the buffer.
  Next Exchange(Loop* loop, Conn* c, const PlainHead* plain);
  template <class Stream>
  Next ExchangeOn(Loop* loop, Conn* c, Stream& stream, const PlainHead* plain);
  void SendSimpleOn(Conn* c, http::status status, std::string body);
  void Close(Loop* loop, Conn* c);
  void Monitor();
  // Marks `w` in a connection from now, waking the monitor if it waits for that.
  void StartServing(Worker* w);
  void HandOff(Loop* loop);
  void StartWorker(Loop* loop, uint64_t epoch);
  // Ends the idle connections past their deadline; the earliest deadline
  // of the others (now for one served past it), kNoDeadline if none.
  int64_t Expire(int64_t now);
  // Brings the monitor's next scan forward to `at` if it is later, waking
  // the monitor with `wake`.
  void LowerNextScan(int64_t at, bool wake);
  int64_t NextDeadline() const {
    return config_.ReadTimeout.count() > 0 ? NowNs() + config_.ReadTimeout.count() : kNoDeadline;
  }

  const Handler& chain_;
  const Config& config_;
  SSL_CTX* const tls_;
  const std::shared_ptr<ServerLife> life_ = std::make_shared<ServerLife>();
  std::vector<std::unique_ptr<Loop>> loops_;
  size_t next_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex threads_mu_;  // guards workers_, spares_ and the workers' adopt fields
  std::condition_variable monitor_cv_;
  // The monitor sleeps until a handler starts: the first to start wakes it.
  std::atomic<bool> monitor_waits_start_{false};
  // When the monitor next scans for read deadlines: the earliest deadline
  // it saw (never sooner than a tenth of the read time-out from that scan),
  // or sooner for a new connection; kNoDeadline with no connection.
  std::atomic<int64_t> next_scan_{kNoDeadline};
  std::list<std::unique_ptr<Worker>> workers_;
  // Threads waiting for a loop, the last to arrive on top (its stack and
  // cache the warmest).
  std::vector<Worker*> spares_;
  size_t max_spares_ = kMinSpares;
  std::thread monitor_;
};

errors::Error LoopServer::Start(int n) {
  life_->server = this;
  for (int i = 0; i < n; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->epfd = ::epoll_create1(EPOLL_CLOEXEC);
    loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->epfd < 0 || loop->wake < 0) return errors::Error::New(std::string("epoll: ") + std::strerror(errno));
    // Level-triggered: once stopping, the wake stays readable for every
    // thread that waits on the set.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (::epoll_ctl(loop->epfd, EPOLL_CTL_ADD, loop->wake, &ev) != 0) {
      return errors::Error::New(std::string("epoll: ") + std::strerror(errno));
    }
    loops_.push_back(std::move(loop));
  }
  {
    std::lock_guard lock(threads_mu_);
    max_spares_ = std::max({kMinSpares, loops_.size(),
                            static_cast<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxLoops))});
    spares_.reserve(max_spares_);
    for (auto& loop : loops_) StartWorker(loop.get(), 0);
  }
  monitor_ = std::thread([this] { Monitor(); });
  return {};
}

void LoopServer::Add(Accepted a) {
  Loop* loop = loops_[next_++ % loops_.size()].get();
  auto c = std::make_unique<Conn>();
  c->fd = a.fd;
  c->remote = std::move(a.remote);
  c->release = std::move(a.release);
  const int64_t deadline = NextDeadline();
  c->deadline.store(deadline, std::memory_order_relaxed);
  if (tls_ != nullptr) {
    // The handshake waits in the set like any read, by the read deadline.
    const auto& ssl = websocket::LibSsl();
    ::fcntl(c->fd, F_SETFL, ::fcntl(c->fd, F_GETFL) | O_NONBLOCK);
    c->ssl = ssl.SSL_new(tls_);
    if (c->ssl == nullptr || ssl.SSL_set_fd(c->ssl, c->fd) != 1) {
      ssl.ERR_clear_error();
      Finish(std::move(c));
      return;
    }
  }
  Conn* raw = c.get();
  {
    std::lock_guard lock(loop->mu);
    uint32_t slot;
    if (!loop->free_slots.empty()) {
      slot = loop->free_slots.back();
      loop->free_slots.pop_back();
    } else {
      slot = static_cast<uint32_t>(loop->slots.size());
      loop->slots.emplace_back();
      loop->gens.push_back(0);
    }
    c->key = slot | static_cast<uint64_t>(loop->gens[slot]) << 32;
    loop->slots[slot] = std::move(c);
  }
  // A monitor without connections before this one sleeps past its deadline.
  if (config_.ReadTimeout.count() > 0) LowerNextScan(deadline, true);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = raw->key;
  // Nobody serves it before it is in the set; the monitor may have taken
  // it for its deadline only with a time-out shorter than this call.
  if (::epoll_ctl(loop->epfd, EPOLL_CTL_ADD, raw->fd, &ev) != 0) {
    std::unique_ptr<Conn> gone;
    {
      std::lock_guard lock(loop->mu);
      uint32_t idle = 0;
      if (loop->Find(ev.data.u64) == raw && raw->state.compare_exchange_strong(idle, kBusy)) gone = loop->Remove(raw);
    }
    if (gone) Finish(std::move(gone));
  }
}

void LoopServer::StartWorker(Loop* loop, uint64_t epoch) {
  workers_.push_back(std::make_unique<Worker>());
  Worker* w = workers_.back().get();
  loop->owner.store(w);
  w->thread = std::thread([this, w, loop, epoch] { Work(w, loop, epoch); });
}

void LoopServer::Work(Worker* w, Loop* loop, uint64_t epoch) {
  sync::NameThread("zyx-http-loop");
  // A peer that goes away must not end the process: a write to it fails
  // with EPIPE instead (a websocket session writes with plain send()).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (loop != nullptr) {
    Run(w, loop, epoch);
    loop = nullptr;
    std::unique_lock lock(threads_mu_);
    if (stopping_ || spares_.size() >= max_spares_) break;
    spares_.push_back(w);
    // A hand-off takes the spare off the stack as it gives it a loop.
    if (!w->cv.wait_for(lock, kSpareIdle, [&] { return stopping_ || w->adopt != nullptr; })) {
      spares_.erase(std::find(spares_.begin(), spares_.end(), w));
      break;
    }
    if (w->adopt == nullptr) break;  // stopping; Stop clears the stack
    loop = w->adopt;
    epoch = w->adopt_epoch;
    w->adopt = nullptr;
  }
  w->done = true;
}

// Takes the first reported connection nobody serves; marks the busy ones
// pending. The caller holds the loop's lock.
Conn* LoopServer::TakeReady(Loop* loop) {
  while (loop->ready_head < loop->ready.size()) {
    Conn* c = loop->Find(loop->ready[loop->ready_head++]);
    if (c == nullptr) continue;
    // Pending only on top of busy: a thread that gives the connection back
    // between our look and our mark must leave it to us to take, not
    // marked pending with nobody to serve it.
    uint32_t state = c->state.load(std::memory_order_acquire);
    while (true) {
      if (state == 0) {
        if (c->state.compare_exchange_weak(state, kBusy, std::memory_order_acquire)) return c;
      } else if ((state & kPending) != 0 ||
                 c->state.compare_exchange_weak(state, state | kPending, std::memory_order_acq_rel)) {
        break;
      }
    }
  }
  loop->ready.clear();
  loop->ready_head = 0;
  return nullptr;
}

void LoopServer::Run(Worker* w, Loop* loop, uint64_t epoch) {
  epoll_event events[64];
  // A connection taken with the reports that woke this thread (under the
  // lock that queued them), served without taking the lock again.
  Conn* woken = nullptr;
  while (true) {
    Conn* c = woken;
    woken = nullptr;
    if (c == nullptr) {
      std::lock_guard lock(loop->mu);
      if (stopping_) {
        loop->Wake();  // for any other thread still waiting on the set
        return;
      }
      if (loop->epoch != epoch) return;
      c = TakeReady(loop);
    }
    if (c != nullptr) {
      StartServing(w);
      Serve(loop, c);
      w->serving_since.store(0, std::memory_order_relaxed);
      continue;
    }
    const int n = ::epoll_wait(loop->epfd, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bool lost;
    bool queued = false;
    {
      std::lock_guard lock(loop->mu);
      for (int i = 0; i < n; ++i) {
        // A copy: epoll_event is packed, so its key is misaligned and no
        // reference (push_back's parameter) may bind to it.
        const uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
          uint64_t count;
          if (!stopping_) (void)!::read(loop->wake, &count, sizeof count);
          continue;
        }
        if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
          if (Conn* c = loop->Find(key)) c->hung_up.store(true, std::memory_order_relaxed);
        }
        loop->ready.push_back(key);
        queued = true;
      }
      lost = loop->epoch != epoch;
      if (!lost && !stopping_) woken = TakeReady(loop);
    }
    if (lost && queued) loop->Wake();  // the new owner may be waiting already
  }
}

// The caller holds the connection busy; it gives it back idle or closes it.
void LoopServer::Serve(Loop* loop, Conn* c) {
  while (true) {
    const Next next = Drain(loop, c);
    if (next == Next::kLater) return;  // no longer this thread's to touch
    if (next == Next::kClose || stopping_) {
      Close(loop, c);
      return;
    }
    uint32_t busy = kBusy;
    if (c->state.compare_exchange_strong(busy, 0, std::memory_order_acq_rel)) return;
    c->state.store(kBusy, std::memory_order_relaxed);  // reported again while served: read on
  }
}

void LoopServer::Close(Loop* loop, Conn* c) {
  std::unique_ptr<Conn> gone;
  {
    std::lock_guard lock(loop->mu);
    gone = loop->Remove(c);
  }
  Finish(std::move(gone));
}

// Reads and answers until the socket has nothing more to read.
LoopServer::Next LoopServer::Drain(Loop* loop, Conn* c) {
  beast::flat_buffer& buffer = c->buffer;
  // A read that did not fill its space emptied the socket: whatever comes
  // after it reports the connection again, so no read has to meet EAGAIN
  // to re-arm it. Not so for the peer's end read with the last bytes: once
  // the set reports it, reads go on to see it.
  bool emptied = false;
  if (!c->unsent.empty()) {
    // The rest of a later answer, ahead of anything read on.
    FdStream stream(c->fd, std::chrono::nanoseconds(0));
    stream.SetDeadline(config_.WriteTimeout.count() > 0 ? ExchangeClock::now() + config_.WriteTimeout
                                                        : ExchangeClock::time_point::max());
    beast::error_code ec;
    asio::write(stream, asio::buffer(c->unsent), ec);
    c->unsent.clear();
    if (ec || c->close_after_unsent) return Next::kClose;
  }
  if (c->ssl != nullptr && !c->handshaken) {
    const TlsStep step = TlsHandshake(c);
    if (step == TlsStep::kWait) return Next::kIdle;
    if (step == TlsStep::kFailed) return Next::kClose;
  }
  const size_t header_limit =
      static_cast<uint32_t>(config_.MaxHeaderBytes > 0 ? config_.MaxHeaderBytes : kDefaultMaxHeaderBytes);
  while (true) {
    if (buffer.size() > 0) {
      if (!c->parser) {
        // An ordinary request all here is read without a parser; any other
        // goes through Beast's from its first byte.
        PlainHead plain;
        const auto data = buffer.data();
        if (ReadPlainHead(std::string_view(static_cast<const char*>(data.data()), data.size()), header_limit, plain)) {
          const Next next = Exchange(loop, c, &plain);
          if (next != Next::kIdle) return next;
          continue;
        }
        ResetParser(c->parser, config_, c->arena.resource());
        // The body is read into the room of one served before on this thread.
        c->parser->get().body() = TakeRequestRoom();
      }
      RequestParser& parser = *c->parser;
      beast::error_code ec;
      const size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (parser.is_header_done()) {
        // A body not yet all here is read by the handler, past what the
        // last read saw.
        const bool whole = parser.is_done() || (parser.content_length() && buffer.size() >= *parser.content_length());
        const Next next = Exchange(loop, c, nullptr);
        if (next != Next::kIdle) return next;
        emptied = emptied && whole;
        continue;
      }
      if (ec && ec != http::error::need_more) {
        if (ec == http::error::header_limit) {
          SendSimpleOn(c, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
        } else {
          SendSimpleOn(c, http::status::bad_request, "400 Bad Request");
        }
        return Next::kClose;
      }
    }
    ssize_t n = 0;
    if (emptied && c->hung_up.load(std::memory_order_relaxed)) emptied = false;
    bool idle = emptied;
    if (c->ssl != nullptr) {
      // A TLS record read whole may leave the next in the socket: reads go
      // on until the socket has nothing more.
      const auto space = buffer.prepare(kReadChunk);
      size_t got = 0;
      const TlsStep step = TlsRead(c, space.data(), space.size(), got);
      if (step == TlsStep::kDone) {
        buffer.commit(got);
        continue;
      }
      idle = step == TlsStep::kWait;  // otherwise the end, as a plain read of 0
    } else if (!emptied) {
      const auto space = buffer.prepare(kReadChunk);
      n = ::recv(c->fd, space.data(), space.size(), MSG_DONTWAIT);
      if (n > 0) {
        buffer.commit(static_cast<size_t>(n));
        emptied = static_cast<size_t>(n) < space.size();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      idle = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    if (idle) {
      if (buffer.size() == 0 && buffer.capacity() > kKeptCapacity) buffer.shrink_to_fit();
      return Next::kIdle;
    }
    if (n == 0 && c->parser && c->parser->got_some() && buffer.size() > 0) {
      // The peer ended its side within a request.
      SendSimpleOn(c, http::status::bad_request, "400 Bad Request");
    }
    return Next::kClose;
  }
}

void LoopServer::SendSimpleOn(Conn* c, http::status status, std::string body) {
  if (c->ssl != nullptr) {
    TlsStream stream(c->fd, c->ssl);
    if (config_.WriteTimeout.count() > 0) stream.SetDeadline(StreamClock::now() + config_.WriteTimeout);
    SendSimple(stream, status, std::move(body));
    return;
  }
  FdStream stream(c->fd, std::chrono::nanoseconds(0));
  SendSimple(stream, status, std::move(body));
}

// Serves the request whose header is parsed: its body read on demand, the
// handler run here, the answer written.
LoopServer::Next LoopServer::Exchange(Loop* loop, Conn* c, const PlainHead* plain) {
  if (c->ssl != nullptr) {
    TlsStream stream(c->fd, c->ssl);
    return ExchangeOn(loop, c, stream, plain);
  }
  FdStream stream(c->fd, std::chrono::nanoseconds(0));
  return ExchangeOn(loop, c, stream, plain);
}

template <class Stream>
LoopServer::Next LoopServer::ExchangeOn(Loop* loop, Conn* c, Stream& stream, const PlainHead* plain) {
  beast::flat_buffer& buffer = c->buffer;
  stream.SetDeadline(DeadlineOf(c));
  types::HTTPRequest& req = c->request;
  bool body_broken = false;
  bool head_method = false;
  unsigned version = 11;
  bool keep_alive = false;
  // A plain request's body, taken out of the buffer with its head before
  // the handler runs (what the buffer holds then comes after the request).
  // It counts as read as the parser's would: a body of some bytes once the
  // handler has read it within its limit; until then the connection cannot
  // go on, as the parser would not have found its next bytes.
  struct PlainBody {
    std::string text;
    bool read = false;
  } plain_body;
  std::optional<BodyReader<Stream>> body;
  if (plain != nullptr) {
    FillRequestPlain(req, *plain, c->remote);
    head_method = plain->head_method;
    keep_alive = plain->keep_alive;
    if (!plain->body.empty()) {
      plain_body.text = TakeRequestRoom();
      plain_body.text.assign(plain->body);
    }
    plain_body.read = plain->body.empty();
    buffer.consume(plain->size);
    // One reference held, as below.
    req.BodySource = [&plain_body](int64_t limit) -> errors::Result<std::string> {
      if (limit >= 0 && plain_body.text.size() > static_cast<uint64_t>(limit)) {
        return errors::Error::New("http: request body too large");
      }
      plain_body.read = true;
      return std::move(plain_body.text);
    };
  } else {
    auto& msg = c->parser->get();
    FillRequest(req, msg, c->remote);
    head_method = msg.method() == http::verb::head;
    version = msg.version();
    keep_alive = msg.keep_alive();
    body.emplace(BodyReader<Stream>{stream, buffer, *c->parser, body_broken});
    // One reference held: the function keeps it in place, without an allocation.
    req.BodySource = [&body](int64_t limit) { return body->Read(limit); };
  }
  // Whether the request's body has been read whole (by the parser, or with
  // the head).
  const auto body_done = [&] { return plain != nullptr ? plain_body.read : c->parser->is_done(); };
  // The room of a body the handler did not read, for the thread's next request.
  const auto keep_unread_body = [&] {
    KeepRequestRoom(plain != nullptr ? std::move(plain_body.text) : std::move(c->parser->get().body()));
  };
  std::shared_ptr<PendingAnswer> later;
  // A later answer is sent without Beast's serializer and without
  // blocking: plain HTTP/1.1 only, and not to HEAD (whose answer has no
  // body to lay out).
  std::function<LaterAnswerPtr()> take_later;
  // What it takes, held here: the function holds one reference, in place.
  const auto make_later = [&later, this, loop, c]() -> LaterAnswerPtr {
    later = std::make_shared<PendingAnswer>();
    later->life = life_;
    later->loop = loop;
    later->conn = c;
    return std::make_shared<LaterWriter>(later);
  };
  if (c->ssl == nullptr && version == 11 && !head_method) {
    take_later = [&make_later] { return make_later(); };
  }
  BufferedWriter w(
      [loop, c]() -> std::optional<ResponseWriter::Hijacked> {
        // The connection leaves the loop: its new owner reads it with blocking
        // calls on this thread, the loop goes on with another.
        ::epoll_ctl(loop->epfd, EPOLL_CTL_DEL, c->fd, nullptr);
        ResponseWriter::Hijacked h;
        h.conn = c->ssl != nullptr ? websocket::NewTlsConn(c->fd, c->ssl) : websocket::NewFdConn(c->fd, false);
        const auto data = c->buffer.data();
        h.buffered.assign(static_cast<const char*>(data.data()), data.size());
        c->buffer.consume(c->buffer.size());
        return h;
      },
      std::move(take_later));
  bool failed = false;
  try {
    chain_(w, req);
  } catch (...) {
    failed = true;  // an answer that cannot be made: abandon the connection
  }
  req.BodySource = nullptr;  // it reads through this call's locals
  KeepRequestRoom(req.TakeBody());
  if (later) {
    // Its writer may be finished on another thread at any time from now:
    // the connection is left as the next request finds it, then handed to
    // whichever of the two arrives second.
    later->keep = !failed && keep_alive && !body_broken && body_done();
    keep_unread_body();
    KeepAnswerRoom(std::move(w.body));
    KeepHeaderList(std::move(w.headers));
    c->parser.reset();
    c->arena.Release();
    c->later = later;
    Arrive(later);
    return Next::kLater;
  }
  if (failed) return Next::kClose;
  if (w.hijacked) return Next::kClose;
  const bool keep = keep_alive && !body_broken && body_done();
  const bool written = WriteAnswer(stream, head_method, version, w, keep, config_);
  KeepAnswerRoom(std::move(w.body));  // for the thread's next answer
  KeepHeaderList(std::move(w.headers));
  if (!written) return Next::kClose;
  keep_unread_body();
  c->parser.reset();
  c->arena.Release();
  c->deadline.store(NextDeadline(), std::memory_order_relaxed);
  return Next::kIdle;
}

void Arrive(const std::shared_ptr<PendingAnswer>& p) {
  if (p->arrivals.fetch_add(1, std::memory_order_acq_rel) != 1) return;  // the other sends it
  std::lock_guard lock(p->life->mu);
  if (p->life->server != nullptr) p->life->server->SendLater(*p);
}

// The bytes of an answer Beast writes (a head AppendPlainAnswerHead leaves
// to it), as WriteAnswer would send them.
std::string BeastAnswer(int status, std::vector<std::pair<std::string, std::string>>& headers, bool json_type,
                        std::string body, bool keep) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  for (auto& [k, v] : headers) res.insert(k, v);
  if (json_type) res.insert("Content-Type", "application/json");
  if (res.find(http::field::date) == res.end()) res.set(http::field::date, DateText());
  res.body() = std::move(body);
  res.keep_alive(keep);
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  return std::move(out).str();
}

void LoopServer::SendLater(PendingAnswer& p) {
  Conn* c = p.conn;
  Loop* loop = p.loop;
  c->later.reset();
  if (p.dropped || stopping_) {
    Close(loop, c);
    return;
  }
  // Sent at once when the socket takes it (it does unless the peer stopped
  // reading); the rest is written by the connection's serving thread,
  // which may wait for it.
  const int status = p.status == -1 ? 200 : p.status;
  thread_local std::string head;
  head.clear();
  std::string beast_bytes;
  std::string_view parts[2];
  if (AppendPlainAnswerHead(head, status, 11, p.headers, p.keep, p.body.size(), p.json_type)) {
    parts[0] = head;
    parts[1] = p.body;
  } else {
    beast_bytes = BeastAnswer(status, p.headers, p.json_type, std::move(p.body), p.keep);
    parts[0] = beast_bytes;
  }
  size_t sent = 0;
  const size_t total = parts[0].size() + parts[1].size();
  while (sent < total) {
    iovec iov[2];
    int n_iov = 0;
    size_t skip = sent;
    for (const auto part : parts) {
      if (skip >= part.size()) {
        skip -= part.size();
        continue;
      }
      iov[n_iov].iov_base = const_cast<char*>(part.data() + skip);
      iov[n_iov].iov_len = part.size() - skip;
      ++n_iov;
      skip = 0;
    }
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = static_cast<size_t>(n_iov);
    const ssize_t n = ::sendmsg(c->fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close(loop, c);  // the peer is gone
    return;
  }
  if (sent < total) {
    for (const auto part : parts) {
      if (sent >= part.size()) {
        sent -= part.size();
        continue;
      }
      c->unsent.append(part.substr(sent));
      sent = 0;
    }
    c->close_after_unsent = !p.keep;
  } else if (!p.keep) {
    Close(loop, c);
    return;
  }
  // Sent or copied aside: its room serves the next answer made on this
  // thread (the one a later answer's outcome comes to).
  KeepAnswerRoom(std::move(p.body));
  c->deadline.store(NextDeadline(), std::memory_order_relaxed);
  // Back to the loop: idle, unless it has more to do now (bytes read past
  // the request, an answer's rest, a report that came while it waited),
  // which the loop's thread is woken for.
  const uint64_t key = c->key;
  if (c->unsent.empty() && c->buffer.size() == 0) {
    uint32_t busy = kBusy;
    if (c->state.compare_exchange_strong(busy, 0, std::memory_order_acq_rel)) return;
  }
  c->state.store(0, std::memory_order_release);
  // From here the connection may be served, even ended: only its key is used.
  {
    std::lock_guard lock(loop->mu);
    loop->ready.push_back(key);
  }
  loop->Wake();
}

void LoopServer::HandOff(Loop* loop) {
  uint64_t epoch;
  {
    std::lock_guard lock(loop->mu);
    epoch = ++loop->epoch;
  }
  if (!spares_.empty()) {
    Worker* spare = spares_.back();
    spares_.pop_back();
    spare->adopt = loop;
    spare->adopt_epoch = epoch;
    loop->owner.store(spare);
    spare->cv.notify_one();
  } else {
    StartWorker(loop, epoch);
  }
}

void LoopServer::StartServing(Worker* w) {
  // Sequentially consistent, as the monitor's raising of its flag and look
  // at the owners: of a start and a monitor going to sleep, at least one
  // sees the other.
  w->serving_since.store(NowNs());
  w->starts.store(w->starts.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (!monitor_waits_start_.load() || !monitor_waits_start_.exchange(false)) return;
  std::lock_guard lock(threads_mu_);  // the monitor is waiting or about to look at the flag
  monitor_cv_.notify_one();
}

void LoopServer::Monitor() {
  sync::NameThread("zyx-http-watch");
  const int64_t scan_every =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::clamp<Clock::duration>(
              config_.ReadTimeout / 10, std::chrono::milliseconds(1), std::chrono::milliseconds(100)))
          .count();
  const bool scans = config_.ReadTimeout.count() > 0;
  // The connections taken by every thread as of the last look: while they
  // rise the server is busy and the monitor keeps looking, each look
  // further from the last (up to kLookAtMostNs) while none finds a
  // handler past the threshold: a busy server of short handlers wakes it
  // a few hundred times a second, not once a millisecond or a request.
  uint64_t starts_seen = 0;
  int64_t look_after = kHandOffAfterNs;
  auto starts_now = [&] {
    uint64_t sum = 0;
    for (auto& w : workers_) sum += w->starts.load(std::memory_order_relaxed);
    return sum;
  };
  std::unique_lock lock(threads_mu_);
  // Hands on the loops whose handler has reached the threshold; whether a
  // loop's thread is in a connection still (or again).
  auto look = [&] {
    const int64_t now = NowNs();
    bool running = false;
    for (auto& loop : loops_) {
      const int64_t since = loop->owner.load()->serving_since.load();
      if (since == 0) continue;
      if (now - since >= kHandOffAfterNs) {
        HandOff(loop.get());
        look_after = kHandOffAfterNs;
      } else {
        running = true;
      }
    }
    return running;
  };
  while (!stopping_) {
    bool running = look();
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    if (scans && NowNs() >= next_scan_.load()) {
      // A connection added from here lowers the mark itself (Add).
      next_scan_.store(kNoDeadline);
      lock.unlock();
      const int64_t now = NowNs();
      const int64_t earliest = Expire(now);
      LowerNextScan(earliest == kNoDeadline ? kNoDeadline : std::max(earliest, now + scan_every), false);
      lock.lock();
    }
    int64_t due = kNoDeadline;
    if (const uint64_t starts = starts_now(); running || starts != starts_seen) {
      // A handler that starts from now is seen at a later look, once it
      // has run at least the threshold and at most kLookAtMostNs more.
      starts_seen = starts;
      due = NowNs() + look_after;
      look_after = std::min(look_after * 2, kLookAtMostNs);
    } else {
      // Idle: sleep until a handler starts, once no start can have slipped
      // in between the look and the flag.
      look_after = kHandOffAfterNs;
      monitor_waits_start_.store(true);
      if (look()) {
        monitor_waits_start_.store(false);
        due = NowNs() + look_after;
      }
    }
    const int64_t scan_at = scans ? next_scan_.load() : kNoDeadline;
    const int64_t until = std::min(due, scan_at);
    auto woken = [&] {
      return stopping_ || (due == kNoDeadline && !monitor_waits_start_.load()) || (scans && next_scan_.load() < until);
    };
    if (until == kNoDeadline) {
      monitor_cv_.wait(lock, woken);
    } else {
      monitor_cv_.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(until)), woken);
    }
    monitor_waits_start_.store(false);
  }
}

void LoopServer::LowerNextScan(int64_t at, bool wake) {
  int64_t before = next_scan_.load();
  while (at < before && !next_scan_.compare_exchange_weak(before, at)) {
  }
  if (wake && at < before) {
    std::lock_guard lock(threads_mu_);  // the monitor is waiting or about to look at the mark
    monitor_cv_.notify_one();
  }
}

// Ends the connections past their read deadline that nobody serves (a
// served one meets its deadline in its own reads).
int64_t LoopServer::Expire(int64_t now) {
  std::vector<std::unique_ptr<Conn>> expired;
  int64_t earliest = kNoDeadline;
  for (auto& loop : loops_) {
    {
      std::lock_guard lock(loop->mu);
      for (auto& slot : loop->slots) {
        Conn* c = slot.get();
        if (c == nullptr) continue;
        const int64_t deadline = c->deadline.load(std::memory_order_relaxed);
        uint32_t idle = 0;
        if (deadline > now) {
          earliest = std::min(earliest, deadline);
        } else if (c->state.compare_exchange_strong(idle, kBusy, std::memory_order_acquire)) {
          expired.push_back(loop->Remove(c));
        } else {
          earliest = now;  // served past its deadline: looked at again at the next scan
        }
      }
    }
    for (auto& c : expired) Finish(std::move(c));
    expired.clear();
  }
  return earliest;
}

void LoopServer::Stop() {
  {
    std::lock_guard lock(threads_mu_);
    stopping_ = true;
    for (Worker* w : spares_) w->cv.notify_one();
    spares_.clear();
  }
  monitor_cv_.notify_all();
  for (auto& loop : loops_) {
    {
      std::lock_guard lock(loop->mu);
      for (auto& c : loop->slots) {
        if (c != nullptr) ::shutdown(c->fd, SHUT_RDWR);
      }
    }
    loop->Wake();
  }
  if (monitor_.joinable()) monitor_.join();
  std::list<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard lock(threads_mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w->thread.join();
  {
    // From here an answer still to come finds no server (its connection
    // ends below with the others, the listener's place given back while
    // the listener is there).
    std::lock_guard lock(life_->mu);
    life_->server = nullptr;
  }
  for (auto& loop : loops_) {
    for (auto& c : loop->slots) {
      if (c != nullptr) Finish(std::move(c));
    }
  }
}

int DefaultLoops() {
  // The cores this process may run on, not the machine's: a node pinned to
  // a few cores gains nothing from more loops than it has cores, only
  // threads that wake one another in turn.
  cpu_set_t set;
  int cores = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, static_cast<int>(kMaxLoops));
}

}  // namespace

errors::Error ServeOnLoops(Listener& listener, const Handler& chain, const Config& config, ssl_ctx_st* tls, int loops) {
  if (loops <= 0) loops = DefaultLoops();
  LoopServer server(chain, config, tls);
  errors::Error err = server.Start(loops);
  while (!err) {
    auto a = listener.impl().Accept();
    if (a.err) {
      err = a.err;
      break;
    }
    server.Add(std::move(a.value));
  }
  server.Stop();
  return err;
}

}  // namespace zyx::vestragraph::rpc::lib::server::detail
