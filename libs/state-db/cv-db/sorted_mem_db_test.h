// SortedMemDB: the memory database in its plain form, every key put in order
// as it is written, kept as the reference the memory backend must answer
// like (the tests drive both with the same random operations) and as the
// old form its benchmark compares against. Same lock, same batches, same
// iterator: keys fixed when the iterator is made, values read live.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/state-db/cv-db/mem_db.h"
#include "libs/state-db/cv-db/mem_iterator.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::state_db::cv_db::testing_support {

class SortedMemDB final : public DB, public AtomicSetDeleter {
 public:
  errors::Error Close() override { return {}; }
  errors::Error Delete(ByteView key) override {
    std::lock_guard<std::mutex> lk(mtx_);
    DeleteNoLock(key);
    return {};
  }
  errors::Error DeleteSync(ByteView key) override { return Delete(key); }
  errors::Result<Bytes> Get(ByteView key) override {
    std::lock_guard<std::mutex> lk(mtx_);
    auto it = db_.find(key.str());
    if (it == db_.end()) return Bytes();
    return Bytes(it->second);
  }
  errors::Result<bool> Has(ByteView key) override {
    std::lock_guard<std::mutex> lk(mtx_);
    return db_.find(key.str()) != db_.end();
  }
  errors::Result<IteratorPtr> Iterator(ByteView start, ByteView end) override { return Iterate(start, end, false); }
  BatchPtr NewBatch() override { return std::make_unique<MemBatch>(this); }
  errors::Error Print() override { return {}; }
  errors::Result<IteratorPtr> ReverseIterator(ByteView start, ByteView end) override {
    return Iterate(start, end, true);
  }
  errors::Error Set(ByteView key, ByteView value) override {
    std::lock_guard<std::mutex> lk(mtx_);
    SetNoLock(key, value);
    return {};
  }
  errors::Error SetSync(ByteView key, ByteView value) override { return Set(key, value); }
  cv_db::Stats Stats() override {
    std::lock_guard<std::mutex> lk(mtx_);
    return {{"database.type", "memDB"}, {"database.size", std::to_string(db_.size())}};
  }

  void DeleteNoLock(ByteView key) override {
    auto it = db_.find(key.str());
    if (it == db_.end()) return;
    order_.erase(it->first);
    db_.erase(it);
  }
  void DeleteNoLockSync(ByteView key) override { DeleteNoLock(key); }
  std::mutex* Mutex() override { return &mtx_; }
  void SetNoLock(ByteView key, ByteView value) override {
    std::vector<uint8_t> v(value.data(), value.data() + value.size());
    auto it = db_.find(key.str());
    if (it != db_.end()) {
      it->second = std::move(v);
    } else {
      order_.insert(db_.emplace(std::string(key.str()), std::move(v)).first->first);
    }
  }
  void SetNoLockSync(ByteView key, ByteView value) override { SetNoLock(key, value); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  errors::Result<IteratorPtr> Iterate(ByteView start, ByteView end, bool reverse) {
    std::lock_guard<std::mutex> lk(mtx_);
    std::vector<std::string> keys;
    for (auto it = order_.lower_bound(start.str()); it != order_.end() && IsKeyInDomain(*it, start, end); ++it) {
      keys.emplace_back(*it);
    }
    if (reverse) std::reverse(keys.begin(), keys.end());
    return IteratorPtr(std::make_unique<MemDBIterator>(this, std::move(keys), start, end));
  }

  std::mutex mtx_;
  std::unordered_map<std::string, std::vector<uint8_t>, Hash, std::equal_to<>> db_;
  std::set<std::string_view> order_;  // views of the table's keys
};

}  // namespace zyx::state_db::cv_db::testing_support
