#include "core/consensus/vestragraph/types/wapper_event.h"

#include <algorithm>

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/amino/primitives.h"
#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

WapperEventPtr NewWapperEvent(EventPtr event) {
  auto we = std::make_shared<WapperEvent>();
  we->Event = std::move(event);
  return we;
}

void WapperEvent::SetWireInfo(int64_t selfParentIndex, int64_t otherParentIndex, std::string otherParentCreatorAddr) {
  SelfParentIndex = selfParentIndex;
  OtherParentIndex = otherParentIndex;
  OtherParentCreatorAddr = std::move(otherParentCreatorAddr);
}

WireEvent WapperEvent::ToWire() const {
  return WireEvent{Event, OtherParentCreatorAddr, TopologicalIndex, SelfParentIndex, OtherParentIndex};
}

namespace {

// The codec's bytes of the DAG data, written straight from the record (see
// RoundInfo::Marshal): fields at their default left out, each coordinates
// entry keyed with its field's number and length-prefixed, in the order of
// ToWapperCoordinates (by hash, then by participant).
void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
}

size_t NumberSize(int64_t v) { return v == 0 ? 0 : 1 + amino::UvarintSize(static_cast<uint64_t>(v)); }

void PutNumber(std::vector<uint8_t>& out, uint8_t key, int64_t v) {
  if (v == 0) return;
  out.push_back(key);
  PutVarint(out, static_cast<uint64_t>(v));
}

size_t TextSize(std::string_view s) { return s.empty() ? 0 : 1 + amino::UvarintSize(s.size()) + s.size(); }

void PutText(std::vector<uint8_t>& out, uint8_t key, std::string_view s) {
  if (s.empty()) return;
  out.push_back(key);
  PutVarint(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// A coordinates map's entries in storage order, read in place (no map is
// made, no text copied): by hash, and by participant where hashes are
// equal, which is the order of a stable sort by hash over the map. False
// when a participant shows twice (the map then says which entry counts).
bool InStorageOrder(std::vector<CoordinatesView>& v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.Participant < b.Participant; });
  if (std::adjacent_find(
          v.begin(), v.end(), [](const auto& a, const auto& b) { return a.Participant == b.Participant; }) != v.end()) {
    return false;
  }
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.Participant < b.Participant;
  });
  return true;
}

template <class Coordinates>
void ViewsInStorageOrder(const Coordinates& m, std::vector<CoordinatesView>& v) {
  v.clear();
  m.AppendViews(v);
  if (InStorageOrder(v)) return;
  v.clear();
  for (const auto& [p, c] : m.Map()) v.push_back(CoordinatesView{p, c.Hash, c.Index});
  InStorageOrder(v);
}

size_t CoordinatesSize(const CoordinatesView& c) { return TextSize(c.Hash) + NumberSize(c.Index); }

size_t EntrySize(const CoordinatesView& e) {
  const size_t c = CoordinatesSize(e);
  return TextSize(e.Participant) + (c == 0 ? 0 : 1 + amino::UvarintSize(c) + c);
}

void PutEntries(std::vector<uint8_t>& out, uint8_t key, const std::vector<CoordinatesView>& entries) {
  for (const auto& e : entries) {
    out.push_back(key);
    PutVarint(out, EntrySize(e));
    PutText(out, 0x0a, e.Participant);  // 1: participant
    const size_t c = CoordinatesSize(e);
    if (c == 0) continue;
    out.push_back(0x12);  // 2: coordinates
    PutVarint(out, c);
    PutText(out, 0x0a, e.Hash);
    PutNumber(out, 0x10, e.Index);
  }
}

size_t EntriesSize(const std::vector<CoordinatesView>& entries) {
  size_t n = 0;
  for (const auto& e : entries) {
    const size_t body = EntrySize(e);
    n += 1 + amino::UvarintSize(body) + body;
  }
  return n;
}

}  // namespace

std::vector<uint8_t> WapperEvent::MarshalExceptEvent() const {
  // Every stored event and every rewrite of one comes here: the views'
  // storage stays with the thread.
  thread_local std::vector<CoordinatesView> last, first;
  ViewsInStorageOrder(LastAncestors, last);
  ViewsInStorageOrder(FirstDescendants, first);
  std::vector<uint8_t> out;
  out.reserve(TextSize(OtherParentCreatorAddr) + NumberSize(TopologicalIndex) + NumberSize(SelfParentIndex) +
              NumberSize(OtherParentIndex) + EntriesSize(last) + EntriesSize(first) + NumberSize(Round) +
              NumberSize(LamportTimestamp) + NumberSize(RoundReceived));
  // 1, the event, is always absent here.
  PutText(out, 0x12, OtherParentCreatorAddr);
  PutNumber(out, 0x18, TopologicalIndex);
  PutNumber(out, 0x20, SelfParentIndex);
  PutNumber(out, 0x28, OtherParentIndex);
  PutEntries(out, 0x32, last);
  PutEntries(out, 0x3a, first);
  PutNumber(out, 0x40, Round);
  PutNumber(out, 0x48, LamportTimestamp);
  PutNumber(out, 0x50, RoundReceived);
  return out;
}

std::vector<uint8_t> WapperEvent::CodecMarshalExceptEvent() const {
  WapperDBEvent db;
  db.OtherParentCreatorAddr = OtherParentCreatorAddr;
  db.TopologicalIndex = TopologicalIndex;
  db.SelfParentIndex = SelfParentIndex;
  db.OtherParentIndex = OtherParentIndex;
  db.LastAncestors = LastAncestors.ToWapperCoordinates();
  db.FirstDescendants = FirstDescendants.ToWapperCoordinates();
  db.Round = Round;
  db.LamportTimestamp = LamportTimestamp;
  db.RoundReceived = RoundReceived;
  return CdcEncode(db);
}

void WapperEvent::UnmarshalExceptEvent(std::span<const uint8_t> bz) {
  WapperDBEvent db;
  errors::Must(Cdc().UnmarshalBinaryBare(bz, &db));
  Event.reset();
  OtherParentCreatorAddr = std::move(db.OtherParentCreatorAddr);
  TopologicalIndex = db.TopologicalIndex;
  SelfParentIndex = db.SelfParentIndex;
  OtherParentIndex = db.OtherParentIndex;
  LastAncestors = db.LastAncestors.ToCoordinatesMap();
  FirstDescendants = db.FirstDescendants.ToCoordinatesMap();
  Round = db.Round;
  LamportTimestamp = db.LamportTimestamp;
  RoundReceived = db.RoundReceived;
}

void SortByTopologicalOrder(ByTopologicalOrder& events) {
  std::stable_sort(events.begin(), events.end(), [](const WapperEventPtr& a, const WapperEventPtr& b) {
    return a->TopologicalIndex < b->TopologicalIndex;
  });
}

void SortByTopologicalOrder(WireEventsByTopologicalOrder& events) {
  std::stable_sort(events.begin(), events.end(), [](const WireEventPtr& a, const WireEventPtr& b) {
    return a->TopologicalIndex < b->TopologicalIndex;
  });
}

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::WapperDBEvent)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::WireEvent)
