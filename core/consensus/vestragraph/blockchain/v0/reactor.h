// The first fast-sync variant's reactor, registered with the switch as
// "BLOCKCHAIN". It always serves its peers' block and status requests from
// the block store. With fast sync on it also downloads: the pool fetches the
// blocks above the stored height; each is checked against the current
// validator set (and its frame against the block), handed with its frame to
// the consensus reactor's FastForward, stored and applied. Caught up, and a
// validator of the current set, it hands over to the consensus reactor; a
// node that is not a validator keeps following the chain by fast sync.
//
//   auto bcR = std::make_shared<v0::BlockchainReactor>(st, exec, blockStore, fastSync, pv);
//   bcR->SetLogger(logger.With({"module", "blockchain"}));
//   sw->AddReactor("BLOCKCHAIN", bcR);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/blockchain/consensus_reactor.h"
#include "core/consensus/vestragraph/blockchain/messages.h"
#include "core/consensus/vestragraph/blockchain/signatures.h"
#include "core/consensus/vestragraph/blockchain/v0/pool.h"
#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/reactor_switch.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "libs/sync/queue.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::state {
class BlockExecutor;
}
namespace zyx::vestragraph::store {
class BlockStore;
}

namespace zyx::vestragraph::blockchain::v0 {

// The largest message this variant takes: a block of up to 50 MiB with its frame.
inline constexpr size_t maxMsgSize = 52428805;
using blockchain::signatureHeadMargin;

// What fast sync needs of the consensus gossip reactor (the switch's
// "CONSENSUS" reactor implements it).
using consensusReactor = blockchain::consensusReactor;

struct ReactorTiming {
  PoolTiming pool;
  std::chrono::nanoseconds trySync = std::chrono::milliseconds(10);
  std::chrono::nanoseconds statusUpdate = std::chrono::seconds(5);
  std::chrono::nanoseconds switchToConsensus = std::chrono::milliseconds(500);
  // The pause before a block at the head without enough signatures is tried again.
  std::chrono::nanoseconds signatureRetry = std::chrono::milliseconds(500);
  // The steps in which a caught-up validator waits after a failed FastForward.
  std::chrono::nanoseconds fastForwardWait = std::chrono::seconds(1);
};

class BlockchainReactor final : public p2p::BaseReactor {
 public:
  // The state's height must be the store's ("state (%v) and store (%v)
  // height mismatch" is a Panic otherwise). pv may be null.
  BlockchainReactor(const state::State& st, std::shared_ptr<state::BlockExecutor> blockExec,
                    std::shared_ptr<store::BlockStore> store, bool fastSync, types::PrivValidatorPtr pv,
                    ReactorTiming timing = {});
  ~BlockchainReactor() override;

  void SetLogger(log::Logger l) override;
  void SetSwitch(p2p::Switch* sw) override;
  // The switch operations to use in place of the node's switch (the
  // in-memory test switch); set before the start. The consensus reactor is
  // then set by hand, as no switch names it.
  void SetNetwork(std::shared_ptr<p2p::ReactorSwitch> net) { net_ = std::move(net); }
  // The consensus reactor to use; by default the switch's "CONSENSUS"
  // reactor when it implements consensusReactor.
  void SetConsensusReactor(std::shared_ptr<consensusReactor> r);

  errors::Error OnStart() override;
  void OnStop() override;
  std::vector<p2p::conn::ChannelDescriptor> GetChannels() override;
  void AddPeer(const p2p::PeerPtr& peer) override;
  void RemovePeer(const p2p::PeerPtr& peer, const errors::Error& reason) override;
  void Receive(uint8_t chID, const p2p::PeerPtr& src, std::span<const uint8_t> msgBytes) override;
  errors::Error BroadcastStatusRequest();

  BlockPool& Pool() { return *pool_; }
  // Closed when the download ends by handing over to consensus.
  sync::Signal HandedOver() const { return handedOver_; }

 private:
  bool respondToPeer(const bcBlockRequestMessage& msg, const p2p::PeerPtr& src);
  void poolRoutine();
  void requestRoutine();
  // Processes the height at the head of the pool, when its block and frame are in.
  void processNext(state::State& st, uint64_t& blocksSynced, sync::Queue<std::monostate>& didProcessCh);
  void checkValidator(const state::State& st);
  // Whether the download is done: caught up with the peers, or held up only
  // by blocks near their height that still await their signatures.
  bool handOverNow();
  // This node's validator address (upper-case hex), empty without one.
  std::string validatorAddr() const;
  // The block against the one stored below it (CheckLink).
  errors::Error checkLink(const types::Block& block);
  consensusReactor* conR();
  int64_t storeHeight();
  // Sleeps d unless the reactor stops first; false when it stopped.
  bool pause(std::chrono::nanoseconds d);

  state::State initialState_;
  std::shared_ptr<state::BlockExecutor> blockExec_;
  std::shared_ptr<store::BlockStore> store_;
  std::unique_ptr<BlockPool> pool_;
  bool fastSync_;
  sync::Queue<BlockRequest> requestsCh_;
  sync::Queue<peerError> errorsCh_;
  types::PrivValidatorPtr privValidator_;
  ReactorTiming timing_;

  std::mutex conRMtx_;
  std::shared_ptr<consensusReactor> conR_;
  std::shared_ptr<p2p::ReactorSwitch> net_;  // the switch's operations, or a test switch

  // Set when a block did not follow the stored chain: the routine applies nothing more.
  bool diverged_ = false;
  // Set while the block at the pool's height is short of signatures within
  // signatureHeadMargin of the peers' height (cleared by the next block that
  // passes); the pool routine's alone.
  bool awaitingSignatures_ = false;
  sync::Signal halt_;  // closed first thing in OnStop
  sync::Signal handedOver_;
  std::thread poolThread_;
  std::thread requestThread_;
  // Pool-routine statistics of the "Fast Sync Rate" line.
  double lastRate_ = 0;
  std::chrono::steady_clock::time_point lastHundred_;
};

}  // namespace zyx::vestragraph::blockchain::v0
