// A round record as entries of their own, so that a store rewrites only the
// entries an insertion changed instead of the whole record (which grows to
// kilobytes with the validator count and was most of what each insertion
// wrote). The entries, by key:
//   "c" + event id                  the created event's witness flag and fame
//   "r" + place (20 digits)         the received event's id, in list order
//   "s"                             Queued and Decided; every round has it
// Keys sort as a store's prefix scan returns them, so reading them in order
// rebuilds the record, received list included.
//
//   types::WrittenRounds written(64);
//   auto next = types::RoundEntriesOf(info);
//   auto change = types::DiffRoundEntries(*written.Find(round), next);   // or a read from disk
//   for (auto& k : change.removed) batch.Delete(prefix + k);
//   for (auto& [k, v] : change.set) batch.Set(prefix + k, v);
//   written.Stage(round, std::move(next));
//   batch.Write(); written.Commit();
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/types/round.h"

namespace zyx::vestragraph::types {

using RoundEntries = std::map<std::string, std::vector<uint8_t>, std::less<>>;

RoundEntries RoundEntriesOf(const RoundInfo& info);
// Adds one stored entry to the record; an entry this node did not write is a
// broken invariant (Panic).
void AddRoundEntry(RoundInfo& info, std::string_view key, std::span<const uint8_t> value);

// The writes that turn the entries stored before into next.
struct RoundEntriesChange {
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> set;
};
RoundEntriesChange DiffRoundEntries(const RoundEntries& before, const RoundEntries& next);

// The entries a store last wrote for its latest rounds, so that a change is
// found without reading the record back. Staged entries count only once
// their batch is written (Commit); a batch that never was leaves them out
// (Drop). The highest rounds are kept, at most the given number of them;
// a round not kept is read back from the store.
class WrittenRounds {
 public:
  explicit WrittenRounds(size_t keep) : keep_(keep) {}
  // The committed entries of the round, or null.
  const RoundEntries* Find(int64_t round) const;
  // The staged entries of the round, else the committed ones, or null.
  const RoundEntries* Latest(int64_t round) const;
  void Stage(int64_t round, RoundEntries entries);
  void Commit();
  void Drop() { staged_.clear(); }

 private:
  size_t keep_;
  std::map<int64_t, RoundEntries> committed_;
  std::map<int64_t, RoundEntries> staged_;
};

}  // namespace zyx::vestragraph::types
