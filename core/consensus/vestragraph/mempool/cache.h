// Recently seen transactions, by key: what keeps a transaction the pool has
// already taken (or the chain has committed) from going to the application
// again.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/consensus/vestragraph/mempool/tx_key.h"

namespace zyx::vestragraph::mempool {

class txCache {
 public:
  virtual ~txCache() = default;
  // True when the transaction (by its key) was not cached and now is.
  virtual bool Push(const TxKey& key) = 0;
  virtual void Remove(const TxKey& key) = 0;
  virtual void Reset() = 0;
};

// At most `size` keys; a push beyond forgets the least recently pushed
// (pushing a cached key again makes it the most recent). Each operation
// under the cache's own mutex.
class mapTxCache final : public txCache {
 public:
  explicit mapTxCache(int64_t size);
  bool Push(const TxKey& key) override;
  void Remove(const TxKey& key) override;
  void Reset() override;

 private:
  std::mutex mtx_;
  const size_t size_;
  std::unordered_map<TxKey, std::list<TxKey>::iterator, TxKeyHash> cacheMap_;
  std::list<TxKey> list_;  // least recently pushed first
};

// Remembers nothing: every push is new (a cache size of 0).
class nopTxCache final : public txCache {
 public:
  bool Push(const TxKey&) override { return true; }
  void Remove(const TxKey&) override {}
  void Reset() override {}
};

// mapTxCache for a size above 0, else nopTxCache.
std::unique_ptr<txCache> newTxCache(int64_t size);

}  // namespace zyx::vestragraph::mempool
