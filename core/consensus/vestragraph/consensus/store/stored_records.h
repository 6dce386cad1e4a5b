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
//
// A store that found its database without a record when it opened it
// (StartedEmpty) also learns "certainly not on disk" for the records it
// never staged, from a fixed filter of every key it staged: a new record's
// first write then needs no read to learn that it is new. The filter only
// fills: past a few hundred thousand records more of its answers are
// "maybe", and those ask the disk as before.
// RecentKeys remembers the keys of their own of the latest records the
// same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/consensus/vestragraph/common/lru.h"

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
  // The database held none of these records when the store opened it.
  // Only before the store's first write; not with keep 0.
  void StartedEmpty();
  // True when the record is certainly not on disk (never staged since a
  // StartedEmpty); false when that is not known.
  bool Absent(std::string_view key) const;
  // Read from the disk just now.
  void Saw(std::string_view key);
  // Set in the batch being built: known once Commit says it landed.
  void Stage(std::string_view key);
  void Commit();
  void Drop() { staged_.clear(); }

 private:
  void add(std::string key);
  void mark(std::string_view key);

  // Event ids are hashes already: a few words of the text spread them.
  using Keys = std::unordered_set<std::string, common::IdTextHash, std::equal_to<>>;

  size_t keep_;
  // Two generations: when the newer is full it becomes the older and the
  // older is forgotten, so that the latest records stay known.
  Keys newer_, older_;
  std::vector<std::string> staged_;
  // The filter of staged keys, once StartedEmpty (empty: no such answers).
  std::vector<uint64_t> filter_;
};

// What a store learnt about the keys of their own of one of the latest
// records (the first descendants an event got after its record was
// written, one key each, named by creator): none, some (which not known),
// or exactly which. Remembered in two generations as StoredRecords
// remembers its records: at most about twice `keep` answers, the latest
// ones. Not remembered: ask the disk.
//
//   RecentKeys keys(StoredRecords::kKeep);
//   keys.Add(hash, creators);                 // set under keys of their own
//   if (keys.Names(hash, &names)) ...         // exactly these: delete them, no scan
//   keys.SetNone(hash);                       // all dropped (once that batch landed)
//
// A name added to a record not known exactly leaves it "some": the names
// are exact only from a point where the record had none (its first or its
// whole write, or a scan that found none) on. The names are kept as numbers
// (a table of the names seen, as many as there are creators), so that an
// answer costs a few words however many creators an event has.
class RecentKeys {
 public:
  // keep 0: nothing is ever remembered.
  explicit RecentKeys(size_t keep) : keep_(keep) {}

  // Whether the record has keys of its own; nullopt: not known.
  std::optional<bool> Any(std::string_view key) const;
  // True when the names are known exactly: then `names` holds them (none
  // for a record without such keys), in no particular order.
  bool Names(std::string_view key, std::vector<std::string_view>* names) const;
  void SetNone(std::string_view key);
  // Has keys, which not known.
  void SetSome(std::string_view key);
  // What a read of the disk found: keys (which not known) or none.
  void Note(std::string_view key, bool any) { reset(key, !any); }
  void Add(std::string_view key, std::string_view name) { Add(key, std::span<const std::string_view>(&name, 1)); }
  void Add(std::string_view key, std::span<const std::string_view> names);

 private:
  using Hash = common::IdTextHash;
  struct Known {
    bool exact = true;
    std::vector<uint64_t> bits;  // by name number, when exact
    bool any() const;
  };
  using Entries = std::unordered_map<std::string, Known, Hash, std::equal_to<>>;

  const Known* find(std::string_view key) const;
  // The entry in the newer generation: there already, a copy of the
  // older's, or a new one (`fresh`: nothing was known of the record).
  Known& edit(std::string_view key, bool* fresh);
  // No names: none on disk (exact) or which not known.
  void reset(std::string_view key, bool exact);
  void rotate();
  uint32_t number(std::string_view name);

  size_t keep_;
  Entries newer_, older_;
  std::deque<std::string> names_;  // stable: Names hands out views of them
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> numbers_;
};

}  // namespace zyx::vestragraph::consensus::store
