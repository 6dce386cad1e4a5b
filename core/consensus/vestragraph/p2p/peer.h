// A connected remote node: its multiplexed connection over the secret link,
// its node information, the reactors its channels lead to, traffic metrics
// and a small store in which reactors keep per-peer state.
//
//   auto p = p2p::newPeer(p2p::newPeerConn(true, false, sc, addr), mconfig, nodeInfo,
//                         reactorsByCh, chDescs, onPeerError, {p2p::PeerMetrics(metrics)});
//   p->Start();                    // the connection and the metrics reporter
//   p->Send(0x30, bytes);          // false on a channel the peer did not announce
//
// A reactor's Receive runs on the peer's receive routine; the message bytes
// are valid only during the call. Send, TrySend, Get, Set and the accessors
// may be called from any thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/p2p/conn/connection.h"
#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/metrics.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "libs/cmap/cmap.h"
#include "libs/errors/errors.h"
#include "libs/service/service.h"

namespace zyx::vestragraph::p2p {

class Reactor;
using ReactorPtr = std::shared_ptr<Reactor>;

// The service methods are declared here again so that one override in an
// implementation serves both this interface and service::BaseService.
class Peer {
 public:
  virtual ~Peer() = default;
  // Closes the link, ignoring the error.
  virtual void CloseConn() = 0;
  // Stops after the queued messages are sent.
  virtual void FlushStop() = 0;
  // A reactor's per-peer value; none when absent.
  virtual std::optional<std::any> Get(const std::string& key) const = 0;
  virtual p2p::ID ID() const = 0;
  virtual bool IsOutbound() const = 0;
  virtual bool IsPersistent() const = 0;
  virtual bool IsRunning() const = 0;
  virtual std::shared_ptr<const p2p::NodeInfo> NodeInfo() const = 0;
  virtual errors::Error OnReset() = 0;
  virtual errors::Error OnStart() = 0;
  virtual void OnStop() = 0;
  virtual sync::Signal Quit() const = 0;
  virtual conn::Addr RemoteAddr() const = 0;
  virtual IPAddr RemoteIP() const = 0;
  virtual errors::Error Reset() = 0;
  virtual bool Send(uint8_t chID, conn::Msg msg) = 0;
  virtual void Set(const std::string& key, std::any value) = 0;
  virtual void SetLogger(log::Logger l) = 0;
  virtual const NetAddress& SocketAddr() const = 0;
  virtual errors::Error Start() = 0;
  virtual conn::ConnectionStatus Status() const = 0;
  virtual errors::Error Stop() = 0;
  virtual std::string String() const = 0;
  virtual bool TrySend(uint8_t chID, conn::Msg msg) = 0;
};

using PeerPtr = std::shared_ptr<Peer>;

// The link of a peer before the peer is made.
struct peerConn {
  bool outbound = false;
  bool persistent = false;
  conn::NetConnPtr conn;     // a SecretConnection
  NetAddress socketAddr;     // dialled, or where the connection came from
  std::optional<IPAddr> ip;  // a fixed IP; the transport leaves it empty

  // The node ID of the link's authenticated key; a link that is not a
  // SecretConnection is a programming fault (Panic).
  p2p::ID ID() const;
  // The fixed IP, else the host of the remote address resolved to its first
  // IP (on every call). An address that does not split or resolve is a
  // programming fault.
  IPAddr RemoteIP() const;
  void CloseConn() const;
};

peerConn newPeerConn(bool outbound, bool persistent, conn::NetConnPtr conn, NetAddress socketAddr);

class peer;
using PeerOption = std::function<void(peer&)>;
// Sets the peer's metrics (they discard everything by default).
PeerOption PeerMetrics(const Metrics& metrics);

// Called once when the peer's connection fails (the switch stops and
// removes the peer).
using PeerErrorFunc = std::function<void(const PeerPtr& peer, const errors::Error& reason)>;

class peer final : public service::BaseService, public Peer, public std::enable_shared_from_this<peer> {
 public:
  peer(peerConn pc, std::shared_ptr<const DefaultNodeInfo> nodeInfo, std::shared_ptr<conn::TimeSource> time);
  ~peer() override;

  void CloseConn() override { pc_.CloseConn(); }
  void FlushStop() override;
  std::optional<std::any> Get(const std::string& key) const override { return data_.Get(key); }
  p2p::ID ID() const override { return nodeInfo_->ID(); }
  bool IsOutbound() const override { return pc_.outbound; }
  bool IsPersistent() const override { return pc_.persistent; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nodeInfo_; }
  errors::Error OnReset() override { return BaseService::OnReset(); }
  errors::Error OnStart() override;
  void OnStop() override;
  sync::Signal Quit() const override { return BaseService::Quit(); }
  conn::Addr RemoteAddr() const override { return pc_.conn->RemoteAddr(); }
  IPAddr RemoteIP() const override { return pc_.RemoteIP(); }
  errors::Error Reset() override { return BaseService::Reset(); }
  bool Send(uint8_t chID, conn::Msg msg) override;
  void Set(const std::string& key, std::any value) override { data_.Set(key, std::move(value)); }
  void SetLogger(log::Logger l) override;
  const NetAddress& SocketAddr() const override { return pc_.socketAddr; }
  errors::Error Start() override { return BaseService::Start(); }
  conn::ConnectionStatus Status() const override { return mconn_->Status(); }
  errors::Error Stop() override { return BaseService::Stop(); }
  // "Peer{<connection> <ID> out}", or "... in}".
  std::string String() const override;
  bool TrySend(uint8_t chID, conn::Msg msg) override;
  bool CanSend(uint8_t chID) const;

  Metrics metrics;

 private:
  friend std::shared_ptr<peer> newPeer(peerConn, const conn::MConnConfig&, std::shared_ptr<const p2p::NodeInfo>,
                                       std::map<uint8_t, ReactorPtr>, const std::vector<conn::ChannelDescriptor>&,
                                       PeerErrorFunc, const std::vector<PeerOption>&);
  bool hasChannel(uint8_t chID) const;
  std::string chIDText(uint8_t chID) const;

  peerConn pc_;
  conn::MConnectionPtr mconn_;
  std::shared_ptr<const DefaultNodeInfo> nodeInfo_;
  std::vector<uint8_t> channels_;
  cmap::CMap<std::any> data_;
  std::shared_ptr<conn::TimeSource> time_;
  std::unique_ptr<conn::Ticker> metricsTicker_;
  sync::Signal reporterQuit_;
};

// A node info that is not a DefaultNodeInfo is a programming fault (Panic).
std::shared_ptr<peer> newPeer(peerConn pc, const conn::MConnConfig& mConfig,
                              std::shared_ptr<const p2p::NodeInfo> nodeInfo, std::map<uint8_t, ReactorPtr> reactorsByCh,
                              const std::vector<conn::ChannelDescriptor>& chDescs, PeerErrorFunc onPeerError,
                              const std::vector<PeerOption>& options = {});

}  // namespace zyx::vestragraph::p2p
