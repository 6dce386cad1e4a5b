// The block pool of the second fast-sync variant: the known peers and their
// heights, the heights planned for requesting, the assignment of each
// requested height to exactly one peer, the delivered blocks and the pool
// height (the next block to apply).
//
// Not synchronised: the state machine calls it under its lock. It reaches the
// reactor only through `bcReactor`.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/blockchain/v1/peer.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::blockchain::v1 {

class StateTimer;

// What the pool and the machine need of the reactor.
class bcReactor {
 public:
  virtual ~bcReactor() = default;
  // Arms or re-arms the machine's state timer in `timer` (created on first
  // use) under the arming state's name. A null slot is a programming fault.
  virtual void resetStateTimer(const std::string& name, std::unique_ptr<StateTimer>* timer,
                               std::chrono::nanoseconds timeout) = 0;
  // errNilPeerForBlockRequest, errSendQueueFull, or nothing.
  virtual errors::Error sendBlockRequest(const std::string& peerID, int64_t height) = 0;
  // Queues the peer's error for the switch; never waits for the report.
  virtual void sendPeerError(const errors::Error& err, const std::string& peerID) = 0;
  virtual void sendStatusRequest() = 0;
  virtual void switchToConsensus() = 0;
};

struct BlockData {
  SyncDataPtr data;
  BpPeer* peer = nullptr;
};

class BlockPool {
 public:
  BlockPool(int64_t height, bcReactor* toBcR);

  void SetLogger(log::Logger l) { logger_ = std::move(l); }
  // Parameters given to peers made from now on.
  void SetPeerParams(BpPeerParams p) { peerParams_ = p; }

  // A known peer reporting a lower height is removed (errPeerLowersItsHeight);
  // an unknown one below the pool height is not added (errPeerTooShort).
  errors::Error UpdatePeer(const std::string& peerID, int64_t height);
  // Plans the peer's heights again; unknown peers are ignored.
  void RemovePeer(const std::string& peerID, const errors::Error& err);
  void MakeNextRequests(int maxNumRequests);
  // errBadDataFromPeer (unknown peer, height of another peer), or the peer's
  // AddBlockAndFrame verdict.
  errors::Error AddBlock(const std::string& peerID, const SyncDataPtr& data, int64_t size);
  errors::Result<BlockData> BlockAndPeerAtHeight(int64_t height);
  // The blocks at Height and Height + 1; the first failed look-up's error.
  errors::Error FirstTwoBlocksAndPeers(BlockData& first, BlockData& second);
  void InvalidateFirstTwoBlocks(const errors::Error& err);
  // The blocks at the pool height and the one after it are asked again, of
  // any peer; their senders stay.
  void RefetchFirstTwoBlocks();
  void ProcessedCurrentHeightBlock();
  void RemovePeerAtCurrentHeights(const errors::Error& err);
  void Cleanup();

  int NumPeers() const { return static_cast<int>(peers.size()); }
  bool NeedsBlocks() const { return static_cast<int>(blocks.size()) < maxNumRequests; }
  bool ReachedMaxHeight() const { return Height >= MaxPeerHeight; }

  // The pool's invariants; a Panic naming the first one broken. The machine
  // runs it after every event in debug and test builds.
  void CheckInvariants() const;

  // Exposed as the pool's state.
  std::map<std::string, std::unique_ptr<BpPeer>> peers;
  std::map<int64_t, std::string> blocks;  // height -> peer it is assigned to
  std::set<int64_t> plannedRequests;
  int64_t nextRequestHeight = 0;
  int64_t Height = 0;
  int64_t MaxPeerHeight = 0;

  // Plans heights and returns every planned one in ascending order.
  std::vector<int64_t> makeRequestBatch(int maxNumRequests);

 private:
  void updateMaxPeerHeight();
  void rescheduleRequest(const std::string& peerID, int64_t height);
  void deletePeer(BpPeer& peer);
  void removeShortPeers();
  void removeBadPeers();
  bool sendRequest(int64_t height);
  std::vector<std::string> peerIDs() const;

  log::Logger logger_;
  bcReactor* const toBcR_;
  BpPeerParams peerParams_ = BpPeerDefaultParams();
};

}  // namespace zyx::vestragraph::blockchain::v1
