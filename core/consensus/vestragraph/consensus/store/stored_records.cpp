#include "core/consensus/vestragraph/consensus/store/stored_records.h"

#include <utility>

namespace zyx::vestragraph::consensus::store {

bool StoredRecords::Known(std::string_view key) const {
  // The sets hold std::string: a lookup by view would need a transparent
  // hash; a short copy is far cheaper than the disk read it saves.
  const std::string k(key);
  return newer_.count(k) != 0 || older_.count(k) != 0;
}

void StoredRecords::Saw(std::string_view key) {
  if (keep_ != 0) add(std::string(key));
}

void StoredRecords::Stage(std::string_view key) {
  if (keep_ != 0) staged_.emplace_back(key);
}

void StoredRecords::Commit() {
  for (auto& k : staged_) add(std::move(k));
  staged_.clear();
}

void StoredRecords::add(std::string key) {
  if (older_.count(key) != 0) return;
  newer_.insert(std::move(key));
  if (newer_.size() >= keep_) {
    older_ = std::move(newer_);
    newer_.clear();
  }
}

std::optional<bool> RecentFlags::Get(std::string_view key) const {
  if (auto it = newer_.find(key); it != newer_.end()) return it->second;
  if (auto it = older_.find(key); it != older_.end()) return it->second;
  return std::nullopt;
}

void RecentFlags::Set(std::string_view key, bool value) {
  if (keep_ == 0) return;
  if (auto it = newer_.find(key); it != newer_.end()) {
    it->second = value;
  } else {
    newer_.emplace(std::string(key), value);
  }
  if (newer_.size() < keep_) return;
  older_ = std::move(newer_);
  newer_.clear();
}

}  // namespace zyx::vestragraph::consensus::store
