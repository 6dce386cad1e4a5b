// The switch: the node's peer-to-peer hub. It holds the reactors and routes
// each channel to the reactor that declared it, accepts inbound peers within
// the inbound limit, dials outbound ones (again and again for persistent
// peers), runs the peer filters, tells every reactor of peers joining and
// leaving, broadcasts on a channel and stops peers that misbehave.
//
//   auto sw = p2p::NewSwitch(config.P2P, transport, {p2p::WithMetrics(metrics)});
//   sw->AddReactor("MEMPOOL", mempoolReactor);
//   sw->SetNodeInfo(nodeInfo); sw->SetNodeKey(nodeKey); sw->SetAddrBook(book);
//   if (auto err = sw->AddPersistentPeers(persistent)) return err;
//   transport->Listen(listenAddr);
//   sw->Start();
//   sw->DialPeersAsync(persistent);
//   auto results = sw->Broadcast(0x30, bytes);   // closed after the last peer's send
//
// Set-up (reactors, node information, key, address book, persistent and
// unconditional peers) happens before Start; afterwards those are only read.
// Reactors' Receive, the peers' error callbacks, the accept routine, dial
// threads and reconnect routines call into the switch concurrently.
// StopPeerForError may be called on the peer's own receive thread and more
// than once for one peer.
//
// The switch owns its accept routine: Stop ends it (the transport may stay
// open; its Close is its owner's) and waits for it, and waits as well for
// every peer removal already under way on other threads, so nothing the
// switch runs is still using its reactors or address book once Stop returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/p2p/addrbook.h"
#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/clock.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "core/consensus/vestragraph/p2p/metrics.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/p2p/peer_set.h"
#include "core/consensus/vestragraph/p2p/transport.h"
#include "libs/cmap/cmap.h"
#include "libs/errors/errors.h"
#include "libs/rand/random.h"
#include "libs/service/service.h"
#include "libs/sync/queue.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::p2p {

namespace detail {
class Executor;
}  // namespace detail

// Nil admits the peer.
using PeerFilterFunc = std::function<errors::Error(const IPeerSet& peers, const PeerPtr& peer)>;

class Switch;
using SwitchOption = std::function<void(Switch&)>;
SwitchOption SwitchPeerFilters(std::vector<PeerFilterFunc> filters);
SwitchOption WithMetrics(Metrics metrics);
// Where filter time limits and reconnect waits take their time from.
SwitchOption WithClock(ClockPtr clock);
// How host names of dialled addresses are looked up (the system's by default).
SwitchOption WithResolver(Resolver resolver);

// The reconnect routine's schedule: `fixedAttempts` dials `fixedInterval`
// apart, then `backoffAttempts` dials after backoffBase^i s (i from 0); every
// wait plus a random 0 to 2999 ms.
struct ReconnectSchedule {
  int fixedAttempts = 20;
  std::chrono::nanoseconds fixedInterval = std::chrono::seconds(5);
  int backoffAttempts = 10;
  int backoffBase = 3;
};

// NumPeers: unconditional peers are counted nowhere.
struct PeerCounts {
  int outbound = 0;
  int inbound = 0;
  int dialing = 0;
};

class Switch final : public service::BaseService, public std::enable_shared_from_this<Switch> {
 public:
  static constexpr std::chrono::seconds kFilterTimeout{5};

  // Use NewSwitch.
  Switch(std::shared_ptr<const config::P2PConfig> cfg, TransportPtr transport);
  ~Switch() override;

  // Set-up, before Start. Two reactors claiming one channel is fatal
  // ("Channel %X has multiple reactors %v & %v").
  ReactorPtr AddReactor(const std::string& name, ReactorPtr reactor);
  void RemoveReactor(const std::string& name, const ReactorPtr& reactor);
  const std::map<std::string, ReactorPtr>& Reactors() const { return reactors_; }
  ReactorPtr Reactor(const std::string& name) const;
  void SetNodeInfo(std::shared_ptr<const p2p::NodeInfo> ni) { nodeInfo_ = std::move(ni); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const { return nodeInfo_; }
  void SetNodeKey(NodeKey key) { nodeKey_ = std::move(key); }
  void SetAddrBook(AddrBookPtr book) { addrBook_ = std::move(book); }
  // The first parse error that is not a failed host look-up; the list is
  // then left as it was.
  errors::Error AddPersistentPeers(const std::vector<std::string>& addrs);
  // The first invalid ID's error wrapped "wrong ID #<position>"; the IDs
  // before it stay added.
  errors::Error AddUnconditionalPeerIDs(const std::vector<std::string>& ids);
  void SetReconnectSchedule(ReconnectSchedule s) { schedule_ = s; }

  errors::Error OnStart() override;
  void OnStop() override;

  // A copy of the transport's listen address.
  p2p::NetAddress NetAddress() const;
  const IPeerSet& Peers() const { return *peers_; }
  PeerCounts NumPeers() const;
  int MaxNumOutboundPeers() const;
  bool IsPeerUnconditional(const ID& id) const;
  bool IsPeerPersistent(const p2p::NetAddress& addr) const;
  bool IsDialingOrExistingAddress(const p2p::NetAddress& addr) const;

  // Dials each address on a thread of its own after a random 0 to 2999 ms,
  // in random order. The first parse error that is not a failed host look-up
  // is returned and nothing is dialled.
  errors::Error DialPeersAsync(const std::vector<std::string>& peers);
  // Synchronous: ErrCurrentlyDialingOrExistingAddress when the address is
  // being dialled or connected.
  errors::Error DialPeerWithAddress(const p2p::NetAddress& addr);
  // Stops and removes the peer, telling every reactor; a persistent peer is
  // then redialled in the background.
  void StopPeerForError(const PeerPtr& peer, const errors::Error& reason);
  void StopPeerGracefully(const PeerPtr& peer);
  void MarkPeerAsGood(const PeerPtr& peer);
  // Each peer's Send result, one per peer; the queue closes after the last.
  // Never blocks.
  sync::Queue<bool> Broadcast(uint8_t chID, std::vector<uint8_t> msgBytes);

  // Reconnects to the address in the background (at most one routine per
  // peer ID). Synchronous here; the switch runs it on a thread of its own.
  void reconnectToPeer(const p2p::NetAddress& addr);

 private:
  friend SwitchOption SwitchPeerFilters(std::vector<PeerFilterFunc>);
  friend SwitchOption WithMetrics(Metrics);
  friend SwitchOption WithClock(ClockPtr);
  friend SwitchOption WithResolver(Resolver);

  void acceptRoutine();
  // Ends the accept routine and waits for it (unless called on it).
  void stopAcceptRoutine();
  // Waits until no other thread is removing a peer.
  void waitForRemovals();
  // A failed dial of a persistent address starts a reconnect routine only
  // when mayReconnect (the routine's own dials never start another).
  errors::Error dialPeerWithAddress(const p2p::NetAddress& addr, bool mayReconnect);
  errors::Error addPeer(PeerPtr p);
  errors::Error filterPeer(const PeerPtr& p);
  void dialPeersAsync(std::vector<p2p::NetAddress> addrs);
  // Sets reconnect when a reconnect routine should follow (started once
  // the address has left dialing).
  errors::Error addOutboundPeerWithConfig(const p2p::NetAddress& addr, bool& reconnect);
  void stopAndRemovePeer(const PeerPtr& peer, const errors::Error& reason);
  void startReconnect(const p2p::NetAddress& addr);
  void randomSleep(std::chrono::nanoseconds interval);
  peerConfig makePeerConfig();
  // Each parse error logged; the first that is not a failed look-up.
  errors::Error parseAddrs(const std::vector<std::string>& addrs, std::vector<p2p::NetAddress>& out) const;
  void selfRejected(const p2p::NetAddress& addr);

  std::shared_ptr<const config::P2PConfig> config_;
  std::map<std::string, ReactorPtr> reactors_;
  std::vector<conn::ChannelDescriptor> chDescs_;
  std::map<uint8_t, ReactorPtr> reactorsByCh_;
  std::shared_ptr<PeerSet> peers_;
  cmap::CMap<p2p::NetAddress> dialing_;
  cmap::CMap<p2p::NetAddress> reconnecting_;
  std::shared_ptr<const p2p::NodeInfo> nodeInfo_;
  NodeKey nodeKey_;
  AddrBookPtr addrBook_;
  std::vector<p2p::NetAddress> persistentPeersAddrs_;
  std::set<ID> unconditionalPeerIDs_;
  TransportPtr transport_;
  std::chrono::nanoseconds filterTimeout_ = kFilterTimeout;
  std::vector<PeerFilterFunc> peerFilters_;
  std::unique_ptr<rand::Rand> rng_;
  Metrics metrics_;
  ClockPtr clock_;
  ReconnectSchedule schedule_;
  Resolver resolver_;
  std::shared_ptr<detail::Executor> executor_;
  // Makes the dialing check and mark one step.
  std::mutex dialMu_;
  // Makes the reconnecting check and mark one step.
  std::mutex reconnectMu_;
  // Makes "is this very peer in the set" and its removal one step.
  std::mutex removeMu_;

  std::mutex acceptMu_;      // guards the two below
  sync::Signal acceptStop_;  // closed by the stop: Accept gives up
  std::thread acceptThread_;

  std::mutex removalsMu_;  // guards removing_
  std::condition_variable removalsDone_;
  // The threads inside stopAndRemovePeer, one entry per call under way.
  std::multiset<std::thread::id> removing_;
};

using SwitchPtr = std::shared_ptr<Switch>;

SwitchPtr NewSwitch(std::shared_ptr<const config::P2PConfig> cfg, TransportPtr transport,
                    const std::vector<SwitchOption>& options = {});

}  // namespace zyx::vestragraph::p2p
