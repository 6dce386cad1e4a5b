// The peer-to-peer reactor of the second fast-sync variant, registered with
// the switch as "BLOCKCHAIN" when the node's fast-sync version is "v1".
//
// It always serves: status requests get the block store's height, block
// requests the stored block with its frame (or a no-block response). When
// made with fast sync on it also syncs: a pool routine feeds the state
// machine (status and block responses, removals, time-outs, the 10 ms
// request tick, the 10 s status broadcast); a processing routine applies the
// block at the pool height once the next one is in too, checking it against
// the state's validators, handing it to the consensus (FastForward) and
// storing it, synced, before the application sees it. When the machine
// finishes (at the peers' height, or held up only by a block near it that
// awaits its signatures), consensus starts from the synced state.
//
//   auto bcR = std::make_shared<v1::BlockchainReactor>(state, blockExec, blockStore, fastSync);
//   sw->AddReactor("BLOCKCHAIN", bcR);
//
// Messages above 262149 bytes are refused, so a block whose response frame
// exceeds 262144 bytes cannot travel in this variant.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/behaviour/reporter.h"
#include "core/consensus/vestragraph/blockchain/consensus_reactor.h"
#include "core/consensus/vestragraph/blockchain/messages.h"
#include "core/consensus/vestragraph/blockchain/signatures.h"
#include "core/consensus/vestragraph/blockchain/v1/fsm.h"
#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/reactor_switch.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/sync/queue.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::blockchain::v1 {

// The largest accepted message: 262144 plus the response's 4 prefix bytes
// and 1 field key byte.
inline constexpr size_t bcBlockResponseMessagePrefixSize = 4;
inline constexpr size_t bcBlockResponseMessageFieldKeySize = 1;
inline constexpr size_t maxMsgSize = 262144 + bcBlockResponseMessagePrefixSize + bcBlockResponseMessageFieldKeySize;

// What fast sync needs of the switch's "CONSENSUS" reactor: the one
// interface both variants use (FastForward, SwitchToConsensus).
using consensusReactor = blockchain::consensusReactor;

enum bFsmEvent : uint32_t {
  peerErrorEv = 1,
  syncFinishedEv = 2,
};
struct bFsmEventData {
  std::string peerID;
  errors::Error err;
};
struct bcFsmMessage {
  bFsmEvent event{};
  bFsmEventData data;
};

// Periods and time-outs; the defaults are the protocol's, tests shorten them.
struct ReactorOptions {
  std::chrono::nanoseconds trySendInterval = std::chrono::milliseconds(10);  // request tick
  std::chrono::nanoseconds trySyncInterval = std::chrono::milliseconds(10);  // processing tick
  std::chrono::nanoseconds statusUpdateInterval = std::chrono::seconds(10);
  // The pause before blocks near the head without enough signatures are
  // fetched again (signatureHeadMargin).
  std::chrono::nanoseconds signatureRetry = std::chrono::milliseconds(500);
  FSMTimeouts timeouts;
  BpPeerParams peerParams = BpPeerDefaultParams();
  // Where the "CONSENSUS" reactor is found; by default the switch's reactor
  // of that name when it offers consensusReactor.
  std::function<std::shared_ptr<consensusReactor>()> consensus;
};

class BlockchainReactor final : public p2p::BaseReactor, public bcReactor {
 public:
  // A store height other than the state's is fatal ("state (%v) and store
  // (%v) height mismatch").
  BlockchainReactor(state::State state, std::shared_ptr<state::BlockExecutor> blockExec,
                    std::shared_ptr<store::BlockStore> store, bool fastSync, ReactorOptions options = {});
  ~BlockchainReactor() override;

  void SetLogger(log::Logger l) override;
  void SetSwitch(p2p::Switch* sw) override;
  // The switch operations to use in place of the node's switch (the
  // in-memory test switch); set before the start. The consensus reactor is
  // then set by hand, as no switch names it.
  void SetNetwork(std::shared_ptr<p2p::ReactorSwitch> net) { net_ = std::move(net); }
  errors::Error OnStart() override;
  void OnStop() override;
  std::vector<p2p::conn::ChannelDescriptor> GetChannels() override;
  void AddPeer(const p2p::PeerPtr& peer) override;
  void RemovePeer(const p2p::PeerPtr& peer, const errors::Error& reason) override;
  void Receive(uint8_t chID, const p2p::PeerPtr& src, std::span<const uint8_t> msgBytes) override;

  // bcReactor.
  void resetStateTimer(const std::string& name, std::unique_ptr<StateTimer>* timer,
                       std::chrono::nanoseconds timeout) override;
  errors::Error sendBlockRequest(const std::string& peerID, int64_t height) override;
  void sendPeerError(const errors::Error& err, const std::string& peerID) override;
  void sendStatusRequest() override;
  void switchToConsensus() override;

  // The synced state and count (after the hand-over they no longer change).
  state::State State();
  uint64_t BlocksSynced() const { return blocksSynced_.load(); }
  BcReactorFSM& FSM() { return *fsm_; }
  // Closed when the pool routine has ended (finished or stopped).
  sync::Signal PoolEnded() const { return poolEnded_; }

 private:
  void poolRoutine();
  void processBlocksRoutine(sync::Queue<bool> stopProcessing);
  errors::Error processBlock();
  // The block and its frame in the block store (synced) before ApplyBlock.
  void storeBlockAndFrame(const types::BlockPtr& block, const consensus::store::FramePtr& frame);
  bool sendBlockToPeer(const bcBlockRequestMessage& msg, const p2p::PeerPtr& src);
  bool sendStatusResponseToPeer(const p2p::PeerPtr& src);
  void reportPeerErrorToSwitch(const errors::Error& err, const std::string& peerID);
  // A bad-message behaviour for the peer, through the switch's reporter.
  void report(const std::string& peerID, const errors::Error& err);
  std::shared_ptr<consensusReactor> consensus() const;
  int64_t storeHeight();
  // Queues for the pool routine while it runs; false (dropped) once it has
  // ended or when it never started, so no sender waits for ever.
  template <class T>
  bool queueForPool(const sync::Queue<T>& q, T msg);

  const state::State initialState_;
  // The processing routine's; read by the hand-over. processMtx_ covers a
  // block being applied and the hand-over's reads.
  state::State state_;
  std::mutex processMtx_;
  bool handedOver_ = false;
  bool diverged_ = false;  // a block did not follow the stored chain (under processMtx_)
  std::shared_ptr<state::BlockExecutor> blockExec_;
  std::shared_ptr<store::BlockStore> store_;
  const bool fastSync_;
  const ReactorOptions options_;
  std::shared_ptr<p2p::ReactorSwitch> net_;  // the switch's operations, or a test switch
  std::atomic<uint64_t> blocksSynced_{0};
  sync::Queue<bcReactorMessage> messagesForFSMCh_{1000};
  sync::Queue<bcReactorMessage> errorsForFSMCh_{1000};
  sync::Queue<bcFsmMessage> eventsFromFSMCh_{1000};
  std::atomic<bool> poolRunning_{false};
  sync::Signal poolEnded_;
  sync::Signal stop_;
  std::thread poolThread_;
  std::thread processThread_;
  std::unique_ptr<BcReactorFSM> fsm_;  // last: its timers go first
};

}  // namespace zyx::vestragraph::blockchain::v1
