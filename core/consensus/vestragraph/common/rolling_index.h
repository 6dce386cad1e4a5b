// RollingIndex: a window over the newest items of a sequence addressed by
// absolute index (the consensus keeps its consensus-event hashes in one).
// RollingIndexMap: one such window per key (a participant's events by index).
//
//   common::RollingIndex<std::string> w("ConsensusCache", 10000);
//   w.Set(hash, 0);                      // then 1, 2, ... without gaps
//   auto items = w.Get(-1);              // every item still held, oldest first
//
// A full window of size s rolls when the next item comes: it drops its
// oldest s/2 items and keeps the rest. A size below 2 would drop nothing
// and grow for ever: such a window holds just the newest item. Misses are StoreErr values: TooLate
// for an index that rolled out, NotFound past the end, SkippedIndex for an
// out-of-sequence Set.
//
// Not synchronised. Get and GetLastWindow answer views into the window:
// do not keep one across a later Set. A map's windows keep their numbers
// (WindowNumber) for the map's life: a caller that asks by number reaches
// the window without looking the key up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::common {

template <class T>
class RollingIndex {
 public:
  RollingIndex(std::string name, int64_t size) : name_(std::move(name)), size_(size) {
    if (size_ > 0) items_.reserve(static_cast<size_t>(size_));
  }

  const std::string& Name() const { return name_; }

  // The newest item in place; null while empty. Valid until the next Set.
  const T* Last() const { return items_.empty() ? nullptr : &items_.back(); }
  // How many Sets have changed the window: the newest item is the same one
  // for as long as this reads the same.
  uint64_t Changes() const { return changes_; }

  // The items (oldest first) and the index of the newest.
  std::pair<std::span<const T>, int64_t> GetLastWindow() const { return {std::span<const T>(items_), lastIndex_}; }

  // The items after skipIndex, oldest first.
  errors::Result<std::span<const T>> Get(int64_t skipIndex) const {
    if (skipIndex > lastIndex_) return std::span<const T>();
    if (skipIndex + 1 < Oldest()) {
      return errors::Result<std::span<const T>>(
          std::span<const T>(), NewStoreErr(name_, StoreErrType::TooLate, "get " + std::to_string(skipIndex)));
    }
    return std::span<const T>(items_).subspan(static_cast<size_t>(skipIndex + 1 - Oldest()));
  }

  // The items after skipIndex up to and including endIndex, oldest first.
  errors::Result<std::span<const T>> GetWithEnd(int64_t skipIndex, int64_t endIndex) const {
    if (skipIndex > lastIndex_ || endIndex > lastIndex_) return std::span<const T>();
    if (skipIndex + 1 < Oldest()) {
      return errors::Result<std::span<const T>>(
          std::span<const T>(), NewStoreErr(name_, StoreErrType::TooLate, "get " + std::to_string(skipIndex)));
    }
    if (endIndex <= skipIndex) return std::span<const T>();
    const auto from = static_cast<size_t>(skipIndex + 1 - Oldest());
    const auto count = static_cast<size_t>(endIndex - skipIndex);
    return std::span<const T>(items_).subspan(from, count);
  }

  errors::Result<T> GetItem(int64_t index) const {
    const std::string key = "get item " + std::to_string(index);
    if (index < Oldest()) return errors::Result<T>(T{}, NewStoreErr(name_, StoreErrType::TooLate, key));
    if (index > lastIndex_) return errors::Result<T>(T{}, NewStoreErr(name_, StoreErrType::NotFound, key));
    return items_[static_cast<size_t>(index - Oldest())];
  }

  // Appends the next item (or the first, at any index) or replaces one still
  // held.
  errors::Error Set(T item, int64_t index) {
    const bool roomAbove = lastIndex_ < std::numeric_limits<int64_t>::max();
    if (lastIndex_ >= 0 && roomAbove && index > lastIndex_ + 1) {
      return NewStoreErr(name_, StoreErrType::SkippedIndex, "Set " + std::to_string(index));
    }
    if (lastIndex_ < 0 || (roomAbove && index == lastIndex_ + 1)) {
      if (static_cast<int64_t>(items_.size()) >= size_) Roll();
      items_.push_back(std::move(item));
      lastIndex_ = index;
      ++changes_;
      return {};
    }
    const int64_t oldest = Oldest();
    if (index < oldest) {
      return NewStoreErr(
          name_, StoreErrType::TooLate, "set " + std::to_string(index) + " old " + std::to_string(oldest));
    }
    items_[static_cast<size_t>(index - oldest)] = std::move(item);
    ++changes_;
    return {};
  }

 private:
  int64_t Oldest() const { return lastIndex_ - static_cast<int64_t>(items_.size()) + 1; }

  // Drops the oldest size/2 items, and at least one: a window of size 0
  // or 1 (or below) keeps none of its items and so holds one at a time.
  void Roll() {
    const auto drop = static_cast<size_t>(std::max<int64_t>(size_ / 2, 1));
    std::vector<T> kept;
    kept.reserve(static_cast<size_t>(std::max<int64_t>(size_, 0)));
    kept.insert(kept.end(),
                std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(std::min(drop, items_.size()))),
                std::make_move_iterator(items_.end()));
    items_ = std::move(kept);
  }

  std::string name_;
  int64_t size_;
  int64_t lastIndex_ = -1;
  uint64_t changes_ = 0;
  std::vector<T> items_;
};

template <class T>
class RollingIndexMap {
 public:
  RollingIndexMap(std::string name, int64_t size) : name_(std::move(name)), size_(size) {}
  // A copy's numbers would name the original's windows.
  RollingIndexMap(const RollingIndexMap&) = delete;
  RollingIndexMap& operator=(const RollingIndexMap&) = delete;
  RollingIndexMap(RollingIndexMap&&) noexcept = default;
  RollingIndexMap& operator=(RollingIndexMap&&) noexcept = default;

  // Lists the key and gives it an empty window.
  errors::Error AddKey(const std::string& key) {
    if (mapping_.count(key) != 0) return NewStoreErr(name_, StoreErrType::KeyAlreadyExists, key);
    keys_.push_back(key);
    emplace(key);
    return {};
  }

  errors::Result<std::span<const T>> Get(const std::string& key, int64_t skipIndex) const {
    auto it = mapping_.find(key);
    if (it == mapping_.end()) return NotFound<std::span<const T>>(key);
    return it->second.Get(skipIndex);
  }

  errors::Result<std::span<const T>> GetWithEnd(const std::string& key, int64_t skipIndex, int64_t endIndex) const {
    auto it = mapping_.find(key);
    if (it == mapping_.end()) return NotFound<std::span<const T>>(key);
    return it->second.GetWithEnd(skipIndex, endIndex);
  }

  errors::Result<T> GetItem(const std::string& key, int64_t index) const {
    auto it = mapping_.find(key);
    if (it == mapping_.end()) return NotFound<T>(key);
    return it->second.GetItem(index);
  }

  // The newest item of the key's window.
  errors::Result<T> GetLast(const std::string& key) const {
    auto it = mapping_.find(key);
    if (it == mapping_.end()) return NotFound<T>(key);
    auto [items, last] = it->second.GetLastWindow();
    if (items.empty()) return errors::Result<T>(T{}, NewStoreErr(name_, StoreErrType::Empty, key));
    return items.back();
  }

  // The newest item of the key's window in place, without a copy; null for
  // an unknown key or an empty window. Valid until the key's window changes.
  const T* Last(const std::string& key) const {
    auto it = mapping_.find(key);
    if (it == mapping_.end()) return nullptr;
    auto items = it->second.GetLastWindow().first;
    return items.empty() ? nullptr : &items.back();
  }

  // Creates the key's window when needed (without listing the key).
  errors::Error Set(const std::string& key, T item, int64_t index) {
    auto it = mapping_.find(key);
    if (it == mapping_.end()) it = emplace(key);
    return it->second.Set(std::move(item), index);
  }

  // The key's window number; -1 for a key without a window.
  int64_t WindowNumber(const std::string& key) const {
    auto it = mapping_.find(key);
    return it == mapping_.end() ? -1 : it->second.number;
  }
  // The window of the number; null for a number no window has.
  const RollingIndex<T>* Window(int64_t number) const {
    if (number < 0 || static_cast<size_t>(number) >= byNumber_.size()) return nullptr;
    return byNumber_[static_cast<size_t>(number)];
  }

  // Every key's newest index (-1 for an empty window).
  std::map<std::string, int64_t> Known() const {
    std::map<std::string, int64_t> known;
    for (const auto& [key, window] : mapping_) known.emplace(key, window.GetLastWindow().second);
    return known;
  }
  // Known into `known`: a map of the same keys takes the new indexes in
  // place, without a string or a node made; any other is replaced.
  void KnownInto(std::map<std::string, int64_t>& known) const {
    if (known.size() == mapping_.size()) {
      bool same = true;
      for (const auto& [key, window] : mapping_) {
        auto it = known.find(key);
        if (it == known.end()) {
          same = false;
          break;
        }
        it->second = window.GetLastWindow().second;
      }
      if (same) return;
    }
    known = Known();
  }

  // The keys added with AddKey, in order.
  const std::vector<std::string>& Keys() const { return keys_; }

 private:
  std::string WindowName(const std::string& key) const { return name_ + "[" + key + "]"; }

  // A window with its number; the map's nodes never move, so byNumber_
  // points into them for the map's life (no window is ever removed).
  struct Numbered : RollingIndex<T> {
    Numbered(RollingIndex<T> w, int64_t n) : RollingIndex<T>(std::move(w)), number(n) {}
    int64_t number;
  };

  auto emplace(const std::string& key) {
    const auto n = static_cast<int64_t>(byNumber_.size());
    auto it = mapping_.emplace(key, Numbered(RollingIndex<T>(WindowName(key), size_), n)).first;
    byNumber_.push_back(&it->second);
    return it;
  }

  template <class R>
  errors::Result<R> NotFound(const std::string& key) const {
    return errors::Result<R>(R{}, NewStoreErr(name_, StoreErrType::NotFound, key));
  }

  std::string name_;
  int64_t size_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, Numbered> mapping_;
  std::vector<const RollingIndex<T>*> byNumber_;
};

}  // namespace zyx::vestragraph::common
