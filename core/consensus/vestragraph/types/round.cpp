#include "core/consensus/vestragraph/types/round.h"

#include <atomic>

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/amino/primitives.h"

namespace zyx::vestragraph::types {

std::string Trilean::String() const {
  switch (value) {
    case 0: return "Undefined";
    case 1: return "True";
    case 2: return "False";
    default: return "";
  }
}

uint64_t RoundChanges::NextId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

RoundInfo NewRoundInfo() { return RoundInfo{}; }

bool RoundInfo::AddCreatedEvent(const std::string& x, bool witness) {
  if (!CreatedEvents.try_emplace(x, RoundEvent{witness, Undefined}).second) return false;
  Changes.NoteCreated(x);
  return true;
}

void RoundInfo::AddReceivedEvent(const std::string& x) {
  Changes.NoteReceived(ReceivedEvents.size());
  ReceivedEvents.push_back(x);
}

void RoundInfo::DropLastReceivedEvent() {
  if (ReceivedEvents.empty()) return;
  ReceivedEvents.pop_back();
  Changes.NoteReceived(ReceivedEvents.size());
}

void RoundInfo::SetFame(const std::string& x, bool famous) {
  auto [it, added] = CreatedEvents.try_emplace(x, RoundEvent{true, Undefined});
  const Trilean fame = famous ? True : False;
  if (!added && it->second.Famous == fame) return;
  it->second.Famous = fame;
  Changes.NoteCreated(x);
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

namespace {

// The codec's bytes of the storage form, written straight from the map:
// fields at their default are left out, each list entry is keyed with its
// field's number and length-prefixed (an entry at its default as an empty
// body). The storage form is written once for every insertion that touches
// the round, so going through the generic codec (a copy of every id first)
// was most of an insertion's cost. CodecMarshal is the plain form the tests
// hold it to.
void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
}

void PutText(std::vector<uint8_t>& out, uint8_t key, const std::string& text) {
  out.push_back(key);
  PutVarint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

size_t RoundEventSize(const RoundEvent& e) {
  size_t n = e.Witness ? 2 : 0;
  if (e.Famous.value != 0) n += 1 + amino::UvarintSize(static_cast<uint64_t>(e.Famous.value));
  return n;
}

size_t CreatedEventSize(const std::string& id, size_t roundEvent) {
  size_t n = id.empty() ? 0 : 1 + amino::UvarintSize(id.size()) + id.size();
  if (roundEvent != 0) n += 1 + amino::UvarintSize(roundEvent) + roundEvent;
  return n;
}

}  // namespace

std::vector<uint8_t> RoundInfo::Marshal() const {
  size_t total = 0;
  for (const auto& [id, e] : CreatedEvents) {
    const size_t body = CreatedEventSize(id, RoundEventSize(e));
    total += 1 + amino::UvarintSize(body) + body;
  }
  for (const auto& x : ReceivedEvents) total += 1 + amino::UvarintSize(x.size()) + x.size();
  total += (Queued ? 2 : 0) + (Decided ? 2 : 0);
  std::vector<uint8_t> out;
  out.reserve(total);
  // The map is ordered by event id, which is the stored order.
  for (const auto& [id, e] : CreatedEvents) {
    const size_t roundEvent = RoundEventSize(e);
    out.push_back(0x0a);  // 1: CreatedEvents
    PutVarint(out, CreatedEventSize(id, roundEvent));
    if (!id.empty()) PutText(out, 0x0a, id);  // 1: Hash
    if (roundEvent != 0) {
      out.push_back(0x12);  // 2: REvent
      PutVarint(out, roundEvent);
      if (e.Witness) out.insert(out.end(), {0x08, 0x01});  // 1: Witness
      if (e.Famous.value != 0) {
        out.push_back(0x10);  // 2: Famous
        PutVarint(out, static_cast<uint64_t>(e.Famous.value));
      }
    }
  }
  for (const auto& x : ReceivedEvents) PutText(out, 0x12, x);  // 2: ReceivedEvents
  if (Queued) out.insert(out.end(), {0x18, 0x01});             // 3
  if (Decided) out.insert(out.end(), {0x20, 0x01});            // 4
  return out;
}

std::vector<uint8_t> RoundInfo::CodecMarshal() const {
  WapperRoundInfo w;
  w.CreatedEvents.reserve(CreatedEvents.size());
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
  Changes.Restart();
}

}  // namespace zyx::vestragraph::types
