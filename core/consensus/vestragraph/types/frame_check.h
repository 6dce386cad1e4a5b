// Whether a frame is the one its block was made from: what a node checks
// before it trusts a frame a peer sent with a block.
#pragma once

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::types {

// The block's FrameHash is the frame's hash, whole or reduced to the events
// of the validators credited at the block's height (a frame served by a peer
// may still hold the events its block dropped), and the roots pass
// CheckFrameRoots. Errors: "Invalid Frame Hash, block frame hash %v ,frame
// hash %v", the reduction's own errors, the roots' errors.
errors::Error CheckFrameOfBlock(const Block& block, const Frame& frame);
// Roots do not enter the frame hash, so each is checked on its own: signed
// by its participant, a chain of that participant's events, ending at the
// self parent of the participant's earliest frame event ("Invalid Frame
// Root %s: ...").
errors::Error CheckFrameRoots(const Frame& frame);

}  // namespace zyx::vestragraph::types
