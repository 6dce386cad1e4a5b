#include "core/consensus/vestragraph/types/round.h"

#include "core/consensus/vestragraph/types/codec.h"

namespace zyx::vestragraph::types {

std::string Trilean::String() const {
  switch (value) {
    case 0: return "Undefined";
    case 1: return "True";
    case 2: return "False";
    default: return "";
  }
}

RoundInfo NewRoundInfo() { return RoundInfo{}; }

void RoundInfo::AddCreatedEvent(const std::string& x, bool witness) {
  CreatedEvents.try_emplace(x, RoundEvent{witness, Undefined});
}

void RoundInfo::AddReceivedEvent(const std::string& x) { ReceivedEvents.push_back(x); }

void RoundInfo::SetFame(const std::string& x, bool famous) {
  auto [it, added] = CreatedEvents.try_emplace(x, RoundEvent{true, Undefined});
  it->second.Famous = famous ? True : False;
}

bool RoundInfo::WitnessesDecided(const ValidatorSet& validators) {
  if (Decided) return true;
  int64_t decided = 0;
  for (const auto& [id, e] : CreatedEvents) {
    if (!e.Witness) continue;
    if (e.Famous == Undefined) return false;
    ++decided;
  }
  Decided = decided >= 2 * validators.Size() / 3 + 1;
  return Decided;
}

std::vector<std::string> RoundInfo::Witnesses() const {
  std::vector<std::string> out;
  for (const auto& [id, e] : CreatedEvents) {
    if (e.Witness) out.push_back(id);
  }
  return out;
}

std::vector<std::string> RoundInfo::FamousWitnesses() const {
  std::vector<std::string> out;
  for (const auto& [id, e] : CreatedEvents) {
    if (e.Witness && e.Famous == True) out.push_back(id);
  }
  return out;
}

bool RoundInfo::IsDecided(const std::string& x) const {
  auto it = CreatedEvents.find(x);
  return it != CreatedEvents.end() && it->second.Witness && it->second.Famous != Undefined;
}

std::vector<uint8_t> RoundInfo::Marshal() const {
  WapperRoundInfo w;
  w.CreatedEvents.reserve(CreatedEvents.size());
  // The map is ordered by event id, which is the stored order.
  for (const auto& [id, e] : CreatedEvents) w.CreatedEvents.push_back(CreatedEvent{id, e});
  w.ReceivedEvents = ReceivedEvents;
  w.Queued = Queued;
  w.Decided = Decided;
  return CdcEncode(w);
}

void RoundInfo::Unmarshal(std::span<const uint8_t> bz) {
  WapperRoundInfo w;
  errors::Must(Cdc().UnmarshalBinaryBare(bz, &w));
  CreatedEvents.clear();
  for (auto& c : w.CreatedEvents) CreatedEvents[c.Hash] = c.REvent;
  ReceivedEvents = std::move(w.ReceivedEvents);
  Queued = w.Queued;
  Decided = w.Decided;
}

}  // namespace zyx::vestragraph::types
