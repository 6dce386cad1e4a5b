// What fast sync needs of the consensus gossip reactor, shared by both
// fast-sync variants; the consensus reactor implements it, so a fast-sync
// reactor finds it as the switch's "CONSENSUS" reactor.
//
//   auto* r = dynamic_cast<blockchain::consensusReactor*>(sw->Reactor("CONSENSUS").get());
//   if (r) err = r->FastForward(block, frame, caughtUp);
#pragma once

#include <cstdint>
#include <memory>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::types {
class Block;
struct Frame;
}  // namespace zyx::vestragraph::types
namespace zyx::vestragraph::state {
class State;
}

namespace zyx::vestragraph::blockchain {

class consensusReactor {
 public:
  virtual ~consensusReactor() = default;
  // Restarts the consensus algorithm from a downloaded block and its frame.
  virtual errors::Error FastForward(const std::shared_ptr<types::Block>& block,
                                    const std::shared_ptr<types::Frame>& frame, bool caughtUp) = 0;
  // The height the consensus algorithm is anchored at.
  virtual int64_t GetAnchorBlock() = 0;
  // Ends fast sync: consensus starts from the synced state.
  virtual void SwitchToConsensus(const state::State& st, uint64_t blocksSynced) = 0;
};

}  // namespace zyx::vestragraph::blockchain
