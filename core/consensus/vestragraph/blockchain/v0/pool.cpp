/*
 * Schedules block downloads for fast sync and holds what arrives until the caller takes it in
 * height order. Each round of step() fires timers, opens requesters for the heights after the last
 * one and pairs each that has no peer with a peer that has room. AddBlock fills a requester when
 * the peer asked for it answers; Peek and PopRequest then take blocks from the bottom and move
 * height_ up. Taking a height back clears its requester, and a later round asks again. One mutex
 * guards requesters, peers and height_, while queue sends happen after it is released.
 */
#include "core/consensus/vestragraph/blockchain/v0/pool.h"

#include <cstdlib>

#include "libs/format/format.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::blockchain::v0 {

namespace {
// "15s", "250ms".
std::string durationText(std::chrono::nanoseconds d) {
  // Whole seconds print as seconds and anything else as truncated milliseconds: 1500ms gives
  // "1500ms", 1.5ms gives "1ms", and zero gives "0s".
  if (d % std::chrono::seconds(1) == std::chrono::nanoseconds(0)) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s";
  }
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms";
}
}  // namespace

std::string peerError::Error() const { return format::Sprintf("error with peer %v: %s", peerID, err.Text()); }

BlockPool::BlockPool(int64_t start, sync::Queue<BlockRequest> requestsCh, sync::Queue<peerError> errorsCh,
                     bool isValidator, PoolTiming timing)
    : service::BaseService(log::Logger(), "BlockPool"),
      timing_(timing),
      height_(start),
      requestsCh_(std::move(requestsCh)),
      errorsCh_(std::move(errorsCh)),
      isValidator_(isValidator) {
  // Later code dereferences the clock without a check, and sleep() compares this pointer with the
  // wall clock's address to choose how to wait.
  if (timing_.clock == nullptr) timing_.clock = &flowrate::WallClock();
}

BlockPool::~BlockPool() {
  // Stop must run while the members that OnStop uses still exist. The join below covers a stop
  // made from the scheduler thread itself, where OnStop skips it; destroying a joinable
  // std::thread would end the process.
  if (IsRunning()) static_cast<void>(Stop());  // a stop error only says it was stopped already
  if (routine_.joinable()) routine_.join();
}

errors::Error BlockPool::OnStart() {
  if (timing_.manualSteps) return {};
  routine_ = std::thread([this] { routine(); });
  return {};
}

void BlockPool::OnStop() {
  halt_.Close();  // the quit signal closes only after this hook
  // A thread cannot join itself, so a stop that comes from inside the scheduler leaves the join to
  // the destructor.
  if (routine_.joinable() && routine_.get_id() != std::this_thread::get_id()) routine_.join();
}

int64_t BlockPool::now() const { return timing_.clock->NowNanos(); }

void BlockPool::sleep(std::chrono::nanoseconds d) {
  // On the wall clock the wait is on halt_, so a stop does not have to sit out the interval.
  // Another clock does its own sleeping, which lets a fake one simply advance its time.
  if (timing_.clock == &flowrate::WallClock()) {
    static_cast<void>(halt_.WaitFor(d));  // woken early only by the stop
  } else {
    timing_.clock->Sleep(d);
  }
}

void BlockPool::routine() {
  sync::NameThread("zyx-fs-peers");
  while (!halt_.IsClosed()) {
    // A caught-up or peerless pool has nothing to do: pause rather than spin.
    if (!step()) sleep(timing_.requestInterval);
  }
}

// Works in separate locked phases: create requesters, sweep if at the limit, then assign peers.
// Errors and requests are collected on the way and sent at the end, because a full queue may block
// the sender.
bool BlockPool::step() {
  Errors errs;
  std::vector<BlockRequest> reqs;
  bool progress = false;
  bool full = false;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    fireTimeoutsLocked(errs);
    while (true) {
      // Both limits are 600 but count different things: numPending_ covers requesters still
      // without a block, the map size also those whose block waits to be popped.
      if (numPending_.load() >= maxPendingRequests || static_cast<int>(requesters_.size()) >= maxTotalRequesters) {
        full = true;
        break;
      }
      if (!makeNextRequesterLocked()) break;
      progress = true;
    }
  }
  if (full) {
    // The pause comes with mtx_ released, so AddBlock and PopRequest can free room meanwhile.
    sleep(timing_.requestInterval);
    std::lock_guard<std::mutex> lk(mtx_);
    removeTimedoutPeersLocked(errs);
  }
  {
    std::lock_guard<std::mutex> lk(mtx_);
    for (auto& [h, r] : requesters_) {
      {
        // This lock must end before the pick below: picking may remove a timed-out peer, which
        // locks every requester's mutex in turn, this one included, and std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> rl(r->mtx);
        if (!r->peerID.empty()) continue;
      }
      bpPeer* p = pickIncrAvailablePeerLocked(h);
      if (p == nullptr) continue;
      {
        std::lock_guard<std::mutex> rl(r->mtx);
        r->peerID = p->id;
      }
      reqs.push_back(BlockRequest{h, p->id});
      progress = true;
    }
  }
  sendErrors(std::move(errs));
  for (const auto& req : reqs) sendRequest(req);
  return progress;
}

bool BlockPool::makeNextRequesterLocked() {
  // Requesters cover consecutive heights from height_ up, so the map's size gives the next free
  // one. With height_ 10 and three requesters (10, 11, 12) the next is 13; a validator needs a
  // peer maximum of at least 13 for it, others at least 14.
  const int64_t nextHeight = height_ + static_cast<int64_t>(requesters_.size());
  // A node that is not a validator never asks for the highest height a peer
  // reported.
  const int64_t need = IsValidator() ? nextHeight : nextHeight + 1;
  if (maxPeerHeight_ < need) return false;
  auto r = std::make_unique<bpRequester>();
  r->height = nextHeight;
  requesters_.emplace(nextHeight, std::move(r));
  // numPending_ counts requesters that hold no block: up here, down when AddBlock accepts one, up
  // again when redoLocked discards one.
  numPending_.fetch_add(1);
  return true;
}

// First fit in peer ID order, not balanced. With "high" at 100 and "low" at 5, heights 1 to 20
// fill "high"; from 21 on "low" is too short, so the result is null. A peer returned has already
// been charged for the request.
BlockPool::bpPeer* BlockPool::pickIncrAvailablePeerLocked(int64_t minHeight) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    bpPeer& p = *it->second;
    ++it;  // removing p below leaves the walk intact
    if (p.didTimeout) {
      // Copied because the removal destroys the peer that owns the original string.
      const p2p::ID id = p.id;
      removePeerLocked(id);
      continue;
    }
    if (p.numPending >= maxPendingRequestsPerPeer) continue;
    if (p.height < minHeight) continue;
    incrPendingLocked(p);
    return &p;
  }
  return nullptr;
}

// Only marks the silent peers. Erasing one here would break the loop over peers_, so the next pick
// or sweep removes it and frees its heights. A deadline fires at the exact nanosecond it names.
void BlockPool::fireTimeoutsLocked(Errors& errs) {
  const int64_t t = now();
  for (auto& [id, p] : peers_) {
    if (!p->timeoutAt || t < *p->timeoutAt) continue;
    p->timeoutAt.reset();  // one-shot
    const auto err = errors::Error::New("peer did not send us anything");
    errs.push_back(peerError{err, id});
    p->logger.Error("SendTimeout", {"reason", err, "timeout", durationText(timing_.peerTimeout)});
    p->didTimeout = true;
  }
}

void BlockPool::removeTimedoutPeers() {
  Errors errs;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    removeTimedoutPeersLocked(errs);
  }
  sendErrors(std::move(errs));
}

void BlockPool::removeTimedoutPeersLocked(Errors& errs) {
  for (auto& [id, p] : peers_) {
    if (p->didTimeout || p->numPending <= 0 || !p->recvMonitor) continue;
    const int64_t curRate = p->recvMonitor->Status().CurRate;
    // A rate of 0 means nothing measured yet and keeps the peer. Otherwise 7679 is dropped and
    // 7680 kept; the log divides by 1024 in integers, so both show as 7 KB/s.
    if (curRate != 0 && curRate < minRecvRate) {
      const auto err = errors::Error::New("peer is not sending us data fast enough");
      errs.push_back(peerError{err, id});
      Logger.Error("SendTimeout", {"peer", id, "reason", err, "curRate", format::Sprintf("%d KB/s", curRate / 1024),
                                   "minRate", format::Sprintf("%d KB/s", minRecvRate / 1024)});
      p->didTimeout = true;
    }
  }
  // IDs are gathered first since removePeerLocked erases from peers_. This also takes peers that
  // fireTimeoutsLocked marked earlier.
  std::vector<p2p::ID> gone;
  for (const auto& [id, p] : peers_) {
    if (p->didTimeout) gone.push_back(id);
  }
  for (const auto& id : gone) removePeerLocked(id);
}

void BlockPool::incrPendingLocked(bpPeer& p) {
  // Only the step from idle to busy starts a fresh monitor and deadline, so idle time does not
  // count against the peer. Further requests do not extend the deadline: with a first request at
  // 0s and a second at 10s, it stays at 15s.
  if (p.numPending == 0) {
    p.recvMonitor = std::make_unique<flowrate::Monitor>(timing_.monitorSample, timing_.monitorWindow, timing_.clock);
    p.recvMonitor->SetREMA(monitorStartRate);
    p.timeoutAt = now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timing_.peerTimeout).count();
  }
  ++p.numPending;
}

void BlockPool::decrPendingLocked(bpPeer& p, int64_t recvSize) {
  --p.numPending;
  // With nothing outstanding the peer owes no answer, so its timer is disarmed. Otherwise each
  // accepted block restarts the full timeout: one at 12s moves the deadline to 27s.
  if (p.numPending == 0) {
    p.timeoutAt.reset();
    return;
  }
  if (p.recvMonitor) p.recvMonitor->Update(recvSize);
  p.timeoutAt = now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timing_.peerTimeout).count();
}

void BlockPool::redoLocked(bpRequester& r, const p2p::ID& peerID) {
  std::lock_guard<std::mutex> rl(r.mtx);
  if (r.peerID != peerID) return;  // asked of another peer: keeps waiting
  // A discarded block makes its height pending again. A requester still waiting was already
  // counted, so adding for it would count it twice.
  if (r.data) numPending_.fetch_add(1);
  r.peerID.clear();
  r.data.reset();
}

void BlockPool::removePeerLocked(const p2p::ID& peerID) {
  // Every height assigned to this peer is released, including blocks already received but not
  // popped, and a later step() gives them to other peers.
  for (auto& [h, r] : requesters_) redoLocked(*r, peerID);
  auto it = peers_.find(peerID);
  if (it == peers_.end()) return;
  const int64_t h = it->second->height;
  peers_.erase(it);
  // The scan over all peers is needed only if the one removed stood at the maximum. With no peers
  // left the maximum becomes 0.
  if (h == maxPeerHeight_) updateMaxPeerHeightLocked();
}

void BlockPool::updateMaxPeerHeightLocked() {
  int64_t max = 0;
  for (const auto& [id, p] : peers_) max = std::max(max, p->height);
  maxPeerHeight_ = max;
}

BlockPool::Status BlockPool::GetStatus() {
  std::lock_guard<std::mutex> lk(mtx_);
  return Status{height_, numPending_.load(), static_cast<int>(requesters_.size())};
}

// Without peers there is no reported height to compare with, hence false. At height 10 with a
// maximum of 13, num 3 gives true (10 >= 10) and num 0 gives false.
bool BlockPool::IsCaughtUp(int64_t num) {
  std::lock_guard<std::mutex> lk(mtx_);
  if (peers_.empty()) {
    Logger.Debug("Blockpool has no peers");
    return false;
  }
  return maxPeerHeight_ == 0 || height_ >= maxPeerHeight_ - num;
}

std::pair<types::BlockPtr, std::shared_ptr<types::Frame>> BlockPool::PeekBlockAndFrame() {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = requesters_.find(height_);
  if (it == requesters_.end()) return {};
  std::lock_guard<std::mutex> rl(it->second->mtx);
  if (!it->second->data) return {};
  return {it->second->data->block, it->second->data->frame};
}

std::pair<types::BlockPtr, types::BlockPtr> BlockPool::PeekTwoBlocks() {
  std::lock_guard<std::mutex> lk(mtx_);
  auto blockAt = [&](int64_t h) -> types::BlockPtr {
    auto it = requesters_.find(h);
    if (it == requesters_.end()) return nullptr;
    std::lock_guard<std::mutex> rl(it->second->mtx);
    return it->second->data ? it->second->data->block : nullptr;
  };
  return {blockAt(height_), blockAt(height_ + 1)};
}

void BlockPool::PopRequest() {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = requesters_.find(height_);
  if (it == requesters_.end()) {
    throw errors::Panic(format::Sprintf("Expected requester to pop, got nothing at height %v", height_));
  }
  // Erasing the lowest requester and raising height_ must go together under the lock, or
  // makeNextRequesterLocked would compute a wrong next height. numPending_ is untouched, since the
  // block's arrival already lowered it.
  requesters_.erase(it);
  ++height_;
}

p2p::ID BlockPool::RedoRequest(int64_t height) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = requesters_.find(height);
  if (it == requesters_.end()) return {};
  p2p::ID peerID;
  {
    // The ID is copied and the lock dropped first, because removePeerLocked takes this same
    // requester mutex again.
    std::lock_guard<std::mutex> rl(it->second->mtx);
    peerID = it->second->peerID;
  }
  if (!peerID.empty()) removePeerLocked(peerID);
  return peerID;
}

bool BlockPool::RetryHeight(int64_t height) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = requesters_.find(height);
  if (it == requesters_.end()) return false;
  p2p::ID sender;
  {
    std::lock_guard<std::mutex> rl(it->second->mtx);
    if (!it->second->data) return false;
    sender = it->second->peerID;
  }
  // Raises numPending_ through redoLocked, as a block was held. The sender's own count stays,
  // because it went down when the block arrived.
  redoLocked(*it->second, sender);  // the sender stays in the pool
  return true;
}

int64_t BlockPool::SenderHeightAtReceipt(int64_t height) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = requesters_.find(height);
  if (it == requesters_.end()) return 0;
  std::lock_guard<std::mutex> rl(it->second->mtx);
  return it->second->data ? it->second->senderHeight : 0;
}

void BlockPool::AddBlock(const p2p::ID& peerID, syncData data, int64_t blockSize) {
  if (!data.block) return;  // the reactor validates responses first
  // Read before the data is moved into the requester, since the log lines further down still need
  // both values.
  const int64_t blockHeight = data.block->Height();
  const int64_t frameRound = data.frame ? data.frame->Round : 0;
  Errors errs;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    const auto logUnexpected = [&] {
      Logger.Info("peer sent us a block we didn't expect",
                  {"peer", peerID, "curHeight", height_, "blockHeight", blockHeight, "frameRound", frameRound});
    };
    auto it = requesters_.find(blockHeight);
    if (it == requesters_.end()) {
      logUnexpected();
      const int64_t diff = height_ > blockHeight ? height_ - blockHeight : blockHeight - height_;
      // Exactly 100 away is tolerated: at height_ 1 a block for 101 is only logged, while one for
      // 102 also reports the peer.
      if (diff > maxDiffBetweenCurrentAndReceivedBlockHeight) {
        errs.push_back(peerError{
            errors::Error::New("peer sent us a block we didn't expect with a height too far ahead/behind"), peerID});
      }
    } else {
      bool accepted = false;
      bool askedAgain = false;
      {
        std::lock_guard<std::mutex> rl(it->second->mtx);
        // Accepts only the first block, and only from the peer now assigned; a repeat or another
        // peer's copy cannot replace what a caller may already have peeked.
        if (!it->second->data && it->second->peerID == peerID) {
          it->second->data = std::move(data);
          const auto p = peers_.find(peerID);
          it->second->senderHeight = p != peers_.end() ? p->second->height : 0;
          accepted = true;
        }
        // Taken back from its sender and not yet given to another peer: the
        // answer to a request this node withdrew, not the peer's fault.
        askedAgain = !accepted && !it->second->data && it->second->peerID.empty();
      }
      if (askedAgain) {
        logUnexpected();
      } else if (accepted) {
        numPending_.fetch_sub(1);
        if (auto p = peers_.find(peerID); p != peers_.end()) decrPendingLocked(*p->second, blockSize);
      } else {
        // Reached when the height already holds a block or is assigned to a different peer.
        Logger.Info("invalid peer", {"peer", peerID, "blockHeight", blockHeight, "frameRound", frameRound});
        errs.push_back(peerError{errors::Error::New("invalid peer"), peerID});
      }
    }
  }
  sendErrors(std::move(errs));
}

int64_t BlockPool::MaxPeerHeight() {
  std::lock_guard<std::mutex> lk(mtx_);
  return maxPeerHeight_;
}

void BlockPool::SetPeerHeight(const p2p::ID& peerID, int64_t height) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = peers_.find(peerID);
  if (it != peers_.end()) {
    it->second->height = height;
  } else {
    auto p = std::make_unique<bpPeer>();
    p->height = height;
    p->id = peerID;
    p->logger = Logger.With({"peer", peerID});
    peers_.emplace(peerID, std::move(p));
  }
  // The maximum only rises here; a lower report changes the peer's own height, and the maximum can
  // fall only when a peer is removed.
  if (height > maxPeerHeight_) maxPeerHeight_ = height;
}

void BlockPool::RemovePeer(const p2p::ID& peerID) {
  std::lock_guard<std::mutex> lk(mtx_);
  removePeerLocked(peerID);
}

bool BlockPool::IsValidator() const {
  // The flag has its own lock because makeNextRequesterLocked reads it while holding mtx_, which
  // could not be locked a second time.
  std::shared_lock<std::shared_mutex> lk(rwMtx_);
  return isValidator_;
}

void BlockPool::setIsValidator(bool v) {
  std::unique_lock<std::shared_mutex> lk(rwMtx_);
  isValidator_ = v;
}

// The peer keeps ownership. The pointer ends with the peer, or when a new request after an idle
// spell replaces the monitor.
flowrate::Monitor* BlockPool::peerMonitor(const p2p::ID& peerID) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = peers_.find(peerID);
  return it == peers_.end() ? nullptr : it->second->recvMonitor.get();
}

p2p::ID BlockPool::requesterPeer(int64_t height) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = requesters_.find(height);
  if (it == requesters_.end()) return {};
  std::lock_guard<std::mutex> rl(it->second->mtx);
  return it->second->peerID;
}

// Waits while the queue is full, so callers hold no lock here; closing halt_ ends the wait.
void BlockPool::sendRequest(const BlockRequest& req) {
  if (!IsRunning()) return;  // nothing goes out once the pool has stopped
  sync::Select sel;
  sel.Send(requestsCh_, req);
  sel.Wait(halt_);
  static_cast<void>(sel.Run());  // sent, or dropped by the stop
}

void BlockPool::sendErrors(Errors errs) {
  for (auto& e : errs) {
    // Checked for each error, so a stop partway through drops the rest.
    if (!IsRunning()) return;
    sync::Select sel;
    sel.Send(errorsCh_, std::move(e));
    sel.Wait(halt_);
    static_cast<void>(sel.Run());  // queued, or dropped by the stop
  }
}

}  // namespace zyx::vestragraph::blockchain::v0
