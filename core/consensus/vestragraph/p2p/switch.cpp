/*
 * Ties a node's transport, peer set and reactors together. Peers come from the accept routine or
 * from dialling, and both ways meet in addPeer, which filters the peer, lets the reactors prepare
 * it, starts it and puts it in the set. They leave through stopAndRemovePeer, after which a
 * persistent peer that failed is dialled again on a thread of its own. The reactor maps are read
 * without a lock, so reactors have to be in place before start, while dialling, reconnecting and
 * removal each have their own mutex.
 */
#include "core/consensus/vestragraph/p2p/switch.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/executor.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"
#include "libs/os/os.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::p2p {

namespace {

// A random addition to every reconnect wait and dial: 0 to 2999 ms.
constexpr int64_t kRandomSleepMillis = 3000;

std::string Elapsed(Clock::TimePoint since, Clock::TimePoint now) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count()) + "ms";
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

SwitchOption SwitchPeerFilters(std::vector<PeerFilterFunc> filters) {
  return [filters = std::move(filters)](Switch& sw) { sw.peerFilters_ = filters; };
}
SwitchOption WithMetrics(Metrics metrics) {
  return [metrics = std::move(metrics)](Switch& sw) { sw.metrics_ = metrics; };
}
SwitchOption WithClock(ClockPtr clock) {
  return [clock = std::move(clock)](Switch& sw) { sw.clock_ = clock; };
}
SwitchOption WithResolver(Resolver resolver) {
  return [resolver = std::move(resolver)](Switch& sw) { sw.resolver_ = resolver; };
}

Switch::Switch(std::shared_ptr<const config::P2PConfig> cfg, TransportPtr transport)
    : BaseService(log::Logger(), "P2P Switch"),
      config_(std::move(cfg)),
      peers_(NewPeerSet()),
      transport_(std::move(transport)),
      rng_(std::make_unique<rand::Rand>()),
      metrics_(NopMetrics()),
      clock_(RealClock()),
      resolver_(SystemResolver()),
      executor_(detail::SharedExecutor()) {}

// OnStop normally leaves no thread to join. One remains when the routine ended by itself, as on a
// closed transport, or when the switch was stopped from inside it, and destroying a std::thread
// that is still joinable would end the program.
Switch::~Switch() {
  acceptStop_.Close();
  if (!acceptThread_.joinable()) return;
  // The routine holds the switch while it runs: when it is here, it is
  // the last holder and only returns from now on.
  if (acceptThread_.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself, so here it is let go instead.
    acceptThread_.detach();
  } else {
    acceptThread_.join();
  }
}

// Options run on the finished object and replace the constructor's defaults. When two options set
// the same field, the later one in the list wins.
SwitchPtr NewSwitch(std::shared_ptr<const config::P2PConfig> cfg, TransportPtr transport,
                    const std::vector<SwitchOption>& options) {
  auto sw = std::make_shared<Switch>(std::move(cfg), std::move(transport));
  for (const auto& opt : options) opt(*sw);
  return sw;
}

// A channel belongs to one reactor: a second claim on the same ID throws and names both. The
// descriptions and the routing map gathered here go into the config of each new peer, so a reactor
// added later does not serve peers already connected.
ReactorPtr Switch::AddReactor(const std::string& name, ReactorPtr reactor) {
  for (const auto& desc : reactor->GetChannels()) {
    auto it = reactorsByCh_.find(desc.ID);
    if (it != reactorsByCh_.end()) {
      throw errors::Panic(format::Sprintf(
          "Channel %X has multiple reactors %v & %v", desc.ID, it->second->String(), reactor->String()));
    }
    chDescs_.push_back(desc);
    reactorsByCh_[desc.ID] = reactor;
  }
  reactors_[name] = reactor;
  reactor->SetSwitch(this);
  return reactor;
}

// Frees the reactor's channel IDs for another one. The name and the reactor have to belong
// together, since the channels are taken from the reactor and the map entry from the name.
void Switch::RemoveReactor(const std::string& name, const ReactorPtr& reactor) {
  for (const auto& desc : reactor->GetChannels()) {
    for (auto it = chDescs_.begin(); it != chDescs_.end(); ++it) {
      if (it->ID == desc.ID) {
        chDescs_.erase(it);
        break;
      }
    }
    reactorsByCh_.erase(desc.ID);
  }
  reactors_.erase(name);
  reactor->SetSwitch(nullptr);
}

ReactorPtr Switch::Reactor(const std::string& name) const {
  auto it = reactors_.find(name);
  return it == reactors_.end() ? nullptr : it->second;
}

// Goes through the whole list even after an error, so each bad address is logged. A failed lookup
// only drops that address, while the first error of another kind fails the call and leaves out
// untouched. A good and an unresolvable address give success with one entry; a good and a
// malformed one give an error and nothing.
errors::Error Switch::parseAddrs(const std::vector<std::string>& addrs, std::vector<p2p::NetAddress>& out) const {
  errors::Error first;
  std::vector<p2p::NetAddress> parsed;
  for (const auto& text : addrs) {
    auto na = NewNetAddressString(text, resolver_);
    if (!na.err) {
      parsed.push_back(std::move(na.value));
      continue;
    }
    Logger.Error("Error in peer's address", {"err", na.err});
    if (!first && !IsErr<ErrNetAddressLookup>(na.err)) first = na.err;
  }
  if (first) return first;
  out = std::move(parsed);
  return {};
}

errors::Error Switch::AddPersistentPeers(const std::vector<std::string>& addrs) {
  Logger.Info("Adding persistent peers", {"addrs", Join(addrs)});
  std::vector<p2p::NetAddress> parsed;
  if (auto err = parseAddrs(addrs, parsed)) return err;
  // The new list replaces the old one, so a second call does not add to the first. On an error
  // above, the old list stays.
  persistentPeersAddrs_ = std::move(parsed);
  return {};
}

errors::Error Switch::AddUnconditionalPeerIDs(const std::vector<std::string>& ids) {
  Logger.Info("Adding unconditional peer ids", {"ids", Join(ids)});
  for (size_t i = 0; i < ids.size(); ++i) {
    // The number in the message counts from 0. IDs ahead of the bad one stay registered even
    // though the call fails.
    if (auto err = detail::validateID(ids[i])) return errors::WrapPrefix(format::Sprintf("wrong ID #%d", i), err);
    unconditionalPeerIDs_.insert(ids[i]);
  }
  return {};
}

// Reactors start before the accept routine, because an admitted peer is handed to them at once.
// The first reactor that fails ends the start, and no inbound peer is then accepted.
errors::Error Switch::OnStart() {
  for (const auto& [name, reactor] : reactors_) {
    if (auto err = reactor->Start())
      return errors::WrapPrefix(format::Sprintf("failed to start %v", reactor->String()), err);
  }
  std::lock_guard<std::mutex> lk(acceptMu_);
  if (!acceptStop_.IsClosed()) {  // a stop that met this start has run
    acceptThread_ = std::thread([self = shared_from_this()] { self->acceptRoutine(); });
  }
  return {};
}

void Switch::OnStop() {
  // First, so that no inbound peer joins behind the snapshot below.
  stopAcceptRoutine();
  auto list = peers_->List();
  // Calling the removal directly, and not StopPeerForError, keeps persistent peers from being
  // dialled again during the stop.
  for (const auto& p : *list) stopAndRemovePeer(p, {});
  // A peer's own thread may be removing it still (a second stop of a peer
  // returns at once); the reactors stop only after it is done with them.
  waitForRemovals();
  Logger.Debug("Switch: Stopping reactors");
  for (const auto& [name, reactor] : reactors_) static_cast<void>(reactor->Stop());  // a second stop is harmless
}

p2p::NetAddress Switch::NetAddress() const {
  auto na = transport_->NetAddress();
  return p2p::NetAddress(na.ID, na.IP, na.Port);
}

// Unconditional peers count neither as inbound nor as outbound, so they use up no slots. The
// dialing figure makes no such exception and includes them.
PeerCounts Switch::NumPeers() const {
  PeerCounts n;
  auto list = peers_->List();
  for (const auto& p : *list) {
    if (IsPeerUnconditional(p->ID())) continue;
    if (p->IsOutbound()) {
      ++n.outbound;
    } else {
      ++n.inbound;
    }
  }
  n.dialing = static_cast<int>(dialing_.Size());
  return n;
}

int Switch::MaxNumOutboundPeers() const { return static_cast<int>(config_->MaxNumOutboundPeers); }

bool Switch::IsPeerUnconditional(const ID& id) const { return unconditionalPeerIDs_.count(id) != 0; }

bool Switch::IsPeerPersistent(const p2p::NetAddress& addr) const {
  for (const auto& pa : persistentPeersAddrs_) {
    if (pa.Equals(addr)) return true;
  }
  return false;
}

// The ID is checked against dials under way and connected peers. Unless duplicate IPs are allowed,
// one connected peer also blocks every other address on its IP, whatever the ID.
bool Switch::IsDialingOrExistingAddress(const p2p::NetAddress& addr) const {
  return dialing_.Has(addr.ID) || peers_->Has(addr.ID) || (!config_->AllowDuplicateIP && peers_->HasIP(addr.IP));
}

peerConfig Switch::makePeerConfig() {
  peerConfig cfg;
  cfg.chDescs = chDescs_;
  // The switch holds its peers through the set, so callbacks with a strong pointer would form a
  // cycle and keep both alive. Once the switch is gone, an error report does nothing and no
  // address counts as persistent.
  std::weak_ptr<Switch> weak = weak_from_this();
  cfg.onPeerError = [weak](const PeerPtr& p, const errors::Error& reason) {
    if (auto self = weak.lock()) self->StopPeerForError(p, reason);
  };
  cfg.isPersistent = [weak](const p2p::NetAddress& addr) {
    auto self = weak.lock();
    return self && self->IsPeerPersistent(addr);
  };
  cfg.reactorsByCh = reactorsByCh_;
  cfg.metrics = metrics_;
  return cfg;
}

// Removing the address stops it from being offered for dialling, and recording it as ours makes
// the book refuse it if it is added again.
void Switch::selfRejected(const p2p::NetAddress& addr) {
  // Without a book there is nothing to remember our address in.
  if (!addrBook_) return;
  addrBook_->RemoveAddress(addr);
  addrBook_->AddOurAddress(addr);
}

// The thread object is moved out under the lock and joined outside it. A second caller finds
// nothing joinable and returns without waiting for the first one's join.
void Switch::stopAcceptRoutine() {
  std::thread routine;
  {
    std::lock_guard<std::mutex> lk(acceptMu_);
    acceptStop_.Close();
    // Stopped from the routine itself: it returns once this call does, and
    // the destructor joins it.
    if (acceptThread_.joinable() && acceptThread_.get_id() != std::this_thread::get_id()) {
      routine = std::move(acceptThread_);
    }
  }
  if (routine.joinable()) routine.join();
}

// Each removal under way has one entry in removing_, keyed by its thread. With entries {A, B} and
// a call on thread A, the wait lasts until B's entry is gone and only A's own are left.
void Switch::waitForRemovals() {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(removalsMu_);
  // A removal of this very thread (a reactor stopping the switch from its
  // RemovePeer) cannot be waited for.
  removalsDone_.wait(lk, [&] { return removing_.count(me) == removing_.size(); });
}

// Admits inbound peers one at a time until the switch stops or the transport closes. Rejections
// and filter timeouts concern a single connection and the loop goes on; an accept error of an
// unknown kind ends the whole process.
void Switch::acceptRoutine() {
  sync::NameThread("zyx-p2p-admit");
  for (;;) {
    if (acceptStop_.IsClosed()) break;
    ErrRejected rejected;
    // The stop signal goes along so that a waiting accept can be cancelled; the loop's own check
    // only covers a stop between two accepts.
    auto p = transport_->Accept(makePeerConfig(), &rejected, &acceptStop_);
    if (p.err) {
      if (IsErr<ErrAcceptCancelled>(p.err)) break;
      if (IsErr<ErrRejected>(p.err)) {
        if (rejected.IsSelf()) selfRejected(rejected.Addr());
        Logger.Info("Inbound Peer rejected", {"err", p.err, "numPeers", peers_->Size()});
        continue;
      }
      if (IsErr<ErrFilterTimeout>(p.err)) {
        Logger.Error("Peer filter timed out", {"err", p.err});
        continue;
      }
      if (IsErr<ErrTransportClosed>(p.err)) {
        Logger.Error("Stopped accept routine, as transport is closed", {"numPeers", peers_->Size()});
        return;
      }
      Logger.Error("Accept on transport errored", {"err", p.err, "numPeers", peers_->Size()});
      os::Exit(format::Sprintf("accept routine exited: %v", p.err));
    }
    const PeerPtr& peer = p.value;
    // The limit applies to ordinary peers alone. With a maximum of 40, and 38 ordinary plus 5
    // unconditional inbound peers, have is 38 and the newcomer goes on to addPeer.
    if (!IsPeerUnconditional(peer->NodeInfo()->ID())) {
      const int have = NumPeers().inbound;
      if (have >= config_->MaxNumInboundPeers) {
        Logger.Info("Ignoring inbound connection: already have enough inbound peers",
                    {"address", peer->SocketAddr().String(), "have", have, "max", config_->MaxNumInboundPeers});
        transport_->Cleanup(peer);
        continue;
      }
    }
    // The peer may have been started before the add failed, for instance when its ID was already
    // in the set, so it is stopped as well as cleaned up.
    if (auto err = addPeer(peer)) {
      transport_->Cleanup(peer);
      if (peer->IsRunning()) static_cast<void>(peer->Stop());  // the add error is what counts
      Logger.Info("Ignoring inbound connection: error while adding peer", {"err", err, "id", peer->ID()});
    }
  }
  Logger.Debug("Stopped accept routine, as switch is stopping", {"numPeers", peers_->Size()});
}

// Runs the filters side by side and takes their results in the order they finish; the first
// rejection or timeout decides. As the limit applies per result, three slow filters can together
// take nearly three times filterTimeout_.
errors::Error Switch::filterPeer(const PeerPtr& p) {
  if (peers_->Has(p->ID())) {
    ErrRejected r;
    r.id = p->ID();
    r.isDuplicate = true;
    return r;
  }
  const auto filters = peerFilters_;
  sync::Queue<errors::Error> errc(filters.size());
  for (const auto& f : filters) {
    // The task holds its own references to the queue, the peer set and the peer, because a filter
    // may still be running after this call has returned early.
    executor_->Run([f, errc, peers = peers_, p] { errc.Send(f(*peers, p)); });
  }
  for (size_t i = 0; i < filters.size(); ++i) {
    // Each result has its own time limit.
    Alarm alarm = clock_->After(filterTimeout_);
    std::optional<errors::Error> res;
    sync::Select sel;
    const int got = sel.Receive(errc, res);
    sel.Wait(alarm.C);
    // A result and the limit at once: the limit wins.
    if (sel.Run() != got || alarm.C.IsClosed()) return ErrFilterTimeout{};
    if (res && *res) {
      ErrRejected r;
      r.id = p->ID();
      r.err = *res;
      r.isFiltered = true;
      return r;
    }
  }
  return {};
}

// The caller has to clean up and stop the peer when this returns an error. No error does not prove
// that the peer was added: on a switch that is not running, the connection is closed here and the
// call still reports success.
errors::Error Switch::addPeer(PeerPtr p) {
  if (auto err = filterPeer(p)) return err;
  p->SetLogger(Logger.With({"peer", p->SocketAddr().String()}));
  if (!IsRunning()) {
    Logger.Error("Won't start a peer - switch is not running", {"peer", p->String()});
    // Its connection is not left open behind the switch's back.
    transport_->Cleanup(p);
    return {};
  }
  // Reactors prepare the peer before it starts, since messages can arrive as soon as it runs.
  // InitPeer may hand back another object, and that one is used from here on.
  for (const auto& [name, reactor] : reactors_) p = reactor->InitPeer(p);
  if (auto err = p->Start()) {
    Logger.Error("Error starting peer", {"err", err, "peer", p->String()});
    return err;
  }
  // The set is the final judge of duplicates: two connections with the same ID can both pass the
  // filter's check, and the one added second fails here. Reactors hear of a peer through AddPeer
  // only once it is in the set.
  if (auto err = peers_->Add(p)) return err;
  metrics_.Peers->Add(1);
  for (const auto& [name, reactor] : reactors_) reactor->AddPeer(p);
  Logger.Info("Added peer", {"peer", p->String()});
  return {};
}

errors::Error Switch::DialPeersAsync(const std::vector<std::string>& peers) {
  std::vector<p2p::NetAddress> addrs;
  if (auto err = parseAddrs(peers, addrs)) return err;
  dialPeersAsync(std::move(addrs));
  return {};
}

// Stores the addresses first, so that they are in the saved book even if dialling fails. Then each
// one is dialled on its own detached thread, which holds the switch alive until it is done.
void Switch::dialPeersAsync(std::vector<p2p::NetAddress> addrs) {
  const p2p::NetAddress ourAddr = NetAddress();
  if (addrBook_) {
    for (const auto& addr : addrs) {
      if (addr.Same(ourAddr)) continue;
      // A refusal by the book is only logged; the address is dialled all the same.
      if (auto err = addrBook_->AddAddress(addr, ourAddr)) {
        if (isPrivateAddr(err)) {
          Logger.Debug("Won't add peer's address to addrbook", {"err", err});
        } else {
          Logger.Error("Can't add peer's address to addrbook", {"err", err});
        }
      }
    }
    addrBook_->Save();
  }
  const std::vector<int> perm = rng_->Perm(static_cast<int>(addrs.size()));
  for (int j : perm) {
    std::thread([self = shared_from_this(), addr = addrs[j], ourAddr] {
      if (addr.Same(ourAddr)) {
        self->Logger.Debug(
            "Ignore attempt to connect to ourselves", {"addr", addr.String(), "ourAddr", ourAddr.String()});
        return;
      }
      self->randomSleep(std::chrono::nanoseconds(0));
      // The sleep also ends when the switch quits, so the state is checked again before dialling.
      if (!self->IsRunning()) return;
      if (auto err = self->DialPeerWithAddress(addr)) {
        if (IsErr<ErrSwitchConnectToSelf>(err) || IsErr<ErrSwitchDuplicatePeerID>(err) ||
            IsErr<ErrCurrentlyDialingOrExistingAddress>(err)) {
          self->Logger.Debug("Error dialing peer", {"err", err});
        } else {
          self->Logger.Error("Error dialing peer", {"err", err});
        }
      }
    }).detach();
  }
}

void Switch::randomSleep(std::chrono::nanoseconds interval) {
  const auto r = std::chrono::milliseconds(rng_->Int63n(kRandomSleepMillis));
  clock_->Sleep(r + interval, Quit());
}

errors::Error Switch::DialPeerWithAddress(const p2p::NetAddress& addr) { return dialPeerWithAddress(addr, true); }

// Dials and adds one peer while its ID is marked as being dialled. The reconnect loop passes false
// for mayReconnect, as it does its own retries and would otherwise start a second loop.
errors::Error Switch::dialPeerWithAddress(const p2p::NetAddress& addr, bool mayReconnect) {
  {
    // Check and mark form one step under the lock, so two callers cannot both start dialling the
    // same ID.
    std::lock_guard<std::mutex> lk(dialMu_);
    if (IsDialingOrExistingAddress(addr)) return ErrCurrentlyDialingOrExistingAddress{addr.String()};
    dialing_.Set(addr.ID, addr);
  }
  bool reconnect = false;
  errors::Error err = addOutboundPeerWithConfig(addr, reconnect);
  // The mark has to go before a reconnect starts. Otherwise its first attempt could find the ID
  // still being dialled, take that as success and give up without ever dialling.
  dialing_.Delete(addr.ID);
  if (reconnect && mayReconnect) startReconnect(addr);
  return err;
}

// Sets reconnect only when the dial itself fails, and apart from the test setting only for
// persistent addresses. A connection to ourselves or a peer refused by addPeer is not tried again
// from here.
errors::Error Switch::addOutboundPeerWithConfig(const p2p::NetAddress& addr, bool& reconnect) {
  Logger.Info("Dialing peer", {"address", addr.String()});
  if (config_->TestDialFail) {
    reconnect = true;
    return errors::Error::New("dial err (peerConfig.DialFail == true)");
  }
  ErrRejected rejected;
  auto p = transport_->Dial(addr, makePeerConfig(), &rejected);
  if (p.err) {
    if (IsErr<ErrRejected>(p.err) && rejected.IsSelf()) {
      selfRejected(addr);
      return p.err;
    }
    if (IsPeerPersistent(addr)) reconnect = true;
    return p.err;
  }
  if (auto err = addPeer(p.value)) {
    Logger.Debug("addOutboundPeerWithConfig addPeer  stop  = ", {"peer", p.value->String()});
    transport_->Cleanup(p.value);
    if (p.value->IsRunning()) static_cast<void>(p.value->Stop());  // the add error is what counts
    return err;
  }
  return {};
}

void Switch::startReconnect(const p2p::NetAddress& addr) {
  std::thread([self = shared_from_this(), addr] { self->reconnectToPeer(addr); }).detach();
}

void Switch::StopPeerForError(const PeerPtr& peer, const errors::Error& reason) {
  Logger.Error("Stopping peer for error", {"peer", peer->String(), "err", reason});
  stopAndRemovePeer(peer, reason);
  if (!peer->IsPersistent()) return;
  p2p::NetAddress addr;
  // An outbound peer's socket address is the one that was dialled. An inbound peer connected from
  // a port that nobody listens on, so the address it reports about itself is used instead.
  if (peer->IsOutbound()) {
    addr = p2p::NetAddress(peer->SocketAddr().ID, peer->SocketAddr().IP, peer->SocketAddr().Port);
  } else {
    auto self = peer->NodeInfo()->NetAddress();
    if (self.err) {
      Logger.Error("Wanted to reconnect to inbound peer, but self-reported address is wrong",
                   {"peer", peer->String(), "err", self.err});
      return;
    }
    addr = p2p::NetAddress(self.value.ID, self.value.IP, self.value.Port);
  }
  startReconnect(addr);
}

void Switch::StopPeerGracefully(const PeerPtr& peer) {
  Logger.Info("Stopping peer gracefully");
  stopAndRemovePeer(peer, {});
}

// Each call registers itself for its whole duration, which is what waitForRemovals watches. The
// entry is declared first and so goes last, after the peer has left the set and removeMu_ is
// released.
void Switch::stopAndRemovePeer(const PeerPtr& peer, const errors::Error& reason) {
  struct Underway {
    Switch* sw;
    // A multiset, because one thread can be inside several removals at once. Erasing through the
    // iterator takes out just this call's entry.
    std::multiset<std::thread::id>::iterator at;
    explicit Underway(Switch* s) : sw(s) {
      std::lock_guard<std::mutex> lk(sw->removalsMu_);
      at = sw->removing_.insert(std::this_thread::get_id());
    }
    Underway(const Underway&) = delete;
    Underway& operator=(const Underway&) = delete;
    ~Underway() {
      std::lock_guard<std::mutex> lk(sw->removalsMu_);
      sw->removing_.erase(at);
      sw->removalsDone_.notify_all();
    }
  } underway(this);
  transport_->Cleanup(peer);
  static_cast<void>(peer->Stop());  // already stopped is fine: the peer goes either way
  for (const auto& [name, reactor] : reactors_) reactor->RemovePeer(peer, reason);
  // Only this very peer leaves the set: a late second stop of a peer that
  // has since reconnected under the same ID leaves the new one alone.
  std::lock_guard<std::mutex> lk(removeMu_);
  // The gauge goes down only when this call really removed the peer, so a repeated stop does not
  // count twice.
  if (peers_->Get(peer->ID()) == peer && peers_->Remove(peer)) metrics_.Peers->Add(-1);
}

void Switch::MarkPeerAsGood(const PeerPtr& peer) {
  if (addrBook_) addrBook_->MarkGood(peer->ID());
}

sync::Queue<bool> Switch::Broadcast(uint8_t chID, std::vector<uint8_t> msgBytes) {
  // Hex encoding the whole message is costly, so it is done only when the debug line will be
  // written.
  if (log::DebugEnabled(Logger)) {
    Logger.Debug("Broadcast", {"channel", chID, "msgBytes", encoding::HexEncodeUpper(msgBytes)});
  }
  auto list = peers_->List();
  sync::Queue<bool> results(list->size());
  // Without peers no task would run to close the queue, and a reader would wait forever.
  if (list->empty()) {
    results.Close();
    return results;
  }
  conn::Msg msg(std::move(msgBytes));  // one copy shared by every peer's queue
  auto remaining = std::make_shared<std::atomic<size_t>>(list->size());
  for (const auto& p : *list) {
    executor_->Run([p, chID, msg, results, remaining] {
      // The result is sent before the counter goes down, so the queue closes only after the last
      // one. With three peers fetch_sub returns 3, 2 and 1, and the task that sees 1 closes it.
      results.Send(p->Send(chID, msg));
      if (remaining->fetch_sub(1) == 1) results.Close();
    });
  }
  return results;
}

// Retries first at a fixed interval and then with growing waits, until the peer is connected, the
// switch stops or the attempts run out. Only one such loop runs per ID; a second call returns at
// once.
void Switch::reconnectToPeer(const p2p::NetAddress& addr) {
  {
    std::lock_guard<std::mutex> lk(reconnectMu_);
    if (reconnecting_.Has(addr.ID)) return;
    reconnecting_.Set(addr.ID, addr);
  }
  // Clears the mark on every way out, so that a later failure of the same peer can start a new
  // loop.
  struct Forget {
    Switch* sw;
    std::string id;
    ~Forget() { sw->reconnecting_.Delete(id); }
  } forget{this, addr.ID};

  Logger.Info("Reconnecting to peer", {"addr", addr.String()});
  const auto start = clock_->Now();
  auto attempt = [&](int tries) {
    errors::Error err = dialPeerWithAddress(addr, false);
    // An ID already being dialled or connected counts as done, because someone else has taken
    // over.
    if (!err || IsErr<ErrCurrentlyDialingOrExistingAddress>(err)) return true;
    Logger.Info("Error reconnecting to peer. Trying again", {"tries", tries, "err", err, "addr", addr.String()});
    return false;
  };
  auto wait = [&](std::chrono::nanoseconds d) {
    return clock_->Sleep(d + std::chrono::milliseconds(rng_->Int63n(kRandomSleepMillis)), Quit());
  };

  // This phase dials first and waits afterwards; the backoff phase below waits before each dial.
  for (int i = 0; i < schedule_.fixedAttempts; ++i) {
    if (!IsRunning()) return;
    if (attempt(i)) return;
    if (!wait(schedule_.fixedInterval)) return;
  }
  Logger.Error("Failed to reconnect to peer. Beginning exponential backoff",
               {"addr", addr.String(), "elapsed", Elapsed(start, clock_->Now())});
  for (int i = 0; i < schedule_.backoffAttempts; ++i) {
    if (!IsRunning()) return;
    // The wait is backoffBase to the power i in whole seconds, plus the random part. A base of 3
    // would give 1, 3, 9 and 27 s, and the first wait is 1 s for any base.
    const auto backoff = std::chrono::seconds(static_cast<int64_t>(std::pow(schedule_.backoffBase, i)));
    if (!wait(backoff)) return;
    if (attempt(i)) return;
  }
  Logger.Error(
      "Failed to reconnect to peer. Giving up", {"addr", addr.String(), "elapsed", Elapsed(start, clock_->Now())});
}

}  // namespace zyx::vestragraph::p2p
