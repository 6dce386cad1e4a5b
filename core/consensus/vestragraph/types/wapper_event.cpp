#include "core/consensus/vestragraph/types/wapper_event.h"

#include <algorithm>

#include "core/consensus/vestragraph/types/codec.h"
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

std::vector<uint8_t> WapperEvent::MarshalExceptEvent() const {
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
