/*
 * Turns raw TCP connections into authenticated peers by the same two steps in both directions:
 * filterConn admits the connection and records it in the shared connection set, then upgrade makes
 * it secret and swaps node information. Dial does this on the caller's thread. Inbound, the accept
 * loop that Listen starts gives each connection its own thread, which offers the outcome on a
 * queue until Accept takes it or the transport closes. A failure after filterConn has to take the
 * connection out of the set again, and a finished peer stays in it until Cleanup. Closing closec_
 * releases the waits on that queue.
 */
#include "core/consensus/vestragraph/p2p/transport.h"

#include <thread>

#include "core/consensus/vestragraph/p2p/codec.h"
#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"
#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/executor.h"
#include "libs/amino/amino.h"
#include "libs/format/format.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::p2p {

namespace {

std::string RemoteText(const conn::NetConn& c) { return c.RemoteAddr().String(); }

ErrRejected Rejected(const conn::NetConn& c, errors::Error cause) {
  ErrRejected r;
  r.conn = RemoteText(c);
  r.err = std::move(cause);
  return r;
}

// The host part of host:port (an IPv6 host without its brackets).
errors::Result<std::string> SplitHost(const std::string& hostPort) {
  // The last colon is the separator, since an IPv6 host has colons of its own: "[::1]:80" splits
  // at index 5 into "[::1]", which then loses its brackets and gives "::1".
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return errors::Error::New("address " + hostPort + ": missing port in address");
  std::string host = hostPort.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

// Relies on filterConn adding a connection to the set only after its filters have passed;
// otherwise each connection would find its own IP here. One match among the resolved addresses is
// enough to refuse. filterConn wraps this refusal in a second one marked as filtered, so the
// duplicate flag is on the inner record only.
ConnFilterFunc ConnDuplicateIPFilter() {
  return [](const ConnSet& cs, const conn::NetConnPtr& c, const std::vector<IPAddr>& ips) -> errors::Error {
    for (const auto& ip : ips) {
      if (cs.HasIP(ip)) {
        ErrRejected r = Rejected(*c, format::Errorf("ip<%v> already connected", ip));
        r.isDuplicate = true;
        return r;
      }
    }
    return {};
  };
}

conn::MConnConfig MConnConfigFrom(const config::P2PConfig& cfg) {
  conn::MConnConfig c = conn::DefaultMConnConfig();
  c.FlushThrottle = std::chrono::nanoseconds(cfg.FlushThrottleTimeout.Nanoseconds());
  c.MaxPacketMsgPayloadSize = static_cast<int>(cfg.MaxPacketMsgPayloadSize);
  c.SendRate = cfg.SendRate;
  c.RecvRate = cfg.RecvRate;
  return c;
}

MultiplexTransportOption MultiplexTransportConnFilters(std::vector<ConnFilterFunc> filters) {
  // The captured list is copied, not moved, into the transport, so one option value can be applied
  // to several transports.
  return [filters = std::move(filters)](MultiplexTransport& t) { t.connFilters = filters; };
}
MultiplexTransportOption MultiplexTransportResolver(Resolver resolver) {
  return [resolver = std::move(resolver)](MultiplexTransport& t) { t.resolver = resolver; };
}
MultiplexTransportOption MultiplexTransportClock(ClockPtr clock) {
  return [clock = std::move(clock)](MultiplexTransport& t) { t.clock = clock; };
}
MultiplexTransportOption MultiplexTransportLogger(log::Logger logger) {
  return [logger = std::move(logger)](MultiplexTransport& t) { t.logger = logger; };
}

MultiplexTransportOption MultiplexTransportMaxUpgrading(int n) {
  return [n](MultiplexTransport& t) { t.maxUpgrading = n; };
}

MultiplexTransport::MultiplexTransport(std::shared_ptr<const DefaultNodeInfo> nodeInfo, NodeKey nodeKey,
                                       conn::MConnConfig mConfig)
    : resolver(SystemResolver()),
      clock(RealClock()),
      nodeInfo_(std::move(nodeInfo)),
      nodeKey_(std::move(nodeKey)),
      mConfig_(std::move(mConfig)),
      conns_(NewConnSet()) {}

// The accept loop and each inbound thread hold a shared reference to the transport, so this runs
// only once none of them is left. Dropping the last outside pointer does not stop a listening
// transport; Close does.
MultiplexTransport::~MultiplexTransport() { closec_.Close(); }

MultiplexTransportPtr NewMultiplexTransport(std::shared_ptr<const DefaultNodeInfo> nodeInfo, NodeKey nodeKey,
                                            conn::MConnConfig mConfig,
                                            const std::vector<MultiplexTransportOption>& options) {
  auto t = std::make_shared<MultiplexTransport>(std::move(nodeInfo), std::move(nodeKey), std::move(mConfig));
  // Options write plain fields that the background threads later read without a lock, so they are
  // applied here, before Listen can start such a thread.
  for (const auto& opt : options) opt(*t);
  return t;
}

p2p::NetAddress MultiplexTransport::NetAddress() const {
  std::lock_guard<std::mutex> lk(mu_);
  return netAddr_;
}

errors::Error MultiplexTransport::Listen(const p2p::NetAddress& addr) {
  auto l = ListenTCP(addr);
  if (l.err) return l.err;
  // The bound port (the one chosen for port 0).
  p2p::NetAddress bound = addr;
  const std::string text = l.value->Addr();
  bound.Port = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
  ListenOn(std::move(l.value), p2p::NetAddress(bound.ID, bound.IP, bound.Port));
  return {};
}

void MultiplexTransport::ListenOn(ListenerPtr listener, const p2p::NetAddress& addr) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    netAddr_ = p2p::NetAddress(addr.ID, addr.IP, addr.Port);
    // Taken before the move, which leaves the local pointer null.
    listening_ = listener.get();
    listener_ = std::move(listener);
  }
  // Needs the transport to be owned by a shared_ptr, as NewMultiplexTransport makes it; otherwise
  // shared_from_this throws.
  std::thread([self = shared_from_this()] { self->acceptLoop(); }).detach();
}

errors::Error MultiplexTransport::Close() {
  // The signal closes before the listener, so when the accept loop gets an error from the closed
  // listener it sees the signal and ends quietly instead of reporting it. The listener object
  // itself is kept, because the loop still uses it through a raw pointer.
  closec_.Close();
  std::lock_guard<std::mutex> lk(mu_);
  if (listener_) return listener_->Close();
  return {};
}

void MultiplexTransport::acceptLoop() {
  sync::NameThread("zyx-p2p-accept");
  Listener* l = nullptr;
  {
    std::lock_guard<std::mutex> lk(mu_);
    l = listening_;
  }
  std::chrono::milliseconds delay{0};
  bool capped = false;
  for (;;) {
    auto c = l->Accept();
    if (c.err) {
      if (closec_.IsClosed()) return;
      // A node outlives a burst of connections that uses up descriptors or
      // buffers, and a peer that gives up mid-handshake.
      if (IsTemporaryAcceptError(c.err)) {
        // Successive failures wait 5, 10, 20, 40, 80, 160, 320, 640 and then 1000 ms, as 1280 is
        // over the cap. The next accepted connection sets the delay back to zero.
        delay = delay.count() == 0 ? kAcceptRetryMin : std::min(delay * 2, kAcceptRetryMax);
        logger.Error("Temporary error accepting connection; retrying", {"err", c.err, "delay", delay.count()});
        // Waiting on the signal instead of sleeping lets Close end the back-off at once.
        if (closec_.WaitFor(delay)) return;
        continue;
      }
      // Any other error ends the loop. One Accept caller receives it, or the transport closes
      // first, so the thread does not wait forever when nobody calls Accept.
      sync::Select sel;
      sel.Send(acceptc_, accept{p2p::NetAddress(), nullptr, nullptr, {c.err, std::nullopt}});
      sel.Wait(closec_);
      sel.Run();
      return;
    }
    delay = std::chrono::milliseconds(0);
    // Checking first and adding later cannot overshoot the cap: only this thread adds, and inbound
    // threads only subtract, so the count can at most have dropped in between.
    if (maxUpgrading > 0 && upgrading_->load() >= maxUpgrading) {
      // Logged once per run of refusals: a flood would fill the log.
      if (!capped) {
        logger.Info("Too many inbound connections still upgrading; closing new ones",
                    {"remote", RemoteText(*c.value), "max", maxUpgrading});
      }
      capped = true;
      static_cast<void>(c.value->Close());  // never used: its close error says nothing
      continue;
    }
    capped = false;
    upgrading_->fetch_add(1);
    std::thread([self = shared_from_this(), nc = std::move(c.value), count = upgrading_] {
      self->inboundTask(nc);
      // Counted down only after inboundTask returns, so a finished peer that still waits for
      // Accept keeps its place under the cap.
      count->fetch_sub(1);
    }).detach();
  }
}

// Runs on a detached thread, where an escaping exception would end the process; the work on the
// connection is therefore inside the try, and an exception becomes a refusal for Accept.
void MultiplexTransport::inboundTask(conn::NetConnPtr c) {
  accept a;
  try {
    a.err = filterConn(c);
    if (!a.err) {
      auto up = upgrade(c, nullptr);
      a.err = up.err;
      if (!a.err) {
        // The cast holds because a successful upgrade returns the SecretConnection it made. The
        // address below joins the ID of the key proven in that handshake with the remote host and
        // port of the raw connection.
        const auto* sc = static_cast<const conn::SecretConnection*>(up.conn.get());
        auto na = NewNetAddressString(IDAddressString(PubKeyToID(*sc->RemotePubKey()), RemoteText(*c)), resolver);
        if (na.err) throw errors::Panic(na.err);  // the remote address is a literal IP and port
        a.netAddr = std::move(na.value);
        a.conn = up.conn;
        a.nodeInfo = up.nodeInfo;
      }
    }
  } catch (const std::exception& e) {
    ErrRejected r = Rejected(*c, format::Errorf("recovered from panic: %v", std::string(e.what())));
    r.isAuthFailure = true;
    cleanup(c);
    // Starts from an empty record, so that nothing filled in before the exception reaches Accept
    // beside the error.
    a = accept{};
    a.err = {r, r};
  }
  sync::Select sel;
  const int sent = sel.Send(acceptc_, std::move(a));
  sel.Wait(closec_);
  // The transport closed before an Accept took the result, so no one else will release this
  // connection.
  if (sel.Run() != sent) {
    cleanup(c);
  }
}

errors::Result<PeerPtr> MultiplexTransport::Accept(const peerConfig& cfg, ErrRejected* rejected,
                                                   const sync::Signal* cancel) {
  std::optional<accept> a;
  sync::Select sel;
  const int got = sel.Receive(acceptc_, a);
  sel.Wait(closec_);
  // A result not taken stays with its inbound task for the next Accept.
  const int cancelled = cancel != nullptr ? sel.Wait(*cancel) : sync::Select::kTimedOut;
  const int fired = sel.Run();
  // With both signals closed, a closed transport is reported rather than a cancelled wait,
  // whichever of the two the select picked.
  if (fired == cancelled && !closec_.IsClosed()) return errors::Error(ErrAcceptCancelled{});
  if (fired != got || !a) return errors::Error(ErrTransportClosed{});
  if (a->err) {
    if (rejected != nullptr && a->err.rejected) *rejected = *a->err.rejected;
    return a->err.err;
  }
  // The direction is set on a copy, so the caller's value of outbound has no effect.
  peerConfig c = cfg;
  c.outbound = false;
  return wrapPeer(a->conn, a->nodeInfo, c, a->netAddr);
}

errors::Result<PeerPtr> MultiplexTransport::Dial(const p2p::NetAddress& addr, const peerConfig& cfg,
                                                 ErrRejected* rejected) {
  // Fills the caller's record only for real refusals. A failed dial, a resolver error or a filter
  // timeout returns its error and leaves the record untouched.
  auto give = [&](const refusal& r) {
    if (rejected != nullptr && r.rejected) *rejected = *r.rejected;
    return r.err;
  };
  auto tcp = addr.DialTimeout(kDialTimeout);
  if (tcp.err) return tcp.err;
  conn::NetConnPtr c = conn::NewSocketConn(std::move(tcp.value));
  // A true result means refused, and filterConn has then already closed the connection; the same
  // goes for upgrade below, so Dial has nothing to release.
  if (auto r = filterConn(c)) return give(r);
  auto up = upgrade(c, &addr);
  if (up.err) return give(up.err);
  peerConfig pc = cfg;
  pc.outbound = true;
  return wrapPeer(up.conn, up.nodeInfo, pc, addr);
}

void MultiplexTransport::Cleanup(const PeerPtr& peer) {
  // Forgotten before it is closed, so a quick reconnect from the same address is not refused
  // because of the old entry.
  conns_->RemoveAddr(peer->RemoteAddr().String());
  peer->CloseConn();
}

void MultiplexTransport::cleanup(const conn::NetConnPtr& c) {
  conns_->Remove(*c);
  static_cast<void>(c->Close());  // dropped: nothing more is read or written
}

// Closes the connection on failure but does not touch the set: this connection is not in it yet,
// and in the duplicate case the entry found belongs to another connection.
MultiplexTransport::refusal MultiplexTransport::filterConn(const conn::NetConnPtr& c) {
  auto fail = [&](errors::Error err) {
    static_cast<void>(c->Close());  // the refusal is what the caller hears
    return refusal{std::move(err), std::nullopt};
  };
  auto refuse = [&](const ErrRejected& r) {
    static_cast<void>(c->Close());  // the refusal is what the caller hears
    return refusal{r, r};
  };
  if (conns_->Has(*c)) {
    ErrRejected r = Rejected(*c, {});
    r.isDuplicate = true;
    return refuse(r);
  }
  auto host = SplitHost(RemoteText(*c));
  if (host.err) return fail(host.err);
  auto ips = resolver(host.value);
  if (ips.err) return fail(ips.err);

  const auto filters = connFilters;
  // One slot for each filter, so a filter that answers after a timeout or an earlier refusal can
  // still send and its executor thread is not held up.
  sync::Queue<errors::Error> errc(filters.size());
  auto executor = detail::SharedExecutor();
  for (const auto& f : filters) {
    // The task holds its own references to the set, the connection and the addresses, since it may
    // still run after filterConn has returned.
    executor->Run([f, errc, conns = conns_, c, ips = ips.value] { errc.Send(f(*conns, c, ips)); });
  }
  // Filters run side by side and results are taken as they arrive, so the first refusal to arrive
  // decides. Because the limit restarts for each result, three filters may take up to 15 seconds
  // in all.
  for (size_t i = 0; i < filters.size(); ++i) {
    // Each result has its own time limit.
    Alarm alarm = clock->After(kFilterTimeout);
    std::optional<errors::Error> res;
    sync::Select sel;
    const int got = sel.Receive(errc, res);
    sel.Wait(alarm.C);
    // A result and the limit at once: the limit wins.
    if (sel.Run() != got || alarm.C.IsClosed()) return fail(ErrFilterTimeout{});
    if (res && *res) {
      ErrRejected r = Rejected(*c, *res);
      r.isFiltered = true;
      return refuse(r);
    }
  }
  // From here on the connection counts for duplicate checks, and each later failure has to go
  // through cleanup.
  conns_->Set(c, ips.value);
  return {};
}

// Each failure path goes through cleanup, which undoes the entry made by filterConn. The ID goes
// into the refusal only once the key exchange has proven it. dialedAddr is null for inbound
// connections, where no particular ID is expected.
MultiplexTransport::upgraded MultiplexTransport::upgrade(const conn::NetConnPtr& c, const p2p::NetAddress* dialedAddr) {
  auto fail = [&](const ErrRejected& r) {
    cleanup(c);
    return upgraded{nullptr, nullptr, {r, r}};
  };
  auto authFailure = [&](errors::Error cause, const ID& id = {}) {
    ErrRejected r = Rejected(*c, std::move(cause));
    r.id = id;
    r.isAuthFailure = true;
    return fail(r);
  };

  // The secret connection, within the handshake limit.
  conn::SecretConnectionPtr sc;
  {
    errors::Error err = c->SetDeadline(conn::Clock::now() + handshakeTimeout);
    if (!err) {
      auto made = conn::MakeSecretConnection(c, nodeKey_.PrivKey);
      err = made.err;
      sc = made.value;
    }
    // A deadline left in place would cut off the connection's later traffic.
    if (!err) err = c->SetDeadline(conn::kNoDeadline);
    if (err) return authFailure(format::Errorf("secret conn failed: %v", err));
  }
  const ID connID = PubKeyToID(*sc->RemotePubKey());
  if (dialedAddr != nullptr && connID != dialedAddr->ID) {
    return authFailure(format::Errorf("conn.ID (%v) dialed ID (%v) mismatch", connID, dialedAddr->ID), connID);
  }

  // Node information both ways at once; the first error to arrive counts.
  auto peerInfo = std::make_shared<DefaultNodeInfo>();
  {
    // A fresh deadline: with the default of 3 seconds, key exchange and node information together
    // may take up to 6.
    errors::Error err = sc->SetDeadline(conn::Clock::now() + handshakeTimeout);
    if (!err) {
      // Two slots, so the slower task can still send after the loop below has stopped at the first
      // error. Both tasks share ownership of what they use for the same reason.
      sync::Queue<errors::Error> errc(2);
      auto executor = detail::SharedExecutor();
      executor->Run([sc, ours = nodeInfo_, errc] {
        errc.Send(Cdc().MarshalBinaryLengthPrefixedWriter(*sc, *ours).err);
      });
      executor->Run([sc, peerInfo, errc] {
        errc.Send(Cdc().UnmarshalBinaryLengthPrefixedReader(*sc, peerInfo.get(), kMaxNodeInfoSize).err);
      });
      for (int i = 0; i < 2 && !err; ++i) err = errc.Receive().value_or(errors::Error());
    }
    if (!err) err = sc->SetDeadline(conn::kNoDeadline);
    if (err) return authFailure(format::Errorf("handshake failed: %v", err));
  }

  if (auto err = peerInfo->Validate()) {
    ErrRejected r = Rejected(*c, err);
    r.isNodeInfoInvalid = true;
    return fail(r);
  }
  // The ID in the node information is only a claim; it has to match the key that made the secret
  // connection. The checks after this one can therefore rely on it.
  if (peerInfo->ID() != connID) {
    return authFailure(format::Errorf("conn.ID (%v) NodeInfo.ID (%v) mismatch", connID, peerInfo->ID()), connID);
  }
  if (peerInfo->ID() == nodeInfo_->ID()) {
    ErrRejected r = Rejected(*c, {});
    auto na = NewNetAddressString(IDAddressString(peerInfo->ID(), RemoteText(*c)), resolver);
    r.addr = na.err ? p2p::NetAddress() : na.value;
    r.id = peerInfo->ID();
    r.isSelf = true;
    return fail(r);
  }
  if (auto err = nodeInfo_->CompatibleWith(*peerInfo)) {
    ErrRejected r = Rejected(*c, err);
    r.id = peerInfo->ID();
    r.isIncompatible = true;
    return fail(r);
  }
  return {sc, peerInfo, {}};
}

PeerPtr MultiplexTransport::wrapPeer(conn::NetConnPtr c, std::shared_ptr<const DefaultNodeInfo> ni,
                                     const peerConfig& cfg, const p2p::NetAddress& socketAddr) {
  bool persistent = false;
  if (cfg.isPersistent) {
    // An inbound socket shows the port the peer happened to dial from, which would not match a
    // configured address, so the announced listen address is asked about instead. If that address
    // cannot be built, the peer is not persistent.
    if (cfg.outbound) {
      persistent = cfg.isPersistent(socketAddr);
    } else {
      auto self = ni->NetAddress();
      persistent = !self.err && cfg.isPersistent(self.value);
    }
  }
  auto pc = newPeerConn(cfg.outbound, persistent, std::move(c), socketAddr);
  auto p = newPeer(std::move(pc), mConfig_, std::move(ni), cfg.reactorsByCh, cfg.chDescs, cfg.onPeerError,
                   {PeerMetrics(cfg.metrics)});
  p->SetLogger(logger);
  return p;
}

}  // namespace zyx::vestragraph::p2p
