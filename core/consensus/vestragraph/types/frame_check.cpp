/*
 * Accepts a frame when its hash equals the one in the block header and its roots lead into its
 * events. The hash is tried on the frame as it stands first, then on a reduced copy. The roots are
 * examined after either match, and the first rule broken ends the check with an error.
 */
#include "core/consensus/vestragraph/types/frame_check.h"

#include "core/consensus/vestragraph/types/event.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::types {

errors::Error CheckFrameOfBlock(const Block& block, const Frame& frame) {
  // A block without a header also enters this branch; if the reduction succeeds, it ends in the
  // hash error with an empty text for the block's hash.
  if (!block.Header || block.Header->FrameHash != frame.Hash()) {
    Frame copy = frame.Copy();  // the reduction drops events: keep the frame whole
    auto h = copy.FrameHash(block.Height());
    if (h.err) return h.err;
    if (!block.Header || block.Header->FrameHash != h.value) {
      return format::Errorf("Invalid Frame Hash, block frame hash %v ,frame hash %v",
                            block.Header ? block.Header->FrameHash.String() : std::string(), h.value.String());
    }
  }
  return CheckFrameRoots(frame);
}

errors::Error CheckFrameRoots(const Frame& frame) {
  for (const auto& [participant, root] : frame.Roots) {
    if (!root) continue;
    EventPtr prev;
    for (const auto& fe : root->Events) {
      if (!fe || !fe->Core) return format::Errorf("Invalid Frame Root %s: an empty root event", participant);
      auto ok = fe->Core->Verify();
      if (ok.err || !ok.value) {
        return format::Errorf("Invalid Frame Root %s: a root event is not signed by its creator", participant);
      }
      const std::string* creator = fe->Core->CreatorAddrOrNull();
      if (creator == nullptr || *creator != participant) {
        return format::Errorf("Invalid Frame Root %s: a root event of another creator", participant);
      }
      // Indexes 4, 5, 6 with matching parent hashes pass; 4, 6 fails. The first event has no
      // predecessor here to compare with.
      if (prev && (fe->Core->Index != prev->Index + 1 || fe->Core->SelfParent() != prev->Hex())) {
        return format::Errorf("Invalid Frame Root %s: the root events do not form a chain", participant);
      }
      prev = fe->Core;
    }
    // A root without events has no last event to join to the frame.
    if (!prev) continue;
    EventPtr earliest;
    for (const auto& fe : frame.Events) {
      if (!fe || !fe->Core) continue;
      const std::string* c = fe->Core->CreatorAddrOrNull();
      if (c == nullptr || *c != participant) continue;
      // The lowest index is searched for, so the result does not depend on the order of
      // frame.Events.
      if (!earliest || fe->Core->Index < earliest->Index) earliest = fe->Core;
    }
    if (earliest && earliest->SelfParent() != prev->Hex()) {
      return format::Errorf("Invalid Frame Root %s: the root does not lead to the frame's events", participant);
    }
  }
  return {};
}

}  // namespace zyx::vestragraph::types
