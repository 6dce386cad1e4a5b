// A value computed at most once and published atomically: readers that race
// with the first computation see either nothing or the one stored value.
// Copies carry what was stored.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace zyx::sync {

template <class T>
class OnceValue {
 public:
  OnceValue() = default;
  OnceValue(const OnceValue& o) : v_(o.v_.load()) {}
  OnceValue& operator=(const OnceValue& o) {
    if (this != &o) v_.store(o.v_.load());
    return *this;
  }
  // The stored value, or null before the first Store.
  std::shared_ptr<const T> Load() const { return v_.load(std::memory_order_acquire); }
  // Stores v unless a value is there already; returns the stored value.
  std::shared_ptr<const T> Store(T v) const {
    auto fresh = std::make_shared<const T>(std::move(v));
    std::shared_ptr<const T> expected;
    if (v_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    return expected;
  }

 private:
  mutable std::atomic<std::shared_ptr<const T>> v_;
};

}  // namespace zyx::sync
