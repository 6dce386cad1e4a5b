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

#include "core/consensus/vestragraph/rpc/lib/server/exchange.h"
#include "core/consensus/vestragraph/rpc/lib/server/listener_impl.h"
#include "core/consensus/vestragraph/rpc/lib/server/loop_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/plain_head.h"
#include "core/consensus/vestragraph/rpc/lib/server/streams.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/libssl.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

namespace evloops {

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

}  // namespace evloops

errors::Error ServeOnLoops(Listener& listener, const Handler& chain, const Config& config, ssl_ctx_st* tls, int loops) {
  if (loops <= 0) loops = evloops::DefaultLoops();
  evloops::LoopServer server(chain, config, tls);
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
