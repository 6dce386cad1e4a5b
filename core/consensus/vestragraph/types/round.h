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

struct RoundInfo {
  std::map<std::string, RoundEvent> CreatedEvents;  // event id -> witness flag and fame
  std::vector<std::string> ReceivedEvents;          // in the order added
  bool Queued = false;
  bool Decided = false;

  // Adds the event with fame Undefined; an event already there is kept.
  void AddCreatedEvent(const std::string& x, bool witness);
  // Appends (duplicates are not checked).
  void AddReceivedEvent(const std::string& x);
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
