// sync::FdWatcher: the event loop that runs the calling thread, offered to
// the code it runs (a handler) for a descriptor whose bytes that code
// awaits, such as the socket its request went out on. The loop's own wait
// then reports the descriptor, and a thread of the loop, awake for its
// connections anyway, reads it, where a thread of the caller's would sleep
// in the descriptor and be woken for every answer.
//
// A loop keeps a descriptor in its wait until the loop stops (the watch is
// told) or the descriptor is closed (the kernel leaves it out of the wait;
// the loop keeps only the watch object, which should then find nothing to
// do).
#pragma once

#include <memory>

namespace zyx::sync {

// What the owner of a watched descriptor is told, on a thread of the loop.
class FdWatch {
 public:
  virtual ~FdWatch() = default;
  // The descriptor has bytes to read, or its end, or had them when the
  // loop looked: a report may find them read already. One call at a time.
  // `hung_up`: the report says the peer ended its side or the descriptor
  // failed, so a read that takes less than it asked for has not seen all:
  // the end comes after the bytes, and nothing reports it again.
  virtual void Readable(bool hung_up) = 0;
  // The loop watches no longer (it is stopping): no Readable call follows,
  // and whoever read the descriptor on the loop's reports reads it now.
  virtual void Unwatched() = 0;
};

class FdWatcher {
 public:
  // Reports `fd` to `watch` from now, readable already or when bytes come;
  // false when the loop cannot watch it (then nothing is reported).
  virtual bool Watch(int fd, std::shared_ptr<FdWatch> watch) = 0;

 protected:
  ~FdWatcher() = default;
};

// The loop that runs the calling thread; null on a thread that runs none.
FdWatcher* ThisThreadsWatcher();
// Set by a loop's thread while it runs the loop, null once it stops. A
// thread that serves one connection on after its loop went on to another
// thread keeps it: the loop still watches.
void SetThisThreadsWatcher(FdWatcher* watcher);

}  // namespace zyx::sync
