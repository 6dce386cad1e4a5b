// The core reset: the graph read again from the store at the start, and
// reset to a fast-synced block and its frame.
#include "core/consensus/vestragraph/consensus/core.h"

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/types/frame_check.h"
#include "core/consensus/vestragraph/types/validator_set.h"

namespace zyx::vestragraph::consensus {

errors::Error Core::setHeadsAndLastEvent() {
  state_.LastEventIndex = -1;
  state_.LastEventHash.clear();
  state_.Heads.clear();
  if (isValidator()) {
    auto last = blockStore_->LastEventFrom(myAddr());
    if (last.err && !common::IsStore(last.err, common::StoreErrType::Empty)) return last.err;
    if (!last.err && !last.value.empty()) {
      auto ev = blockStore_->GetEvent(last.value);
      if (ev.err) return ev.err;
      state_.LastEventHash = last.value;
      state_.LastEventIndex = ev.value->Event->Index;
    }
  }
  Logger.Info("setHeadsAndLastEvent ", {"last", state_.LastEventHash, "index", state_.LastEventIndex});
  return {};
}

errors::Error Core::recoverState() {
  kept_.Clear();  // the graph is read again from the store
  const int64_t height = blockStore_->LastBlockHeight();
  // Nothing decided before the first block stands: the events are inserted
  // again below and decide it again (the restart from a block does the same
  // above that block's round).
  if (height == 0) blockStore_->ForgetRoundsAbove(-1);
  if (height != 0) {
    auto block = blockStore_->GetBlock(height);
    if (block.err) return block.err;
    auto frame = blockStore_->GetFrame(block.value->RoundReceived());
    if (frame.err) return frame.err;
    if (auto err = hg_->Reset(block.value, frame.value)) return err;
    // The set that block's commit installed at a later round is not in its
    // frame; without it this node would make other blocks than its peers.
    if (auto err = installNextValidators(*block.value)) return err;
    if (auto err = setHeadsAndLastEvent()) return err;
    // The events above the frame go in again on every node, also on one
    // that has no own event in the frame: an observer, or a validator whose
    // events no committed block holds yet (restarted right after the first
    // block). Left on disk only, they keep the rounds of the run before,
    // which the reset no longer reads back, and every peer's event above
    // them is refused ("RoundCache, <round>, Not Found"): the node would
    // never take in an event again. The own line comes back with them.
    auto undetermined = blockStore_->UndeterminedEvents();
    if (undetermined.err) return undetermined.err;
    auto evs = std::move(undetermined.value);
    types::SortByTopologicalOrder(evs);
    for (const auto& e : evs) {
      Logger.Info("recoverState recover event", {"hash", e->Event->Hex(), "index", e->Event->Index});
      auto w = hg_->ReadWireInfo(e->ToWire());
      auto err = w.err ? w.err : insertEventAndRunConsensus(w.value, false, "");
      bool normal = false;
      // One that cannot go in (its parents lie below a frame this store was
      // reset to since) does not keep the node from starting: a peer sends
      // whatever the graph still needs.
      if (err && !(graph::IsSelfParentError(err, &normal) && normal)) {
        Logger.Error("Recover Inserting Event", {"hash", e->Event->Hex(), "err", err});
      }
    }
    Logger.Info("recover setHeadsAndLastEvent ", {"last", state_.LastEventHash, "index", state_.LastEventIndex});
  }
  return reconcileWithWatermark();
}

errors::Error Core::fastForward(const types::BlockPtr& block, const store::FramePtr& frame, bool end) {
  // After an own event being signed (it refers to the graph this resets).
  std::lock_guard<std::mutex> self(selfMtx_);
  std::lock_guard<std::mutex> l(mtx_);
  finishCommit();  // the reset replaces what that block's outcome goes into
  Logger.Info("Fast Forward", {"height", block->Height(), "round", frame->Round, "end", end});
  if (auto err = types::CheckFrameOfBlock(*block, *frame)) return err;
  auto set = types::NewValidatorSet(frame->Validators);
  if (auto err = set->CheckBlock(*block)) return errors::WrapPrefix("Invalid block signatures", err);
  // What was kept refers to the graph the reset replaces: asked for again.
  counts_.keptDropped += static_cast<int64_t>(kept_.Size());
  kept_.Clear();
  auto err = hg_->Reset(block, frame);
  if (!err) err = setHeadsAndLastEvent();
  publishKnown();
  return err;
}
}  // namespace zyx::vestragraph::consensus
