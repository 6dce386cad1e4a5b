#include "core/consensus/vestragraph/types/round_entries.h"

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

const RoundEntries* WrittenRounds::Find(int64_t round) const {
  auto it = committed_.find(round);
  return it == committed_.end() ? nullptr : &it->second;
}

const RoundEntries* WrittenRounds::Latest(int64_t round) const {
  auto it = staged_.find(round);
  return it == staged_.end() ? Find(round) : &it->second;
}

void WrittenRounds::Stage(int64_t round, RoundEntries entries) { staged_[round] = std::move(entries); }

void WrittenRounds::Commit() {
  for (auto& [round, entries] : staged_) committed_[round] = std::move(entries);
  staged_.clear();
  while (committed_.size() > keep_) committed_.erase(committed_.begin());
}

}  // namespace zyx::vestragraph::types
