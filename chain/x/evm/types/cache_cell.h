// A lock-free cell holding one immutable value, read and filled from any
// thread. A value once published stays alive as long as the cell, so a
// reader never sees it freed while a writer replaces it; replacements are
// rare (a sender recovered for another chain id), so the retired values
// are simply kept until the cell goes.
#pragma once

#include <atomic>

namespace zyx::chain::evm::types::detail {

template <class T>
class CacheCell {
 public:
  CacheCell() = default;
  // A copy holds the current value only.
  CacheCell(const CacheCell& o) {
    if (const T* v = o.Load()) Store(*v);
  }
  // Like the destructor, assignment belongs to the owner alone: no other
  // thread may read the cell meanwhile.
  CacheCell& operator=(const CacheCell& o) {
    if (this != &o) {
      Clear();
      if (const T* v = o.Load()) Store(*v);
    }
    return *this;
  }
  ~CacheCell() { Clear(); }

  // The latest value, or nullptr.
  const T* Load() const {
    const Node* n = head_.load(std::memory_order_acquire);
    return n == nullptr ? nullptr : &n->value;
  }
  // Publishes v as the latest value.
  void Store(const T& v) {
    Node* n = new Node{v, head_.load(std::memory_order_relaxed)};
    while (!head_.compare_exchange_weak(n->next, n, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
  }
  // Publishes v unless the cell holds a value; returns the value it holds.
  const T& StoreIfEmpty(const T& v) {
    Node* n = new Node{v, nullptr};
    Node* expected = nullptr;
    if (head_.compare_exchange_strong(expected, n, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return n->value;
    }
    delete n;
    return expected->value;
  }

 private:
  void Clear() {
    for (Node* n = head_.exchange(nullptr, std::memory_order_acq_rel); n != nullptr;) {
      Node* next = n->next;
      delete n;
      n = next;
    }
  }

  struct Node {
    T value;
    Node* next;
  };
  std::atomic<Node*> head_{nullptr};
};

}  // namespace zyx::chain::evm::types::detail
