// The block pool of the first fast-sync variant: which heights to ask for,
// of which peer, and the blocks (each with its frame) that come back, handed
// to the reactor strictly in height order. It never touches the network:
// requests and peer errors leave through two queues the reactor drains.
//
//   BlockPool pool(storeHeight + 1, requests, errors, true);
//   pool.SetPeerHeight(peer, 120);            // a status response
//   pool.AddBlock(peer, {block, frame}, n);   // a block response
//   auto [block, frame] = pool.PeekBlockAndFrame();
//   ...; pool.PopRequest();
//
// Up to 600 requesters are state objects driven by one scheduler task (not
// a task each); the per-peer silence timers are deadlines that task checks.
// Lock order: the pool's mutex before a requester's, never the reverse.
// Errors are queued with no lock held, so the reactor's consumer (which
// stops peers, and so re-enters RemovePeer) can never wait on the pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/types/block.h"
#include "libs/errors/errors.h"
#include "libs/flowrate/flowrate.h"
#include "libs/service/service.h"
#include "libs/sync/queue.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::blockchain::v0 {

inline constexpr int maxTotalRequesters = 600;
inline constexpr int maxPendingRequests = maxTotalRequesters;
inline constexpr int32_t maxPendingRequestsPerPeer = 20;
inline constexpr int64_t minRecvRate = 7680;
inline constexpr int64_t maxDiffBetweenCurrentAndReceivedBlockHeight = 100;
// minRecvRate * e: the rate a fresh monitor assumes.
inline constexpr double monitorStartRate = 20876.404442565465;

// The pool's clock and periods; tests shorten them or bring a fake clock.
struct PoolTiming {
  flowrate::Clock* clock = nullptr;  // the wall clock when null
  std::chrono::nanoseconds requestInterval = std::chrono::milliseconds(2);
  std::chrono::nanoseconds peerTimeout = std::chrono::seconds(15);
  std::chrono::nanoseconds monitorSample = std::chrono::seconds(1);
  std::chrono::nanoseconds monitorWindow = std::chrono::seconds(40);
  // Start runs no scheduler task: the owner calls step() (tests).
  bool manualSteps = false;
};

struct BlockRequest {
  int64_t Height = 0;
  p2p::ID PeerID;
};

struct peerError {
  errors::Error err;
  p2p::ID peerID;
  // "error with peer %v: %s".
  std::string Error() const;
};

struct syncData {
  types::BlockPtr block;
  std::shared_ptr<types::Frame> frame;
};

class BlockPool final : public service::BaseService {
 public:
  BlockPool(int64_t start, sync::Queue<BlockRequest> requestsCh, sync::Queue<peerError> errorsCh, bool isValidator,
            PoolTiming timing = {});
  ~BlockPool() override;

  // Starts the scheduler task; OnStop ends and joins it.
  errors::Error OnStart() override;
  void OnStop() override;

  struct Status {
    int64_t height = 0;
    int32_t numPending = 0;
    int lenRequesters = 0;
  };
  Status GetStatus();
  // False without peers; else maxPeerHeight is 0 or height >= maxPeerHeight - num.
  bool IsCaughtUp(int64_t num);
  // What the requester at the pool's height holds (either may be null).
  std::pair<types::BlockPtr, std::shared_ptr<types::Frame>> PeekBlockAndFrame();
  std::pair<types::BlockPtr, types::BlockPtr> PeekTwoBlocks();
  // Drops the requester at the height and moves on; its absence is a Panic.
  void PopRequest();
  // Removes the peer that served the height (every height it served is
  // asked again) and returns its ID; empty when none served it.
  p2p::ID RedoRequest(int64_t height);
  // Asks the height again without dropping its sender: the requester forgets
  // the block it holds and its peer, and gets a peer as a new one would
  // (perhaps the same). Blocks that sender still has in flight for other
  // heights stay its own. False when no block is held at the height.
  bool RetryHeight(int64_t height);
  // The height the sender of the block held at the height had reported when
  // the block came, 0 when no block is held there. A block served at or just
  // below its sender's head may still be gathering its signatures.
  int64_t SenderHeightAtReceipt(int64_t height);
  void AddBlock(const p2p::ID& peerID, syncData data, int64_t blockSize);
  int64_t MaxPeerHeight();
  void SetPeerHeight(const p2p::ID& peerID, int64_t height);
  void RemovePeer(const p2p::ID& peerID);
  bool IsValidator() const;
  void setIsValidator(bool v);

  // One round of the scheduler: fires due silence timers, makes requesters
  // (sweeping slow peers when full) and gives every requester without a peer
  // one. True when a requester was made or a request sent. The task runs it
  // in a loop, pausing a request interval after a round without progress;
  // tests call it by hand.
  bool step();
  // Drops peers that are too slow or timed out.
  void removeTimedoutPeers();
  // The peer's receive monitor while it has requests pending (tests).
  flowrate::Monitor* peerMonitor(const p2p::ID& peerID);
  // The peer asked for the height, empty when none; a queued request that
  // no longer names it was taken back (the reactor does not send it).
  p2p::ID requesterPeer(int64_t height);

 private:
  struct bpPeer {
    bool didTimeout = false;
    int32_t numPending = 0;
    int64_t height = 0;
    p2p::ID id;
    std::unique_ptr<flowrate::Monitor> recvMonitor;
    std::optional<int64_t> timeoutAt;  // nanoseconds of the clock; the timer is armed while set
    log::Logger logger;
  };
  struct bpRequester {
    int64_t height = 0;
    std::mutex mtx;  // guards peerID and data
    p2p::ID peerID;
    std::optional<syncData> data;
    int64_t senderHeight = 0;  // the sender's reported height when data came
  };
  using Errors = std::vector<peerError>;

  int64_t now() const;
  void sleep(std::chrono::nanoseconds d);
  void routine();
  bool makeNextRequesterLocked();
  bpPeer* pickIncrAvailablePeerLocked(int64_t minHeight);
  void removeTimedoutPeersLocked(Errors& errs);
  void fireTimeoutsLocked(Errors& errs);
  void removePeerLocked(const p2p::ID& peerID);
  void updateMaxPeerHeightLocked();
  void incrPendingLocked(bpPeer& p);
  void decrPendingLocked(bpPeer& p, int64_t recvSize);
  void redoLocked(bpRequester& r, const p2p::ID& peerID);
  void sendRequest(const BlockRequest& req);
  void sendErrors(Errors errs);

  PoolTiming timing_;
  std::mutex mtx_;
  std::map<int64_t, std::unique_ptr<bpRequester>> requesters_;
  int64_t height_;
  std::map<p2p::ID, std::unique_ptr<bpPeer>> peers_;
  int64_t maxPeerHeight_ = 0;
  std::atomic<int32_t> numPending_{0};
  sync::Queue<BlockRequest> requestsCh_;
  sync::Queue<peerError> errorsCh_;
  mutable std::shared_mutex rwMtx_;
  bool isValidator_;
  sync::Signal halt_;  // closed first thing in OnStop: ends the task's waits
  std::thread routine_;
};

}  // namespace zyx::vestragraph::blockchain::v0
