// clist::CList<V>: a doubly linked list that one thread appends to and
// removes from while other threads walk it and wait at its end.
//
// Walkers hold elements (shared handles) and move with Next/NextWait; an
// element removed under a walker keeps its links, so the walker can still
// move on from it. Each element has two gates (prev and next): a one-shot
// sync::Signal that opens when a neighbour is linked in that direction or the
// element is removed; the list has a gate that is open while it is not empty.
// A gate that must close again is replaced by a fresh one, never reused, so a
// thread woken by an old gate simply reads the link again.
//
// Lock order: the list's lock before an element's; at most one element lock
// at a time; no lock is held while blocking.
//
// Broken calling rules (removing from an empty list, a false head or tail,
// detaching a link of an element still in the list, going past the maximum
// length) are programming errors and throw errors::Panic.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/sync/signal.h"

namespace zyx::clist {

inline constexpr int64_t kMaxLength = std::numeric_limits<int64_t>::max();

template <class V>
class CList;

template <class V>
class CElement {
 public:
  using Ptr = std::shared_ptr<CElement>;

  explicit CElement(V value) : Value(std::move(value)) {}
  CElement(const CElement&) = delete;
  CElement& operator=(const CElement&) = delete;
  // Removed elements keep their links, so dropping the last walker can free
  // a long chain of removed neighbours: free it iteratively, not by recursion.
  ~CElement() {
    auto sole = [](const Ptr& p) { return p && p.use_count() == 1; };
    if (!sole(next_) && !sole(prev_)) return;
    std::vector<Ptr> pending;
    pending.push_back(std::move(next_));
    pending.push_back(std::move(prev_));
    while (!pending.empty()) {
      Ptr p = std::move(pending.back());
      pending.pop_back();
      if (sole(p)) {
        pending.push_back(std::move(p->next_));
        pending.push_back(std::move(p->prev_));
      }
    }
  }

  Ptr Next() const {
    std::shared_lock lk(mtx_);
    return next_;
  }
  Ptr Prev() const {
    std::shared_lock lk(mtx_);
    return prev_;
  }
  // Blocks until the next link is set or the element is removed; none only
  // when the element was the tail when it was removed (or after DetachNext).
  Ptr NextWait() const { return LinkWait(&CElement::next_, &CElement::next_gate_); }
  Ptr PrevWait() const { return LinkWait(&CElement::prev_, &CElement::prev_gate_); }
  // The current signals of the two gates.
  sync::Signal NextWaitChan() const {
    std::shared_lock lk(mtx_);
    return next_gate_;
  }
  sync::Signal PrevWaitChan() const {
    std::shared_lock lk(mtx_);
    return prev_gate_;
  }
  bool Removed() const {
    std::shared_lock lk(mtx_);
    return removed_;
  }

  // Used by the list: change a link and its gate.
  void SetNext(Ptr n) { SetLink(next_, next_gate_, std::move(n)); }
  void SetPrev(Ptr p) { SetLink(prev_, prev_gate_, std::move(p)); }
  // Used by the list: marks the element removed and opens its closed gates.
  void SetRemoved() {
    std::unique_lock lk(mtx_);
    removed_ = true;
    if (!prev_) prev_gate_.Close();
    if (!next_) next_gate_.Close();
  }
  // Drop a link of a removed element (the gate stays open).
  void DetachNext() {
    std::unique_lock lk(mtx_);
    if (!removed_) throw errors::Panic("DetachNext() must be called after Remove(e)");
    next_.reset();
  }
  void DetachPrev() {
    std::unique_lock lk(mtx_);
    if (!removed_) throw errors::Panic("DetachPrev() must be called after Remove(e)");
    prev_.reset();
  }

  // The payload; set when the element is made and not changed by the list.
  const V Value;

 private:
  friend class CList<V>;

  Ptr LinkWait(Ptr CElement::* link, sync::Signal CElement::* gate) const {
    for (;;) {
      Ptr l;
      sync::Signal g;
      bool removed;
      {
        std::shared_lock lk(mtx_);
        l = this->*link;
        g = this->*gate;
        removed = removed_;
      }
      if (l || removed) return l;
      g.Wait();
    }
  }

  void SetLink(Ptr& link, sync::Signal& gate, Ptr value) {
    std::unique_lock lk(mtx_);
    const bool had = static_cast<bool>(link);
    link = std::move(value);
    if (had && !link) gate = sync::Signal();  // a fresh closed gate
    if (!had && link) gate.Close();           // open it
  }

  mutable std::shared_mutex mtx_;
  Ptr prev_;
  sync::Signal prev_gate_;
  Ptr next_;
  sync::Signal next_gate_;
  bool removed_ = false;
};

template <class V>
class CList {
 public:
  using Element = CElement<V>;
  using Ptr = typename Element::Ptr;

  explicit CList(int64_t max_length = kMaxLength) : max_len_(max_length) {}
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  // Unlinks the elements one by one (a long chain must not be freed by
  // recursion); walkers still holding an element see it unlinked.
  ~CList() {
    Ptr e = head_;
    head_.reset();
    tail_.reset();
    while (e) {
      Ptr next;
      {
        std::unique_lock lk(e->mtx_);
        next = std::move(e->next_);
        e->next_.reset();
        e->prev_.reset();
      }
      e = std::move(next);
    }
  }

  // Empties the list's own links (elements are not touched).
  CList& Init() {
    std::unique_lock lk(mtx_);
    wait_ = sync::Signal();
    head_.reset();
    tail_.reset();
    len_ = 0;
    return *this;
  }

  int64_t Len() const {
    std::shared_lock lk(mtx_);
    return len_;
  }
  Ptr Front() const {
    std::shared_lock lk(mtx_);
    return head_;
  }
  Ptr Back() const {
    std::shared_lock lk(mtx_);
    return tail_;
  }
  // Block until the list is not empty.
  Ptr FrontWait() const { return EndWait(&CList::head_); }
  Ptr BackWait() const { return EndWait(&CList::tail_); }
  // The list gate's current signal: closes when the list becomes non-empty.
  sync::Signal WaitChan() const {
    std::unique_lock lk(mtx_);
    return wait_;
  }

  Ptr PushBack(V v) {
    std::unique_lock lk(mtx_);
    if (len_ >= max_len_) throw errors::Panic("clist: maximum length list reached " + std::to_string(max_len_));
    auto e = std::make_shared<Element>(std::move(v));
    if (len_ == 0) wait_.Close();
    ++len_;
    if (!tail_) {
      head_ = e;
      tail_ = e;
    } else {
      // Complete the new element before a walker at the old tail reaches it.
      e->SetPrev(tail_);
      tail_->SetNext(e);
      tail_ = e;
    }
    return e;
  }

  // Unlinks `e` (which must be in this list) and returns its value. `e` keeps
  // its links so a walker standing on it can move on.
  V Remove(const Ptr& e) {
    std::unique_lock lk(mtx_);
    const Ptr prev = e->Prev();
    const Ptr next = e->Next();
    if (!head_ || !tail_) throw errors::Panic("Remove(e) on empty CList");
    if (!prev && head_ != e) throw errors::Panic("Remove(e) with false head");
    if (!next && tail_ != e) throw errors::Panic("Remove(e) with false tail");
    if (len_ == 1) wait_ = sync::Signal();
    --len_;
    if (!prev) {
      head_ = next;
    } else {
      prev->SetNext(next);
    }
    if (!next) {
      tail_ = prev;
    } else {
      next->SetPrev(prev);
    }
    e->SetRemoved();
    return e->Value;
  }

 private:
  Ptr EndWait(Ptr CList::* end) const {
    for (;;) {
      Ptr p;
      sync::Signal g;
      {
        std::shared_lock lk(mtx_);
        p = this->*end;
        g = wait_;
      }
      if (p) return p;
      g.Wait();
    }
  }

  mutable std::shared_mutex mtx_;
  sync::Signal wait_;
  Ptr head_;
  Ptr tail_;
  int64_t len_ = 0;
  const int64_t max_len_;
};

}  // namespace zyx::clist
