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
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%020zu", place);
  return std::string(1, kReceived) + buf;
}

[[noreturn]] void Broken(std::string_view key) {
  throw errors::Panic(format::Sprintf("round entry %q was not written by this store", std::string(key)));
}

}  // namespace

RoundEntries RoundEntriesOf(const RoundInfo& info) {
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
    info.ReceivedEvents.emplace_back(value.begin(), value.end());
  } else {
    Broken(key);
  }
}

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
    Written w;
    w.created.insert(info.CreatedEvents.begin(), info.CreatedEvents.end());
    w.received = info.ReceivedEvents;
    w.queued = info.Queued;
    w.decided = info.Decided;
    rounds_.emplace(round, std::move(w));
    note(Undo::Kind::NewRound, round);
    return change;
  }
  Written& w = at->second;
  RoundEntriesChange out;
  // The created events, both sides in id order (the entries' key order).
  // One comparison of the ids a step: the rounds still changing hold
  // thousands of events at tens of validators, nearly all of them on both
  // sides, and comparing each id twice was most of a write's cost.
  auto b = w.created.begin();
  auto n = info.CreatedEvents.begin();
  while (b != w.created.end() || n != info.CreatedEvents.end()) {
    const int order = b == w.created.end() ? 1 : n == info.CreatedEvents.end() ? -1 : b->first.compare(n->first);
    if (order < 0) {
      out.removed.push_back(std::string(1, kCreated) + b->first);
      auto& u = note(Undo::Kind::Created, round);
      u.key = b->first;
      u.before = b->second;
      b = w.created.erase(b);
    } else if (order > 0) {
      out.set.emplace_back(std::string(1, kCreated) + n->first, CreatedValue(n->second));
      note(Undo::Kind::Created, round).key = n->first;
      b = std::next(w.created.emplace_hint(b, n->first, n->second));
      ++n;
    } else {
      if (!(b->second == n->second)) {
        out.set.emplace_back(std::string(1, kCreated) + n->first, CreatedValue(n->second));
        auto& u = note(Undo::Kind::Created, round);
        u.key = b->first;
        u.before = b->second;
        b->second = n->second;
      }
      ++b;
      ++n;
    }
  }
  // The received events by place.
  const auto& next = info.ReceivedEvents;
  const size_t common = std::min(w.received.size(), next.size());
  for (size_t i = 0; i < common; ++i) {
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
    note(Undo::Kind::Size, round).index = w.received.size();
    for (size_t i = w.received.size(); i < next.size(); ++i) {
      out.set.emplace_back(ReceivedKey(i), std::vector<uint8_t>(next[i].begin(), next[i].end()));
    }
    w.received.resize(next.size());
    for (size_t i = common; i < next.size(); ++i) w.received[i] = next[i];
  }
  if (w.queued != info.Queued || w.decided != info.Decided) {
    out.set.emplace_back(std::string(kState), StateValue(info));
    auto& u = note(Undo::Kind::State, round);
    u.queued = w.queued;
    u.decided = w.decided;
    w.queued = info.Queued;
    w.decided = info.Decided;
  }
  return out;
}

WrittenRounds::Undo& WrittenRounds::note(Undo::Kind kind, int64_t round) {
  undo_.emplace_back();
  undo_.back().kind = kind;
  undo_.back().round = round;
  return undo_.back();
}

void WrittenRounds::Commit() {
  undo_.clear();
  while (rounds_.size() > keep_) rounds_.erase(rounds_.begin());
}

void WrittenRounds::Drop() {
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
    }
  }
  undo_.clear();
}

}  // namespace zyx::vestragraph::types
