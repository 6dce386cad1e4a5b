/*
 * Wraps one established link to a remote node as a service that sends and receives on numbered
 * channels. newPeer makes the peer before its multiplexed connection, because the connection's
 * callbacks need a weak pointer to the peer. Outgoing messages pass the running and channel
 * checks, then go to the connection and the byte counters; incoming ones go from the connection's
 * callback through the receive counter to their channel's reactor. OnStart launches the
 * connection, then a detached reporter thread that ends once the quit signal closes or the peer is
 * gone.
 */
#include "core/consensus/vestragraph/p2p/peer.h"

#include <algorithm>
#include <thread>

#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "libs/format/format.h"
#include "libs/sync/select.h"

namespace zyx::vestragraph::p2p {

namespace {
constexpr auto kMetricsTickerDuration = std::chrono::seconds(10);
}  // namespace

// Derives the ID from the key the link itself carries, whereas peer::ID reads the node info. An
// empty conn also ends in the Panic, since casting a null pointer gives null.
p2p::ID peerConn::ID() const {
  const auto* sc = dynamic_cast<const conn::SecretConnection*>(conn.get());
  if (sc == nullptr) throw errors::Panic("peer connection is not a SecretConnection");
  return PubKeyToID(*sc->RemotePubKey());
}

IPAddr peerConn::RemoteIP() const {
  if (ip) return *ip;
  const std::string addr = conn->RemoteAddr().String();
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:80" splits
  // at the one before 80, and the brackets are then cut to leave "::1" for Parse.
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) throw errors::Panic("remote address without a port: " + addr);
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto literal = IPAddr::Parse(host)) return *literal;
  auto ips = SystemResolver()(host);
  if (ips.err || ips.value.empty()) throw errors::Panic("remote host does not resolve: " + host);
  return ips.value.front();
}

void peerConn::CloseConn() const { static_cast<void>(conn->Close()); }  // closing: nothing to undo on failure

peerConn newPeerConn(bool outbound, bool persistent, conn::NetConnPtr c, NetAddress socketAddr) {
  peerConn pc;
  pc.outbound = outbound;
  pc.persistent = persistent;
  pc.conn = std::move(c);
  pc.socketAddr = std::move(socketAddr);
  return pc;
}

PeerOption PeerMetrics(const Metrics& metrics) {
  return [metrics](peer& p) { p.metrics = metrics; };
}

// Members are initialised in declaration order, so nodeInfo_ must stay declared before channels_,
// and time_ before metricsTicker_, as the later ones read the earlier. mconn_ stays null until
// newPeer sets it.
peer::peer(peerConn pc, std::shared_ptr<const DefaultNodeInfo> nodeInfo, std::shared_ptr<conn::TimeSource> time)
    : BaseService(log::Logger(), "Peer"),
      metrics(NopMetrics()),
      pc_(std::move(pc)),
      nodeInfo_(std::move(nodeInfo)),
      channels_(nodeInfo_->Channels.begin(), nodeInfo_->Channels.end()),
      time_(std::move(time)),
      metricsTicker_(time_->NewTicker("metrics", kMetricsTickerDuration)) {}

// A peer dropped while running stops its connection, whose routines then
// end by themselves.
peer::~peer() {
  reporterQuit_.Close();
  metricsTicker_->Stop();
  // Null when building the connection threw inside newPeer.
  if (mconn_) static_cast<void>(mconn_->Stop());  // the connection may have stopped itself on an error
}

std::shared_ptr<peer> newPeer(peerConn pc, const conn::MConnConfig& mConfig,
                              std::shared_ptr<const p2p::NodeInfo> nodeInfo, std::map<uint8_t, ReactorPtr> reactorsByCh,
                              const std::vector<conn::ChannelDescriptor>& chDescs, PeerErrorFunc onPeerError,
                              const std::vector<PeerOption>& options) {
  auto dni = std::dynamic_pointer_cast<const DefaultNodeInfo>(nodeInfo);
  if (!dni) throw errors::Panic("peer node info is not a DefaultNodeInfo");
  auto p = std::make_shared<peer>(std::move(pc), std::move(dni), mConfig.Time ? mConfig.Time : conn::RealTime());
  std::weak_ptr<peer> weak = p;

  // createMConnection: the callbacks hold the peer weakly, so a dropped peer
  // is never kept by its own connection.
  // The reactors too: they may keep per-peer state that holds peers.
  std::map<uint8_t, std::weak_ptr<Reactor>> reactors(reactorsByCh.begin(), reactorsByCh.end());
  auto onReceive = [weak, reactors = std::move(reactors)](uint8_t chID, std::span<const uint8_t> msg) {
    auto self = weak.lock();
    if (!self) return;
    auto it = reactors.find(chID);
    ReactorPtr reactor = it == reactors.end() ? nullptr : it->second.lock();
    // Also taken when the reactor was mapped but has since been destroyed. The connection catches
    // the throw and reports it through onError; for channel 0x21 the error text ends in "Unknown
    // channel 21".
    if (!reactor) throw errors::Panic(format::Sprintf("Unknown channel %X", chID));
    self->metrics.PeerReceiveBytesTotal->With({"peer_id", self->ID(), "chID", self->chIDText(chID)})
        ->Add(static_cast<double>(msg.size()));
    reactor->Receive(chID, self, msg);
  };
  auto onError = [weak, onPeerError = std::move(onPeerError)](const errors::Error& reason) {
    auto self = weak.lock();
    if (self && onPeerError) onPeerError(self, reason);
  };
  p->mconn_ = conn::NewMConnectionWithConfig(p->pc_.conn, chDescs, std::move(onReceive), std::move(onError), mConfig);
  // Options run last, so PeerMetrics replaces the discarding metrics the constructor set.
  for (const auto& opt : options) opt(*p);
  return p;
}

std::string peer::chIDText(uint8_t chID) const { return format::Sprintf("%#x", chID); }

void peer::SetLogger(log::Logger l) {
  BaseService::SetLogger(l);
  if (mconn_) mconn_->SetLogger(l);
}

std::string peer::String() const {
  return format::Sprintf(pc_.outbound ? "Peer{%v %v out}" : "Peer{%v %v in}", mconn_->String(), ID());
}

// An error from either start returns before the thread exists, so a failed start leaves no
// reporter behind.
errors::Error peer::OnStart() {
  if (auto err = BaseService::OnStart()) return err;
  if (auto err = mconn_->Start()) return err;
  // The metrics reporter: what the channels hold queued, every 10 s.
  std::weak_ptr<peer> weak = weak_from_this();
  // The thread owns copies of the signal and the tick channel but just a weak pointer to the peer,
  // so it can wait without keeping the peer alive.
  std::thread([weak, quit = reporterQuit_, ticks = metricsTicker_->C()] {
    for (;;) {
      sync::Select sel;
      std::optional<conn::TickTime> tick;
      const int iTick = sel.Receive(ticks, tick);
      sel.Wait(quit);
      if (sel.Run() != iTick) return;
      // Locked anew for each tick and released at the end of the pass, so the peer can be
      // destroyed between ticks.
      auto self = weak.lock();
      if (!self) return;
      double sum = 0;
      for (const auto& ch : self->Status().Channels) sum += static_cast<double>(ch.SendQueueSize);
      self->metrics.PeerPendingSendBytes->With({"peer_id", self->ID()})->Set(sum);
    }
  }).detach();
  return {};
}

void peer::OnStop() {
  metricsTicker_->Stop();
  reporterQuit_.Close();
  static_cast<void>(mconn_->Stop());  // the connection may have stopped itself on an error
}

void peer::FlushStop() {
  metricsTicker_->Stop();
  reporterQuit_.Close();
  mconn_->FlushStop();
}

bool peer::hasChannel(uint8_t chID) const {
  if (std::find(channels_.begin(), channels_.end(), chID) != channels_.end()) return true;
  Logger.Debug("Unknown channel for peer", {"channel", chID, "channels", format::Sprintf("%v", channels_)});
  return false;
}

// The size is read before msg is moved from, and is counted only if the connection accepted the
// message. A peer that is not running returns before hasChannel, so it logs no unknown channel.
// TrySend follows the same steps.
bool peer::Send(uint8_t chID, conn::Msg msg) {
  if (!IsRunning() || !hasChannel(chID)) return false;
  const size_t n = msg.size();
  const bool ok = mconn_->Send(chID, std::move(msg));
  if (ok) metrics.PeerSendBytesTotal->With({"peer_id", ID(), "chID", chIDText(chID)})->Add(static_cast<double>(n));
  return ok;
}

bool peer::TrySend(uint8_t chID, conn::Msg msg) {
  if (!IsRunning() || !hasChannel(chID)) return false;
  const size_t n = msg.size();
  const bool ok = mconn_->TrySend(chID, std::move(msg));
  if (ok) metrics.PeerSendBytesTotal->With({"peer_id", ID(), "chID", chIDText(chID)})->Add(static_cast<double>(n));
  return ok;
}

bool peer::CanSend(uint8_t chID) const {
  if (!IsRunning()) return false;
  return mconn_->CanSend(chID);
}

}  // namespace zyx::vestragraph::p2p
