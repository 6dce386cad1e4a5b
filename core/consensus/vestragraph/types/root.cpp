/*
 * Encodes a frame event's round, Lamport timestamp and witness flag apart from its event, restores
 * them, and creates empty roots.
 */
#include "core/consensus/vestragraph/types/root.h"

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

std::vector<uint8_t> FrameEvent::MarshalExceptEvent() const {
  // Core stays null in this copy, which keeps the event out of the encoding.
  FrameEvent outline;
  outline.Round = Round;
  outline.LamportTimestamp = LamportTimestamp;
  outline.Witness = Witness;
  return CdcEncode(outline);
}

void FrameEvent::UnmarshalExceptEvent(std::span<const uint8_t> bz) {
  // Decoded into a separate record, so a panic in Must leaves this one unchanged.
  FrameEvent outline;
  errors::Must(Cdc().UnmarshalBinaryBare(bz, &outline));
  Core.reset();
  Round = outline.Round;
  LamportTimestamp = outline.LamportTimestamp;
  Witness = outline.Witness;
}

RootPtr NewRoot() { return std::make_shared<Root>(); }

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::Root)
