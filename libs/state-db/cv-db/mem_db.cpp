#include "libs/state-db/cv-db/mem_db.h"

#include <algorithm>
#include <cstdio>

#include "libs/format/format.h"
#include "libs/state-db/cv-db/mem_iterator.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::state_db::cv_db {

std::shared_ptr<MemDB> NewMemDB() { return std::make_shared<MemDB>(); }

namespace {
// A sweep of the waiting list runs once at least this many of its entries are
// tombstones and they are at least half of it: each sweep removes as many
// as it passes over, so it costs a constant per removal, and the tombstones
// of a long run of writes without a range read hold bounded memory.
constexpr size_t kSweepAt = 1024;
}  // namespace

const MemDB::Entry* MemDB::Live(std::string_view key) const {
  auto it = db_.find(key);
  if (it == db_.end() || it->second.place == Place::kGone) return nullptr;
  return &it->second;
}

errors::Result<Bytes> MemDB::Get(ByteView key) {
  std::lock_guard<std::mutex> lk(mtx_);
  const Entry* e = Live(key.str());
  if (e == nullptr) return Bytes();
  return Bytes(e->value);
}

errors::Result<bool> MemDB::Has(ByteView key) {
  std::lock_guard<std::mutex> lk(mtx_);
  return Live(key.str()) != nullptr;
}

errors::Error MemDB::Set(ByteView key, ByteView value) {
  std::lock_guard<std::mutex> lk(mtx_);
  SetNoLock(key, value);
  return {};
}

void MemDB::SetNoLock(ByteView key, ByteView value) {
  // Most writes bring a new key: one hash and probe, where a look-up first
  // took two (an overwrite makes and frees an entry instead).
  const auto [it, added] = db_.emplace(std::string(key.str()), Entry{});
  Entry& e = it->second;
  try {
    // Nothing hands out a view of a stored value, so `value` is not in it.
    e.value.assign(value.data(), value.data() + value.size());
    if (added) pending_.push_back(&*it);
  } catch (...) {
    if (added) db_.erase(it);  // an entry no list points at would never be ordered
    throw;
  }
  if (!added && e.place == Place::kGone) {  // still in the waiting list
    e.place = Place::kPending;
    --gone_;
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
  Entry& e = it->second;
  switch (e.place) {
    case Place::kGone: return;
    case Place::kOrdered:
      order_.erase(e.at);
      db_.erase(it);
      return;
    case Place::kPending:
      e.place = Place::kGone;
      std::vector<uint8_t>().swap(e.value);
      ++gone_;
      if (gone_ >= kSweepAt && 2 * gone_ >= pending_.size()) SweepGone();
      return;
  }
}

void MemDB::SweepGone() {
  size_t kept = 0;
  for (Slot* s : pending_) {
    if (s->second.place == Place::kGone) {
      db_.erase(db_.find(std::string_view(s->first)));
    } else {
      pending_[kept++] = s;
    }
  }
  pending_.resize(kept);
  gone_ = 0;
}

void MemDB::MergePending() {
  if (pending_.empty()) return;
  // In the order written: a key that lands just after the one put in last
  // (an event's keys written in their order, a list appended at its end)
  // takes the hint and a constant time; any other costs two comparisons
  // more than a plain insertion. Sorting the list first cost more than it
  // saved: its comparisons reach into the table's scattered keys.
  auto hint = order_.end();
  try {
    for (Slot* s : pending_) {
      if (s->second.place != Place::kPending) continue;
      s->second.at = order_.emplace_hint(hint, s->first);
      s->second.place = Place::kOrdered;
      hint = std::next(s->second.at);
    }
  } catch (...) {
    // An insertion failed: the list keeps what is not in order yet, and the
    // next merge goes on from there.
    std::erase_if(pending_, [](const Slot* s) { return s->second.place == Place::kOrdered; });
    throw;
  }
  for (Slot* s : pending_) {
    if (s->second.place == Place::kGone) db_.erase(db_.find(std::string_view(s->first)));
  }
  pending_.clear();
  gone_ = 0;
}

errors::Error MemDB::Print() {
  std::lock_guard<std::mutex> lk(mtx_);
  for (const auto& [k, e] : db_) {
    if (e.place == Place::kGone) continue;
    const std::string line = format::Sprintf("[%X]:\t[%X]\n", ByteView(k).span(), e.value);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  return {};
}

cv_db::Stats MemDB::Stats() {
  std::lock_guard<std::mutex> lk(mtx_);
  return {{"database.type", "memDB"}, {"database.size", std::to_string(db_.size() - gone_)}};
}

BatchPtr MemDB::NewBatch() {
  std::lock_guard<std::mutex> lk(mtx_);
  return std::make_unique<MemBatch>(this);
}

std::vector<std::string> MemDB::SortedKeys(ByteView start, ByteView end, bool reverse) {
  MergePending();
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
  if (std::mutex* mu = db_->Mutex()) lk = std::unique_lock<std::mutex>(*mu);
  for (size_t i = 0; i < ops_.size(); ++i) {
    const Operation& op = ops_[i];
    const bool last_sync = sync && i + 1 == ops_.size();
    switch (op.type) {
      case OpType::kSet: last_sync ? db_->SetNoLockSync(op.key, op.value) : db_->SetNoLock(op.key, op.value); break;
      case OpType::kDelete: last_sync ? db_->DeleteNoLockSync(op.key) : db_->DeleteNoLock(op.key); break;
    }
  }
}

}  // namespace zyx::state_db::cv_db
