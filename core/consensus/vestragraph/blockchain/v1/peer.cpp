/*
 * Tracks what one peer owes and has delivered, as a map from height to data plus a count of the
 * entries still empty. RequestSent adds an empty entry and AddBlockAndFrame fills it. The rate
 * monitor and response timer follow the count: the first pending request starts both, a delivery
 * that leaves others pending re-arms the timer, and the last one stops both.
 */
#include "core/consensus/vestragraph/blockchain/v1/peer.h"

#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::blockchain::v1 {

namespace {
// A new transfer starts well above the minimum rate (minRecvRate times e).
constexpr double kInitialRateFactor = 2.718281828459045;
}  // namespace

BpPeerParams BpPeerDefaultParams() { return BpPeerParams{}; }

BpPeer::BpPeer(std::string peerID, int64_t height, PeerErrorFunc onErr, BpPeerParams params)
    : ID(std::move(peerID)), Height(height), onErr_(std::move(onErr)), params_(params) {}

BpPeer::~BpPeer() = default;

std::string BpPeer::String() const {
  return format::Sprintf("peer: %v height: %v pending: %v", ID, Height, NumPendingBlockRequests);
}

void BpPeer::startMonitor() {
  recvMonitor_ = std::make_unique<flowrate::Monitor>(params_.sampleRate, params_.windowSize, params_.clock);
  // Seeds the average so that a transfer isn't judged slow before samples gather: 7680 bytes per
  // second by default gives a start of about 20876.
  recvMonitor_->SetREMA(static_cast<double>(params_.minRecvRate) * kInitialRateFactor);
}

void BpPeer::stopMonitor() { recvMonitor_.reset(); }

void BpPeer::resetBlockResponseTimer() {
  if (!blockResponseTimer_) {
    // The action reads only the constant ID and onErr, so it is safe on the
    // timer's thread while the machine works on the peer.
    blockResponseTimer_ = std::make_unique<sync::Timer>([this] { onTimeout(); });
  }
  static_cast<void>(blockResponseTimer_->Reset(params_.timeout));  // armed before or not: the same
  timerArmed_ = true;
}

void BpPeer::stopBlockResponseTimer() {
  if (blockResponseTimer_) static_cast<void>(blockResponseTimer_->Stop());  // a stopped timer is fine
  timerArmed_ = false;
}

// Changes no member, so timerArmed_ stays true after an expiry until the timer is stopped.
void BpPeer::onTimeout() const {
  if (onErr_) onErr_(errNoPeerResponse(), ID);
}

void BpPeer::RequestSent(int64_t height) {
  syncDatas[height] = nullptr;
  // Tested before the increment: further requests don't push back the running deadline.
  if (NumPendingBlockRequests == 0) {
    startMonitor();
    resetBlockResponseTimer();
  }
  NumPendingBlockRequests++;
}

errors::Error BpPeer::AddBlockAndFrame(const types::BlockPtr& block, const consensus::store::FramePtr& frame,
                                       int64_t recvSize) {
  if (!block || !frame || recvSize < 0) throw errors::Panic("bad parameters");
  const int64_t h = block->Height();
  auto it = syncDatas.find(h);
  // Both refusals return before the count or the timer is touched, so a bad block can't extend the
  // peer's deadline.
  if (it == syncDatas.end()) {
    logger_.Error("unsolicited block", {"blockHeight", h, "peer", ID});
    return errMissingBlock();
  }
  if (it->second) {
    logger_.Error("already have a block for height", {"height", h});
    return errDuplicateBlock();
  }
  if (NumPendingBlockRequests == 0) throw errors::Panic("peer does not have pending requests");
  // Height is copied now; later reports don't alter it.
  it->second = std::make_shared<SyncData>(SyncData{block, frame, Height});
  NumPendingBlockRequests--;
  if (NumPendingBlockRequests == 0) {
    if (recvMonitor_) static_cast<void>(recvMonitor_->Done());  // the total is not needed
    stopMonitor();
    stopBlockResponseTimer();
  } else {
    if (recvMonitor_) static_cast<void>(recvMonitor_->Update(recvSize));  // returns its argument
    resetBlockResponseTimer();
  }
  return {};
}

errors::Result<SyncDataPtr> BpPeer::BlockAndFrameAtHeight(int64_t height) const {
  auto it = syncDatas.find(height);
  if (it == syncDatas.end() || !it->second) return {nullptr, errMissingBlock()};
  return {it->second, {}};
}

errors::Error BpPeer::CheckRate() {
  if (NumPendingBlockRequests == 0 || !recvMonitor_) return {};
  const int64_t curRate = recvMonitor_->Status().CurRate;
  // A rate of 0 passes, leaving a silent peer to the response timer. At 5000 against 7680 the peer
  // is slow, logged as 4 and 7 KB/s.
  if (curRate != 0 && curRate < params_.minRecvRate) {
    logger_.Error("SendTimeout",
                  {"peer", String(), "reason", errSlowPeer(), "curRate", format::Sprintf("%d KB/s", curRate / 1024),
                   "minRate", format::Sprintf("%d KB/s", params_.minRecvRate / 1024)});
    return errSlowPeer();
  }
  return {};
}

void BpPeer::Cleanup() {
  stopBlockResponseTimer();
  if (NumPendingBlockRequests != 0) logger_.Info("peer with pending requests is being cleaned", {"peer", ID});
  // The map holds pending and delivered entries, so 5 entries with 3 pending mean 2 unapplied
  // blocks. The comparison must precede the clearing.
  if (static_cast<int>(syncDatas.size()) != NumPendingBlockRequests) {
    logger_.Info("peer with pending blocks is being cleaned", {"peer", ID});
  }
  syncDatas.clear();
  NumPendingBlockRequests = 0;
  recvMonitor_.reset();
}

}  // namespace zyx::vestragraph::blockchain::v1
