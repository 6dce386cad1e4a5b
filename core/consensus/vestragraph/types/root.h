// Frame events and roots: an event as a frame holds it (with its round,
// Lamport timestamp and witness flag), and a participant's events leading up
// to a frame, oldest first, from which a node restarts its graph.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/consensus/vestragraph/types/event.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

struct FrameEvent {
  EventPtr Core;
  int64_t Round = 0;
  int64_t LamportTimestamp = 0;
  bool Witness = false;

  // The canonical encoding of Round, LamportTimestamp and Witness (no Core).
  std::vector<uint8_t> MarshalExceptEvent() const;
  // Sets those three from stored bytes and clears Core (the caller attaches
  // the event from its own key). Bytes this node did not store are a broken
  // invariant (Panic).
  void UnmarshalExceptEvent(std::span<const uint8_t> bz);

  ZYX_RECORD(FrameEvent, "types.FrameEvent", ZYX_F(Core), ZYX_F(Round), ZYX_F(LamportTimestamp), ZYX_F(Witness))
};

using FrameEventPtr = std::shared_ptr<FrameEvent>;

struct Root {
  std::vector<FrameEventPtr> Events;

  // Appends at the end.
  void Insert(FrameEventPtr ev) { Events.push_back(std::move(ev)); }

  ZYX_RECORD(Root, "types.Root", ZYX_F(Events))
  ZYX_AMINO_OUT_OF_LINE(Root);
};

using RootPtr = std::shared_ptr<Root>;

RootPtr NewRoot();

}  // namespace zyx::vestragraph::types
