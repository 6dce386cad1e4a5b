// What the graph keeps between runs of its stages so that each run does only
// the work that something new calls for: the witnesses of the rounds still in
// play with their coordinates as arrays by participant number, whom each
// strongly sees in the round below, and every vote cast so far on each
// undecided witness. All of it is memory only, worked out again from the
// store when missing, and dropped as rounds are processed.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/seen_rows.h"

namespace zyx::vestragraph::types {
class ValidatorSet;
struct RoundInfo;
}  // namespace zyx::vestragraph::types

namespace zyx::vestragraph::consensus::graph {

// No event of that participant below (a last ancestor) or above (a first
// descendant).
inline constexpr int64_t kNoAncestor = -1;
inline constexpr int64_t kNoDescendant = std::numeric_limits<int64_t>::max();

// A witness as the stages use it.
struct TrackedWitness {
  std::string id;
  std::optional<IdKey> key;              // the id's cache key
  int creator = 0;                       // participant number
  int64_t index = 0;                     // the event's index in its creator's chain
  bool coin = false;                     // the vote it casts in a coin round without a super-majority behind it
  std::vector<int64_t> lastAncestor;     // by participant number; kNoAncestor beyond the end
  std::vector<int64_t> firstDescendant;  // by participant number; kNoDescendant beyond the end
  // The witnesses of the round below it strongly sees, under that round's
  // set: a bit by position there, and how many; worked out once, when first
  // needed.
  bool seenKnown = false;
  std::vector<uint64_t> seen;
  int64_t seenCount = 0;
};

// The witness's first descendant on the chain of the participant of that
// number; kNoDescendant where it has none (yet). Every reader of a tracked
// witness's first descendants but seesTracked's loop goes through here.
inline int64_t FirstDescendantOf(const TrackedWitness& w, size_t participant) {
  return participant < w.firstDescendant.size() ? w.firstDescendant[participant] : kNoDescendant;
}

// The votes of one voting round on a witness, by the voter's position in
// that round: cast, -1 while not cast yet; and a bit by position for each
// yes, so that a voter above counts the yes votes of those it strongly sees
// a word at a time.
struct RoundVotes {
  std::vector<int8_t> cast;
  std::vector<uint64_t> yes;

  size_t size() const { return cast.size(); }
  void Cast(size_t voter, bool vote) {
    cast[voter] = vote ? 1 : 0;
    if (!vote) return;
    if (voter / 64 >= yes.size()) yes.resize(voter / 64 + 1, 0);
    yes[voter / 64] |= uint64_t{1} << (voter % 64);
  }
  // How many of the voters in `among` (a bit by position) voted yes.
  int64_t YesAmong(const std::vector<uint64_t>& among) const {
    int64_t n = 0;
    const size_t words = std::min(among.size(), yes.size());
    for (size_t i = 0; i < words; ++i) n += std::popcount(among[i] & yes[i]);
    return n;
  }
};

// The votes on one witness: by voting round (its own round + 1 first).
struct Candidate {
  bool known = false;  // decided read from the round record
  bool decided = false;
  std::vector<RoundVotes> votes;
};

struct TrackedRound {
  // The record the witnesses were taken from: the store may hand out another
  // (a database store reads a record back after a restart), and the round
  // is then taken anew.
  std::shared_ptr<types::RoundInfo> record;
  std::shared_ptr<types::ValidatorSet> set;  // the set of the round when last looked up
  std::vector<TrackedWitness> witnesses;     // in the order met
  std::vector<Candidate> candidates;         // by witness position, while the round is pending
  // The witnesses' first descendants by member of the round's set, for
  // dividing the events above into rounds; kept in step with the
  // witnesses' own as entries are set.
  SeenRows rows;
};

// Where each tracked witness is: its rounds and positions, by id key. The
// first-descendant walk asks for every event it passes, nearly none of them
// tracked: a small table of key counts by a slice of the key answers those
// without reaching the map, and the tracked witnesses of each creator, by
// index, answer them by the walk's chain and the record's index, without
// the id; for the few that pass, the same list names the witness's entry,
// so the walk reaches it without hashing the id (FindAt). The answers are
// the map's.
class WitnessPlaces {
 public:
  using Places = std::vector<std::pair<int64_t, int>>;

  bool empty() const { return map_.empty(); }
  // Null when the id is not tracked.
  const Places* Find(const IdKey& k) const {
    if (counts_[Slot(k)] == 0) return nullptr;
    auto it = map_.find(k);
    return it == map_.end() ? nullptr : &it->second.places;
  }
  // Find of the id of the creator's event at the index (creator and index
  // are the id's own: a walk's chain and record): through the creator's
  // list, which holds every tracked id of the creator by index. Forks share
  // an index: the key tells them apart.
  const Places* FindAt(int creator, int64_t index, const IdKey& k) const {
    const auto c = static_cast<size_t>(creator);
    if (c >= byCreator_.size() || index > topByCreator_[c]) return nullptr;
    for (const Held& h : byCreator_[c]) {
      if (h.index == index && h.entry->first == k) return &h.entry->second.places;
    }
    return nullptr;
  }
  // Whether a tracked witness may be the creator's event at the index:
  // false only when none of the creator's tracked witnesses has the index
  // (an id is then not found either). Forks share an index: Find tells.
  bool MayHold(int creator, int64_t index) const {
    const auto c = static_cast<size_t>(creator);
    // Mostly a walk meets records above the creator's newest tracked
    // witness (it stops at a witness): those need no search.
    if (c >= byCreator_.size() || index > topByCreator_[c]) return false;
    for (const Held& h : byCreator_[c]) {
      if (h.index == index) return true;
    }
    return false;
  }
  // creator and index: the witness's participant number and index in its
  // creator's chain (the same for every place of one id).
  void Add(const IdKey& k, int64_t round, int position, int creator, int64_t index) {
    auto [it, added] = map_.try_emplace(k);
    if (added) {
      ++counts_[Slot(k)];
      it->second.creator = creator;
      it->second.index = index;
    }
    it->second.places.emplace_back(round, position);
    const auto c = static_cast<size_t>(it->second.creator);
    if (c >= byCreator_.size()) {
      byCreator_.resize(c + 1);
      topByCreator_.resize(c + 1, std::numeric_limits<int64_t>::min());
    }
    // The map's entries stay where they are while the id is tracked.
    byCreator_[c].push_back({it->second.index, &*it});  // once per place
    topByCreator_[c] = std::max(topByCreator_[c], it->second.index);
  }
  // Forgets the id's places in the round.
  void Remove(const IdKey& k, int64_t round) {
    auto it = map_.find(k);
    if (it == map_.end()) return;
    auto& places = it->second.places;
    const size_t before = places.size();
    std::erase_if(places, [&](const auto& p) { return p.first == round; });
    const auto c = static_cast<size_t>(it->second.creator);
    auto& held = byCreator_[c];
    for (size_t gone = before - places.size(); gone > 0; --gone) {
      for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].entry == &*it) {
          held[i] = held.back();
          held.pop_back();
          break;
        }
      }
    }
    if (before != places.size()) {
      topByCreator_[c] = std::numeric_limits<int64_t>::min();
      for (const Held& h : held) topByCreator_[c] = std::max(topByCreator_[c], h.index);
    }
    if (!places.empty()) return;
    map_.erase(it);
    --counts_[Slot(k)];
  }

 private:
  static constexpr size_t kSlots = 8192;
  // Bytes apart from those the map hashes: ids are SHA-256 outputs.
  static size_t Slot(const IdKey& k) { return Word(k.data() + 8) & (kSlots - 1); }

  struct Tracked {
    Places places;
    int creator = 0;
    int64_t index = 0;
  };
  using Map = std::unordered_map<IdKey, Tracked, IdKeyHash>;
  // One place of a tracked id in its creator's list: the id's index and its
  // entry in the map.
  struct Held {
    int64_t index = 0;
    const Map::value_type* entry = nullptr;
  };
  Map map_;
  std::vector<uint32_t> counts_ = std::vector<uint32_t>(kSlots, 0);
  // By creator number: one element per place of each of its tracked ids.
  std::vector<std::vector<Held>> byCreator_;
  std::vector<int64_t> topByCreator_;  // by creator number: the highest index held, or the lowest int64
};

struct FameState {
  std::map<int64_t, TrackedRound> rounds;
  // An event divided again after a restart, under sets registered since,
  // can be a witness in the records of two rounds.
  WitnessPlaces witnessAt;
  // Rounds below are not tracked: the stages read the store for them.
  int64_t floor = std::numeric_limits<int64_t>::min();
  // A witness or a validator set came since fame was last worked out.
  bool fameDirty = true;
  // Fame or a set changed since every undetermined event was last looked at;
  // otherwise only the events added since need a look.
  // A round record that appears (a new round, or one read back from the
  // database after a restart) counts as a change too.
  bool receivedDirty = true;
  size_t receivedChecked = 0;
  int64_t receivedLastRound = std::numeric_limits<int64_t>::min();
  // Events inserted and not yet divided into rounds, in insertion order.
  std::vector<std::string> undivided;
};

}  // namespace zyx::vestragraph::consensus::graph
