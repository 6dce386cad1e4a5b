// The relation caches of the graph, keyed by fixed-size values: an event id
// is its 32 hash bytes, a validator set its 32-byte hash. A key form never
// changes an answer: an id that is not a 64-digit upper-case hash text (the
// form events are named and stored by) is simply not cached, so a
// lower-case spelling of an id is answered as the store answers that text,
// not from the entry of the id it spells.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/consensus/vestragraph/common/flat_lru.h"
#include "core/consensus/vestragraph/consensus/store/store.h"
#include "core/consensus/vestragraph/types/event_coordinates.h"

namespace zyx::vestragraph::types {
class ValidatorSet;
}  // namespace zyx::vestragraph::types

namespace zyx::vestragraph::consensus::graph {

// The anchor height while there is none.
inline constexpr int64_t kNoAnchor = INT64_MIN;

using IdKey = std::array<uint8_t, 32>;

struct SetKey {
  std::array<uint8_t, 32> bytes{};
  friend bool operator==(const SetKey&, const SetKey&) = default;
};

struct PairKey {
  IdKey x{};
  IdKey y{};
  friend bool operator==(const PairKey&, const PairKey&) = default;
};

struct TreKey {
  IdKey x{};
  IdKey y{};
  SetKey z{};
  friend bool operator==(const TreKey&, const TreKey&) = default;
};

// The 32 bytes of a 64-digit upper-case hexadecimal id; none for anything
// else (lower-case digits included).
std::optional<IdKey> IdKeyOf(const std::string& hexId);

inline size_t Word(const uint8_t* p) {
  size_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Ids and set hashes are SHA-256 outputs: their first bytes are already spread.
struct IdKeyHash {
  size_t operator()(const IdKey& k) const { return Word(k.data()); }
};
struct PairKeyHash {
  size_t operator()(const PairKey& k) const { return Word(k.x.data()) * 31 + Word(k.y.data()); }
};
struct TreKeyHash {
  size_t operator()(const TreKey& k) const {
    return (Word(k.x.data()) * 31 + Word(k.y.data())) * 31 + Word(k.z.bytes.data());
  }
};

// What the relations need of a validator set, worked out once per record.
struct KnownSet {
  std::weak_ptr<types::ValidatorSet> set;
  SetKey key;
  std::vector<std::string> addresses;  // the members' address texts, in the set's order
  std::vector<int> numbers;            // the members' participant numbers, in the set's order
  bool dense = false;                  // numbers holds each of 0 .. its size - 1 once
  int64_t size = 0;
  // Whether the set holds the participant of each number, as the set's own
  // look-up answered it the first time asked: 1 yes, 0 no, -1 not asked.
  mutable std::vector<int8_t> holds;
};

// The ancestor side of a run of Ancestor look-ups against one event (round
// received asks every famous witness whether it descends from the event):
// the event's creator and index never change for its id, so they are read
// once. number: the creator's participant number, none when the graph has
// not numbered it.
struct AncestorSide {
  bool known = false;
  std::optional<int> number;
  int64_t index = 0;
};

// Participant numbers: the positions in the coordinate arrays of the stages.
struct Participants {
  Participants();
  // This numbering among every one made in the process: records keep the
  // numbers of their first descendants under it.
  uint64_t id = 0;
  std::unordered_map<std::string, int> number;
  // By number: the address texts, shared by the records' compact entries.
  // A new participant makes a new list (the records keep the one they
  // took: it never changes).
  types::ParticipantNamesPtr names = std::make_shared<const types::ParticipantNames>();
  int Of(const std::string& addr) {
    auto [it, added] = number.try_emplace(addr, static_cast<int>(number.size()));
    if (added) {
      auto grown = std::make_shared<types::ParticipantNames>(*names);
      grown->push_back(addr);
      names = std::move(grown);
    }
    return it->second;
  }
};

// Where each creator's last first-descendant walk began on each
// participant's chain: the record there, which holds that creator's entry.
// The next walk of the creator mostly begins at the same record, and ends
// there without searching its map. A record's entries are only ever added
// to, except when the record itself is inserted anew (its map is then
// emptied and refilled): Clear goes first.
struct WalkStops {
  // By creator number, then participant number; null where none is known.
  std::vector<std::vector<std::shared_ptr<const void>>> at;

  bool Is(int creator, int participant, const void* record) const {
    return record && At(creator, participant) == record;
  }
  // The record, null where none is known.
  const void* At(int creator, int participant) const {
    const auto c = static_cast<size_t>(creator), p = static_cast<size_t>(participant);
    return c < at.size() && p < at[c].size() ? at[c][p].get() : nullptr;
  }
  void Set(int creator, int participant, const std::shared_ptr<const void>& record) {
    const auto c = static_cast<size_t>(creator), p = static_cast<size_t>(participant);
    if (c >= at.size()) at.resize(c + 1);
    if (p >= at[c].size()) at[c].resize(p + 1);
    if (at[c][p] != record) at[c][p] = record;
  }
  void Clear() { at.clear(); }
};

// Where the first-descendant walks on each participant's chain began of
// late: the id texts (shared by the records' last-ancestor entries, one per
// event; held here so that the same text means the same id) and where the
// store's memory held their records. A walk begins at the chain's newest
// event as the inserted one has seen it: one of the chain's last few.
struct WalkHeads {
  static constexpr size_t kPerChain = 4;
  struct Head {
    types::SharedHash id;
    store::EventPlace place;
  };
  struct Chain {
    std::array<Head, kPerChain> heads;
    size_t next = 0;  // the one a new text takes
  };
  std::vector<Chain> at;  // by participant number

  // The place to read the walk's first record at: the one kept for the
  // same text, none for a new one (which takes the longest kept).
  store::EventPlace& For(size_t participant, const types::SharedHash& id) {
    if (participant >= at.size()) at.resize(participant + 1);
    Chain& c = at[participant];
    for (Head& h : c.heads) {
      if (h.id == id) return h.place;
    }
    Head& h = c.heads[c.next];
    c.next = (c.next + 1) % kPerChain;
    h.id = id;
    h.place = {};
    return h.place;
  }
};

// What a first-descendant walk found to do, kept until every record it
// reads has been read: only then does it set anything, so that a read that
// fails leaves every record as it was (a retried event, or a forking
// creator's other event at that index, then walks as on a node that never
// failed, whatever this process remembers).
struct WalkStep {
  types::WapperEventPtr record;
  store::EventPlace place;  // where the walk read it, for the write
  std::optional<IdKey> id;  // the record's id, for a tracked witness
  int participant = 0;      // the number of the record's creator
  bool set = true;          // false: the record names the event already
};

// Whether a memo earns its look-ups. One that misses costs a probe and an
// entry added (and one evicted) on top of the work, which only later hits
// pay back; where the work is a short loop over arrays (strong seeing
// among many validators, whose pairs hardly ever come again) a memo that
// seldom hits costs more than it saves. Its answers are the work's, so
// leaving it out for a while changes none: a sample of look-ups that hit
// too seldom leaves it out for a stretch of calls, after which it is
// sampled again.
struct MemoGate {
  static constexpr uint32_t kSample = 4096;             // look-ups a verdict takes
  static constexpr uint32_t kEnoughHits = kSample / 8;  // fewer: left out
  static constexpr uint32_t kLeftOut = 1U << 16;        // calls without the memo after a poor sample
  uint32_t looked = 0;
  uint32_t hits = 0;
  uint32_t leftOut = 0;

  // Whether this call goes through the memo.
  bool Use() {
    if (leftOut == 0) return true;
    --leftOut;
    return false;
  }
  // Passes over `calls` calls that would each leave the memo out, when the
  // stretch left out holds them all: as if Use() had answered each.
  bool SkipLeftOut(uint32_t calls) {
    if (leftOut < calls) return false;
    leftOut -= calls;
    return true;
  }
  // Whether the next `calls` calls would all leave the memo out.
  bool LeavesOut(uint32_t calls) const { return leftOut >= calls; }
  // What a look-up through the memo found.
  void Looked(bool hit) {
    hits += hit ? 1 : 0;
    if (++looked < kSample) return;
    if (hits < kEnoughHits) leftOut = kLeftOut;
    looked = 0;
    hits = 0;
  }
};

struct Caches {
  explicit Caches(int64_t size)
      : ancestor(size), selfAncestor(size), stronglySee(size), round(size), timestamp(size), witness(size) {}

  // Flat: the same answers and evictions as the list-and-map LRU, without
  // an allocation per entry (most look-ups of a stage are new pairs).
  common::FlatLRU<PairKey, bool, PairKeyHash> ancestor;
  common::FlatLRU<PairKey, bool, PairKeyHash> selfAncestor;  // kept for symmetry; nothing reads it
  common::FlatLRU<TreKey, bool, TreKeyHash> stronglySee;
  MemoGate stronglySeeGate;
  common::FlatLRU<IdKey, int64_t, IdKeyHash> round;
  common::FlatLRU<IdKey, int64_t, IdKeyHash> timestamp;
  common::FlatLRU<IdKey, bool, IdKeyHash> witness;

  // Each validator set met, by the record (held weakly: a record that went
  // away and whose address came back is worked out again). A registered
  // set record is never changed in place.
  std::map<const types::ValidatorSet*, KnownSet> setKeys;
  Participants participants;
  WalkStops walkStops;
  WalkHeads walkHeads;
  // By participant number: where the store keeps the participant's window
  // and its newest record, for the walks' bound on each chain.
  std::vector<store::ParticipantPlace> lastEvents;
  // The steps of the walk under way (emptied after it, its room kept).
  std::vector<WalkStep> walkSteps;
  // The last ancestors of the event being divided, by participant number
  // (its room kept).
  std::vector<int64_t> lastAncestors;
};

}  // namespace zyx::vestragraph::consensus::graph
