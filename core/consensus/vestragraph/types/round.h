// One round of the DAG: the events created in it with their witness flag and
// fame, the events received in it, and whether its witnesses are decided.
//
//   types::RoundInfo r = types::NewRoundInfo();
//   r.AddCreatedEvent(ev->Hex(), /*witness=*/true);
//   r.SetFame(ev->Hex(), true);
//   if (r.WitnessesDecided(validators)) { ... }
//   store.Put(key, r.Marshal());        // sorted by event id: equal rounds, equal bytes
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/format/format.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::types {
struct Trilean;
}  // namespace zyx::vestragraph::types

namespace zyx::format {
template <>
struct Formatter<vestragraph::types::Trilean>;
}  // namespace zyx::format

namespace zyx::vestragraph::types {

// The fame of a witness: Undefined 0, True 1, False 2.
struct Trilean {
  int64_t value = 0;

  // "Undefined", "True", "False" (empty for any other value).
  std::string String() const;

  friend bool operator==(const Trilean&, const Trilean&) = default;
  ZYX_NEWTYPE(Trilean, "types.Trilean", &Trilean::value)
};

inline constexpr Trilean Undefined{0};
inline constexpr Trilean True{1};
inline constexpr Trilean False{2};

struct RoundEvent {
  bool Witness = false;
  Trilean Famous{};

  friend bool operator==(const RoundEvent&, const RoundEvent&) = default;
  ZYX_RECORD(RoundEvent, "types.RoundEvent", ZYX_F(Witness), ZYX_F(Famous))
};

// What changed in one round record, in the order of the changes, so that a
// store writes those entries alone instead of comparing the whole record
// with what it wrote last (at tens of validators a round holds thousands of
// events while one or two change at a time). The record's own methods keep
// it; code that changes the fields in another way calls Restart, and a store
// then compares the whole record once. Queued and Decided are not logged
// (two flags are compared at no cost).
//
// The log belongs to its record: a copy (or a move) starts an empty log
// under an identity of its own, so a store never reads one record's log
// against another record's fields.
class RoundChanges {
 public:
  RoundChanges() : id_(NextId()) {}
  RoundChanges(const RoundChanges&) : id_(NextId()) {}
  RoundChanges& operator=(const RoundChanges&) {
    Restart();
    return *this;
  }

  // Changes the log cannot tell: a new identity, an empty log.
  void Restart() {
    id_ = NextId();
    created_.clear();
    received_.clear();
  }
  uint64_t Id() const { return id_; }
  // The ids of created events added or changed, in order (repeats kept).
  const std::vector<std::string>& Created() const { return created_; }
  // The places of the received list changed, in order: a place at or
  // past the list's end is one cut off.
  const std::vector<size_t>& Received() const { return received_; }

  void NoteCreated(const std::string& x) { created_.push_back(x); }
  void NoteReceived(size_t place) { received_.push_back(place); }

 private:
  static uint64_t NextId();

  uint64_t id_;
  std::vector<std::string> created_;
  std::vector<size_t> received_;
};

struct RoundInfo {
  std::map<std::string, RoundEvent> CreatedEvents;  // event id -> witness flag and fame
  std::vector<std::string> ReceivedEvents;          // in the order added
  bool Queued = false;
  bool Decided = false;
  // Kept by the methods below; not part of the stored record.
  RoundChanges Changes;

  // Adds the event with fame Undefined; an event already there is kept.
  // Whether it was added.
  bool AddCreatedEvent(const std::string& x, bool witness);
  // Appends (duplicates are not checked).
  void AddReceivedEvent(const std::string& x);
  // Takes the last received event off again (none: nothing happens).
  void DropLastReceivedEvent();
  // True or False; an unknown event is added as a witness.
  void SetFame(const std::string& x, bool famous);
  // Whether enough witnesses (2n/3 + 1 of the set's n validators, counted
  // by number) have a decided fame and none is undecided; true once decided.
  bool WitnessesDecided(const ValidatorSet& validators);
  std::vector<std::string> Witnesses() const;
  std::vector<std::string> FamousWitnesses() const;
  // A witness whose fame is decided.
  bool IsDecided(const std::string& x) const;
  bool IsQueued() const { return Queued; }

  // The storage form: created events as a list sorted by id. Written
  // directly; the same bytes as CodecMarshal, which encodes through the
  // codec (kept for the tests).
  std::vector<uint8_t> Marshal() const;
  std::vector<uint8_t> CodecMarshal() const;
  // Replaces the content from stored bytes; bytes this node did not store are
  // a broken invariant (Panic).
  void Unmarshal(std::span<const uint8_t> bz);

  ZYX_RECORD(RoundInfo, "types.RoundInfo", ZYX_F(CreatedEvents), ZYX_F(ReceivedEvents), ZYX_F(Queued), ZYX_F(Decided))
};

RoundInfo NewRoundInfo();

struct CreatedEvent {
  std::string Hash;
  RoundEvent REvent;

  ZYX_RECORD(CreatedEvent, "types.CreatedEvent", ZYX_F(Hash), ZYX_F(REvent))
};

struct WapperRoundInfo {
  std::vector<CreatedEvent> CreatedEvents;  // sorted by Hash
  std::vector<std::string> ReceivedEvents;
  bool Queued = false;
  bool Decided = false;

  ZYX_RECORD(WapperRoundInfo, "types.WapperRoundInfo", ZYX_F(CreatedEvents), ZYX_F(ReceivedEvents), ZYX_F(Queued),
             ZYX_F(Decided))
};

}  // namespace zyx::vestragraph::types

namespace zyx::format {
template <>
struct Formatter<vestragraph::types::Trilean> {
  static void Format(std::string& out, const Spec& spec, const vestragraph::types::Trilean& v) {
    Pad(out, spec, v.String());
  }
  static std::string TypeName() { return "types.Trilean"; }
};
}  // namespace zyx::format
