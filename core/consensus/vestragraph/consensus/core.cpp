#include "core/consensus/vestragraph/consensus/core.h"

#include <algorithm>
#include <chrono>
#include <queue>

#include "core/consensus/vestragraph/common/crash_point.h"
#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/chart/chart.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/ticker.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "core/consensus/vestragraph/mempool/mempool.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/types/frame_check.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/amino/json/json.h"
#include "libs/events/events.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"
#include "libs/os/os.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::consensus {

namespace {

class executorAdapter final : public BlockExec {
 public:
  explicit executorAdapter(std::shared_ptr<state::BlockExecutor> e) : e_(std::move(e)) {}
  errors::Result<state::State> ApplyBlock(const state::State& s, const types::BlockID& id,
                                          const types::BlockPtr& block) override {
    return e_->ApplyBlock(s, id, block);
  }
  types::EventPtr CreateEvent(const state::State& s, std::vector<types::BlockSignature> sigs, std::string other,
                              std::vector<uint8_t> pub) override {
    return e_->CreateEvent(s, std::move(sigs), std::move(other), std::move(pub));
  }
  void SetEventBus(std::shared_ptr<types::BlockEventPublisher> bus) override { e_->SetEventBus(std::move(bus)); }

 private:
  std::shared_ptr<state::BlockExecutor> e_;
};

class mempoolNotifier final : public TxNotifier {
 public:
  explicit mempoolNotifier(std::shared_ptr<mempool::Mempool> mp) : mp_(std::move(mp)) {}
  std::optional<sync::Queue<std::monostate>> TxsAvailable() const override { return mp_->TxsAvailable(); }

 private:
  std::shared_ptr<mempool::Mempool> mp_;
};

// The bytes a hexadecimal text spells; empty for text that is not hex.
std::vector<uint8_t> mustHexToBytes(const std::string& text) {
  auto b = encoding::HexDecode(text);
  return b.err ? std::vector<uint8_t>{} : b.value;
}

errors::Error haltedError() { return errors::Error::New("consensus halted after a block failed to execute"); }
errors::Error forkedError(int64_t h) {
  return format::Errorf("consensus stopped: this node's block %d is not the network's", h);
}

// What a SyncMessage spends on its own fields: prefix, ID and From with
// their keys and lengths (a UUID and an address, with room to spare).
constexpr size_t kSyncMsgOverhead = 4 + 2 + 64 + 2 + 64;

int64_t microsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count();
}

// A held event as a peer is sent it.
types::WireEvent wireForPeer(const types::WapperEvent& held) {
  types::WireEvent w = held.ToWire();
  // A frame event stored by an older node may name index 0 for a parent
  // it has not: a peer would look it up and refuse the event.
  if (w.Event->SelfParent().empty()) w.SelfParentIndex = -1;
  if (w.Event->OtherParent().empty()) {
    w.OtherParentIndex = -1;
    w.OtherParentCreatorAddr.clear();
  }
  return w;
}

}  // namespace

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

std::shared_ptr<BlockExec> WrapBlockExecutor(std::shared_ptr<state::BlockExecutor> exec) {
  return std::make_shared<executorAdapter>(std::move(exec));
}

std::shared_ptr<TxNotifier> MempoolNotifier(std::shared_ptr<mempool::Mempool> mp) {
  return std::make_shared<mempoolNotifier>(std::move(mp));
}

Core::Core(const config::ConsensusConfig& cfg, const state::State& st, std::shared_ptr<BlockExec> exec,
           store::StorePtr store, std::shared_ptr<TxNotifier> notifier)
    : BaseService(log::NewNopLogger(), "Consensus core"),
      config_(cfg),
      blockStore_(std::move(store)),
      state_(st.Copy()),
      blockExec_(std::move(exec)),
      evsw_(events::NewEventSwitch()),
      txNotifier_(std::move(notifier)),
      peerMsgQueue_(msgQueueSize),
      statsMsgQueue_(msgQueueSize),
      kill_([] { return os::Kill(); }) {
  hg_ = std::make_unique<graph::Vestragraph>(
      blockStore_, [this](const types::BlockPtr& b) { return commit(b); },
      [this](int64_t height, types::Frame frame) { return MakeBlock(height, frame); });
  // The block still on the application goes in before the next frame is
  // built: that frame carries the validator set the block may install.
  hg_->SetBeforeFrame([this] { finishCommit(); });
  // A store that already holds a set keeps it; the start's recovery reads
  // the store either way.
  (void)hg_->Init(state_.Validators);
  timeoutTicker_ = NewTimeoutTicker({config_.CreateEmptyEventsInterval, -1, 0, 0});
}

Core::~Core() {
  (void)BaseService::Stop();  // not started, or stopped already: both fine at teardown
  if (routine_.joinable()) routine_.join();
  // A block still on the application (a core that was never started) ends
  // there first: its thread refers to this core.
  if (pending_ && pending_->worker.joinable()) pending_->worker.join();
}

void Core::SetLogger(log::Logger l) {
  BaseService::SetLogger(l);
  latency_ = l.With({"module", types::kLatencyModule});
  timeoutTicker_->SetLogger(l);
  hg_->SetLogger(l.With({"module", "vestragraph"}));
  blockStore_->SetLogger(l.With({"module", "vestragraph"}));
}

void Core::SetPrivValidator(types::PrivValidatorPtr pv) {
  std::lock_guard<std::mutex> l(mtx_);
  privValidator_ = std::move(pv);
  const auto key = privValidator_ ? privValidator_->GetPubKey() : nullptr;
  addr_ = key ? bytes::HexBytes(key->Address()).String() : std::string();
}

void Core::SetTimeoutTicker(std::shared_ptr<TimeoutTicker> t) {
  std::lock_guard<std::mutex> l(mtx_);
  timeoutTicker_ = std::move(t);
}

void Core::SetEventBus(std::shared_ptr<types::EventBus> bus) {
  std::lock_guard<std::mutex> l(mtx_);
  eventBus_ = bus;
  blockExec_->SetEventBus(std::move(bus));
}

// ---- lifecycle ----

errors::Error Core::OnStart() {
  if (auto err = evsw_->Start()) return err;
  errors::Error err;
  {
    // Under the core lock: the gossip reactor's tasks run from the moment a
    // peer connects, also while fast sync still holds the core back, and
    // read the store (eventDiffKnown, getWireEvents) that the recovery
    // resets, which frees what it held.
    std::unique_lock<std::mutex> l(mtx_);
    err = recoverState();
    finishCommit();
    signOwedBlocks(l);
    publishKnown();
  }
  if (err) return err;
  if (auto err = timeoutTicker_->Start()) return err;
  applyAside_ = true;  // the routine takes the outcomes in
  routine_ = std::thread([this] { receiveRoutine(); });
  scheduleTimeout();
  return {};
}

void Core::OnStop() {
  (void)evsw_->Stop();           // its start and stop do nothing for firing
  (void)timeoutTicker_->Stop();  // already stopped is fine
  evsw_->FireEvent(kEventStopConsensus, {});
}

void Core::Wait() {
  done_.Wait();
  if (routine_.joinable() && routine_.get_id() != std::this_thread::get_id()) routine_.join();
}

void Core::scheduleTimeout() {
  ++round_;
  timeoutTicker_->ScheduleTimeout(
      {config_.CreateEmptyEventsInterval, state_.LastEventIndex, round_, RoundStepNewEvent});
}

void Core::receiveRoutine() {
  sync::NameThread("zyx-consensus");
  const sync::Signal quit = Quit();
  const time::Time now = time::Now();
  if (now < state_.LastBlockTime) {
    const time::Duration d = state_.LastBlockTime.Sub(now);
    Logger.Info("Need to wait", {"duration", d.String(), "startTime", now, "last block time", state_.LastBlockTime});
    // The wait ends at the stop as well.
    (void)quit.WaitFor(std::chrono::nanoseconds(d.Nanoseconds()));
  }
  for (;;) {
    sync::Select sel;
    std::optional<std::monostate> txs;
    std::optional<msgInfo> mi;
    std::optional<timeoutInfo> ti;
    std::optional<std::monostate> applied;
    int txCase = -3;
    if (auto q = txNotifier_->TxsAvailable()) txCase = sel.Receive(*q, txs);
    const int appliedCase = sel.Receive(applied_, applied);
    const int msgCase = sel.Receive(peerMsgQueue_, mi);
    const int tockCase = sel.Receive(timeoutTicker_->Chan(), ti);
    const int quitCase = sel.Wait(quit);
    const int fired = sel.Run();
    if (fired == quitCase) break;
    if (!sel.Ok()) continue;  // a closed queue
    if (fired == appliedCase) {
      std::unique_lock<std::mutex> l(mtx_);
      finishCommit();
      signOwedBlocks(l);
    } else if (fired == txCase) {
      if (log::DebugEnabled(Logger)) Logger.Debug("txsAvailable before", {"header", HeaderString()});
      handleTxsAvailable();
      if (log::DebugEnabled(Logger)) Logger.Debug("txsAvailable after", {"header", HeaderString()});
    } else if (fired == msgCase && mi) {
      if (log::DebugEnabled(Logger)) Logger.Debug("peerMsgQueue before", {"header", HeaderString()});
      (void)handleMsg(*mi);  // logged inside; the routine goes on with the next item
      if (log::DebugEnabled(Logger)) Logger.Debug("peerMsgQueue after", {"header", HeaderString()});
      takeQueuedAnswers(quit);
    } else if (fired == tockCase && ti) {
      if (log::DebugEnabled(Logger)) Logger.Debug("timeoutTicker before", {"header", HeaderString()});
      handleTimeout(*ti);
      if (log::DebugEnabled(Logger)) Logger.Debug("timeoutTicker after", {"header", HeaderString()});
    }
  }
  {
    std::unique_lock<std::mutex> l(mtx_);
    applyAside_ = false;  // nobody would take them in now
    finishCommit();
    signOwedBlocks(l);
    releaseWrites();
  }
  done_.Close();
}

void Core::takeQueuedAnswers(const sync::Signal& quit) {
  // The answers queued behind the one taken, in the same turn: a turn per
  // answer built and ran a wait over every source each time. As many as
  // were queued now (one put back behind the queue comes in a later turn),
  // and none once a block's outcome or a tock waits: those are taken in
  // between answers as before.
  const auto tock = timeoutTicker_->Chan();
  for (size_t left = peerMsgQueue_.Len(); left > 0; --left) {
    if (quit.IsClosed() || applied_.Len() > 0 || tock.Len() > 0) return;
    auto next = peerMsgQueue_.TryReceive();
    if (!next) return;
    // Each answer between its own lines, as one taken in a turn of its own.
    if (log::DebugEnabled(Logger)) Logger.Debug("peerMsgQueue before", {"header", HeaderString()});
    (void)handleMsg(*next);
    if (log::DebugEnabled(Logger)) Logger.Debug("peerMsgQueue after", {"header", HeaderString()});
  }
}

CoreCounts Core::Counts() const {
  return CoreCounts{
      counts_.selfEvents.load(),       counts_.idleTurns.load(),       counts_.inserted.load(),
      counts_.alreadyHeld.load(),      counts_.applied.load(),         counts_.refused.load(),
      counts_.unreadable.load(),       counts_.answerMicros.load(),    counts_.insertMicros.load(),
      counts_.selfMicros.load(),       counts_.selfWriteMicros.load(), counts_.signMicros.load(),
      counts_.selfInsertMicros.load(), counts_.announceMicros.load(),  counts_.lockWaitMicros.load(),
      counts_.requeued.load(),         counts_.blockSignMicros.load(), counts_.kept.load(),
      counts_.keptInserted.load(),     counts_.keptDropped.load(),     counts_.applyWaits.load(),
      counts_.applyWaitMicros.load()};
}

errors::Error Core::handleMsg(const msgInfo& mi) {
  const auto asked = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> l(mtx_);
  counts_.lockWaitMicros += microsSince(asked);
  auto err = takeAnswer(mi);
  signOwedBlocks(l);
  return err;
}

errors::Error Core::takeAnswer(const msgInfo& mi) {
  const auto locked = std::chrono::steady_clock::now();
  const auto* sm = dynamic_cast<const SyncMessage*>(mi.Msg.get());
  if (sm == nullptr) {
    Logger.Error("Unknown msg type", {"type", mi.Msg ? mi.Msg->String() : std::string("<nil>")});
    return errors::Error::New("Unknown msg type");
  }
  if (forkedAt_ != 0) {  // said once; nothing more is taken in
    ForgetQueued(sm->Events);
    return {};
  }
  // The answer's insertions go to disk together, and with those of the
  // answers queued behind it: one at a time, each rewrote the round record
  // and the undetermined list whole, and the ancestors whose first
  // descendants it set, most of an insertion's cost. The last answer of the
  // queue, an own event, a frame or a block writes them.
  blockStore_->HoldFlushes(true);
  if (log::DebugEnabled(latency_)) latency_.Debug("Answer taken in", {"id", sm->ID, "at", types::TraceMicros()});
  expireKept();
  const int64_t unreadableBefore = counts_.unreadable.load();
  auto err = syncEvents(sm->From, sm->Events, mi.PeerID);
  // An event that could not be read nor kept was passed over (one short of
  // a parent is kept, see syncEvents). Its creator may be a validator that
  // a block decided by an answer queued behind this one adds: put behind
  // the queue once, it goes in after them, not refused and asked of the
  // peers again. Its notes stand meanwhile; what it inserted stays.
  if (err && forkedAt_ == 0 && counts_.unreadable.load() > unreadableBefore && peerMsgQueue_.Len() > 0) {
    if (!requeued_.count(mi.Msg.get()) && peerMsgQueue_.TrySend(mi)) {
      requeued_.insert(mi.Msg.get());
      ++counts_.requeued;
      publishKnown();
      counts_.answerMicros += microsSince(locked);
      return {};
    }
  }
  requeued_.erase(mi.Msg.get());
  const bool drained = peerMsgQueue_.Len() == 0;
  if (drained || ++heldAnswers_ >= kMaxHeldAnswers) releaseWrites();
  {
    // What the store holds is published with the notes' end: between the
    // two, a gossip task saw neither and asked for this answer's events again.
    auto known = takeDownKnown();
    auto reach = kept_.Reaches(*known);
    std::lock_guard<std::mutex> k(knownMtx_);
    // What this answer brought is here, kept until a parent comes, or was
    // refused and must be asked for again; only its own notes end. Where it
    // fell short, another queued answer may bring the same events, and
    // whatever follows on the missing ones is kept, not refused: the other
    // answers' notes stand until each is taken in, and a creator still
    // short then is asked for again from what is held.
    retiredKnown_ = std::exchange(known_, std::move(known));
    keptReach_ = std::move(reach);
    forgetNotesLocked(&sm->Events);
  }
  counts_.answerMicros += microsSince(locked);
  bool normal = false;
  if (forkedAt_ != 0) return {};
  if (err && !(graph::IsSelfParentError(err, &normal) && normal)) {
    ++counts_.refused;
    Logger.Error("Sync events failed", {"err", err});
    Logger.Error("Error with msg", {"peer", mi.PeerID, "err", err, "msg", sm->String()});
    return err;
  }
  ++counts_.applied;
  // The reactor drains this queue; at the stop nobody may, so the wait ends there.
  sync::Select sel;
  sel.Send(statsMsgQueue_, mi.PeerID);
  sel.Wait(Quit());
  (void)sel.Run();
  return {};
}

void Core::handleTxsAvailable() {
  Logger.Debug("receive mempool handle Txs Available");
  if (auto err = createSelfEvent()) Logger.Error("handleTimeout create self event", {"err", err});
  scheduleTimeout();
}

void Core::handleTimeout(const timeoutInfo& ti) {
  Logger.Debug(
      "Received tock", {"timeout", ti.Duration.String(), "index", ti.Index, "round", ti.Round, "step", int(ti.Step)});
  if (ti.Step != RoundStepNewEvent) return;
  if (auto err = createSelfEvent()) Logger.Error("handleTimeout create self event", {"err", err});
  scheduleTimeout();
}

// ---- accessors ----

state::State Core::GetState() {
  std::lock_guard<std::mutex> l(mtx_);
  return state_.Copy();
}

errors::Result<std::string> Core::GetStateJSON() {
  std::lock_guard<std::mutex> l(mtx_);
  State rec;
  rec.Height = state_.LastBlockHeight;
  if (privValidator_) rec.PrivValidator = types::HexBytes(privValidator_->GetPubKey()->Bytes());
  rec.ValidatorsSet = state_.Validators;
  return amino::json::MarshalJSON(Cdc(), rec);
}

std::pair<int64_t, std::vector<types::ValidatorPtr>> Core::GetValidators() {
  std::lock_guard<std::mutex> l(mtx_);
  std::vector<types::ValidatorPtr> out;
  if (state_.Validators) {
    for (const auto& v : state_.Validators->Validators) out.push_back(std::make_shared<types::Validator>(*v));
  }
  return {state_.LastBlockHeight, out};
}

std::pair<int64_t, int64_t> Core::VotingPowerOf(const types::HexBytes& address) {
  std::lock_guard<std::mutex> l(mtx_);
  if (state_.Validators) {
    for (const auto& v : state_.Validators->Validators) {
      if (v && v->Address == address) return {state_.LastBlockHeight, v->VotingPower};
    }
  }
  return {state_.LastBlockHeight, 0};
}

int64_t Core::LastBlockHeight() {
  std::lock_guard<std::mutex> l(mtx_);
  return state_.LastBlockHeight;
}

int64_t Core::GetAnchorBlock() const { return hg_->GetAnchorBlock(); }

std::map<std::string, int64_t> Core::unLockKnownEvents() { return blockStore_->KnownEvents(); }

std::map<std::string, int64_t> Core::PublishedKnownEvents() {
  {
    std::lock_guard<std::mutex> k(knownMtx_);
    if (known_) return *known_;
  }
  std::lock_guard<std::mutex> l(mtx_);
  return blockStore_->KnownEvents();
}

std::string Core::HeaderString() const { return state_.HeaderString(); }

void Core::InstallSyncedState(const state::State& st) {
  std::lock_guard<std::mutex> l(mtx_);
  state::State next = st.Copy();
  next.LastEventHash = state_.LastEventHash;
  next.LastEventIndex = state_.LastEventIndex;
  state_ = std::move(next);
}

std::string Core::Summary() const {
  return format::Sprintf("Core{%s validator:%s running:%v halted:%v fastSynced:%v lastRound:%d}", HeaderString(),
                         myAddr(), IsRunning(), halted_.load(), IsfastSync, LastRound_);
}

errors::Result<chart::ResultInfos> Core::GetInfos() {
  std::lock_guard<std::mutex> l(mtx_);
  return chart::Graph(blockStore_, Logger).GetInfos();
}

errors::Result<chart::ResultGraph> Core::GetInfosByHeightAndDuration(int64_t height, int64_t duration) {
  std::lock_guard<std::mutex> l(mtx_);
  return chart::Graph(blockStore_, Logger).GetInfosByHeightAndDuration(height, duration);
}

errors::Result<types::BlockPtr> Core::MakeBlock(int64_t height, types::Frame& frame) {
  // The block is made over the chain state the one before leaves.
  finishCommit();
  if (halted_) return haltedError();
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

// ---- self events ----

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
  const int64_t lockWait = microsSince(asked);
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
  counts_.announceMicros += microsSince(told);
  counts_.selfMicros += microsSince(locked);
  // Each turn, with or without an event: a transaction that waits past one
  // turn waited for a turn that made none (no head to take as other parent).
  if (turnAt != 0) {
    latency_.Debug(
        "Own event turn", {"at", turnAt, "made", made, "lock_us", lockWait, "turn_us", types::TraceMicros() - turnAt});
  }
  return err;
}

errors::Error Core::createSelfEventLocked(std::unique_lock<std::mutex>& lock) {
  if (halted_) return haltedError();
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
  counts_.selfWriteMicros += microsSince(flushing);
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
  counts_.signMicros += microsSince(began);
  const auto asked = std::chrono::steady_clock::now();
  lock.lock();
  counts_.lockWaitMicros += microsSince(asked);
  if (signErr) return signErr;
  if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashOwnEventSigned, myAddr());
  const auto signedAt = std::chrono::steady_clock::now();
  auto err = insertEventAndRunConsensus(ev, true, "");
  counts_.selfInsertMicros += microsSince(signedAt);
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
  if (halted_) return haltedError();
  if (forkedAt_ != 0) return forkedError(forkedAt_);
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

// ---- event sync ----

KnownMap Core::eventDiffKnown(const KnownMap& peer, KnownMap* covered) {
  // A peer holding this validator's events: the validator need keep them no longer.
  if (privValidator_) {
    auto mine = peer.find(myAddr());
    if (mine != peer.end() && mine->second > ownSeenUpTo_.load()) {
      int64_t was = ownSeenUpTo_.load();
      while (was < mine->second && !ownSeenUpTo_.compare_exchange_weak(was, mine->second)) {
      }
      if (auto err = privValidator_->EventsSeenUpTo(mine->second)) {
        Logger.Error("Cannot write the event state file", {"err", err});
      }
    }
  }
  // What the store holds and what the queued answers and the kept events
  // bring, read together and last: the core publishes the one and takes
  // back the other in one step, and telling the validator above waits for
  // a signature in progress (tens of milliseconds). Read apart, with that
  // wait between, an answer taken in meanwhile was in neither; read before
  // it, one noted meanwhile was not seen. Their events were asked of this
  // peer again, and came twice.
  //
  // The whole comparison runs under knownMtx_, walking the peer's map, the
  // published one, the queued notes and the kept reaches side by side (all
  // sorted by creator): every peer's gossip task runs it after each
  // announcement, and copying the notes into a map of their own first was
  // most of its cost.
  std::unique_lock<std::mutex> k(knownMtx_);
  if (!known_) {  // not started yet: the store as it stands
    k.unlock();
    {
      std::lock_guard<std::mutex> l(mtx_);
      publishKnown();
    }
    k.lock();
  }
  // Moves `it` to the entry of `key` in a sorted map walked in key order;
  // whether there is one.
  const auto seek = [](auto& it, const auto& end, const std::string& key) {
    while (it != end && it->first < key) ++it;
    return it != end && it->first == key;
  };
  static const std::map<std::string, int64_t> none;
  const auto& mine = known_ ? *known_ : none;
  auto held = mine.begin();
  auto notes = queued_.begin();
  auto kept = keptReach_.begin();
  KnownMap need;
  int budget = maxSyncMsgCount;
  for (const auto& [p, idx] : peer) {
    const bool has = seek(held, mine.end(), p);
    if (has && held->second >= idx) continue;
    // What a queued answer brings is not asked for again: asked of every
    // peer that announced it, each answer repeated the others' events, and
    // the core spent most of its time passing over events it held. The
    // events kept until a parent comes are here as soon as it does: asked
    // for again, every peer sent them again. They go again when they are
    // dropped.
    std::optional<int64_t> q;
    if (seek(notes, queued_.end(), p) && !notes->second.empty()) q = notes->second.rbegin()->first;
    if (seek(kept, keptReach_.end(), p)) q = std::max(q.value_or(kept->second), kept->second);
    if (q && *q >= idx) {
      if (covered != nullptr) (*covered)[p] = *q;
      continue;
    }
    int64_t after = has ? held->second : idx;
    if (q && *q > after) after = *q;
    need.emplace_hint(need.end(), p, after);
    if (--budget == 0) break;
  }
  return need;
}

void Core::NoteQueued(const std::vector<types::WireEvent>& evs) {
  std::map<std::string, int64_t> top;
  for (const auto& w : evs) {
    if (!w.Event) continue;
    const std::string* creator = w.Event->CreatorAddrOrNull();
    if (creator == nullptr) continue;
    auto [it, added] = top.emplace(*creator, w.Event->Index);
    if (!added && w.Event->Index > it->second) it->second = w.Event->Index;
  }
  std::lock_guard<std::mutex> l(knownMtx_);
  auto& notes = notes_[&evs];
  for (const auto& [p, idx] : top) {
    ++queued_[p][idx];
    notes.emplace_back(p, idx);
  }
}

void Core::ForgetQueued(const std::vector<types::WireEvent>& evs) {
  std::lock_guard<std::mutex> l(knownMtx_);
  forgetNotesLocked(&evs);
}

void Core::forgetNotesLocked(const void* key) {
  auto n = notes_.find(key);
  if (n == notes_.end()) return;
  for (const auto& [p, idx] : n->second) {
    auto c = queued_.find(p);
    if (c == queued_.end()) continue;
    auto i = c->second.find(idx);
    if (i != c->second.end() && --i->second == 0) c->second.erase(i);
    if (c->second.empty()) queued_.erase(c);
  }
  notes_.erase(n);
}

errors::Result<std::vector<types::WireEvent>> Core::getWireEvents(const KnownMap& need) {
  std::vector<std::pair<const std::string*, int64_t>> asked;
  asked.reserve(need.size());
  for (const auto& [p, idx] : need) asked.emplace_back(&p, idx);
  return wireEventsFor(asked);
}

errors::Result<std::vector<types::WireEvent>> Core::getWireEventsAsked(const std::vector<Known>& need) {
  // Every request is answered: its list is read where it lies, rather than
  // copied into a map of 40-character keys first.
  const bool sortedOnce = std::adjacent_find(need.begin(), need.end(), [](const Known& a, const Known& b) {
                            return !(a.Participant < b.Participant);
                          }) == need.end();
  if (!sortedOnce) return getWireEvents(toKnownMap(need));
  std::vector<std::pair<const std::string*, int64_t>> asked;
  asked.reserve(need.size());
  for (const auto& k : need) asked.emplace_back(&k.Participant, k.LastIndex);
  return wireEventsFor(asked);
}

errors::Result<std::vector<types::WireEvent>> Core::wireEventsFor(
    const std::vector<std::pair<const std::string*, int64_t>>& need) {
  std::lock_guard<std::mutex> l(mtx_);
  // One cursor per participant over its events in index order (which is
  // topological order within a participant); the merge reads only the
  // events it hands out, plus one look-ahead per participant.
  struct Cursor {
    std::vector<std::string> hashes;
    size_t next = 0;
    types::WapperEventPtr head;
  };
  std::vector<Cursor> cursors;
  // Per participant asked for: the highest index the requester holds once
  // it took this answer in (what it holds, then what the answer carries).
  std::map<std::string, int64_t> reaches;
  for (const auto& [p, idx] : need) {
    const auto member = blockStore_->RepertoireMember(*p);
    if (!member) continue;
    std::string addr = member->Address.String();
    auto hashes = blockStore_->ParticipantEvents(addr, idx);
    if (hashes.err) return hashes.err;
    reaches.insert_or_assign(std::move(addr), idx);
    if (hashes.value.empty()) continue;
    cursors.push_back(Cursor{std::move(hashes.value), 0, nullptr});
  }
  auto advance = [&](Cursor& c) -> errors::Error {
    c.head.reset();
    if (c.next >= c.hashes.size()) return {};
    auto ev = blockStore_->GetEvent(c.hashes[c.next++]);
    if (ev.err) return ev.err;
    types::WapperEventPtr held = ev.value;
    // A record written at a reset to a frame names no other parent when
    // that parent was not held then; held now, it gives the indexes a peer
    // needs. Left out, the event and every later one of its creator never
    // left this node, and the other creators' events built on them were
    // refused by each peer again and again.
    if (!graph::WireInfoComplete(*held)) {
      auto op = blockStore_->GetEvent(held->Event->OtherParent());
      const std::string* opCreator = !op.err && op.value ? op.value->Event->CreatorAddrOrNull() : nullptr;
      const auto member = opCreator == nullptr ? nullptr : blockStore_->RepertoireMember(*opCreator);
      if (member) {
        held = std::make_shared<types::WapperEvent>(*held);  // the stored record stays as it is
        held->OtherParentIndex = op.value->Event->Index;
        held->OtherParentCreatorAddr = member->Address.String();
      }
    }
    // A peer could not rebuild it, nor any later event of its creator:
    // those come from peers that hold what came before the frame.
    if (!graph::WireInfoComplete(*held)) {
      c.next = c.hashes.size();
      return {};
    }
    c.head = std::move(held);
    return {};
  };
  using Entry = std::pair<int64_t, size_t>;  // topological index, cursor
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (size_t i = 0; i < cursors.size(); ++i) {
    if (auto err = advance(cursors[i])) return err;
    if (cursors[i].head) heap.push({cursors[i].head->TopologicalIndex, i});
  }
  std::vector<types::WireEvent> out;
  size_t total = kSyncMsgOverhead;
  while (!heap.empty()) {
    const auto [topo, i] = heap.top();
    heap.pop();
    types::WireEvent w = wireForPeer(*cursors[i].head);
    // An other parent the requester lacks and this answer does not carry
    // (its creator's events stop before it) would have the peer refuse this
    // event, and so every later one of its creator: they wait until the
    // parent can go with them. Parents come first in topological order, so
    // one not carried by now never is.
    if (w.OtherParentIndex >= 0) {
      auto r = reaches.find(w.OtherParentCreatorAddr);
      if (r != reaches.end() && r->second < w.OtherParentIndex) {
        cursors[i].next = cursors[i].hashes.size();
        cursors[i].head.reset();
        continue;
      }
    }
    const size_t len = wireEventSize(w);
    const size_t cost = 1 + amino::UvarintSize(len) + len;
    // A receiver refuses a message above the limit; the rest goes in the
    // next answer.
    if (total + cost > maxMsgSize) break;
    total += cost;
    if (const std::string* creator = w.Event->CreatorAddrOrNull()) {
      auto r = reaches.find(*creator);
      if (r != reaches.end()) r->second = std::max(r->second, w.Event->Index);
    }
    out.push_back(std::move(w));
    if (auto err = advance(cursors[i])) return err;
    if (cursors[i].head) heap.push({cursors[i].head->TopologicalIndex, i});
  }
  return out;
}

std::optional<types::WireEvent> Core::heldWireEvent(const KnownMap& held) {
  std::lock_guard<std::mutex> l(mtx_);
  const auto mine = blockStore_->KnownEvents();
  for (const auto& [p, idx] : held) {
    const auto member = blockStore_->RepertoireMember(p);
    if (!member) continue;
    const std::string addr = member->Address.String();
    auto top = mine.find(addr);
    if (top == mine.end() || std::min(idx, top->second) < 0) continue;
    auto id = blockStore_->ParticipantEvent(addr, std::min(idx, top->second));
    if (id.err) continue;
    auto ev = blockStore_->GetEvent(id.value);
    if (ev.err || !ev.value || !graph::WireInfoComplete(*ev.value)) continue;
    return wireForPeer(*ev.value);
  }
  return std::nullopt;
}

bool Core::storedAlready(const types::Event& ev) {
  // Every peer that holds an event offers it until this node's knowns say it
  // has it: most of what arrives is here already. The graph would refuse it
  // only after checking its signature again.
  std::shared_ptr<const std::map<std::string, int64_t>> known;
  {
    std::lock_guard<std::mutex> l(knownMtx_);
    known = known_;
  }
  const std::string* creator = ev.CreatorAddrOrNull();
  if (!known || creator == nullptr) return false;
  auto it = known->find(*creator);
  if (it == known->end() || it->second < ev.Index) return false;
  auto held = blockStore_->ParticipantEvent(*creator, ev.Index);
  return !held.err && held.value == ev.Hex();
}

bool Core::heldUnderItsSignature(const types::Event& wire) {
  // After a reset to a fast-synced frame the store holds events whose
  // parents lie below the frame, so a peer's copy of one cannot be rebuilt
  // from its wire form. Its signature still tells it: the held one's was
  // checked against its hash when it was inserted.
  const std::string* creator = wire.CreatorAddrOrNull();
  if (creator == nullptr) return false;
  auto held = blockStore_->ParticipantEvent(*creator, wire.Index);
  if (held.err) return false;
  auto ev = blockStore_->GetEvent(held.value);
  return !wire.Signature.empty() && !ev.err && ev.value && ev.value->Event &&
         ev.value->Event->Signature == wire.Signature;
}

std::optional<KeptEvents::Ref> Core::missingParent(const types::WireEvent& wire) {
  if (!wire.Event || wire.Event->Index < 0 || wire.SelfParentIndex >= wire.Event->Index) return std::nullopt;
  const std::string* creator = wire.Event->CreatorAddrOrNull();
  if (creator == nullptr) return std::nullopt;
  const auto member = blockStore_->RepertoireMember(*creator);
  if (!member) return std::nullopt;
  std::optional<KeptEvents::Ref> missing;
  if (wire.SelfParentIndex >= 0) {
    std::string addr = member->Address.String();
    if (blockStore_->ParticipantEvent(addr, wire.SelfParentIndex).err) {
      missing = KeptEvents::Ref{std::move(addr), wire.SelfParentIndex};
    }
  }
  if (wire.OtherParentIndex >= 0) {
    const auto other = blockStore_->RepertoireMember(wire.OtherParentCreatorAddr);
    if (!other) return std::nullopt;  // no parent could ever complete it
    std::string addr = other->Address.String();
    if (!missing && blockStore_->ParticipantEvent(addr, wire.OtherParentIndex).err) {
      missing = KeptEvents::Ref{std::move(addr), wire.OtherParentIndex};
    }
  }
  return missing;
}

void Core::insertKeptAfter(const KeptEvents::Ref& parent) {
  if (kept_.Size() == 0) return;
  std::vector<KeptEvents::Ref> work{parent};
  while (!work.empty() && forkedAt_ == 0 && !halted_) {
    const KeptEvents::Ref at = std::move(work.back());
    work.pop_back();
    for (auto& e : kept_.TakeWaitingOn(at)) {
      auto w = hg_->ReadWireInfo(e.wire);
      if (w.err) {
        // Its other parent is still to come: it waits on that one now.
        auto next = missingParent(e.wire);
        size_t dropped = 0;
        if (!next || !kept_.Keep(e.peer, std::move(e.wire), e.creator, *next, e.since, &dropped)) ++dropped;
        counts_.keptDropped += static_cast<int64_t>(dropped);
        continue;
      }
      const KeptEvents::Ref self{e.creator, e.wire.Event->Index};
      if (storedAlready(*w.value->Event)) {
        ++counts_.alreadyHeld;
        work.push_back(self);
        continue;
      }
      const auto began = std::chrono::steady_clock::now();
      auto err = insertEventAndRunConsensus(w.value, false, e.peer);
      counts_.insertMicros += microsSince(began);
      bool normal = false;
      if (!err) {
        ++counts_.inserted;
        ++counts_.keptInserted;
        if (log::DebugEnabled(latency_)) {
          latency_.Debug("Peer event taken in", {"hash", w.value->Event->Hex(), "round", w.value->Round, "at",
                                                 types::TraceMicros(), "from", e.peer});
        }
        if (log::DebugEnabled(Logger)) {
          Logger.Debug("Synced Event ", {"hash", w.value->Event->Hex(), "index", e.wire.Event->Index, "topological",
                                         e.wire.TopologicalIndex});
        }
        work.push_back(self);
        continue;
      }
      if (graph::IsSelfParentError(err, &normal) && normal) continue;
      // Complete, and refused as it would have been at once (a bad
      // signature, a block not made here yet): asked for again.
      ++counts_.keptDropped;
      if (forkedAt_ != 0) return;  // said once by stopOnFork
      Logger.Error("Inserting Event", {"hash", w.value->Event->Hex(), "err", err, "kept_from", e.peer});
    }
  }
}

errors::Error Core::syncEvents(const std::string& from, const std::vector<types::WireEvent>& evs,
                               const std::string& peer) {
  // The own address is hashed from the key for the line alone: only when it is written.
  const bool debug = log::DebugEnabled(Logger);
  if (evs.empty()) {
    if (debug) Logger.Debug("Sync Events", {"from", from, "cur", myAddr(), "len", int64_t(0)});
    return {};
  }
  if (debug) {
    Logger.Debug("Sync Events", {"from", from, "cur", myAddr(), "len", int64_t(evs.size()), "start",
                                 evs.front().TopologicalIndex, "end", evs.back().TopologicalIndex});
  }
  // A refused event keeps the ones after it from being read at all; the
  // block signatures they carry still tell whether the block they sign is
  // the one stored here, which no number of retries would otherwise learn.
  auto noteTheRest = [&](size_t from) {
    for (size_t i = from; i < evs.size() && forkedAt_ == 0; ++i) {
      if (!evs[i].Event) continue;
      if (auto fork = hg_->NoteMismatchedSignatures(evs[i].Event->BlockSigs)) stopOnFork(fork);
    }
  };
  // An event whose parent is missing, of a creator and with participants
  // this node knows, is kept until that parent comes from any peer, and
  // then inserted with what waited on it: the other parent is most often in
  // flight from another peer (asked of it first, answered later). Refused,
  // the answer had every event over that parent asked for and sent again.
  // An event that signs a block not made here yet, or that cannot be read
  // at all, is passed over (what descends from it is kept) and the others
  // are taken in: the graph decides the same in any order of insertion.
  // The answer then counts as refused, so that what it lacked is asked for
  // again.
  errors::Error unreadable;
  const std::string keptFrom = !peer.empty() ? peer : !from.empty() ? from : std::string("?");
  const auto now = KeptEvents::Clock::now();
  for (size_t at = 0; at < evs.size(); ++at) {
    const auto& we = evs[at];
    auto w = hg_->ReadWireInfo(we);
    if (w.err && we.Event && heldUnderItsSignature(*we.Event)) {
      ++counts_.alreadyHeld;
      continue;
    }
    if (w.err) {
      if (auto parent = missingParent(we)) {
        size_t dropped = 0;
        if (kept_.Keep(keptFrom, we, we.Event->CreatorAddr().value, std::move(*parent), now, &dropped)) {
          ++counts_.kept;
        }
        counts_.keptDropped += static_cast<int64_t>(dropped);
        // Its block signatures tell a fork now, as for any event not read.
        if (forkedAt_ == 0) {
          if (auto fork = hg_->NoteMismatchedSignatures(we.Event->BlockSigs)) stopOnFork(fork);
        }
        if (forkedAt_ != 0) return forkedError(forkedAt_);
        continue;
      }
      if (!unreadable) {
        ++counts_.unreadable;
        Logger.Error("Reading WireEvent failed", {"hash", we.String(), "err", w.err});
        unreadable = w.err;
      }
      if (we.Event && forkedAt_ == 0) {
        if (auto fork = hg_->NoteMismatchedSignatures(we.Event->BlockSigs)) stopOnFork(fork);
      }
      if (forkedAt_ != 0) return forkedError(forkedAt_);
      continue;
    }
    if (storedAlready(*w.value->Event)) {
      ++counts_.alreadyHeld;
      continue;
    }
    const auto began = std::chrono::steady_clock::now();
    const int64_t arrivedAt = log::DebugEnabled(latency_) ? types::TraceMicros() : 0;
    auto err = insertEventAndRunConsensus(w.value, false, from);
    counts_.insertMicros += microsSince(began);
    bool normal = false;
    if (!err) {
      ++counts_.inserted;
      if (arrivedAt != 0) {
        latency_.Debug("Peer event taken in",
                       {"hash", w.value->Event->Hex(), "round", w.value->Round, "at", arrivedAt, "from", from});
      }
      // The event's text only when it is logged: it is built for every event.
      if (log::DebugEnabled(Logger)) {
        Logger.Debug(
            "Synced Event ", {"hash", we.String(), "index", we.Event->Index, "topological", we.TopologicalIndex});
      }
      if (const std::string* creator = w.value->Event->CreatorAddrOrNull()) {
        insertKeptAfter({*creator, w.value->Event->Index});
      }
      if (forkedAt_ != 0) return forkedError(forkedAt_);
      continue;
    }
    if (graph::IsSelfParentError(err, &normal) && normal) continue;
    if (graph::IsUnknownBlockSignature(err)) {
      // It signs a block this node has not made yet, and can go in once it
      // has; the events after it that do not descend from it may be what
      // makes that block here (a peer that took it in early, as a validator
      // restarted from its store takes its own kept events, sends it ahead
      // of them). Passed over as an event with a missing parent is, with
      // those that descend from it: the answer counts as refused, so it is
      // asked for again.
      if (!unreadable) {
        Logger.Error("Inserting Event", {"hash", we.String(), "err", err});
        unreadable = err;
      }
      continue;
    }
    noteTheRest(at);
    if (forkedAt_ != 0) return err;  // said once by stopOnFork
    Logger.Error("Inserting Event", {"hash", we.String(), "err", err});
    return err;
  }
  return unreadable;
}

// ---- commit ----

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
  if (halted_) return haltedError();
  if (forkedAt_ != 0) return forkedError(forkedAt_);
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
  return halted_ ? haltedError() : errors::Error();
}

void Core::finishCommit() {
  if (!pending_) return;
  const auto asked = std::chrono::steady_clock::now();
  const bool waits = !pending_->done.load();
  pending_->worker.join();
  const std::unique_ptr<PendingCommit> done = std::move(pending_);
  if (waits) {
    ++counts_.applyWaits;
    counts_.applyWaitMicros += microsSince(asked);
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
    counts_.blockSignMicros += microsSince(began);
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

// ---- recovery and fast forward ----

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

void Core::releaseWrites() {
  heldAnswers_ = 0;
  blockStore_->HoldFlushes(false);
}

std::shared_ptr<const std::map<std::string, int64_t>> Core::takeDownKnown() {
  // The map published before the current one, once no reader holds it
  // (none can take it up again): its entries take the new indexes in place.
  // A new map each time, of 40-character keys, was most of the cost.
  auto spare = std::const_pointer_cast<std::map<std::string, int64_t>>(std::move(retiredKnown_));
  if (!spare || spare.use_count() != 1) spare = std::make_shared<std::map<std::string, int64_t>>();
  blockStore_->KnownEventsInto(*spare);
  return spare;
}

void Core::publishKnown() {
  auto known = takeDownKnown();
  auto reach = kept_.Reaches(*known);
  std::lock_guard<std::mutex> l(knownMtx_);
  retiredKnown_ = std::exchange(known_, std::move(known));
  keptReach_ = std::move(reach);
}

void Core::SetKeptLimits(const KeptLimits& limits) {
  std::lock_guard<std::mutex> l(mtx_);
  kept_ = KeptEvents(limits);
}

void Core::expireKept() { counts_.keptDropped += static_cast<int64_t>(kept_.Expire(KeptEvents::Clock::now())); }

}  // namespace zyx::vestragraph::consensus
