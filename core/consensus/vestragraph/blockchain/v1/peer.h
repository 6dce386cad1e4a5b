// One peer as the second fast-sync variant sees it: the heights requested
// from it, the blocks it delivered and that are not yet applied, a
// receive-rate monitor and a response timer.
//
// Not synchronised: every call comes from the state machine under its lock.
// The response timer fires on its own thread and only calls `onErr` (which
// queues an event); ID and onErr never change after construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/consensus/store/store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "libs/errors/errors.h"
#include "libs/flowrate/flowrate.h"
#include "libs/log/logger.h"
#include "libs/sync/timer.h"

namespace zyx::vestragraph::blockchain::v1 {

// The most heights assigned to peers at once (requested and not delivered, or
// delivered and not applied), and the most requests pending at one peer.
inline constexpr int maxNumRequests = 64;
inline constexpr int maxRequestsPerPeer = 20;

// A delivered block with the frame it was decided in.
struct SyncData {
  types::BlockPtr block;
  consensus::store::FramePtr frame;
  int64_t senderHeight = 0;  // the height its sender had reported when it came
};
using SyncDataPtr = std::shared_ptr<SyncData>;

struct BpPeerParams {
  std::chrono::nanoseconds timeout = std::chrono::seconds(15);  // longest wait for the next block
  int64_t minRecvRate = 7680;                                   // bytes per second
  std::chrono::nanoseconds sampleRate = std::chrono::seconds(1);
  std::chrono::nanoseconds windowSize = std::chrono::seconds(40);
  flowrate::Clock* clock = nullptr;  // the monitor's clock; the wall clock when null
};
BpPeerParams BpPeerDefaultParams();

using PeerErrorFunc = std::function<void(const errors::Error& err, const std::string& peerID)>;

class BpPeer {
 public:
  BpPeer(std::string peerID, int64_t height, PeerErrorFunc onErr, BpPeerParams params);
  ~BpPeer();
  BpPeer(const BpPeer&) = delete;
  BpPeer& operator=(const BpPeer&) = delete;

  // "peer: %v height: %v pending: %v".
  std::string String() const;
  void SetLogger(log::Logger l) { logger_ = std::move(l); }

  // Records a request at height; the first pending one starts the monitor
  // and arms the response timer.
  void RequestSent(int64_t height);
  // Stores a delivered block: errMissingBlock when nothing was requested at
  // its height, errDuplicateBlock when one was delivered already. Missing
  // block or frame or a negative size is a programming fault (Panic).
  errors::Error AddBlockAndFrame(const types::BlockPtr& block, const consensus::store::FramePtr& frame,
                                 int64_t recvSize);
  // The delivered data at height; errMissingBlock when none.
  errors::Result<SyncDataPtr> BlockAndFrameAtHeight(int64_t height) const;
  void RemoveBlock(int64_t height) { syncDatas.erase(height); }
  // errSlowPeer when requests are pending and the current rate is above 0
  // and below minRecvRate.
  errors::Error CheckRate();
  // Stops the timer and forgets every request and block.
  void Cleanup();

  const std::string ID;
  int64_t Height = 0;
  int NumPendingBlockRequests = 0;
  // An entry without data: requested; with data: delivered, not yet applied.
  std::map<int64_t, SyncDataPtr> syncDatas;

  // Exposed for tests of the monitor's life.
  bool HasMonitor() const { return recvMonitor_ != nullptr; }
  bool TimerArmed() const { return timerArmed_; }

 private:
  void startMonitor();
  void stopMonitor();
  void resetBlockResponseTimer();
  void stopBlockResponseTimer();
  void onTimeout() const;

  log::Logger logger_;
  const PeerErrorFunc onErr_;
  const BpPeerParams params_;
  std::unique_ptr<flowrate::Monitor> recvMonitor_;
  bool timerArmed_ = false;
  std::unique_ptr<sync::Timer> blockResponseTimer_;  // last: joined first
};

}  // namespace zyx::vestragraph::blockchain::v1
