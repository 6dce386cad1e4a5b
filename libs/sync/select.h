// sync::Select: wait on several queues, signals and a timeout at once.
//
// Build one Select per wait, add its cases, then `Run` (block) or `Poll`
// (never block). Each `Receive`, `Send` and `Wait` returns the index of the
// case it adds; `Run` and `Poll` return the index of the one case that fired
// (chosen at random among cases ready at the same moment), `kTimedOut` when
// the timeout passed first, or (`Poll`) `kNone` when nothing was ready.
//
//   sync::Select sel;
//   std::optional<Msg> msg;
//   const int got = sel.Receive(inbox, msg);   // msg is set when it fires
//   const int quit = sel.Wait(ctx.Done());
//   sel.Timeout(std::chrono::seconds(1));
//   const int fired = sel.Run();
//   if (fired == got && sel.Ok()) Handle(*msg);
//
// A receive case is ready when its queue holds an item, a sender is blocked
// on it, or it is closed (then `out` is empty and `Ok()` false). A send case
// is ready when a receiver waits (capacity 0: a blocked Receive or a Select
// with a receive case on it counts), when the buffer has room, or when the
// queue is closed (then nothing is sent and `Ok()` is false). A signal case
// is ready once the signal is closed. A case that does not fire changes
// nothing: its item stays in the queue, its value is not sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "libs/sync/signal.h"
#include "libs/sync/waiter.h"

namespace zyx::sync {

template <class T>
class Queue;

class Select {
 public:
  static constexpr int kTimedOut = -1;
  static constexpr int kNone = -2;

  Select() = default;
  ~Select();
  // The cases live inside the Select: it stays where it was built.
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // Receives one item of `q` into `out` when this case fires.
  template <class T>
  int Receive(const Queue<T>& q, std::optional<T>& out);
  // Sends `value` on `q` when this case fires.
  template <class T>
  int Send(const Queue<T>& q, T value);
  // Fires once `s` is closed.
  int Wait(const Signal& s);

  // Give up `timeout` from now (from this call), returning kTimedOut.
  void Timeout(std::chrono::nanoseconds timeout);
  void Deadline(std::chrono::steady_clock::time_point deadline);

  // Blocks until a case fires or the timeout passes. A Select with no case
  // and no timeout would block forever: that is a programming error (Panic).
  int Run();
  // Fires a case that is ready now, or returns kNone.
  int Poll();
  // Whether the fired case moved a value (false: its queue was closed).
  bool Ok() const { return ok_; }

  // A case, type-erased; used by the queue and signal implementations.
  struct Case {
    virtual ~Case() = default;
    virtual std::mutex* Mutex() = 0;
    // Completes the case now if it is ready (the object's lock is held).
    virtual bool TryNow(bool& ok) = 0;
    // Registers or removes a blocked waiter (the object's lock is held).
    virtual void Enqueue(detail::Waiter* w, int index) = 0;
    virtual void Dequeue(detail::Waiter* w) = 0;
  };
  // Builds the case in the Select's own room when it fits, else on the
  // heap: a wait of a few cases allocates nothing (the core's routine and
  // every blocking Send and Receive build one per item).
  template <class C, class... Args>
  int Emplace(Args&&... args) {
    void* at = Room(sizeof(C), alignof(C));
    if (at == nullptr) return Add(new C(std::forward<Args>(args)...), true);
    return Add(new (at) C(std::forward<Args>(args)...), false);
  }

 private:
  static constexpr size_t kInlineCases = 8;
  static constexpr size_t kRoomBytes = 320;
  struct Slot {
    Case* c;
    bool heap;  // else built in room_
  };

  void* Room(size_t size, size_t align);
  int Add(Case* c, bool heap);
  Case* at(size_t i) const { return i < kInlineCases ? inline_[i].c : more_[i - kInlineCases].c; }
  int Go(bool block);

  Slot inline_[kInlineCases]{};
  std::vector<Slot> more_;  // cases beyond the first kInlineCases
  size_t n_ = 0;
  size_t used_ = 0;  // bytes of room_ taken
  alignas(std::max_align_t) unsigned char room_[kRoomBytes];
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool ok_ = false;
};

}  // namespace zyx::sync

#include "libs/sync/queue.h"  // Select::Receive and Select::Send
