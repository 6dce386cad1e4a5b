/*
 * Holds values in a hash table and, beside it, an ordered set of views onto the table's keys; both
 * change together under one mutex. Point reads and writes go through the hash table, while the
 * iterator makers walk the ordered set and copy out the keys of a range. The resulting iterator
 * comes back through Get for each value. A batch queues copies of its operations and replays them
 * through the NoLock methods while it holds that same mutex, so those methods must not lock it
 * themselves.
 */
#include "libs/state-db/cv-db/mem_db.h"

#include <algorithm>
#include <cstdio>

#include "libs/format/format.h"
#include "libs/state-db/cv-db/mem_iterator.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::state_db::cv_db {

std::shared_ptr<MemDB> NewMemDB() { return std::make_shared<MemDB>(); }

errors::Result<Bytes> MemDB::Get(ByteView key) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = db_.find(key.str());
  // A missing key is an absent result, not an error; a key stored with an empty value comes back
  // present and empty.
  if (it == db_.end()) return Bytes();
  return Bytes(it->second);
}

errors::Result<bool> MemDB::Has(ByteView key) {
  std::lock_guard<std::mutex> lk(mtx_);
  return db_.find(key.str()) != db_.end();
}

errors::Error MemDB::Set(ByteView key, ByteView value) {
  std::lock_guard<std::mutex> lk(mtx_);
  SetNoLock(key, value);
  return {};
}

void MemDB::SetNoLock(ByteView key, ByteView value) {
  // An absent value has no bytes, so it is stored as an empty one.
  std::vector<uint8_t> v(value.data(), value.data() + value.size());
  auto it = db_.find(key.str());
  if (it != db_.end()) {
    // Only the value is replaced: the key string stays put, and the view of it in order_ stays
    // good.
    it->second = std::move(v);
  } else {
    const auto added = db_.emplace(std::string(key.str()), std::move(v)).first;
    // The view must be of the table's own key, since the caller's bytes may be gone after the
    // call. A rehash does not move the entries of an unordered_map.
    order_.insert(added->first);
  }
}

errors::Error MemDB::Delete(ByteView key) {
  std::lock_guard<std::mutex> lk(mtx_);
  DeleteNoLock(key);
  return {};
}

void MemDB::DeleteNoLock(ByteView key) {
  auto it = db_.find(key.str());
  if (it == db_.end()) return;
  // The view goes first: erasing the table entry frees the string it points to, which the set
  // still has to compare.
  order_.erase(it->first);
  db_.erase(it);
}

errors::Error MemDB::Print() {
  std::lock_guard<std::mutex> lk(mtx_);
  for (const auto& [k, v] : db_) {
    const std::string line = format::Sprintf("[%X]:\t[%X]\n", ByteView(k).span(), v);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  return {};
}

cv_db::Stats MemDB::Stats() {
  std::lock_guard<std::mutex> lk(mtx_);
  return {{"database.type", "memDB"}, {"database.size", std::to_string(db_.size())}};
}

BatchPtr MemDB::NewBatch() {
  std::lock_guard<std::mutex> lk(mtx_);
  return std::make_unique<MemBatch>(this);
}

// The caller holds mtx_. Reversing keeps the same bounds: over a, b, c, d the range [b, d) gives
// b, c or, reversed, c, b.
std::vector<std::string> MemDB::SortedKeys(ByteView start, ByteView end, bool reverse) {
  std::vector<std::string> keys;
  for (auto it = order_.lower_bound(start.str()); it != order_.end(); ++it) {
    if (!IsKeyInDomain(*it, start, end)) break;  // at or past the end: so is every later key
    keys.emplace_back(*it);
  }
  if (reverse) std::reverse(keys.begin(), keys.end());
  return keys;
}

errors::Result<IteratorPtr> MemDB::Iterator(ByteView start, ByteView end) {
  std::lock_guard<std::mutex> lk(mtx_);
  return IteratorPtr(std::make_unique<MemDBIterator>(this, SortedKeys(start, end, false), start, end));
}

errors::Result<IteratorPtr> MemDB::ReverseIterator(ByteView start, ByteView end) {
  std::lock_guard<std::mutex> lk(mtx_);
  return IteratorPtr(std::make_unique<MemDBIterator>(this, SortedKeys(start, end, true), start, end));
}

void MemBatch::Set(ByteView key, ByteView value) { ops_.push_back({OpType::kSet, Bytes(key), Bytes(value)}); }

void MemBatch::Delete(ByteView key) { ops_.push_back({OpType::kDelete, Bytes(key), Bytes()}); }

errors::Error MemBatch::Write() {
  WriteOps(false);
  return {};
}

errors::Error MemBatch::WriteSync() {
  WriteOps(true);
  return {};
}

void MemBatch::WriteOps(bool sync) {
  std::unique_lock<std::mutex> lk;
  // Without a mutex lk stays empty and owns nothing; otherwise it unlocks when the function
  // returns.
  if (std::mutex* mu = db_->Mutex()) lk = std::unique_lock<std::mutex>(*mu);
  for (size_t i = 0; i < ops_.size(); ++i) {
    const Operation& op = ops_[i];
    // Of three operations only the one at index 2 takes the Sync form.
    const bool last_sync = sync && i + 1 == ops_.size();
    switch (op.type) {
      case OpType::kSet: last_sync ? db_->SetNoLockSync(op.key, op.value) : db_->SetNoLock(op.key, op.value); break;
      case OpType::kDelete: last_sync ? db_->DeleteNoLockSync(op.key) : db_->DeleteNoLock(op.key); break;
    }
  }
}

}  // namespace zyx::state_db::cv_db
