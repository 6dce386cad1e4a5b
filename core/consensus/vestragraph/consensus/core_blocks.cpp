// The core's blocks: made from a decided frame, applied on a thread of
// their own, taken in with the validator set they install, and signed.
#include "core/consensus/vestragraph/consensus/core.h"

#include <algorithm>
#include <chrono>

#include "core/consensus/vestragraph/common/crash_point.h"
#include "core/consensus/vestragraph/consensus/core_detail.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/log/debug_enabled.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::consensus {

errors::Result<types::BlockPtr> Core::MakeBlock(int64_t height, types::Frame& frame) {
  // The block is made over the chain state the one before leaves.
  finishCommit();
  if (halted_) return detail::haltedError();
  if (!log::DebugEnabled(latency_)) return state_.MakeBlock(height, frame);
  const int64_t at = types::TraceMicros();
  std::string events;
  for (const auto& fe : frame.Events) {
    if (!fe || !fe->Core) continue;
    if (!events.empty()) events += ',';
    events += fe->Core->Hex();
  }
  auto block = state_.MakeBlock(height, frame);
  latency_.Debug("Frame to block", {"height", height, "round_received", frame.Round, "last_round", LastRound_, "at", at,
                                    "make_us", types::TraceMicros() - at, "events", events});
  return block;
}

void Core::halt(const errors::Error& err) {
  Logger.Error("Error on ApplyBlock. Did the application crash? Please restart vestragraph", {"err", err});
  if (auto kerr = kill_()) Logger.Error("Failed to kill this process - please do so manually", {"err", kerr});
  // Set last, so that a halted core has sent its signal; the next block
  // waits for this thread either way.
  halted_ = true;
}

void Core::stopOnFork(const errors::Error& err) {
  int64_t h = 0;
  graph::IsForkError(err, &h);
  int64_t none = 0;
  if (!forkedAt_.compare_exchange_strong(none, h > 0 ? h : -1)) return;
  Logger.Error("Consensus stopped: this node's chain is not the network's", {"height", h, "err", err});
}

errors::Error Core::commit(const types::BlockPtr& block) {
  finishCommit();  // MakeBlock took the one before in already
  if (halted_) return detail::haltedError();
  if (forkedAt_ != 0) return detail::forkedError(forkedAt_);
  auto p = std::make_unique<PendingCommit>();
  p->stored = block;
  p->id = types::BlockID{block->Hash()};
  p->block = std::make_shared<types::Block>(*block);
  p->before = state_.Copy();
  p->at = log::DebugEnabled(latency_) ? types::TraceMicros() : 0;
  PendingCommit* const job = p.get();
  job->worker = std::thread([this, job] {
    sync::NameThread("zyx-apply-block");
    job->applied = blockExec_->ApplyBlock(job->before, job->id, job->block);
    // Nothing after a block that failed may be inserted, made or signed,
    // and the process ends: at once, not when the core takes it in.
    if (job->applied.err) halt(job->applied.err);
    if (!job->applied.err && common::CrashPointsArmed()) {
      common::ReachCrashPoint(common::kCrashBlockExecuted, myAddr());
    }
    if (job->at != 0) job->appliedAt = types::TraceMicros();
    job->done = true;
    (void)applied_.TrySend({});  // full: the routine is told already
  });
  pending_ = std::move(p);
  // Events of the round from which this block may change the set are held
  // already (the algorithm ran ahead): the rounds decided next in this
  // insertion would read that set, so the block is taken in at once.
  if (!applyAside_ || blockStore_->LastRound() >= block->RoundReceived() + 3) finishCommit();
  return halted_ ? detail::haltedError() : errors::Error();
}

void Core::finishCommit() {
  if (!pending_) return;
  const auto asked = std::chrono::steady_clock::now();
  const bool waits = !pending_->done.load();
  pending_->worker.join();
  const std::unique_ptr<PendingCommit> done = std::move(pending_);
  if (waits) {
    ++counts_.applyWaits;
    counts_.applyWaitMicros += detail::microsSince(asked);
  }
  const types::BlockPtr& block = done->stored;
  // The chain state the block left, with what the core changed meanwhile:
  // its own line and the heads of other creators.
  state::State next = std::move(done->applied.value);
  next.LastEventHash = state_.LastEventHash;
  next.LastEventIndex = state_.LastEventIndex;
  next.Heads = state_.GetAllHeaders();
  state_ = std::move(next);
  // Taken in by a wait, the block left its signal to the routine: gone
  // now, or the routine would wait under the lock for the next block.
  (void)applied_.TryReceive();
  auto fail = [&](const errors::Error& err) {
    Logger.Error("Failed to commit block ", {"height", block->Height(), "error", err});
  };
  if (done->applied.err) {
    // Halted already: the next block is refused so the algorithm stops
    // there, and a restart replays this one.
    fail(errors::WrapPrefix("block failed to execute", done->applied.err));
    return;
  }
  // The next set goes in whatever becomes of this node's signature: a
  // replica that left it out would count later rounds against another set
  // than its peers do.
  if (auto err = installNextValidators(*block)) fail(err);
  auto set = blockStore_->GetValidatorSet(block->RoundReceived());
  if (set.err) {
    fail(set.err);
    return;
  }
  if (privValidator_ && set.value && set.value->HasAddress(privValidator_->GetPubKey()->Address().Bytes())) {
    // Signed once the algorithm is done with this insertion and the core
    // lock can be let go for the validator's record (signOwedBlocks).
    owedSignatures_.push_back({block, done->at, done->appliedAt});
  } else if (done->at != 0) {
    traceCommitted(*block, done->at, done->appliedAt);
  }
}

void Core::TakeInApplied() {
  std::unique_lock<std::mutex> l(mtx_);
  finishCommit();
  signOwedBlocks(l);
}

bool Core::mayReachRound(const types::WapperEvent& ev, int64_t round) {
  // A new event's round is its parents' highest, or one above it.
  int64_t highest = -1;
  for (const std::string* parent : {&ev.Event->SelfParent(), &ev.Event->OtherParent()}) {
    if (parent->empty()) continue;
    auto held = blockStore_->GetEvent(*parent);
    if (held.err || !held.value || held.value->Round < 0) return true;
    highest = std::max(highest, held.value->Round);
  }
  return (highest < 0 ? 0 : highest + 1) >= round;
}

void Core::traceCommitted(const types::Block& block, int64_t at, int64_t appliedAt) {
  const int64_t now = types::TraceMicros();
  latency_.Debug("Block committed", {"height", block.Height(), "at", now, "apply_us", appliedAt - at, "sign_us",
                                     now - appliedAt, "transactions", int64_t(block.Transactions().items.size())});
}

errors::Error Core::installNextValidators(const types::Block& block) {
  // The executor marks a change made by the block at height h as h + 3. A
  // block's round runs ahead of its height once a round passed without
  // events, so a comparison with the round would lose the change for good;
  // the change height and the block's round are both committed data, so
  // every replica installs the set at the same round.
  if (state_.LastHeightValidatorsChanged != block.Height() + 3) return {};
  Logger.Debug("Update new validator set ",
               {"roundReceived", block.RoundReceived(), "change height", state_.LastHeightValidatorsChanged});
  const auto& next = state_.NValidators.Sets[2];
  if (!next) return errors::Error::New("no next validator set to install");
  const int64_t at = block.RoundReceived() + 4;
  if (auto err = blockStore_->SetValidatorSet(at, next)) return err;
  // A block decided late (a slow validator held the decision back) finds
  // events divided into that round already: the graph divides them again,
  // as a node that had the set before them divided them.
  auto err = hg_->ValidatorSetRegistered(at);
  rereadRounds();
  return err;
}

void Core::rereadRounds() {
  if (hg_->Redivisions() == redivisionsSeen_) return;
  redivisionsSeen_ = hg_->Redivisions();
  // The own line's round and the heads' rounds the other parent is chosen by.
  if (!state_.LastEventHash.empty()) {
    if (auto own = blockStore_->GetEvent(state_.LastEventHash); !own.err && own.value->Round >= 0) {
      LastRound_ = own.value->Round;
    }
  }
  for (const auto& h : state_.GetAllHeaders()) {
    auto ev = blockStore_->GetEvent(h.Hash);
    if (!ev.err && ev.value->Round >= 0 && ev.value->Round != h.Round) state_.SetHeaderRound(h.Hash, ev.value->Round);
  }
}

void Core::signOwedBlocks(std::unique_lock<std::mutex>& lock) {
  // One signer at a time, lowest height first: the validator refuses a
  // height below one it signed. A caller that finds another thread signing
  // leaves its blocks to that one, which signs until none is owed.
  if (signingOwed_) return;
  signingOwed_ = true;
  while (!owedSignatures_.empty()) {
    OwedSignature owed = std::move(owedSignatures_.front());
    owedSignatures_.pop_front();
    // The validator reads the header alone, which nothing changes once the
    // block is made; the block itself (its signatures) is read and changed
    // under the core lock only.
    types::Block head;
    head.Header = owed.block->Header;
    // The record goes to disk (device flushes) without the core lock: the
    // peers' requests and the other readers of the store go on meanwhile.
    // The signature is pooled, and so can leave the node, only after the
    // record is on disk.
    lock.unlock();
    if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashBlockApplied, myAddr());
    const auto began = std::chrono::steady_clock::now();
    auto sig = privValidator_->SignBlock(head);
    counts_.blockSignMicros += detail::microsSince(began);
    if (!sig.err && common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashBlockSigned, myAddr());
    lock.lock();
    errors::Error err = sig.err;
    if (!err) {
      owed.block->SetSignature(sig.value);
      err = blockStore_->SetBlock(owed.block);
    }
    if (err) {
      Logger.Error("Failed to sign block", {"height", owed.block->Height(), "err", err});
      continue;
    }
    selfBlockSignatures_.Add(sig.value);
    if (owed.at != 0) traceCommitted(*owed.block, owed.at, owed.appliedAt);
  }
  signingOwed_ = false;
}
}  // namespace zyx::vestragraph::consensus
