// The multiplex transport: listens, accepts and dials TCP, runs each new
// connection through the connection filters, upgrades it to a secret
// connection, swaps node information, checks who answered and wraps the
// result into a Peer for the switch.
//
//   auto t = p2p::NewMultiplexTransport(nodeInfo, nodeKey, p2p::MConnConfigFrom(p2pConfig),
//                                       {p2p::MultiplexTransportConnFilters({p2p::ConnDuplicateIPFilter()})});
//   if (auto err = t->Listen(listenAddr)) return err;
//   auto peer = t->Dial(addr, cfg);    // upgraded on the calling thread
//   auto in = t->Accept(cfg);          // the next upgraded inbound peer
//   t->Accept(cfg, nullptr, &stop);    // or ErrAcceptCancelled once stop closes
//   t->Close();                        // Accept returns ErrTransportClosed
//
// Inbound connections are upgraded in the background, one task each, and
// wait for Accept. Refusals are ErrRejected values whose flags say why.
// At most `maxUpgrading` inbound connections are in their filters, upgrade
// or wait for Accept at once (the node allows twice its inbound peers);
// one more is closed as soon as it is accepted, so connections that never
// finish their handshake cost no more threads than that and established
// peers are never touched.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/p2p/clock.h"
#include "core/consensus/vestragraph/p2p/conn/connection.h"
#include "core/consensus/vestragraph/p2p/conn_set.h"
#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "core/consensus/vestragraph/p2p/listener.h"
#include "core/consensus/vestragraph/p2p/metrics.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/p2p/peer.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/sync/queue.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::p2p {

// What the switch hands Accept and Dial for the peers they make.
struct peerConfig {
  std::vector<conn::ChannelDescriptor> chDescs;
  PeerErrorFunc onPeerError;
  bool outbound = false;  // set by the transport
  std::function<bool(const NetAddress&)> isPersistent;
  std::map<uint8_t, ReactorPtr> reactorsByCh;
  Metrics metrics = NopMetrics();
};

// A refusal's error value carries only its text and kind; Accept and Dial
// also hand back the record itself (its flags and address) through
// `rejected` when it is given. Accept also gives up, with
// ErrAcceptCancelled, once `cancel` (when given) closes, so its caller can
// stop waiting without closing the transport.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual errors::Result<PeerPtr> Accept(const peerConfig& cfg, ErrRejected* rejected = nullptr,
                                         const sync::Signal* cancel = nullptr) = 0;
  // Forgets the peer's connection and closes it.
  virtual void Cleanup(const PeerPtr& peer) = 0;
  virtual errors::Result<PeerPtr> Dial(const NetAddress& addr, const peerConfig& cfg,
                                       ErrRejected* rejected = nullptr) = 0;
  virtual p2p::NetAddress NetAddress() const = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

// Nil admits the connection.
using ConnFilterFunc =
    std::function<errors::Error(const ConnSet& conns, const conn::NetConnPtr& c, const std::vector<IPAddr>& ips)>;

// Refuses a connection from an IP that already has one: ErrRejected
// {connection, "ip<%v> already connected", duplicate}.
ConnFilterFunc ConnDuplicateIPFilter();

// The connection settings of the peer-to-peer configuration (rates, packet
// size, flush throttle) over the defaults.
conn::MConnConfig MConnConfigFrom(const config::P2PConfig& cfg);

class MultiplexTransport;
using MultiplexTransportOption = std::function<void(MultiplexTransport&)>;
// Replaces the filter list.
MultiplexTransportOption MultiplexTransportConnFilters(std::vector<ConnFilterFunc> filters);
MultiplexTransportOption MultiplexTransportResolver(Resolver resolver);
// Where the filter time limit takes its time from.
MultiplexTransportOption MultiplexTransportClock(ClockPtr clock);
MultiplexTransportOption MultiplexTransportLogger(log::Logger logger);
// The cap on inbound connections not yet handed to Accept; 0: none.
MultiplexTransportOption MultiplexTransportMaxUpgrading(int n);

class MultiplexTransport final : public Transport, public std::enable_shared_from_this<MultiplexTransport> {
 public:
  static constexpr std::chrono::seconds kDialTimeout{1};
  static constexpr std::chrono::seconds kFilterTimeout{5};
  static constexpr std::chrono::seconds kHandshakeTimeout{3};
  // Back-off after a temporary accept error: 5 ms, doubling, at most 1 s.
  static constexpr std::chrono::milliseconds kAcceptRetryMin{5};
  static constexpr std::chrono::milliseconds kAcceptRetryMax{1000};

  // Use NewMultiplexTransport.
  MultiplexTransport(std::shared_ptr<const DefaultNodeInfo> nodeInfo, NodeKey nodeKey, conn::MConnConfig mConfig);
  ~MultiplexTransport() override;

  errors::Result<PeerPtr> Accept(const peerConfig& cfg, ErrRejected* rejected = nullptr,
                                 const sync::Signal* cancel = nullptr) override;
  void Cleanup(const PeerPtr& peer) override;
  errors::Result<PeerPtr> Dial(const p2p::NetAddress& addr, const peerConfig& cfg,
                               ErrRejected* rejected = nullptr) override;
  p2p::NetAddress NetAddress() const override;

  // Listens on the address's dial string and starts the accept loop.
  errors::Error Listen(const p2p::NetAddress& addr);
  // The same over a listener made elsewhere; addr is the address to report.
  void ListenOn(ListenerPtr listener, const p2p::NetAddress& addr);
  // Accept then returns ErrTransportClosed; the listener is closed (its
  // error returned).
  errors::Error Close();

  std::vector<ConnFilterFunc> connFilters;
  Resolver resolver;
  ClockPtr clock;
  log::Logger logger;
  std::chrono::nanoseconds handshakeTimeout = kHandshakeTimeout;
  int maxUpgrading = 0;  // see MultiplexTransportMaxUpgrading; set before Listen

 private:
  // An error, and the record when it is a refusal.
  struct refusal {
    errors::Error err;
    std::optional<ErrRejected> rejected;
    explicit operator bool() const { return static_cast<bool>(err); }
  };
  struct accept {
    p2p::NetAddress netAddr;
    conn::NetConnPtr conn;
    std::shared_ptr<const DefaultNodeInfo> nodeInfo;
    refusal err;
  };
  struct upgraded {
    conn::NetConnPtr conn;  // the secret connection
    std::shared_ptr<const DefaultNodeInfo> nodeInfo;
    refusal err;
  };

  void acceptLoop();
  void inboundTask(conn::NetConnPtr c);
  refusal filterConn(const conn::NetConnPtr& c);
  upgraded upgrade(const conn::NetConnPtr& c, const p2p::NetAddress* dialedAddr);
  void cleanup(const conn::NetConnPtr& c);
  PeerPtr wrapPeer(conn::NetConnPtr c, std::shared_ptr<const DefaultNodeInfo> ni, const peerConfig& cfg,
                   const p2p::NetAddress& socketAddr);

  const std::shared_ptr<const DefaultNodeInfo> nodeInfo_;
  const NodeKey nodeKey_;
  const conn::MConnConfig mConfig_;
  std::shared_ptr<ConnSet> conns_;
  sync::Queue<accept> acceptc_{0};
  sync::Signal closec_;
  // Inbound tasks running; only the accept loop adds to it.
  std::shared_ptr<std::atomic<int>> upgrading_ = std::make_shared<std::atomic<int>>(0);

  mutable std::mutex mu_;  // guards the two below
  p2p::NetAddress netAddr_;
  ListenerPtr listener_;
  Listener* listening_ = nullptr;  // the accept loop's listener, owned by listener_
};

using MultiplexTransportPtr = std::shared_ptr<MultiplexTransport>;

MultiplexTransportPtr NewMultiplexTransport(std::shared_ptr<const DefaultNodeInfo> nodeInfo, NodeKey nodeKey,
                                            conn::MConnConfig mConfig,
                                            const std::vector<MultiplexTransportOption>& options = {});

}  // namespace zyx::vestragraph::p2p
