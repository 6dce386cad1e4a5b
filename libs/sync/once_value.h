// A value computed at most once and published atomically: readers that race
// with the first computation see either nothing or the one stored value.
// Copies carry what was stored. Get hands out the stored value without
// touching its count: it stays valid while this holder lives and is not
// assigned over.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace zyx::sync {

template <class T>
class OnceValue {
 public:
  OnceValue() = default;
  OnceValue(const OnceValue& o) : v_(o.v_.load()) { raw_.store(v_.load().get(), std::memory_order_release); }
  OnceValue& operator=(const OnceValue& o) {
    if (this != &o) {
      auto v = o.v_.load();
      raw_.store(v.get(), std::memory_order_release);
      v_.store(std::move(v));
    }
    return *this;
  }
  // The stored value, or null before the first Store.
  std::shared_ptr<const T> Load() const { return v_.load(std::memory_order_acquire); }
  // The same without a count of its own (the lock-free read of a hot cache).
  const T* Get() const { return raw_.load(std::memory_order_acquire); }
  // Stores v unless a value is there already; returns the stored value.
  std::shared_ptr<const T> Store(T v) const {
    auto fresh = std::make_shared<const T>(std::move(v));
    std::shared_ptr<const T> expected;
    if (v_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      raw_.store(fresh.get(), std::memory_order_release);
      return fresh;
    }
    // The winner publishes the same pointer; this one may come first.
    raw_.store(expected.get(), std::memory_order_release);
    return expected;
  }

 private:
  mutable std::atomic<std::shared_ptr<const T>> v_;
  mutable std::atomic<const T*> raw_{nullptr};
};

}  // namespace zyx::sync
