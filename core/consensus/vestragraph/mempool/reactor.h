// The mempool reactor: owns channel 0x30, checks every transaction a peer
// sends into the pool and numbers the peers (16-bit sender numbers) so that
// a transaction is never sent back to a peer that sent it.
//
//   auto r = std::make_shared<Reactor>(cfg, pool);
//   r->SetLogger(logger.With({"module", "mempool"}));
//   sw->AddReactor("MEMPOOL", r);
//
// A peer that sends an undecodable or oversized message is stopped through
// the switch the reactor was added to (StopPeerForError), so that it leaves
// the switch and a persistent peer is dialled again.
//
// With `broadcast` on, one routine per peer walks the pool's list and
// offers each transaction to the peer. A peer whose record under the
// consensus key offers a height (PeerState) is offered a transaction once
// that height is at least the transaction's height minus one, waiting in
// 100 ms steps; a peer whose height is unknown, as the consensus reactor's
// own record reports none, is offered every transaction at once.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/mempool/codec.h"
#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/peer_state_key.h"
#include "libs/amino/codec.h"
#include "libs/record/record.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::mempool {

inline constexpr uint8_t MempoolChannel = 0x30;
// Sender numbers in use at most, the reserved 0 included.
inline constexpr int kMaxActiveIDs = 65535;
// The wait before a peer is offered the same transaction again.
inline constexpr auto kPeerCatchupSleepInterval = std::chrono::milliseconds(100);
// The key of the consensus reactor's record on each peer.
inline constexpr const char* kPeerStateKey = p2p::PeerStateKey;

class Message {
 public:
  virtual ~Message() = default;
  ZYX_INTERFACE(Message, "mempool.Message");
  virtual void AssertIsMempoolMessage() const = 0;
};
using MessagePtr = std::shared_ptr<Message>;

struct TxMessage final : Message {
  types::Tx Tx;

  void AssertIsMempoolMessage() const override {}
  // "[TxMessage %v]".
  std::string String() const;
  ZYX_RECORD(TxMessage, "mempool.TxMessage", ZYX_F(Tx, "tx"))
};

// Registers Message and TxMessage ("corvane/mempool/TxMessage").
void RegisterMessages(amino::Codec& cdc);

// A peer record that offers the peer's height, which holds back the
// broadcast of newer transactions. The consensus reactor's record does not
// offer it.
class PeerState {
 public:
  virtual ~PeerState() = default;
  virtual int64_t GetHeight() const = 0;
};
using PeerStatePtr = std::shared_ptr<PeerState>;

// The sender numbers of the connected peers: handed out round the 16-bit
// ring, skipping those in use and the reserved 0 (senders that are not
// peers, as the RPC routes).
class mempoolIDs {
 public:
  mempoolIDs();
  void ReserveForPeer(const p2p::ID& peer);
  void Reclaim(const p2p::ID& peer);
  // 0 when the peer has none.
  uint16_t GetForPeer(const p2p::ID& peer) const;

 private:
  uint16_t nextPeerID();  // under the write lock

  mutable std::shared_mutex mtx_;
  std::map<p2p::ID, uint16_t> peerMap_;
  uint16_t nextID_ = 1;
  std::vector<bool> activeIDs_;  // by number
  int active_ = 0;
};

class Reactor final : public p2p::BaseReactor {
 public:
  Reactor(std::shared_ptr<const config::MempoolConfig> config, CListMempoolPtr mempool);
  ~Reactor() override;

  std::vector<p2p::conn::ChannelDescriptor> GetChannels() override;
  errors::Error OnStart() override;
  void OnStop() override;
  void SetLogger(log::Logger l) override;
  void AddPeer(const p2p::PeerPtr& peer) override;
  void RemovePeer(const p2p::PeerPtr& peer, const errors::Error& reason) override;
  void Receive(uint8_t chID, const p2p::PeerPtr& src, std::span<const uint8_t> msgBytes) override;

  // The peer's sender number, 0 when it has none.
  uint16_t SenderID(const p2p::PeerPtr& peer) const { return ids_.GetForPeer(peer->ID()); }

 private:
  errors::Result<MessagePtr> decodeMsg(std::span<const uint8_t> bz) const;
  void broadcastTxRoutine(const p2p::PeerPtr& peer);
  // Waits the catch-up interval; true when the peer or the reactor quit.
  bool sleepOrQuit(const p2p::PeerPtr& peer) const;

  const std::shared_ptr<const config::MempoolConfig> config_;
  const CListMempoolPtr mempool_;
  mempoolIDs ids_;

  std::mutex mtx_;
  std::vector<std::thread> routines_;  // under mtx_
  sync::Signal stopping_;              // closed first thing on stop
};

}  // namespace zyx::vestragraph::mempool
