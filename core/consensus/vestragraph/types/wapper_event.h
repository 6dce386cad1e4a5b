// The event as the consensus holds it (WapperEvent: the event plus what the
// graph algorithm computes), its storage form without the event
// (WapperDBEvent) and its gossip form (WireEvent: parents named by creator
// and index).
//
//   auto we = types::NewWapperEvent(ev);
//   we->SetWireInfo(selfParentIndex, otherParentIndex, otherParentCreator);
//   store.Put(key, we->MarshalExceptEvent());        // the event itself goes under its own key
//   auto wire = we->ToWire();                        // for a peer
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/event_coordinates.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

struct WireEvent;

struct WapperEvent {
  EventPtr Event;
  int64_t Round = -1;             // -1 until assigned
  int64_t LamportTimestamp = -1;  // -1 until assigned
  int64_t RoundReceived = -1;     // -1 until decided
  std::string OtherParentCreatorAddr;
  int64_t TopologicalIndex = 0;  // the node's insertion counter
  int64_t SelfParentIndex = 0;
  int64_t OtherParentIndex = 0;
  LastAncestorMap LastAncestors;
  FirstDescendantMap FirstDescendants;

  // The event's own operations.
  types::Event* operator->() const { return Event.get(); }

  void SetRound(int64_t r) { Round = r; }
  int64_t GetRound() const { return Round; }
  void SetLamportTimestamp(int64_t t) { LamportTimestamp = t; }
  void SetRoundReceived(int64_t r) { RoundReceived = r; }
  // Indexes of the stored parents (-1 without one) and the other parent's
  // creator address text (empty without one).
  void SetWireInfo(int64_t selfParentIndex, int64_t otherParentIndex, std::string otherParentCreatorAddr);

  // The same event (shared) with the parent indexes and insertion counter.
  WireEvent ToWire() const;

  // The canonical encoding of the wrapped fields, maps sorted, no event.
  std::vector<uint8_t> MarshalExceptEvent() const;
  // The same bytes through the codec (kept for the tests).
  std::vector<uint8_t> CodecMarshalExceptEvent() const;
  // Replaces every wrapped field from stored bytes and clears Event (the
  // caller attaches the event from its own key). Bytes this node did not
  // store are a broken invariant (Panic).
  void UnmarshalExceptEvent(std::span<const uint8_t> bz);
};

using WapperEventPtr = std::shared_ptr<WapperEvent>;

WapperEventPtr NewWapperEvent(EventPtr event);

// Storage form of the wrapped part; round, timestamp and round received last.
struct WapperDBEvent {
  EventPtr Event;  // always absent here
  std::string OtherParentCreatorAddr;
  int64_t TopologicalIndex = 0;
  int64_t SelfParentIndex = 0;
  int64_t OtherParentIndex = 0;
  WapperCoordinates LastAncestors;
  WapperCoordinates FirstDescendants;
  int64_t Round = 0;
  int64_t LamportTimestamp = 0;
  int64_t RoundReceived = 0;

  ZYX_RECORD(WapperDBEvent, "types.WapperDBEvent", ZYX_F(Event), ZYX_F(OtherParentCreatorAddr), ZYX_F(TopologicalIndex),
             ZYX_F(SelfParentIndex), ZYX_F(OtherParentIndex), ZYX_F(LastAncestors), ZYX_F(FirstDescendants),
             ZYX_F(Round), ZYX_F(LamportTimestamp), ZYX_F(RoundReceived))
  ZYX_AMINO_OUT_OF_LINE(WapperDBEvent);
};

// The gossip form. A receiver rebuilds the parent hashes from the creator
// and SelfParentIndex and from OtherParentCreatorAddr and OtherParentIndex
// (-1: no such parent); it does not take TopologicalIndex over.
struct WireEvent {
  EventPtr Event;
  std::string OtherParentCreatorAddr;
  int64_t TopologicalIndex = 0;
  int64_t SelfParentIndex = 0;
  int64_t OtherParentIndex = 0;

  types::Event* operator->() const { return Event.get(); }
  // The event's Hex ("" without an event).
  std::string String() const { return Event ? Event->Hex() : ""; }

  ZYX_RECORD(WireEvent, "types.WireEvent", ZYX_F(Event), ZYX_F(OtherParentCreatorAddr), ZYX_F(TopologicalIndex),
             ZYX_F(SelfParentIndex), ZYX_F(OtherParentIndex))
  ZYX_AMINO_OUT_OF_LINE(WireEvent);
};

using WireEventPtr = std::shared_ptr<WireEvent>;

// Ascending TopologicalIndex, so that parents come before their children.
using ByTopologicalOrder = std::vector<WapperEventPtr>;
using WireEventsByTopologicalOrder = std::vector<WireEventPtr>;
void SortByTopologicalOrder(ByTopologicalOrder& events);
void SortByTopologicalOrder(WireEventsByTopologicalOrder& events);

}  // namespace zyx::vestragraph::types
