/*
 * Moves signals out of handler context, where little more than write is allowed, into a thread
 * that may lock and use queues. Notify and StopNotify change the Registry under its mutex, and
 * Dispatch holds the same mutex while delivering, so a delivery is either finished or not yet
 * begun when StopNotify edits the lists.
 */
#include "libs/os/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::os {

namespace {

// Written only before the handler is installed, read by the handler.
int g_pipe_write = -1;

extern "C" void OnSignal(int signo) {
  // The handler can interrupt code that is about to read errno, and write may change it.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  // Non-blocking: a full pipe drops the signal rather than blocking.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe_write, &b, 1);
  errno = saved;
}

struct Registry {
  std::mutex mu;
  int pipe_read = -1;
  // A signal has an entry here only while a queue is registered for it; `previous` holds the saved
  // disposition for the same signals.
  std::map<int, std::vector<sync::Queue<int>>> queues;
  std::map<int, struct sigaction> previous;
};

Registry& Reg() {
  // Never destroyed: the dispatcher thread lives as long as the process.
  static Registry* r = new Registry();
  return *r;
}

void Dispatch(Registry* r) {
  for (;;) {
    unsigned char b = 0;
    const ssize_t n = ::read(r->pipe_read, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Locked only after the blocking read, so an idle dispatcher does not hold up Notify. A signal
    // whose last queue left in the meantime finds no entry and is dropped.
    std::lock_guard<std::mutex> lk(r->mu);
    auto it = r->queues.find(b);
    if (it == r->queues.end()) continue;
    for (const auto& q : it->second) q.TrySend(b);
  }
}

// Makes the pipe and starts the dispatcher once; called under r.mu.
void StartLocked(Registry& r) {
  if (r.pipe_read >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw errors::Panic("signal pipe: " + std::to_string(errno));
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // Set before the thread starts, since Dispatch reads it without the lock; it also marks the pipe
  // as made.
  r.pipe_read = fds[0];
  g_pipe_write = fds[1];
  std::thread(Dispatch, &r).detach();
}

}  // namespace

void Notify(const sync::Queue<int>& q, std::initializer_list<int> signals) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  StartLocked(r);
  for (int signo : signals) {
    auto& list = r.queues[signo];
    if (list.empty()) {
      struct sigaction sa{};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      struct sigaction old{};
      if (::sigaction(signo, &sa, &old) != 0) {
        // The lookup above created an empty entry; it goes again, as no handler was installed.
        r.queues.erase(signo);
        throw errors::Panic("sigaction " + std::to_string(signo) + " failed");
      }
      r.previous[signo] = old;
    }
    list.push_back(q);
  }
}

void StopNotify(const sync::Queue<int>& q) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  for (auto it = r.queues.begin(); it != r.queues.end();) {
    auto& list = it->second;
    // Removes all equal entries, so a queue registered twice for one signal is gone after one
    // call.
    std::erase(list, q);
    if (list.empty()) {
      ::sigaction(it->first, &r.previous[it->first], nullptr);
      r.previous.erase(it->first);
      it = r.queues.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zyx::os
