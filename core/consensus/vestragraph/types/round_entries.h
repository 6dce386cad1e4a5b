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
//   auto change = written.Change(round, info, [&] { return entriesOnDisk(round); });
//   for (auto& k : change.removed) batch.Delete(prefix + k);
//   for (auto& [k, v] : change.set) batch.Set(prefix + k, v);
//   batch.Write(); written.Commit();             // or written.Drop() when it failed
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
// found without reading the record back. A change counts only once its
// batch is written (Commit); a batch that never was leaves it out (Drop).
// The highest rounds are kept, at most the given number of them; a round
// not kept is read back from the store.
//
// A round is kept as the record's own fields, not as its entries: at a
// few thousand events a round, building every entry again at each write
// (a key and a value each, then the whole map compared and freed) was most
// of a write's cost, while one or two entries change. Nor is the whole
// record compared: when the record given is the one written last (its
// change log has the same identity), only the entries its log names since
// that write are looked at. The writes are the same as
// DiffRoundEntries(stored, RoundEntriesOf(info)) would give, in the same
// order, as long as the record's changes went through its methods (or
// Restart said they did not).
class WrittenRounds {
 public:
  explicit WrittenRounds(size_t keep) : keep_(keep) {}
  // The writes that turn the round's entries as last written into those of
  // info, staged. `stored` gives the entries on disk when the round is not
  // kept (its first write since the start, or since it fell out).
  RoundEntriesChange Change(int64_t round, const RoundInfo& info, const std::function<RoundEntries()>& stored);
  void Commit();
  void Drop();

 private:
  struct Written {
    std::map<std::string, RoundEvent, std::less<>> created;
    std::vector<std::string> received;
    bool queued = false;
    bool decided = false;
    // The change log of the record written last, and how much of it the
    // fields above hold.
    uint64_t log = 0;
    size_t createdSeen = 0, receivedSeen = 0;
  };
  // What a staged change overwrote, undone by Drop in reverse order.
  struct Undo {
    enum class Kind { NewRound, Created, Received, Size, State, Log } kind = Kind::NewRound;
    int64_t round = 0;
    std::string key;                   // Created: the event id
    std::optional<RoundEvent> before;  // Created: none when it was not there
    size_t index = 0;                  // Received: the place; Size: the size before; Log: created seen
    std::string value;                 // Received: the id before
    bool queued = false, decided = false;
    uint64_t log = 0;         // Log: the log before
    size_t receivedSeen = 0;  // Log: received seen before
  };
  Undo& note(Undo::Kind kind, int64_t round);
  // The whole record against the fields kept.
  void changeWhole(int64_t round, Written& w, const RoundInfo& info, RoundEntriesChange& out);
  // Only what the record's log names since the last write; false (nothing
  // changed) when the log cannot account for the record.
  bool changeLogged(int64_t round, Written& w, const RoundInfo& info, RoundEntriesChange& out);
  void setCreated(int64_t round, Written& w, std::map<std::string, RoundEvent, std::less<>>::iterator at,
                  const std::string& id, const RoundEvent* next, RoundEntriesChange& out);
  // The received list from the given place on.
  void changeReceived(int64_t round, Written& w, const std::vector<std::string>& next, size_t from,
                      RoundEntriesChange& out);
  void changeState(int64_t round, Written& w, const RoundInfo& info, RoundEntriesChange& out);
  void seeLog(int64_t round, Written& w, const RoundInfo& info);

  size_t keep_;
  std::map<int64_t, Written> rounds_;
  std::vector<Undo> undo_;
};

}  // namespace zyx::vestragraph::types
