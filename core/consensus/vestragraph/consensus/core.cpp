#include "core/consensus/vestragraph/consensus/core.h"

#include <chrono>

#include "core/consensus/vestragraph/consensus/core_detail.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/ticker.h"
#include "core/consensus/vestragraph/mempool/mempool.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/types/eventbus.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/events/events.h"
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

}  // namespace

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

}  // namespace zyx::vestragraph::consensus
