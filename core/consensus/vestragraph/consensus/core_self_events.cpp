// The core's own events: the other parent chosen, the event made, signed
// and inserted, and the own line taken up again from what the validator
// signed.
#include "core/consensus/vestragraph/consensus/core.h"

#include <algorithm>
#include <chrono>

#include "core/consensus/vestragraph/common/crash_point.h"
#include "core/consensus/vestragraph/consensus/core_detail.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/encoding/hex.h"
#include "libs/events/events.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"

namespace zyx::vestragraph::consensus {

namespace {

// The bytes a hexadecimal text spells; empty for text that is not hex.
std::vector<uint8_t> mustHexToBytes(const std::string& text) {
  auto b = encoding::HexDecode(text);
  return b.err ? std::vector<uint8_t>{} : b.value;
}

}  // namespace

OtherParentChoice chooseOtherParent(std::vector<types::EventHead> pending, int64_t lastRound,
                                    std::map<std::string, int> used) {
  std::stable_sort(pending.begin(), pending.end(),
                   [](const types::EventHead& a, const types::EventHead& b) { return b.Round < a.Round; });
  for (const auto& h : pending) {
    if (h.Round > lastRound) return {h.Hash, {}};
    if (!used.count(h.Addr) && h.Round >= lastRound) {
      used[h.Addr] = 0;
      return {h.Hash, std::move(used)};
    }
  }
  // Every creator with a new head in this round was used already. The list
  // empties only once all other validators were used, which a silent
  // validator never lets happen: without this the live ones would all wait
  // on each other and the chain would stop. Start the round's list again.
  for (const auto& h : pending) {
    if (h.Round < lastRound) continue;
    return {h.Hash, {{h.Addr, 0}}};
  }
  return {std::nullopt, std::move(used)};
}

void releaseUsedHeads(std::map<std::string, int>& used, int64_t nvals) {
  if (static_cast<int64_t>(used.size()) == nvals - 1) used.clear();
}

const std::string& Core::myAddr() const { return addr_; }

bool Core::isValidator() const {
  if (!privValidator_) {
    Logger.Debug("This node is not have a private validator");
    return false;
  }
  const auto addr = privValidator_->GetPubKey()->Address();
  if (state_.Validators && state_.Validators->HasAddress(addr.Bytes())) {
    Logger.Debug("This node is a validator", {"addr", addr});
    return true;
  }
  Logger.Debug(
      "This node is not a validator", {"addr", addr, "vals", state_.Validators ? state_.Validators->Size() : 0});
  return false;
}

errors::Error Core::createSelfEvent() {
  // One own event at a time: the core lock is let go while the validator
  // records a signature.
  std::lock_guard<std::mutex> self(selfMtx_);
  const auto asked = std::chrono::steady_clock::now();
  const int64_t turnAt = log::DebugEnabled(latency_) ? types::TraceMicros() : 0;
  std::unique_lock<std::mutex> l(mtx_);
  const int64_t lockWait = detail::microsSince(asked);
  counts_.lockWaitMicros += lockWait;
  const auto locked = std::chrono::steady_clock::now();
  const int64_t before = state_.LastEventIndex;
  auto err = createSelfEventLocked(l);
  signOwedBlocks(l);
  expireKept();
  publishKnown();
  const int64_t made = state_.LastEventIndex - before;
  if (made != 0) {
    counts_.selfEvents += made;
  } else {
    ++counts_.idleTurns;
  }
  // Listeners run on every way out, after the core lock is let go: the
  // announcement to every peer reads only the published snapshot above,
  // and the peers' requests are served meanwhile. One own event at a time
  // (selfMtx_) keeps the announcements in order.
  l.unlock();
  const auto told = std::chrono::steady_clock::now();
  evsw_->FireEvent(kEventKnowns, {});
  counts_.announceMicros += detail::microsSince(told);
  counts_.selfMicros += detail::microsSince(locked);
  // Each turn, with or without an event: a transaction that waits past one
  // turn waited for a turn that made none (no head to take as other parent).
  if (turnAt != 0) {
    latency_.Debug(
        "Own event turn", {"at", turnAt, "made", made, "lock_us", lockWait, "turn_us", types::TraceMicros() - turnAt});
  }
  return err;
}

errors::Error Core::createSelfEventLocked(std::unique_lock<std::mutex>& lock) {
  if (halted_) return detail::haltedError();
  if (forkedAt_ != 0) return {};  // an event on a chain the network does not sign would only spread it
  if (!isValidator()) return {};
  // The validator signed further than this node's graph holds (a restart
  // over an older store, or an insertion that failed after signing): a new
  // event here would be refused as a fork, so first the recorded one.
  if (privValidator_->LastEventIndex() > state_.LastEventIndex) {
    if (auto err = reconcileWithWatermark()) return err;
    if (privValidator_->LastEventIndex() > state_.LastEventIndex) return {};
  }
  if (state_.LastEventIndex == -1 && state_.LastEventHash.empty()) {
    selfBlockSignatures_.RemoveSlice(selfBlockSignatures_.Slice());
    const auto heads = state_.GetAllHeaders();
    if (heads.empty()) return addSelfEvent("", lock);
    for (const auto& h : heads) {
      if (auto err = addSelfEvent(h.Hash, lock)) return err;
    }
  }
  auto choice = chooseOtherParent(state_.GetHeaders(), LastRound_, usedheader_);
  if (choice.hash) {
    if (auto err = addSelfEvent(*choice.hash, lock)) return err;
  }
  usedheader_ = std::move(choice.used);
  for (const auto& h : state_.GetHeaders()) state_.UpdateUsedHeader(h);
  const int64_t nvals = state_.Validators ? state_.Validators->Size() : 0;
  releaseUsedHeads(usedheader_, nvals);
  if (nvals == 1) return addSelfEvent("", lock);
  return {};
}

errors::Error Core::addSelfEvent(const std::string& otherHead, std::unique_lock<std::mutex>& lock) {
  // What the answers before wrote goes to disk before an own event refers
  // to it. Only then: a turn that makes no event (no new head) leaves them
  // held for the next batch, one write of each record fewer, and keeps the
  // core lock for what the peers ask meanwhile.
  const auto flushing = std::chrono::steady_clock::now();
  releaseWrites();
  counts_.selfWriteMicros += detail::microsSince(flushing);
  const auto sigs = selfBlockSignatures_.Slice();
  auto ev = blockExec_->CreateEvent(state_, sigs, otherHead, privValidator_->GetPubKey()->Bytes());
  if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashOwnEventMade, myAddr());
  auto w = types::NewWapperEvent(ev);
  if (auto err = signAndInsertSelfEvent(w, lock)) return err;  // the pool keeps the signatures
  if (log::DebugEnabled(latency_)) {
    std::string txs;
    for (const auto& tx : ev->Txs.items) {
      if (!txs.empty()) txs += ',';
      txs += types::TraceTxID(tx.bytes);
    }
    latency_.Debug("Own event made",
                   {"hash", ev->Hex(), "index", ev->Index, "round", w->Round, "at", types::TraceMicros(), "txs", txs});
  }
  Logger.Info("Created Self Event",
              {"hash", ev->Hex(), "index", ev->Index, "self", ev->SelfParent(), "other", ev->OtherParent(),
               "transactions", int64_t(ev->Txs.items.size()), "block_signatures", int64_t(sigs.size())});
  selfBlockSignatures_.RemoveSlice(sigs);
  return {};
}

errors::Error Core::signAndInsertSelfEvent(const types::WapperEventPtr& ev, std::unique_lock<std::mutex>& lock) {
  // The record of the signature goes to disk (two device flushes) without
  // the core lock: the peers' requests and the other readers of the store
  // go on meanwhile. Nothing else can change what this event refers to:
  // insertions and own events run on the receive routine, which waits here
  // (own events also take selfMtx_, and so does a reset to a fast-synced
  // frame), and otherwise the graph only grows. The event is
  // nowhere but here until it is inserted below, after its record is on
  // disk, so it never leaves the node before that.
  lock.unlock();
  const auto began = std::chrono::steady_clock::now();
  auto signErr = privValidator_->SignEvent(*ev->Event);
  counts_.signMicros += detail::microsSince(began);
  const auto asked = std::chrono::steady_clock::now();
  lock.lock();
  counts_.lockWaitMicros += detail::microsSince(asked);
  if (signErr) return signErr;
  if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashOwnEventSigned, myAddr());
  const auto signedAt = std::chrono::steady_clock::now();
  auto err = insertEventAndRunConsensus(ev, true, "");
  counts_.selfInsertMicros += detail::microsSince(signedAt);
  if (err) return err;
  if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashOwnEventStored, myAddr());
  return {};
}

errors::Error Core::insertEventAndRunConsensus(const types::WapperEventPtr& ev, bool setWireInfo,
                                               const std::string& from) {
  // The block on the application may install a validator set from its
  // round received + 4 on: it goes in before an event that may reach that
  // round. (A block committed in line can still find events of that round
  // divided: the graph then divides them again.)
  if (pending_ && mayReachRound(*ev, pending_->stored->RoundReceived() + 4)) finishCommit();
  if (halted_) return detail::haltedError();
  if (forkedAt_ != 0) return detail::forkedError(forkedAt_);
  auto inserted = hg_->InsertEventAndRunConsensus(ev, setWireInfo);
  rereadRounds();
  if (inserted) {
    if (graph::IsForkError(inserted)) stopOnFork(inserted);
    return inserted;
  }
  if (ev->Round == -1) return format::Errorf("Event %v round is -1", ev->Event->Hex());
  auto set = blockStore_->GetValidatorSet(ev->Round);
  if (set.err) return set.err;
  const std::string* creator = ev->Event->CreatorAddrOrNull();
  if (creator == nullptr) return ev->Event->CreatorAddr().err;
  const bool mine = privValidator_ && *creator == myAddr();
  if (set.value && set.value->HasAddress(mustHexToBytes(*creator))) {
    if (mine) {
      Logger.Debug("myself addr", {"addr", *creator});
    } else {
      state_.AddNewHeader(types::EventHead{*creator, ev->Event->Hex(), ev->Round, ev->Event->Index, true});
    }
  }
  // Own events made or recovered here; an own event a peer sends back
  // counts only when it is ahead of what this node holds (the store was
  // behind what the validator signed).
  if (mine && (from.empty() || ev->Event->Index > state_.LastEventIndex)) {
    LastRound_ = std::max(LastRound_, ev->Round);
    if (state_.LastEventIndex < ev->Event->Index) {
      state_.LastEventIndex = ev->Event->Index;
      state_.LastEventHash = ev->Event->Hex();
    }
  }
  return {};
}

errors::Error Core::reconcileWithWatermark() {
  if (!privValidator_) return {};
  const int64_t mark = privValidator_->LastEventIndex();
  if (mark <= state_.LastEventIndex) return {};
  // Own events the store holds beyond the chain state's note (a restart
  // before the first block leaves the note at none).
  auto last = blockStore_->LastEventFrom(myAddr());
  if (!last.err && !last.value.empty()) {
    auto ev = blockStore_->GetEvent(last.value);
    if (ev.err) return ev.err;
    if (ev.value->Event->Index > state_.LastEventIndex) {
      state_.LastEventIndex = ev.value->Event->Index;
      state_.LastEventHash = last.value;
    }
    if (mark <= state_.LastEventIndex) return {};
  }
  // The own line goes on from what the peers sent with the events the
  // validator kept until a peer held them, one index after the other.
  std::vector<types::EventPtr> kept = privValidator_->UnseenEvents();
  if (auto last = privValidator_->LastSignedEvent()) {
    if (kept.empty() || kept.back()->Index < last->Index) kept.push_back(last);
  }
  // A kept event whose other parent the store lost (written, not yet
  // durable, when the node died) waits for that event from a peer: the
  // node stays silent meanwhile rather than failing its start.
  errors::Error waiting;
  for (const auto& ev : kept) {
    if (ev->Index <= state_.LastEventIndex) continue;
    if (ev->Index != state_.LastEventIndex + 1 || ev->SelfParent() != state_.LastEventHash) break;
    Logger.Info("Inserting the last signed own event", {"hash", ev->Hex(), "index", ev->Index});
    auto err = insertEventAndRunConsensus(types::NewWapperEvent(ev), true, "");
    if (forkedAt_ != 0) return err;
    if (err) {
      waiting = err;
      break;
    }
  }
  if (mark <= state_.LastEventIndex) return {};
  // Still a gap: a new event now would take an index signed before. Said
  // once per gap; the next own event waits until the missing ones come.
  const std::pair<int64_t, int64_t> gap{state_.LastEventIndex + 1, mark};
  if (gap != loggedGap_) {
    loggedGap_ = gap;
    Logger.Error(
        "Own events wait for the last signed one",
        {"held_up_to", state_.LastEventIndex, "signed_up_to", mark, "missing_from", gap.first, "missing_to", gap.second,
         "kept_event_waits_on", waiting ? waiting.Text() : std::string("-"), "what_to_do",
         "keep the node running and connected: the events come from any peer that holds them; if none does (they "
         "were signed just before this node lost its data and never sent), restore priv_validator_event_state.json "
         "from a backup taken after they were signed; never reset the file, which would sign those indexes again"});
  }
  return {};
}
}  // namespace zyx::vestragraph::consensus
