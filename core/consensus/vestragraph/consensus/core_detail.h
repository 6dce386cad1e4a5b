// What the consensus core's source files share: the errors a halted or
// forked core answers with, the time spent since a mark, and the block on
// the application.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/types/block.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus {

namespace detail {

inline errors::Error haltedError() { return errors::Error::New("consensus halted after a block failed to execute"); }
inline errors::Error forkedError(int64_t h) {
  return format::Errorf("consensus stopped: this node's block %d is not the network's", h);
}

inline int64_t microsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace detail

// A block on the application. Its thread owns `before`, `block` (a copy:
// the core adds the peers' signatures to the stored one meanwhile) and
// `applied` until `done`; the core reads them only after joining it.
struct Core::PendingCommit {
  types::BlockPtr stored;  // the block as the algorithm stored it
  types::BlockPtr block;
  types::BlockID id;
  state::State before;
  errors::Result<state::State> applied;
  int64_t at = 0;
  int64_t appliedAt = 0;
  std::atomic<bool> done{false};
  std::thread worker;
};

}  // namespace zyx::vestragraph::consensus
