// sync::Queue<T>: a first-in first-out hand-over between threads.
//
// Capacity 0 is a pure hand-over: `Send` waits until a receiver takes the
// item, and `TrySend` succeeds only when a receiver is waiting at that moment
// (a blocked `Receive`, or a Select with a receive case on this queue).
// Capacity N buffers up to N items. `Close` ends sending: senders get false,
// and receivers drain what is buffered, then get nullopt. A Queue is a
// handle: copies share one queue.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "libs/sync/select.h"
#include "libs/sync/waiter.h"

namespace zyx::sync {

namespace detail {

template <class T>
struct QueueCore {
  struct ReceiveEntry {
    Waiter* waiter;
    int index;
    std::optional<T>* slot;
  };
  struct SendEntry {
    Waiter* waiter;
    int index;
    T* value;
  };

  explicit QueueCore(size_t capacity) : cap(capacity) {}

  std::mutex mu;
  const size_t cap;
  std::deque<T> buf;
  bool closed = false;
  std::deque<ReceiveEntry> receivers;
  std::deque<SendEntry> senders;

  // The Try operations below run under `mu`. They return true when the
  // operation is complete (ok: a value moved; false: the queue is closed).

  bool TryReceiveLocked(std::optional<T>& out, bool& ok) {
    if (!buf.empty()) {
      out.emplace(std::move(buf.front()));
      buf.pop_front();
      // A sender blocked on the full buffer moves into the freed place.
      while (!senders.empty()) {
        SendEntry e = senders.front();
        senders.pop_front();
        if (e.waiter->Claim(e.index, [&] {
              buf.push_back(std::move(*e.value));
              e.waiter->ok = true;
            }))
          break;
      }
      ok = true;
      return true;
    }
    while (!senders.empty()) {
      SendEntry e = senders.front();
      senders.pop_front();
      if (e.waiter->Claim(e.index, [&] {
            out.emplace(std::move(*e.value));
            e.waiter->ok = true;
          })) {
        ok = true;
        return true;
      }
    }
    if (closed) {
      out.reset();
      ok = false;
      return true;
    }
    return false;
  }

  bool TrySendLocked(T& value, bool& ok) {
    if (closed) {
      ok = false;
      return true;
    }
    while (!receivers.empty()) {
      ReceiveEntry e = receivers.front();
      receivers.pop_front();
      if (e.waiter->Claim(e.index, [&] {
            e.slot->emplace(std::move(value));
            e.waiter->ok = true;
          })) {
        ok = true;
        return true;
      }
    }
    if (buf.size() < cap) {
      buf.push_back(std::move(value));
      ok = true;
      return true;
    }
    return false;
  }

  void Close() {
    std::lock_guard<std::mutex> lk(mu);
    if (closed) return;
    closed = true;
    for (const auto& e : receivers)
      e.waiter->Claim(e.index, [&] {
        e.slot->reset();
        e.waiter->ok = false;
      });
    for (const auto& e : senders) e.waiter->Claim(e.index, [&] { e.waiter->ok = false; });
    receivers.clear();
    senders.clear();
  }

  template <class Entries>
  static void Remove(Entries& entries, Waiter* w) {
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [w](const auto& e) { return e.waiter == w; }), entries.end());
  }
};

template <class T>
class ReceiveCase final : public Select::Case {
 public:
  ReceiveCase(std::shared_ptr<QueueCore<T>> core, std::optional<T>& out) : core_(std::move(core)), out_(out) {}
  std::mutex* Mutex() override { return &core_->mu; }
  bool TryNow(bool& ok) override { return core_->TryReceiveLocked(out_, ok); }
  void Enqueue(Waiter* w, int index) override { core_->receivers.push_back({w, index, &out_}); }
  void Dequeue(Waiter* w) override { QueueCore<T>::Remove(core_->receivers, w); }

 private:
  std::shared_ptr<QueueCore<T>> core_;
  std::optional<T>& out_;
};

template <class T>
class SendCase final : public Select::Case {
 public:
  SendCase(std::shared_ptr<QueueCore<T>> core, T value) : core_(std::move(core)), value_(std::move(value)) {}
  std::mutex* Mutex() override { return &core_->mu; }
  bool TryNow(bool& ok) override { return core_->TrySendLocked(value_, ok); }
  void Enqueue(Waiter* w, int index) override { core_->senders.push_back({w, index, &value_}); }
  void Dequeue(Waiter* w) override { QueueCore<T>::Remove(core_->senders, w); }

 private:
  std::shared_ptr<QueueCore<T>> core_;
  T value_;
};

}  // namespace detail

template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity = 0) : core_(std::make_shared<detail::QueueCore<T>>(capacity)) {}

  // Blocks until the item is taken (capacity 0) or buffered. False, with the
  // item dropped, when the queue is or becomes closed.
  bool Send(T value) const {
    Select sel;
    sel.Send(*this, std::move(value));
    sel.Run();
    return sel.Ok();
  }
  // Hands the item to a waiting receiver or into free room; false (item
  // dropped) when neither is possible or the queue is closed.
  bool TrySend(T value) const {
    std::lock_guard<std::mutex> lk(core_->mu);
    bool ok = false;
    return core_->TrySendLocked(value, ok) && ok;
  }
  // Blocks for the next item; nullopt once the queue is closed and drained.
  std::optional<T> Receive() const {
    std::optional<T> out;
    Select sel;
    sel.Receive(*this, out);
    sel.Run();
    return out;
  }
  // The next item if one is ready now (buffered, or a sender is blocked).
  std::optional<T> TryReceive() const {
    std::optional<T> out;
    bool ok = false;
    std::lock_guard<std::mutex> lk(core_->mu);
    core_->TryReceiveLocked(out, ok);
    return out;
  }
  // Ends sending and wakes every blocked sender and receiver. Harmless twice.
  void Close() const { core_->Close(); }
  bool IsClosed() const {
    std::lock_guard<std::mutex> lk(core_->mu);
    return core_->closed;
  }
  // Buffered items.
  size_t Len() const {
    std::lock_guard<std::mutex> lk(core_->mu);
    return core_->buf.size();
  }
  size_t Capacity() const { return core_->cap; }

  bool operator==(const Queue& other) const { return core_ == other.core_; }

 private:
  friend class Select;
  std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
int Select::Receive(const Queue<T>& q, std::optional<T>& out) {
  return Emplace<detail::ReceiveCase<T>>(q.core_, out);
}

template <class T>
int Select::Send(const Queue<T>& q, T value) {
  return Emplace<detail::SendCase<T>>(q.core_, std::move(value));
}

}  // namespace zyx::sync
