/*
 * Remembers a bounded number of transaction keys in the order of their last push. The list keeps
 * that order and the map holds iterators into it, so both must change together under the mutex.
 */
#include "core/consensus/vestragraph/mempool/cache.h"

#include "libs/encoding/hex.h"

namespace zyx::vestragraph::mempool {

std::string txID(const TxKey& key) { return encoding::HexEncodeUpper(key); }

mapTxCache::mapTxCache(int64_t size) : size_(static_cast<size_t>(size)) {}

bool mapTxCache::Push(const TxKey& key) {
  std::lock_guard<std::mutex> lk(mtx_);
  if (auto it = cacheMap_.find(key); it != cacheMap_.end()) {
    // Splicing moves the node to the back without invalidating the iterator the map holds.
    list_.splice(list_.end(), list_, it->second);
    return false;
  }
  if (list_.size() >= size_) {
    // The map entry goes first, while the front key still exists to look it up.
    cacheMap_.erase(list_.front());
    list_.pop_front();
  }
  list_.push_back(key);
  cacheMap_.emplace(key, std::prev(list_.end()));
  return true;
}

void mapTxCache::Remove(const TxKey& key) {
  std::lock_guard<std::mutex> lk(mtx_);
  if (auto it = cacheMap_.find(key); it != cacheMap_.end()) {
    list_.erase(it->second);
    cacheMap_.erase(it);
  }
}

void mapTxCache::Reset() {
  std::lock_guard<std::mutex> lk(mtx_);
  cacheMap_ = {};
  list_.clear();
}

std::unique_ptr<txCache> newTxCache(int64_t size) {
  if (size > 0) return std::make_unique<mapTxCache>(size);
  return std::make_unique<nopTxCache>();
}

}  // namespace zyx::vestragraph::mempool
