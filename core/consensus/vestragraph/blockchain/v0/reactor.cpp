#include "core/consensus/vestragraph/blockchain/v0/reactor.h"

#include "core/consensus/vestragraph/blockchain/answers.h"
#include "core/consensus/vestragraph/blockchain/links.h"
#include "core/consensus/vestragraph/common/crash_point.h"

#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/frame_check.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::blockchain::v0 {

namespace {
constexpr int requestQueueCapacity = maxTotalRequesters;
constexpr int errorQueueCapacity = 1000;

// The message's type as the logs name it.
const char* typeName(const BlockchainMessage& msg) {
  if (dynamic_cast<const bcNoBlockResponseMessage*>(&msg)) return "*v0.bcNoBlockResponseMessage";
  if (dynamic_cast<const bcBlockRequestMessage*>(&msg)) return "*v0.bcBlockRequestMessage";
  if (dynamic_cast<const bcBlockResponseMessage*>(&msg)) return "*v0.bcBlockResponseMessage";
  if (dynamic_cast<const bcStatusRequestMessage*>(&msg)) return "*v0.bcStatusRequestMessage";
  if (dynamic_cast<const bcStatusResponseMessage*>(&msg)) return "*v0.bcStatusResponseMessage";
  return "unknown";
}
}  // namespace

BlockchainReactor::BlockchainReactor(const state::State& st, std::shared_ptr<state::BlockExecutor> blockExec,
                                     std::shared_ptr<store::BlockStore> store, bool fastSync,
                                     types::PrivValidatorPtr pv, ReactorTiming timing)
    : p2p::BaseReactor("BlockchainReactor", this),
      initialState_(st.Copy()),
      blockExec_(std::move(blockExec)),
      store_(std::move(store)),
      fastSync_(fastSync),
      requestsCh_(requestQueueCapacity),
      errorsCh_(errorQueueCapacity),
      privValidator_(std::move(pv)),
      timing_(timing) {
  const int64_t storeHeight = this->storeHeight();
  if (st.LastBlockHeight != storeHeight) {
    throw errors::Panic(format::Sprintf("state (%v) and store (%v) height mismatch", st.LastBlockHeight, storeHeight));
  }
  pool_ = std::make_unique<BlockPool>(storeHeight + 1, requestsCh_, errorsCh_, true, timing_.pool);
}

BlockchainReactor::~BlockchainReactor() {
  if (IsRunning()) static_cast<void>(Stop());  // a stop error only says it was stopped already
  halt_.Close();
  if (poolThread_.joinable()) poolThread_.join();
  if (requestThread_.joinable()) requestThread_.join();
}

void BlockchainReactor::SetSwitch(p2p::Switch* sw) {
  BaseReactor::SetSwitch(sw);
  net_ = sw != nullptr ? p2p::SwitchOf(sw) : nullptr;
}

void BlockchainReactor::SetLogger(log::Logger l) {
  BaseReactor::SetLogger(l);
  pool_->SetLogger(std::move(l));
}

void BlockchainReactor::SetConsensusReactor(std::shared_ptr<consensusReactor> r) {
  std::lock_guard<std::mutex> lk(conRMtx_);
  conR_ = std::move(r);
}

consensusReactor* BlockchainReactor::conR() {
  {
    std::lock_guard<std::mutex> lk(conRMtx_);
    if (conR_) return conR_.get();
  }
  if (Switch == nullptr) return nullptr;
  return dynamic_cast<consensusReactor*>(Switch->Reactor("CONSENSUS").get());
}

int64_t BlockchainReactor::storeHeight() {
  auto h = store_->LastBlockHeight();
  return h.err ? 0 : h.value;  // a store without blocks reports a miss: height 0
}

errors::Error BlockchainReactor::OnStart() {
  if (fastSync_) {
    if (auto err = pool_->Start()) return err;
    poolThread_ = std::thread([this] { poolRoutine(); });
  }
  // The key holder is named by its public key's address: the holder itself
  // carries the private key, which never goes into a log.
  std::string pv = "<nil>";
  if (privValidator_) {
    if (auto key = privValidator_->GetPubKey()) pv = key->Address().String();
  }
  Logger.Debug("BlockchainReactor", {"privValidator  ", pv});
  return {};
}

void BlockchainReactor::OnStop() {
  halt_.Close();
  if (pool_->IsRunning()) static_cast<void>(pool_->Stop());  // the hand-over may have stopped it already
  if (poolThread_.joinable() && poolThread_.get_id() != std::this_thread::get_id()) poolThread_.join();
  if (requestThread_.joinable() && requestThread_.get_id() != std::this_thread::get_id()) requestThread_.join();
}

std::vector<p2p::conn::ChannelDescriptor> BlockchainReactor::GetChannels() {
  return {{.ID = BlockchainChannel,
           .Priority = 10,
           .SendQueueCapacity = 1000,
           .RecvBufferCapacity = 50 * 4096,
           .RecvMessageCapacity = static_cast<int>(maxMsgSize)}};
}

void BlockchainReactor::AddPeer(const p2p::PeerPtr& peer) {
  // Whether it went out is not looked at: the peer asks again with its own status requests.
  static_cast<void>(peer->Send(BlockchainChannel, encodeMsg(bcStatusResponseMessage(storeHeight()))));
}

void BlockchainReactor::RemovePeer(const p2p::PeerPtr& peer, const errors::Error&) { pool_->RemovePeer(peer->ID()); }

void BlockchainReactor::Receive(uint8_t chID, const p2p::PeerPtr& src, std::span<const uint8_t> msgBytes) {
  auto decoded = decodeMsg(msgBytes, maxMsgSize);
  if (decoded.err) {
    Logger.Error("Error decoding message",
                 {"src", src->ID(), "chId", static_cast<int64_t>(chID), "msg", nullptr, "err", decoded.err, "bytes",
                  std::vector<uint8_t>(msgBytes.begin(), msgBytes.begin() + std::min<size_t>(msgBytes.size(), 64))});
    if (net_) net_->StopPeerForError(src, decoded.err);
    return;
  }
  const BlockchainMessage& msg = *decoded.value;
  if (auto err = msg.ValidateBasic()) {
    Logger.Error("Peer sent us invalid msg", {"peer", src->ID(), "msg", msg.String(), "err", err});
    if (net_) net_->StopPeerForError(src, err);
    return;
  }
  if (log::DebugEnabled(Logger)) {
    Logger.Debug("Receive", {"src", src->ID(), "chID", static_cast<int64_t>(chID), "msg", msg.String()});
  }
  if (auto* m = dynamic_cast<const bcBlockRequestMessage*>(&msg)) {
    static_cast<void>(respondToPeer(*m, src));  // a full send queue drops the answer
  } else if (auto* m = dynamic_cast<const bcBlockResponseMessage*>(&msg)) {
    auto frame = std::make_shared<types::Frame>(m->Frame->ToFrame());
    pool_->AddBlock(src->ID(), syncData{m->Block, std::move(frame)}, static_cast<int64_t>(msgBytes.size()));
  } else if (dynamic_cast<const bcStatusRequestMessage*>(&msg)) {
    static_cast<void>(src->TrySend(BlockchainChannel, encodeMsg(bcStatusResponseMessage(storeHeight()))));
  } else if (auto* m = dynamic_cast<const bcStatusResponseMessage*>(&msg)) {
    pool_->SetPeerHeight(src->ID(), m->Height);
  } else {
    // A no-block response included: the height stays with that peer until
    // the pool drops it for silence or slowness.
    Logger.Error(format::Sprintf("Unknown message type %v", typeName(msg)));
  }
}

bool BlockchainReactor::respondToPeer(const bcBlockRequestMessage& msg, const p2p::PeerPtr& src) {
  return src->TrySend(
      BlockchainChannel,
      AnswerBlockRequest(*store_, msg.Height, Logger, src->ID(), "Peer asking for a block we don't have"));
}

errors::Error BlockchainReactor::BroadcastStatusRequest() {
  consensusReactor* r = conR();
  const int64_t height = r ? r->GetAnchorBlock() : storeHeight();
  if (net_) static_cast<void>(net_->Broadcast(BlockchainChannel, encodeMsg(bcStatusRequestMessage(height))));
  return {};
}

bool BlockchainReactor::pause(std::chrono::nanoseconds d) { return !halt_.WaitFor(d); }

void BlockchainReactor::poolRoutine() {
  sync::NameThread("zyx-fs-pool");
  requestThread_ = std::thread([this] { requestRoutine(); });
  state::State st = initialState_.Copy();
  uint64_t blocksSynced = 0;
  lastHundred_ = std::chrono::steady_clock::now();
  lastRate_ = 0;
  sync::Queue<std::monostate> didProcessCh(1);
  auto nextSwitch = std::chrono::steady_clock::now() + timing_.switchToConsensus;
  auto nextTry = std::chrono::steady_clock::now() + timing_.trySync;
  while (true) {
    std::optional<std::monostate> got;
    sync::Select sel;
    const int didProcess = sel.Receive(didProcessCh, got);
    const int quit = sel.Wait(halt_);
    sel.Deadline(std::min(nextSwitch, nextTry));
    const int fired = sel.Run();
    if (fired == quit) return;
    if (fired == didProcess) {
      const uint64_t before = blocksSynced;
      processNext(st, blocksSynced, didProcessCh);
      if (blocksSynced != before) continue;
    }
    // A pass that applied nothing looks at the deadlines too, not only a
    // wait that ran out: a head block short of signatures queues the next
    // signal on every pass, and a ready signal would otherwise keep the
    // hand-over check from ever running while the chain waits for this
    // node to sign.
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextTry) {
      nextTry = now + timing_.trySync;
      static_cast<void>(didProcessCh.TrySend(std::monostate{}));  // one queued signal is enough
    }
    if (now >= nextSwitch) {
      nextSwitch = now + timing_.switchToConsensus;
      const auto status = pool_->GetStatus();
      if (log::DebugEnabled(Logger)) {
        const auto counts = Switch ? Switch->NumPeers() : p2p::PeerCounts{};
        Logger.Debug(
            "Consensus ticker",
            {"numPending", static_cast<int64_t>(status.numPending), "total", static_cast<int64_t>(status.lenRequesters),
             "outbound", static_cast<int64_t>(counts.outbound), "inbound", static_cast<int64_t>(counts.inbound)});
      }
      if (pool_->IsValidator() && handOverNow()) {
        Logger.Info("Time to switch to consensus reactor!", {"height", status.height});
        static_cast<void>(pool_->Stop());  // only this routine stops it before the reactor's stop
        if (consensusReactor* r = conR()) r->SwitchToConsensus(st, blocksSynced);
        handedOver_.Close();
        return;
      }
    }
  }
}

bool BlockchainReactor::handOverNow() {
  if (pool_->IsCaughtUp(0)) return true;
  // Stuck only on blocks near the peers' height that await their
  // signatures (kHandOverAwaitingSignatures), checked again at this tick.
  if (!awaitingSignatures_ || !pool_->IsCaughtUp(signatureHeadMargin)) return false;
  Logger.Info(
      kHandOverAwaitingSignatures, {"height", pool_->GetStatus().height, "max_peer_height", pool_->MaxPeerHeight()});
  return true;
}

void BlockchainReactor::processNext(state::State& st, uint64_t& blocksSynced,
                                    sync::Queue<std::monostate>& didProcessCh) {
  if (diverged_) return;  // said once; nothing more is applied on a chain that is not the network's
  auto [block, frame] = pool_->PeekBlockAndFrame();
  if (!block || !frame) return;
  // Try the next height at once; this routine is the queue's only reader.
  static_cast<void>(didProcessCh.TrySend(std::monostate{}));

  errors::Error err = st.Validators ? st.Validators->CheckBlock(*block) : errors::Error::New("no validator set");
  awaitingSignatures_ = ShortOfSignatures(err) && pool_->IsCaughtUp(signatureHeadMargin);
  if (ShortOfSignatures(err)) {
    // A block at the head may gather its signatures after it was stored.
    if (pool_->IsCaughtUp(0)) {
      static_cast<void>(pause(timing_.signatureRetry));
      return;
    }
    // So may the few below it, and so may a copy that was near its
    // sender's head when it came. An honest peer served it too early.
    // Fetched again after the pause instead of stopping the peer, which
    // would leave a node that syncs a live chain without peers (and so never
    // hands over). The sender stays in the pool too: dropped there, the
    // blocks it still had in flight for the next heights would arrive
    // unasked and stop it as "invalid peer".
    if (pool_->IsCaughtUp(signatureHeadMargin) ||
        ServedNearItsSendersHead(block->Height(), pool_->SenderHeightAtReceipt(block->Height()))) {
      Logger.Debug(
          "Block short of signatures near the head, fetching it again", {"height", block->Height(), "err", err});
      if (!pause(timing_.signatureRetry)) return;
      static_cast<void>(pool_->RetryHeight(block->Height()));
      return;
    }
  }
  // A frame that is not its block's would be stored and served on: it takes
  // the same road as a block that fails the check.
  if (!err) err = types::CheckFrameOfBlock(*block, *frame);
  if (err) {
    Logger.Error("Error in validation", {"height", block->Height(), "err", err});
    const p2p::ID peerID = pool_->RedoRequest(block->Height());
    if (net_ && !peerID.empty()) {
      if (auto peer = net_->GetPeer(peerID)) {
        net_->StopPeerForError(peer, format::Errorf("blockchainReactor validation error: %v", err));
      }
    }
    return;
  }
  if (auto link = checkLink(*block)) {
    diverged_ = true;
    Logger.Error("Fast sync stopped: this node's chain is not the network's", {"err", link});
    return;
  }

  if (consensusReactor* r = conR()) {
    if (auto ffErr = r->FastForward(block, frame, pool_->IsCaughtUp(3))) {
      // The block passed the state's validator set but not the frame's: an
      // honest chain gives that around a validator change. Applied anyway.
      Logger.Error("Error in FastForward", {"isCaughtUp", pool_->IsCaughtUp(3), "err", ffErr});
      do {
        if (!pause(timing_.fastForwardWait)) return;
        Logger.Debug("Sleep to wait new block", {"isCaughtUp", pool_->IsCaughtUp(0)});
      } while (pool_->IsCaughtUp(0) && pool_->IsValidator());
      Logger.Debug("not sleep", {"isCaughtUp", pool_->IsCaughtUp(0), "isValidator=", pool_->IsValidator(),
                                 "height=", block->Height()});
    }
  }
  pool_->PopRequest();

  // The frame first: the block's synced write then makes both durable
  // before the state moves past them.
  store_->SetFrame(frame);
  store_->SetBlock(block);
  if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashFastSyncBlockStored, validatorAddr());

  auto next = blockExec_->ApplyBlock(st, types::BlockID{block->Hash()}, block);
  if (next.err) {
    throw errors::Panic(
        format::Sprintf("Failed to process committed block (%d:%X): %v", block->Height(), block->Hash(), next.err));
  }
  st = std::move(next.value);
  state::SaveState(*blockExec_->DB(), st);
  if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashFastSyncStateSaved, validatorAddr());
  checkValidator(st);

  ++blocksSynced;
  if (blocksSynced % 100 == 0) {
    const auto now = std::chrono::steady_clock::now();
    const double secs = std::chrono::duration<double>(now - lastHundred_).count();
    lastRate_ = 0.9 * lastRate_ + 0.1 * (100.0 / (secs > 0 ? secs : 1e-9));
    Logger.Info("Fast Sync Rate", {"height", pool_->GetStatus().height, "max_peer_height", pool_->MaxPeerHeight(),
                                   "blocks/s", lastRate_});
    lastHundred_ = now;
  }
}

errors::Error BlockchainReactor::checkLink(const types::Block& block) {
  if (block.Height() <= 1) return {};
  auto prev = store_->GetBlock(block.Height() - 1);
  if (prev.err || !prev.value) return {};  // nothing stored below: nothing to follow
  return CheckLink(block, prev.value.get());
}

std::string BlockchainReactor::validatorAddr() const {
  auto key = privValidator_ ? privValidator_->GetPubKey() : nullptr;
  return key ? types::HexBytes(key->Address()).String() : std::string();
}

void BlockchainReactor::checkValidator(const state::State& st) {
  bool isValidator = false;
  if (privValidator_) {
    auto key = privValidator_->GetPubKey();
    isValidator = key && st.Validators && st.Validators->HasAddress(key->Address().Bytes());
  } else {
    Logger.Info("This node is not have a private validator");
  }
  if (isValidator != pool_->IsValidator()) pool_->setIsValidator(isValidator);
}

void BlockchainReactor::requestRoutine() {
  sync::NameThread("zyx-fs-request");
  auto nextStatus = std::chrono::steady_clock::now() + timing_.statusUpdate;
  const sync::Signal poolQuit = pool_->Quit();
  while (true) {
    std::optional<BlockRequest> req;
    std::optional<peerError> perr;
    sync::Select sel;
    const int gotReq = sel.Receive(requestsCh_, req);
    const int gotErr = sel.Receive(errorsCh_, perr);
    const int quit = sel.Wait(halt_);
    const int poolDone = sel.Wait(poolQuit);
    sel.Deadline(nextStatus);
    const int fired = sel.Run();
    if (fired == quit || fired == poolDone) return;
    if (fired == gotReq && req) {
      // Taken back while queued (its peer dropped from the pool): its answer
      // would come unasked.
      if (pool_->requesterPeer(req->Height) != req->PeerID) continue;
      auto peer = net_ ? net_->GetPeer(req->PeerID) : nullptr;
      if (!peer) {
        // Gone from the switch, yet in the pool: a status answer that was
        // in flight when the switch removed it adds it back. Dropped here,
        // its heights go to the others at once instead of waiting on a
        // peer that can never answer.
        pool_->RemovePeer(req->PeerID);
        continue;
      }
      if (!peer->TrySend(BlockchainChannel, encodeMsg(bcBlockRequestMessage(req->Height)))) {
        Logger.Debug("Send queue is full, drop block request", {"peer", req->PeerID, "height", req->Height});
      }
    } else if (fired == gotErr && perr) {
      if (auto peer = net_ ? net_->GetPeer(perr->peerID) : nullptr) {
        net_->StopPeerForError(peer, errors::Error::New(perr->Error()));  // the switch's removal drops it
      } else {
        // Not at the switch: nothing else would take its heights from it.
        pool_->RemovePeer(perr->peerID);
      }
    } else if (fired == sync::Select::kTimedOut) {
      nextStatus = std::chrono::steady_clock::now() + timing_.statusUpdate;
      static_cast<void>(BroadcastStatusRequest());  // never fails
    }
  }
}

}  // namespace zyx::vestragraph::blockchain::v0
