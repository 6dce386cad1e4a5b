/*
 * Splits a round record into sorted byte entries, reads such entries back, and finds the writes
 * that lead from one state of a round to the next. WrittenRounds::Change updates the kept copy at
 * once and pushes what it overwrote onto undo_; Commit then forgets that list, while Drop replays
 * it backwards. A round not kept is diffed against the stored entries; a kept one goes through
 * changeLogged, or changeWhole when that gives up, then changeState and seeLog. Staged changes
 * pile up over several Change calls until one Commit or Drop settles them together.
 */
#include "core/consensus/vestragraph/types/round_entries.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::types {

namespace {

constexpr char kCreated = 'c';
constexpr char kReceived = 'r';
constexpr std::string_view kState = "s";

std::string ReceivedKey(size_t place) {
  // Twenty digits hold the largest 64-bit place, and the zeros make text order equal number order:
  // place 9 ends in 09 and place 10 in 10, whereas a bare "r10" would sort before "r9".
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%020zu", place);
  return std::string(1, kReceived) + buf;
}

[[noreturn]] void Broken(std::string_view key) {
  throw errors::Panic(format::Sprintf("round entry %q was not written by this store", std::string(key)));
}

}  // namespace

RoundEntries RoundEntriesOf(const RoundInfo& info) {
  // The end hints fit because 'c' sorts before 'r' and 'r' before 's', so the entries are built in
  // rising key order.
  RoundEntries out;
  for (const auto& [id, e] : info.CreatedEvents) {
    out.emplace_hint(out.end(), std::string(1, kCreated) + id,
                     std::vector<uint8_t>{uint8_t(e.Witness ? 1 : 0), uint8_t(e.Famous.value)});
  }
  for (size_t i = 0; i < info.ReceivedEvents.size(); ++i) {
    const auto& x = info.ReceivedEvents[i];
    out.emplace_hint(out.end(), ReceivedKey(i), std::vector<uint8_t>(x.begin(), x.end()));
  }
  out.emplace(std::string(kState), std::vector<uint8_t>{uint8_t(info.Queued ? 1 : 0), uint8_t(info.Decided ? 1 : 0)});
  return out;
}

void AddRoundEntry(RoundInfo& info, std::string_view key, std::span<const uint8_t> value) {
  info.Changes.Restart();  // rebuilt from the store, not changed through the record's methods
  auto flag = [&](size_t i) {
    if (value[i] > 1) Broken(key);
    return value[i] == 1;
  };
  if (key == kState) {
    if (value.size() != 2) Broken(key);
    info.Queued = flag(0);
    info.Decided = flag(1);
  } else if (!key.empty() && key[0] == kCreated) {
    if (value.size() != 2 || value[1] > 2) Broken(key);
    info.CreatedEvents[std::string(key.substr(1))] = RoundEvent{flag(0), Trilean{value[1]}};
  } else if (!key.empty() && key[0] == kReceived) {
    // Entries must come in key order: the id is appended, and the place in its key is not read.
    info.ReceivedEvents.emplace_back(value.begin(), value.end());
  } else {
    Broken(key);
  }
}

// Walks both sorted maps side by side; when the current keys differ, the smaller one exists on one
// side only. From {c1, s} to {c2, s} with a new s value, c1 is removed, c2 is set, then s is set
// because its bytes differ.
RoundEntriesChange DiffRoundEntries(const RoundEntries& before, const RoundEntries& next) {
  RoundEntriesChange out;
  auto b = before.begin();
  auto n = next.begin();
  while (b != before.end() || n != next.end()) {
    if (n == next.end() || (b != before.end() && b->first < n->first)) {
      out.removed.push_back(b->first);
      ++b;
    } else if (b == before.end() || n->first < b->first) {
      out.set.emplace_back(n->first, n->second);
      ++n;
    } else {
      if (b->second != n->second) out.set.emplace_back(n->first, n->second);
      ++b;
      ++n;
    }
  }
  return out;
}

namespace {

std::vector<uint8_t> CreatedValue(const RoundEvent& e) { return {uint8_t(e.Witness ? 1 : 0), uint8_t(e.Famous.value)}; }
std::vector<uint8_t> StateValue(const RoundInfo& info) {
  return {uint8_t(info.Queued ? 1 : 0), uint8_t(info.Decided ? 1 : 0)};
}

}  // namespace

RoundEntriesChange WrittenRounds::Change(int64_t round, const RoundInfo& info,
                                         const std::function<RoundEntries()>& stored) {
  auto at = rounds_.find(round);
  if (at == rounds_.end()) {
    // Compared entry by entry with what the disk holds, which may be
    // anything an older store left; from here on the round is kept.
    auto change = DiffRoundEntries(stored(), RoundEntriesOf(info));
    // By now stored() has returned; had it thrown, nothing would have been kept or noted for the
    // round.
    Written w;
    w.created.insert(info.CreatedEvents.begin(), info.CreatedEvents.end());
    w.received = info.ReceivedEvents;
    w.queued = info.Queued;
    w.decided = info.Decided;
    w.log = info.Changes.Id();
    w.createdSeen = info.Changes.Created().size();
    w.receivedSeen = info.Changes.Received().size();
    rounds_.emplace(round, std::move(w));
    note(Undo::Kind::NewRound, round);
    return change;
  }
  Written& w = at->second;
  RoundEntriesChange out;
  if (!changeLogged(round, w, info, out)) changeWhole(round, w, info, out);
  changeState(round, w, info, out);
  seeLog(round, w, info);
  return out;
}

void WrittenRounds::setCreated(int64_t round, Written& w, std::map<std::string, RoundEvent, std::less<>>::iterator at,
                               const std::string& id, const RoundEvent* next, RoundEntriesChange& out) {
  // A null next means remove, and at must then point at an element. The erase comes last because
  // id may refer to the key inside that very element, as it does when changeWhole calls.
  if (next == nullptr) {
    out.removed.push_back(std::string(1, kCreated) + id);
    auto& u = note(Undo::Kind::Created, round);
    u.key = id;
    u.before = at->second;
    w.created.erase(at);
  } else if (at == w.created.end()) {
    out.set.emplace_back(std::string(1, kCreated) + id, CreatedValue(*next));
    // The note's before stays empty, which tells Drop to erase the id instead of restoring a
    // value.
    note(Undo::Kind::Created, round).key = id;
    w.created.emplace(id, *next);
  } else if (!(at->second == *next)) {
    out.set.emplace_back(std::string(1, kCreated) + id, CreatedValue(*next));
    auto& u = note(Undo::Kind::Created, round);
    u.key = id;
    u.before = at->second;
    at->second = *next;
  }
}

void WrittenRounds::changeWhole(int64_t round, Written& w, const RoundInfo& info, RoundEntriesChange& out) {
  // The created events, both sides in id order (the entries' key order).
  // One comparison of the ids a step: the rounds still changing hold
  // thousands of events at tens of validators, nearly all of them on both
  // sides, and comparing each id twice was most of a write's cost.
  auto b = w.created.begin();
  auto n = info.CreatedEvents.begin();
  while (b != w.created.end() || n != info.CreatedEvents.end()) {
    const int order = b == w.created.end() ? 1 : n == info.CreatedEvents.end() ? -1 : b->first.compare(n->first);
    if (order < 0) {
      // Step past the element first: erasing it invalidates only the iterators to that element.
      const auto gone = b++;
      setCreated(round, w, gone, gone->first, nullptr, out);
    } else if (order > 0) {
      out.set.emplace_back(std::string(1, kCreated) + n->first, CreatedValue(n->second));
      note(Undo::Kind::Created, round).key = n->first;
      // The new element lands just before b, so the one after it is b again and the walk stays in
      // step.
      b = std::next(w.created.emplace_hint(b, n->first, n->second));
      ++n;
    } else {
      setCreated(round, w, b, b->first, &n->second, out);
      ++b;
      ++n;
    }
  }
  changeReceived(round, w, info.ReceivedEvents, 0, out);
}

bool WrittenRounds::changeLogged(int64_t round, Written& w, const RoundInfo& info, RoundEntriesChange& out) {
  const auto& log = info.Changes;
  if (w.log != log.Id() || w.createdSeen > log.Created().size() || w.receivedSeen > log.Received().size()) {
    return false;
  }
  // The ids named since, each once and in key order, as the whole
  // comparison would write them.
  std::vector<const std::string*> ids;
  ids.reserve(log.Created().size() - w.createdSeen);
  for (size_t i = w.createdSeen; i < log.Created().size(); ++i) ids.push_back(&log.Created()[i]);
  std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  ids.erase(std::unique(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
            ids.end());
  // Counted before anything is written: a record changed past its log
  // (an entry added or taken out in another way) is compared whole.
  size_t size = w.created.size();
  // With 5 ids kept, one named id new and one gone, the record must hold 5 + 1 - 1 = 5; if it
  // holds 6, something bypassed the log.
  for (const std::string* id : ids) {
    const bool now = info.CreatedEvents.count(*id) != 0;
    const bool before = w.created.count(*id) != 0;
    size = size + (now && !before ? 1 : 0) - (before && !now ? 1 : 0);
  }
  if (size != info.CreatedEvents.size()) return false;
  // SIZE_MAX stands for no place named; otherwise the lowest named place is where the comparison
  // starts.
  size_t from = SIZE_MAX;
  for (size_t i = w.receivedSeen; i < log.Received().size(); ++i) from = std::min(from, log.Received()[i]);
  if (from == SIZE_MAX && w.received.size() != info.ReceivedEvents.size()) return false;
  for (const std::string* id : ids) {
    auto next = info.CreatedEvents.find(*id);
    auto at = w.created.find(*id);
    // An id added and taken out again between two writes is on neither side and writes nothing.
    if (next == info.CreatedEvents.end()) {
      if (at != w.created.end()) setCreated(round, w, at, *id, nullptr, out);
    } else {
      setCreated(round, w, at, *id, &next->second, out);
    }
  }
  if (from != SIZE_MAX) changeReceived(round, w, info.ReceivedEvents, from, out);
  return true;
}

void WrittenRounds::changeReceived(int64_t round, Written& w, const std::vector<std::string>& next, size_t from,
                                   RoundEntriesChange& out) {
  // The received events by place.
  const size_t common = std::min(w.received.size(), next.size());
  for (size_t i = from; i < common; ++i) {
    if (w.received[i] == next[i]) continue;
    out.set.emplace_back(ReceivedKey(i), std::vector<uint8_t>(next[i].begin(), next[i].end()));
    auto& u = note(Undo::Kind::Received, round);
    u.index = i;
    u.value = w.received[i];
    w.received[i] = next[i];
  }
  if (w.received.size() > next.size()) {
    for (size_t i = next.size(); i < w.received.size(); ++i) {
      out.removed.push_back(ReceivedKey(i));
      auto& u = note(Undo::Kind::Received, round);
      u.index = i;
      u.value = std::move(w.received[i]);
    }
  }
  if (w.received.size() != next.size()) {
    // The size is noted after the removed values, so Drop, going backwards, first restores the
    // length and then fills the places. Shrinking from 5 to 3 notes places 3 and 4, then size 5;
    // undoing it resizes to 5 and puts back 4, then 3.
    note(Undo::Kind::Size, round).index = w.received.size();
    for (size_t i = w.received.size(); i < next.size(); ++i) {
      out.set.emplace_back(ReceivedKey(i), std::vector<uint8_t>(next[i].begin(), next[i].end()));
    }
    const size_t kept = w.received.size();
    w.received.resize(next.size());
    // After a shrink the minimum equals the new size and the loop does nothing; after growing from
    // 3 to 5 it fills places 3 and 4.
    for (size_t i = std::min(kept, next.size()); i < next.size(); ++i) w.received[i] = next[i];
  }
}

void WrittenRounds::changeState(int64_t round, Written& w, const RoundInfo& info, RoundEntriesChange& out) {
  if (w.queued == info.Queued && w.decided == info.Decided) return;
  out.set.emplace_back(std::string(kState), StateValue(info));
  auto& u = note(Undo::Kind::State, round);
  u.queued = w.queued;
  u.decided = w.decided;
  w.queued = info.Queued;
  w.decided = info.Decided;
}

// Moves the read marks up even when no entry changed, and notes the old ones, so that after a Drop
// the next Change reads the same log items again.
void WrittenRounds::seeLog(int64_t round, Written& w, const RoundInfo& info) {
  const auto& log = info.Changes;
  if (w.log == log.Id() && w.createdSeen == log.Created().size() && w.receivedSeen == log.Received().size()) return;
  auto& u = note(Undo::Kind::Log, round);
  u.log = w.log;
  u.index = w.createdSeen;
  u.receivedSeen = w.receivedSeen;
  w.log = log.Id();
  w.createdSeen = log.Created().size();
  w.receivedSeen = log.Received().size();
}

// The returned reference lasts only until the next note, which may make the vector reallocate.
WrittenRounds::Undo& WrittenRounds::note(Undo::Kind kind, int64_t round) {
  undo_.emplace_back();
  undo_.back().kind = kind;
  undo_.back().round = round;
  return undo_.back();
}

void WrittenRounds::Commit() {
  // Rounds are trimmed only once the undo list is gone, lowest number first: with keep_ at 64, a
  // 65th round pushes out the lowest, even if that is the one just written.
  undo_.clear();
  while (rounds_.size() > keep_) rounds_.erase(rounds_.begin());
}

void WrittenRounds::Drop() {
  // Newest first, so a value staged twice ends at its oldest: after 0 to 1 to 2, the notes restore
  // 1, then 0.
  for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
    auto at = rounds_.find(u->round);
    if (at == rounds_.end()) continue;
    Written& w = at->second;
    switch (u->kind) {
      case Undo::Kind::NewRound: rounds_.erase(at); break;
      case Undo::Kind::Created:
        if (u->before) {
          w.created[u->key] = *u->before;
        } else {
          w.created.erase(u->key);
        }
        break;
      case Undo::Kind::Received: w.received[u->index] = std::move(u->value); break;
      case Undo::Kind::Size: w.received.resize(u->index); break;
      case Undo::Kind::State:
        w.queued = u->queued;
        w.decided = u->decided;
        break;
      case Undo::Kind::Log:
        w.log = u->log;
        w.createdSeen = u->index;
        w.receivedSeen = u->receivedSeen;
        break;
    }
  }
  undo_.clear();
}

}  // namespace zyx::vestragraph::types
