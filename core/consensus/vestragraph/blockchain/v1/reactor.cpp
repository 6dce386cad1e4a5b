#include "core/consensus/vestragraph/blockchain/v1/reactor.h"

#include "core/consensus/vestragraph/blockchain/answers.h"
#include "core/consensus/vestragraph/blockchain/links.h"
#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/frame_check.h"
#include "libs/format/format.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"
#include "libs/sync/timer.h"

namespace zyx::vestragraph::blockchain::v1 {

namespace {

constexpr uint8_t kChannel = BlockchainChannel;

}  // namespace

BlockchainReactor::BlockchainReactor(state::State st, std::shared_ptr<state::BlockExecutor> blockExec,
                                     std::shared_ptr<store::BlockStore> store, bool fastSync, ReactorOptions options)
    : BaseReactor("BlockchainReactor", this),
      initialState_(st),
      state_(st),
      blockExec_(std::move(blockExec)),
      store_(std::move(store)),
      fastSync_(fastSync),
      options_(std::move(options)) {
  const int64_t storeH = storeHeight();
  if (st.LastBlockHeight != storeH) {
    throw errors::Panic(format::Sprintf("state (%v) and store (%v) height mismatch", st.LastBlockHeight, storeH));
  }
  fsm_ = std::make_unique<BcReactorFSM>(storeH + 1, this, options_.timeouts);
  fsm_->SetPeerParams(options_.peerParams);
}

BlockchainReactor::~BlockchainReactor() {
  stop_.Close();
  if (poolThread_.joinable()) poolThread_.join();
  if (processThread_.joinable()) processThread_.join();
}

int64_t BlockchainReactor::storeHeight() {
  auto h = store_->LastBlockHeight();
  return h.err ? 0 : h.value;  // nothing stored yet
}

void BlockchainReactor::SetSwitch(p2p::Switch* sw) {
  BaseReactor::SetSwitch(sw);
  net_ = sw != nullptr ? p2p::SwitchOf(sw) : nullptr;
}

void BlockchainReactor::SetLogger(log::Logger l) {
  BaseService::SetLogger(l);
  fsm_->SetLogger(std::move(l));
}

std::vector<p2p::conn::ChannelDescriptor> BlockchainReactor::GetChannels() {
  return {{.ID = kChannel,
           .Priority = 10,
           .SendQueueCapacity = 2000,
           .RecvBufferCapacity = 204800,
           .RecvMessageCapacity = static_cast<int>(maxMsgSize)}};
}

errors::Error BlockchainReactor::OnStart() {
  Logger.Info(format::Sprintf(
      "fast sync v1 refuses messages above %d bytes: blocks whose response with their "
      "frame exceeds %d bytes cannot be synced with it",
      maxMsgSize, 262144));
  if (fastSync_) {
    poolRunning_.store(true);
    poolThread_ = std::thread([this] { poolRoutine(); });
  }
  return {};
}

void BlockchainReactor::OnStop() {
  stop_.Close();
  // Both routines end with the pool routine; one of them may be the caller.
  if (poolThread_.joinable() && poolThread_.get_id() != std::this_thread::get_id()) poolThread_.join();
  if (processThread_.joinable() && processThread_.get_id() != std::this_thread::get_id()) processThread_.join();
}

template <class T>
bool BlockchainReactor::queueForPool(const sync::Queue<T>& q, T msg) {
  if (!poolRunning_.load()) return false;
  sync::Select sel;
  const int sent = sel.Send(q, std::move(msg));
  sel.Wait(poolEnded_);
  sel.Wait(stop_);
  return sel.Run() == sent && sel.Ok();
}

void BlockchainReactor::AddPeer(const p2p::PeerPtr& peer) {
  // The outcome is not examined: the peer joins the pool with its own status.
  static_cast<void>(peer->Send(kChannel, encodeMsg(bcStatusResponseMessage(storeHeight()))));
}

void BlockchainReactor::RemovePeer(const p2p::PeerPtr& peer, const errors::Error&) {
  bcReactorMessage msg;
  msg.event = peerRemoveEv;
  msg.data.peerID = peer->ID();
  msg.data.err = errSwitchRemovesPeer();
  static_cast<void>(queueForPool(errorsForFSMCh_, std::move(msg)));  // dropped once nobody syncs
}

void BlockchainReactor::report(const std::string& peerID, const errors::Error& err) {
  if (!net_) return;
  // The switch stops the peer; one it no longer holds needs nothing.
  static_cast<void>(behaviour::SwitchReporter(net_).Report(behaviour::BadMessage(peerID, err.Text())));
}

void BlockchainReactor::Receive(uint8_t chID, const p2p::PeerPtr& src, std::span<const uint8_t> msgBytes) {
  auto decoded = decodeMsg(msgBytes, maxMsgSize);
  if (decoded.err) {
    Logger.Error("error decoding message",
                 {"src", src->ID(), "chId", static_cast<int64_t>(chID), "msg", nullptr, "err", decoded.err, "bytes",
                  msgBytes.size() > 64 ? msgBytes.first(64) : msgBytes});
    report(src->ID(), decoded.err);
    return;
  }
  const BlockchainMessagePtr& msg = decoded.value;
  if (auto err = msg->ValidateBasic()) {
    Logger.Error("peer sent us invalid msg", {"peer", src->ID(), "msg", msg->String(), "err", err});
    report(src->ID(), err);
    return;
  }
  Logger.Debug("Receive", {"src", src->ID(), "chID", static_cast<int64_t>(chID), "msg", msg->String()});

  if (auto* req = dynamic_cast<bcBlockRequestMessage*>(msg.get())) {
    if (!sendBlockToPeer(*req, src)) {
      Logger.Error("Could not send block message to peer", {"src", src->ID(), "height", req->Height});
    }
  } else if (dynamic_cast<bcStatusRequestMessage*>(msg.get())) {
    if (!sendStatusResponseToPeer(src)) Logger.Error("Could not send status message to peer", {"src", src->ID()});
  } else if (auto* resp = dynamic_cast<bcBlockResponseMessage*>(msg.get())) {
    auto frame = std::make_shared<types::Frame>(resp->Frame->ToFrame());
    Logger.Info("Received", {"src", src->ID(), "height", resp->Block->Height()});
    bcReactorMessage ev;
    ev.event = blockResponseEv;
    ev.data.peerID = src->ID();
    ev.data.height = resp->Block->Height();
    ev.data.data = std::make_shared<SyncData>(SyncData{resp->Block, frame});
    ev.data.length = static_cast<int64_t>(msgBytes.size());
    static_cast<void>(queueForPool(messagesForFSMCh_, std::move(ev)));  // dropped once nobody syncs
  } else if (auto* status = dynamic_cast<bcStatusResponseMessage*>(msg.get())) {
    bcReactorMessage ev;
    ev.event = statusResponseEv;
    ev.data.peerID = src->ID();
    ev.data.height = status->Height;
    ev.data.length = static_cast<int64_t>(msgBytes.size());
    static_cast<void>(queueForPool(messagesForFSMCh_, std::move(ev)));  // dropped once nobody syncs
  } else {
    Logger.Error(format::Sprintf("unknown message type %v", msg->String()));
  }
}

bool BlockchainReactor::sendBlockToPeer(const bcBlockRequestMessage& msg, const p2p::PeerPtr& src) {
  return src->TrySend(
      kChannel, AnswerBlockRequest(*store_, msg.Height, Logger, src->ID(), "peer asking for a block we don't have"));
}

bool BlockchainReactor::sendStatusResponseToPeer(const p2p::PeerPtr& src) {
  return src->TrySend(kChannel, encodeMsg(bcStatusResponseMessage(storeHeight())));
}

void BlockchainReactor::sendStatusRequest() {
  if (!net_) return;
  // The sends' outcomes are not examined.
  static_cast<void>(net_->Broadcast(kChannel, encodeMsg(bcStatusRequestMessage(storeHeight()))));
}

errors::Error BlockchainReactor::sendBlockRequest(const std::string& peerID, int64_t height) {
  p2p::PeerPtr peer = net_ ? net_->GetPeer(peerID) : nullptr;
  if (!peer) return errNilPeerForBlockRequest();
  if (!peer->TrySend(kChannel, encodeMsg(bcBlockRequestMessage(height)))) return errSendQueueFull();
  return {};
}

void BlockchainReactor::sendPeerError(const errors::Error& err, const std::string& peerID) {
  Logger.Info("sendPeerError:", {"peer", peerID, "error", err});
  bcFsmMessage msg;
  msg.event = peerErrorEv;
  msg.data.peerID = peerID;
  msg.data.err = err;
  static_cast<void>(queueForPool(eventsFromFSMCh_, std::move(msg)));  // dropped once nobody syncs
}

std::shared_ptr<consensusReactor> BlockchainReactor::consensus() const {
  if (options_.consensus) return options_.consensus();
  if (!Switch) return nullptr;
  return std::dynamic_pointer_cast<consensusReactor>(Switch->Reactor("CONSENSUS"));
}

void BlockchainReactor::switchToConsensus() {
  auto cons = consensus();
  if (!cons) return;
  {
    // Waits for a block being applied, so consensus starts from a settled
    // state; no block is applied after this.
    std::lock_guard<std::mutex> lk(processMtx_);
    handedOver_ = true;
    cons->SwitchToConsensus(state_, blocksSynced_.load());
  }
  bcFsmMessage msg;
  msg.event = syncFinishedEv;
  static_cast<void>(queueForPool(eventsFromFSMCh_, std::move(msg)));  // the routine ends either way on stop
}

void BlockchainReactor::resetStateTimer(const std::string& name, std::unique_ptr<StateTimer>* timer,
                                        std::chrono::nanoseconds timeout) {
  if (!timer) throw errors::Panic("nil timer pointer parameter");
  if (!*timer) {
    *timer = std::make_unique<StateTimer>([this](const std::string& stateName) {
      bcReactorMessage msg;
      msg.event = stateTimeoutEv;
      msg.data.stateName = stateName;
      static_cast<void>(queueForPool(errorsForFSMCh_, std::move(msg)));  // dropped once nobody syncs
    });
  }
  (*timer)->Reset(name, timeout);
}

void BlockchainReactor::reportPeerErrorToSwitch(const errors::Error& err, const std::string& peerID) {
  if (!net_ || !net_->GetPeer(peerID)) return;
  report(peerID, err);
}

state::State BlockchainReactor::State() {
  std::lock_guard<std::mutex> lk(processMtx_);
  return state_;
}

void BlockchainReactor::poolRoutine() {
  sync::NameThread("zyx-fs-pool");
  // Handler errors are logged by the machine; nothing more is done with them.
  static_cast<void>(fsm_->Start());
  sync::Ticker requestTicker(options_.trySendInterval);
  sync::Ticker statusTicker(options_.statusUpdateInterval);
  sync::Queue<bool> stopProcessing(1);
  processThread_ = std::thread([this, stopProcessing] { processBlocksRoutine(stopProcessing); });

  bool done = false;
  while (!done) {
    sync::Select sel;
    std::optional<std::chrono::steady_clock::time_point> tick, status;
    std::optional<bcReactorMessage> msg, errMsg;
    std::optional<bcFsmMessage> fsmMsg;
    const int iTick = sel.Receive(requestTicker.C(), tick);
    const int iStatus = sel.Receive(statusTicker.C(), status);
    const int iMsg = sel.Receive(messagesForFSMCh_, msg);
    const int iErr = sel.Receive(errorsForFSMCh_, errMsg);
    const int iFsm = sel.Receive(eventsFromFSMCh_, fsmMsg);
    const int iStop = sel.Wait(stop_);
    const int fired = sel.Run();
    if (fired == iTick) {
      if (fsm_->NeedsBlocks()) {
        bcReactorMessage m;
        m.event = makeRequestsEv;
        m.data.maxNumRequests = maxNumRequests;
        static_cast<void>(fsm_->Handle(m));  // logged by the machine
      }
    } else if (fired == iStatus) {
      // The broadcast returns at once, so it runs here rather than on a
      // thread of its own.
      sendStatusRequest();
    } else if (fired == iMsg && msg) {
      static_cast<void>(fsm_->Handle(*msg));  // logged by the machine
    } else if (fired == iErr && errMsg) {
      static_cast<void>(fsm_->Handle(*errMsg));  // logged by the machine
    } else if (fired == iFsm && fsmMsg) {
      switch (fsmMsg->event) {
        case peerErrorEv:
          reportPeerErrorToSwitch(fsmMsg->data.err, fsmMsg->data.peerID);
          if (fsmMsg->data.err.Is(errNoPeerResponse())) {
            bcReactorMessage m;
            m.event = peerRemoveEv;
            m.data.peerID = fsmMsg->data.peerID;
            m.data.err = fsmMsg->data.err;
            static_cast<void>(fsm_->Handle(m));  // logged by the machine
          }
          break;
        case syncFinishedEv: done = true; break;
        default: Logger.Error("Event from FSM not supported", {"type", static_cast<int64_t>(fsmMsg->event)});
      }
    } else if (fired == iStop) {
      done = true;
    }
  }
  poolRunning_.store(false);
  poolEnded_.Close();
  // The processing routine ends with this one, finished or stopped.
  static_cast<void>(stopProcessing.TrySend(true));  // capacity 1: never refused here
  requestTicker.Stop();
  statusTicker.Stop();
}

void BlockchainReactor::processBlocksRoutine(sync::Queue<bool> stopProcessing) {
  sync::NameThread("zyx-fs-process");
  sync::Ticker ticker(options_.trySyncInterval);
  auto lastHundred = std::chrono::steady_clock::now();
  double lastRate = 0;
  while (true) {
    sync::Select sel;
    std::optional<bool> stopped;
    std::optional<std::chrono::steady_clock::time_point> tick;
    const int iStop = sel.Receive(stopProcessing, stopped);
    const int iQuit = sel.Wait(stop_);
    sel.Receive(ticker.C(), tick);
    const int fired = sel.Run();
    if (fired == iStop || fired == iQuit) {
      Logger.Info("finishing block execution");
      return;
    }
    // Every block that is ready, one after the other.
    while (!stop_.IsClosed()) {
      errors::Error err = processBlock();
      if (err.Is(errMissingBlock()) || err.Is(errNoErrorFinished()) || err.Is(errChainDiverged())) break;
      bcReactorMessage m;
      m.event = processedBlockEv;
      m.data.err = err;
      static_cast<void>(fsm_->Handle(m));  // logged by the machine
      // Give the chain time to sign its head before it is fetched again.
      if (err.Is(errBlockAwaitingSignatures())) stop_.WaitFor(options_.signatureRetry);
      if (err) break;
      const uint64_t synced = blocksSynced_.fetch_add(1) + 1;
      if (synced % 100 == 0) {
        const auto now = std::chrono::steady_clock::now();
        const double secs = std::chrono::duration<double>(now - lastHundred).count();
        lastRate = 0.9 * lastRate + 0.1 * (100.0 / (secs > 0 ? secs : 1e-9));
        const auto [height, maxPeerHeight] = fsm_->Status();
        Logger.Info("Fast Sync Rate", {"height", height, "max_peer_height", maxPeerHeight, "blocks/s", lastRate});
        lastHundred = now;
      }
    }
  }
}

void BlockchainReactor::storeBlockAndFrame(const types::BlockPtr& block, const consensus::store::FramePtr& frame) {
  if (!store_->GetBlock(block->Height()).err) return;  // the consensus store wrote it through
  // The frame first: a stored block is always served with its frame.
  store_->SetFrame(frame);
  store_->SetBlock(block);  // synced
}

errors::Error BlockchainReactor::processBlock() {
  SyncDataPtr first;
  SyncDataPtr second;
  if (auto err = fsm_->FirstTwoBlocks(first, second)) return err;
  // Read before the lock below: the machine holds its own lock while the
  // hand-over takes that one.
  const int64_t maxPeerHeight = fsm_->Status().second;
  std::lock_guard<std::mutex> lk(processMtx_);
  if (handedOver_) return errNoErrorFinished();  // consensus runs from here on
  if (diverged_) return errChainDiverged();
  const types::BlockPtr& block = first->block;
  const consensus::store::FramePtr& frame = first->frame;
  if (auto err = state_.Validators ? state_.Validators->CheckBlock(*block) : errors::Error::New("no validator set")) {
    // The newest blocks may still be gathering their signatures, and so
    // may a copy that was near its sender's head when it came, however far
    // the chain has moved on since; other blocks short of them are refused.
    // Refusing such a copy would stop an honest peer, and a validator
    // overtaken by the chain would hand over short of it, without peers.
    if (ShortOfSignatures(err) && (NearThePeersHeight(block->Height(), maxPeerHeight) ||
                                   ServedNearItsSendersHead(block->Height(), first->senderHeight))) {
      Logger.Info("block near the peers' height awaits its signatures",
                  {"err", err, "first", block->Height(), "max_peer_height", maxPeerHeight});
      return errBlockAwaitingSignatures();
    }
    Logger.Error("error during commit verification", {"err", err, "first", block->Height()});
    return errBlockVerificationFailure();
  }
  // A frame that is not its block's is neither stored nor applied: both
  // heights are fetched again from other peers.
  if (auto err = types::CheckFrameOfBlock(*block, *frame)) {
    Logger.Error("error during frame verification", {"err", err, "first", block->Height()});
    return errBlockVerificationFailure();
  }
  // A block its validators signed that does not follow the stored one: the
  // stored chain is this node's own, and no peer can mend it. Said once;
  // nothing more is applied.
  if (block->Height() > 1) {
    auto prev = store_->GetBlock(block->Height() - 1);
    if (auto err = prev.err || !prev.value ? errors::Error{} : CheckLink(*block, prev.value.get())) {
      diverged_ = true;
      Logger.Error("Fast sync stopped: this node's chain is not the network's", {"err", err});
      return errChainDiverged();
    }
  }
  if (auto cons = consensus()) {
    // What can fail now is the block against the frame's own validators,
    // which an honest chain gives around a validator change (the block
    // passed the state's set): stored and applied all the same, so the
    // store never falls behind the state.
    if (auto err = cons->FastForward(block, frame, true)) {
      Logger.Error("FastForward failed", {"err", err, "height", block->Height()});
    }
  }
  storeBlockAndFrame(block, frame);
  auto next = blockExec_->ApplyBlock(state_, types::BlockID{block->Hash()}, block);
  state_ = next.value;
  if (next.err) {
    throw errors::Panic(
        format::Sprintf("failed to process committed block (%d:%X): %v", block->Height(), block->Hash(), next.err));
  }
  state::SaveState(*blockExec_->DB(), state_);
  return {};
}

}  // namespace zyx::vestragraph::blockchain::v1
