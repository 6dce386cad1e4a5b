// The event loops' server (internal to event_loops.cpp and the exchange
// it runs, loop_exchange.cpp): its connections, loops and threads, and the
// server that holds them.
#pragma once

#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/exchange.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/listener_impl.h"
#include "core/consensus/vestragraph/rpc/lib/server/plain_head.h"
#include "core/consensus/vestragraph/rpc/lib/server/streams.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/libssl.h"

namespace zyx::vestragraph::rpc::lib::server::detail::evloops {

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
inline int64_t NowNs() {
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
  // under the server life's lock), and once sent, until the serving thread
  // serves the connection again and lets it go there: the thread that made
  // it frees it, not the one that finished it.
  std::shared_ptr<PendingAnswer> later;
  // The part of a later answer the socket did not take at once, written by
  // the serving thread before it reads on; then the connection ends when
  // `close_after_unsent`.
  std::string unsent;
  bool close_after_unsent = false;
  // The header list of the later answer sent last, emptied, given back by
  // the thread that sent it: the serving thread takes it into its own room
  // when it serves the connection again, so the list made there for every
  // answer is not made anew each time another thread ends one.
  std::vector<std::pair<std::string, std::string>> header_room;
};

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

inline void Finish(std::unique_ptr<Conn> c) {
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

}  // namespace zyx::vestragraph::rpc::lib::server::detail::evloops
