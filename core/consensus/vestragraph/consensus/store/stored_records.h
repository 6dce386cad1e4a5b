// The event records a block store knows to be on disk, so that a write
// that must tell a record's first sight from a later one (to write the
// record whole, or only what changed) need not read the disk to learn it.
// At every insertion the store's flush asked the disk so for each event
// whose first descendants changed, and those reads were most of its work.
//
//   StoredRecords stored(StoredRecords::kKeep);
//   stored.Drop();                                    // a new batch
//   bool there = stored.Known(key) || disk.Has(key);  // "no" is "ask the disk"
//   if (there) stored.Saw(key);                       // read from the disk: it is there
//   batch.Set(key, ...); stored.Stage(key);
//   batch.Write(); stored.Commit();                   // on disk only now
//
// Only what a written batch or a read showed is known, so after a restart,
// or for a record written long ago, the answer is "unknown" and the disk
// decides as before. A batch that never lands (failed, or dropped before
// its write) leaves nothing known. At most about twice `keep` records are
// known: the latest ones, which are those whose first descendants still
// change. Records are never deleted by the stores that use this.
// RecentFlags remembers a yes or no about the latest records the same way.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zyx::vestragraph::consensus::store {

class StoredRecords {
 public:
  // Enough for the events of the rounds still being decided at a few
  // hundred validators.
  static constexpr size_t kKeep = size_t{1} << 16;

  // keep 0: nothing is ever known (every answer is the disk's).
  explicit StoredRecords(size_t keep) : keep_(keep) {}

  // True when the record is on disk; false when that is not known.
  bool Known(std::string_view key) const;
  // Read from the disk just now.
  void Saw(std::string_view key);
  // Set in the batch being built: known once Commit says it landed.
  void Stage(std::string_view key);
  void Commit();
  void Drop() { staged_.clear(); }

 private:
  void add(std::string key);

  size_t keep_;
  // Two generations: when the newer is full it becomes the older and the
  // older is forgotten, so that the latest records stay known.
  std::unordered_set<std::string> newer_, older_;
  std::vector<std::string> staged_;
};

// A yes or no a store learnt about one of the latest records (whether an
// event has first descendants under keys of their own), remembered in two
// generations as StoredRecords remembers its records: at most about twice
// `keep` answers, the latest ones. Not remembered: ask the disk.
class RecentFlags {
 public:
  // keep 0: nothing is ever remembered.
  explicit RecentFlags(size_t keep) : keep_(keep) {}

  std::optional<bool> Get(std::string_view key) const;
  void Set(std::string_view key, bool value);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  using Flags = std::unordered_map<std::string, bool, Hash, std::equal_to<>>;

  size_t keep_;
  Flags newer_, older_;
};

}  // namespace zyx::vestragraph::consensus::store
