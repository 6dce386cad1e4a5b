// Where an event stands towards every participant: per participant, the
// newest ancestor (LastAncestors) or the first descendant (FirstDescendants)
// of a wrapped event, as its hash text and index. Stored as a list sorted by
// hash text so that equal content gives equal bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/record/record.h"

namespace zyx::vestragraph::types {

struct EventCoordinates {
  std::string Hash;  // upper-case hexadecimal of an event hash
  int64_t Index = 0;

  friend bool operator==(const EventCoordinates&, const EventCoordinates&) = default;
  ZYX_RECORD(EventCoordinates, "types.EventCoordinates", ZYX_F(Hash, "hash"), ZYX_F(Index, "index"))
};

// One entry of a coordinates map in storage form.
struct WapperCoordinate {
  std::string Participant;
  EventCoordinates Coordinates;

  friend bool operator==(const WapperCoordinate&, const WapperCoordinate&) = default;
  ZYX_RECORD(WapperCoordinate, "types.WapperCoordinate", ZYX_F(Participant, "participant"),
             ZYX_F(Coordinates, "coordinates"))
};

struct WapperCoordinates;

// One entry read in place: views into the record's own texts, valid until
// the record changes.
struct CoordinatesView {
  std::string_view Participant;
  std::string_view Hash;
  int64_t Index = 0;
};

// Participant address text (upper-case hexadecimal) -> coordinates.
class CoordinatesMap : public std::map<std::string, EventCoordinates> {
 public:
  using std::map<std::string, EventCoordinates>::map;

  // An independent map with the same entries.
  CoordinatesMap Copy() const { return *this; }
  // One item per entry, sorted by Coordinates.Hash (byte order of the text).
  WapperCoordinates ToWapperCoordinates() const;
};

CoordinatesMap NewCoordinatesMap();

// One event's hash text, held once: every compact entry that names the event
// holds a pointer to it (8 bytes, one reference count) instead of a copy.
// Two of them are the same when they point at the same text: equal texts
// made apart differ.
class SharedHash {
 public:
  SharedHash() = default;
  static SharedHash Of(std::string_view text) {
    SharedHash h;
    h.rep_ = new Rep{{1}, std::string(text)};
    return h;
  }
  SharedHash(const SharedHash& o) noexcept : rep_(o.rep_) { retain(); }
  SharedHash(SharedHash&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  SharedHash& operator=(const SharedHash& o) noexcept {
    if (rep_ != o.rep_) {
      o.retain();
      release();
      rep_ = o.rep_;
    }
    return *this;
  }
  SharedHash& operator=(SharedHash&& o) noexcept {
    if (this != &o) {
      release();
      rep_ = o.rep_;
      o.rep_ = nullptr;
    }
    return *this;
  }
  ~SharedHash() { release(); }

  explicit operator bool() const { return rep_ != nullptr; }
  const std::string& operator*() const { return rep_->text; }
  const std::string* operator->() const { return &rep_->text; }
  const std::string* get() const { return rep_ ? &rep_->text : nullptr; }
  friend bool operator==(const SharedHash& a, const SharedHash& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep {
    std::atomic<uint32_t> refs;
    std::string text;
  };
  void retain() const {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
    rep_ = nullptr;
  }
  Rep* rep_ = nullptr;
};

// One numbering's participant texts by number, as a graph had them when it
// handed them out: a numbering only ever appends, so a later list holds an
// earlier one's texts at the same numbers. Compact entries name their
// participant by number; the map form is made through this list.
using ParticipantNames = std::vector<std::string>;
using ParticipantNamesPtr = std::shared_ptr<const ParticipantNames>;

// An event's first descendants: the coordinates map, and the entries the
// graph's walk adds in a compact form, by its participant numbers. Most
// records take an entry from every creator and are never read by
// participant text again; the entries go into the map, as any other, the
// first time anything reads or changes it (a store writing the record,
// strong seeing, a frame). The walk asks whether a creator has an entry by
// number, without searching the map.
class FirstDescendantMap {
 public:
  FirstDescendantMap() = default;
  FirstDescendantMap(CoordinatesMap m) : map_(std::move(m)) {}  // NOLINT: reads as the map it holds
  FirstDescendantMap& operator=(CoordinatesMap m);

  // The whole map, with every entry added by number.
  const CoordinatesMap& Map() const;
  operator const CoordinatesMap&() const { return Map(); }  // NOLINT: reads as the map
  CoordinatesMap::const_iterator begin() const { return Map().begin(); }
  CoordinatesMap::const_iterator end() const { return Map().end(); }
  CoordinatesMap::const_iterator find(const std::string& p) const { return Map().find(p); }
  size_t count(const std::string& p) const { return Map().count(p); }
  // What find(p) would give, as the coordinates' hash text and index (valid
  // until the map changes), or false; the compact entries stay as they are
  // (a store writing a few of them need not build the map). `hint`: where
  // p's compact entry likely is (a writer asking in the order the entries
  // came in passes the same one each time).
  bool Peek(const std::string& p, std::string_view* hash, int64_t* index, size_t* hint = nullptr) const;
  size_t size() const { return map_.size() + pending_.size(); }
  bool empty() const { return map_.empty() && pending_.empty(); }
  const EventCoordinates& at(const std::string& p) const { return Map().at(p); }
  WapperCoordinates ToWapperCoordinates() const;
  // Appends the entries as they are held, without making the map: the
  // map's, then the compact ones. A participant shows twice only where
  // Map() would keep the first of the two.
  void AppendViews(std::vector<CoordinatesView>& out) const;
  friend bool operator==(const FirstDescendantMap& a, const FirstDescendantMap& b) { return a.Map() == b.Map(); }
  friend bool operator==(const FirstDescendantMap& a, const CoordinatesMap& b) { return a.Map() == b; }

  // Changes by participant text; the numbers are forgotten.
  CoordinatesMap& Edit();
  EventCoordinates& operator[](const std::string& p) { return Edit()[p]; }
  template <class... A>
  auto emplace(A&&... a) {
    return Edit().emplace(std::forward<A>(a)...);
  }
  void clear();

  // The walk's side. `numbering` names one numbering of participants (a
  // graph's, never 0, never used again by another); the numbers answer
  // only for it.
  bool NumberedBy(uint64_t numbering) const { return numbering_ != 0 && numbering_ == numbering; }
  // Takes the numbering, with the numbers of every participant that has an
  // entry now, and the numbering's texts (the compact entries' participants).
  void Number(uint64_t numbering, ParticipantNamesPtr names, const std::vector<int>& numbers);
  // Whether participant `number` has an entry (NumberedBy must hold).
  bool Has(int number) const {
    const auto w = static_cast<size_t>(number) / 64;
    uint64_t word = 0;
    if (w < kInlineWords) {
      word = low_[w];
    } else if (w - kInlineWords < high_.size()) {
      word = high_[w - kInlineWords];
    }
    return ((word >> (static_cast<size_t>(number) % 64)) & 1U) != 0;
  }
  // A new entry for a participant without one (NumberedBy must hold and
  // Has must not): the hash is shared, not copied, and the participant is
  // its number in `names` (the numbering's texts as they are now: a list
  // at least as long as the one the map holds).
  void Add(int number, const ParticipantNamesPtr& names, SharedHash hash, int64_t index) {
    setBit(number);
    if (names_ != names) names_ = names;
    // Every participant's walk comes by in time: room for all of them at
    // once, not a copy of the entries at every doubling.
    if (pending_.empty()) pending_.reserve(names->size());
    pending_.push_back(Added{std::move(hash), index, number});
  }

 private:
  struct Added {
    SharedHash hash;
    int64_t index = 0;
    int number = 0;
  };
  const std::string& nameOf(const Added& a) const { return (*names_)[static_cast<size_t>(a.number)]; }
  void setBit(int number);
  void clearBits();

  mutable CoordinatesMap map_;
  mutable std::vector<Added> pending_;
  ParticipantNamesPtr names_;  // the participants of pending_, by number
  uint64_t numbering_ = 0;
  // Which numbers have an entry: the first words inside the record (the
  // walk reads them at every step: no further memory to fetch for the
  // first 128 participants), the rest beside it.
  static constexpr size_t kInlineWords = 2;
  std::array<uint64_t, kInlineWords> low_{};
  std::vector<uint64_t> high_;  // the words from kInlineWords on
};

// An event's last ancestors: the coordinates map, or the compact form the
// graph makes when it inserts an event, one entry per participant number
// (the participant's text is in the numbering's list) with the hash text
// shared with the parents' entries (an event's last ancestors are mostly
// its parents'): 16 bytes an entry. The map is
// made from the entries the first time anything reads it by text (a store
// writing the record, a frame); the graph reads the entries by number.
class LastAncestorMap {
 public:
  // One participant's entry in the compact form; no hash: none.
  struct Entry {
    SharedHash hash;
    int64_t index = 0;
    bool Held() const { return static_cast<bool>(hash); }
  };

  LastAncestorMap() = default;
  LastAncestorMap(CoordinatesMap m) : map_(std::move(m)), mapMade_(true) {}  // NOLINT: reads as the map it holds
  LastAncestorMap& operator=(CoordinatesMap m);

  // The whole map, made from the entries when they are all there is.
  const CoordinatesMap& Map() const;
  operator const CoordinatesMap&() const { return Map(); }  // NOLINT: reads as the map
  CoordinatesMap::const_iterator begin() const { return Map().begin(); }
  CoordinatesMap::const_iterator end() const { return Map().end(); }
  CoordinatesMap::const_iterator find(const std::string& p) const { return Map().find(p); }
  size_t count(const std::string& p) const { return Map().count(p); }
  size_t size() const { return mapMade_ ? map_.size() : held_; }
  bool empty() const { return size() == 0; }
  const EventCoordinates& at(const std::string& p) const { return Map().at(p); }
  CoordinatesMap Copy() const { return Map(); }
  WapperCoordinates ToWapperCoordinates() const;
  // Appends the entries as they are held, without making the map from the
  // compact form. A participant shows twice only where Map() would keep
  // the first of the two.
  void AppendViews(std::vector<CoordinatesView>& out) const;
  friend bool operator==(const LastAncestorMap& a, const LastAncestorMap& b) { return a.Map() == b.Map(); }
  friend bool operator==(const LastAncestorMap& a, const CoordinatesMap& b) { return a.Map() == b; }

  // Changes by participant text; the compact form is dropped.
  CoordinatesMap& Edit();
  EventCoordinates& operator[](const std::string& p) { return Edit()[p]; }
  template <class... A>
  auto emplace(A&&... a) {
    return Edit().emplace(std::forward<A>(a)...);
  }
  void clear();

  // The graph's side. `numbering` names one numbering of participants (a
  // graph's, never 0, never used again by another); the entries answer only
  // for it.
  bool NumberedBy(uint64_t numbering) const { return numbering_ != 0 && numbering_ == numbering; }
  // The entries by number (NumberedBy must hold); a number past the end has
  // none.
  const std::vector<Entry>& Entries() const { return entries_; }
  // Replaces the content with these entries under `numbering`, whose texts
  // `names` holds (at least one per entry held; each text at most once).
  void SetEntries(uint64_t numbering, ParticipantNamesPtr names, std::vector<Entry> entries);
  // Keeps the entries beside the map under `numbering`: they must hold the
  // map's content.
  void NumberAs(uint64_t numbering, ParticipantNamesPtr names, std::vector<Entry> entries);

 private:
  mutable CoordinatesMap map_;
  mutable bool mapMade_ = true;  // map_ holds the content
  uint64_t numbering_ = 0;       // 0: no entries
  std::vector<Entry> entries_;
  ParticipantNamesPtr names_;  // the entries' participants, by number
  size_t held_ = 0;            // entries with a participant
};

struct WapperCoordinates {
  std::vector<WapperCoordinate> items;

  // One entry per item, keyed by Participant; a later item wins.
  CoordinatesMap ToCoordinatesMap() const;

  friend bool operator==(const WapperCoordinates&, const WapperCoordinates&) = default;
  ZYX_NEWTYPE(WapperCoordinates, "types.WapperCoordinates", &WapperCoordinates::items)
};

}  // namespace zyx::vestragraph::types
