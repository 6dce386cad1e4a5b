#include "core/consensus/vestragraph/consensus/reactor.h"

#include <algorithm>
#include <array>

#include "core/consensus/vestragraph/common/crash_point.h"
#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/p2p/reactor_switch.h"
#include "core/consensus/vestragraph/p2p/peer_state_key.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"
#include "libs/rand/random.h"
#include "libs/sync/select.h"
#include "libs/events/events.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::consensus {

namespace {

constexpr const char* kListenerID = "consensus-reactor";

int64_t toNanos(p2p::Clock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Whether an answer carries an event of the validator addr.
bool holdsOwnEvent(const std::vector<types::WireEvent>& evs, const std::string& addr) {
  for (const auto& w : evs) {
    if (!w.Event) continue;
    const std::string* creator = w.Event->CreatorAddrOrNull();
    if (creator != nullptr && *creator == addr) return true;
  }
  return false;
}

// The list of a map's entries in its order, their texts moved, not copied
// (a request names every creator it asks for).
std::vector<Known> takeKnowns(KnownMap&& m) {
  std::vector<Known> out;
  out.reserve(m.size());
  while (!m.empty()) {
    auto node = m.extract(m.begin());
    out.push_back(Known{std::move(node.key()), node.mapped()});
  }
  return out;
}

}  // namespace

std::string NewRequestID() {
  std::array<uint8_t, 16> b{};
  if (auto err = rand::ReadSystemRandom(b)) throw errors::Panic(err);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0f]);
  }
  return out;
}

// ---- peer state ----

GossipCounts GossipCounters::Read() const {
  return GossipCounts{requests.load(), trimmed.load(), held.load(),           nothingNew.load(),
                      waits.load(),    answers.load(), answeredEvents.load(), emptyAnswers.load(),
                      received.load(), expired.load(), timedOut.load(),       idlePasses.load()};
}

PeerState::PeerState(p2p::PeerPtr peer, log::Logger logger, p2p::ClockPtr clock, std::function<std::string()> newID,
                     std::shared_ptr<GossipCounters> counters)
    : peer_(std::move(peer)),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      newID_(std::move(newID)),
      counters_(counters ? std::move(counters) : std::make_shared<GossipCounters>()) {}

namespace {

// A (participant, index) pair of a known map or of an announced list.
const std::string& participantOf(const KnownMap::value_type& e) { return e.first; }
int64_t indexOf(const KnownMap::value_type& e) { return e.second; }
const std::string& participantOf(const Known& e) { return e.Participant; }
int64_t indexOf(const Known& e) { return e.LastIndex; }
std::string_view participantOf(const KnownRef& e) { return e.Participant; }
int64_t indexOf(const KnownRef& e) { return e.LastIndex; }

// Whether each participant comes after the one before.
template <class List>
bool sortedOnce(const List& list) {
  return std::adjacent_find(list.begin(), list.end(), [](const auto& a, const auto& b) {
           return !(participantOf(a) < participantOf(b));
         }) == list.end();
}

}  // namespace

template <class Entries>
void PeerState::mergeLocked(const std::string& peerID, const Entries& entries) {
  auto it = knowns_.find(peerID);
  if (it == knowns_.end()) {
    KnownMap known;
    for (const auto& e : entries) known.emplace_hint(known.end(), participantOf(e), indexOf(e));
    knowns_[peerID] = status{std::move(known), false, "", false, std::nullopt, false};
    nudge_.Close();
    return;
  }
  auto& st = it->second;
  bool raised = false;
  // Both are sorted by participant: one walk over the two, as every peer
  // announces every participant after each of its own events.
  auto have = st.known.begin();
  for (const auto& e : entries) {
    const auto& p = participantOf(e);
    const int64_t idx = indexOf(e);
    while (have != st.known.end() && have->first < p) ++have;
    if (have != st.known.end() && have->first == p) {
      if (have->second >= idx) continue;
      have->second = idx;
    } else {
      have = st.known.emplace_hint(have, p, idx);
    }
    st.requested = false;
    raised = true;
  }
  if (raised) nudge_.Close();
}

void PeerState::updateKnowns(const std::string& peerID, const KnownMap& known) {
  std::lock_guard<std::mutex> l(mtx_);
  mergeLocked(peerID, known);
}

void PeerState::updateKnownList(const std::string& peerID, const std::vector<Known>& list) {
  if (!sortedOnce(list)) return updateKnowns(peerID, toKnownMap(list));
  std::lock_guard<std::mutex> l(mtx_);
  mergeLocked(peerID, list);
}

void PeerState::updateKnownList(const std::string& peerID, std::span<const KnownRef> list) {
  if (!sortedOnce(list)) {
    KnownMap m;
    for (const auto& k : list) m[std::string(k.Participant)] = k.LastIndex;  // a later entry wins
    return updateKnowns(peerID, m);
  }
  std::lock_guard<std::mutex> l(mtx_);
  mergeLocked(peerID, list);
}

void PeerState::RequestAgain(const std::string& peerID) {
  std::lock_guard<std::mutex> l(mtx_);
  auto it = knowns_.find(peerID);
  if (it != knowns_.end()) it->second.requested = false;
}

void PeerState::Wake(const std::string& peerID) {
  std::lock_guard<std::mutex> l(mtx_);
  auto it = knowns_.find(peerID);
  if (it == knowns_.end()) return;
  it->second.requested = false;
  nudge_.Close();
}

sync::Signal PeerState::Nudge() {
  std::lock_guard<std::mutex> l(mtx_);
  if (nudge_.IsClosed() && !left_) nudge_ = sync::Signal();
  return nudge_;
}

std::optional<std::chrono::nanoseconds> PeerState::Pending(const std::string& peerID) const {
  std::lock_guard<std::mutex> l(mtx_);
  auto it = knowns_.find(peerID);
  if (it == knowns_.end() || it->second.known.empty()) return std::nullopt;
  const auto& st = it->second;
  if (!st.requested) return kGossipIdle;
  if (st.isReceivedTheId || !st.sendTime) return std::nullopt;
  const auto rest = *st.sendTime + kRequestTimeout - clock_->Now();
  if (rest <= rest.zero()) return std::nullopt;  // timed out and looked at since: it is over
  return std::chrono::duration_cast<std::chrono::nanoseconds>(rest);
}

void PeerState::Leave() {
  std::lock_guard<std::mutex> l(mtx_);
  left_ = true;
  nudge_.Close();
}

bool PeerState::Left() const {
  std::lock_guard<std::mutex> l(mtx_);
  return left_;
}

bool PeerState::getKnown(const std::string& peerID, const RequestBuilder& build) {
  std::lock_guard<std::mutex> l(mtx_);
  auto it = knowns_.find(peerID);
  if (it == knowns_.end()) return false;
  auto& st = it->second;
  const auto now = clock_->Now();
  // A request whose answer did not come in 5 s is asked again: the answer
  // may never come (the peer lost it, or had nothing to send).
  const bool awaited = !st.isReceivedTheId && st.sendTime.has_value();  // the last request's answer
  const bool timedOut = awaited && *st.sendTime + kRequestTimeout <= now;
  if ((st.requested && !timedOut) || st.known.empty()) return false;
  if (awaited && !timedOut) {
    if (!st.waitLogged) ++counters_->waits;
    if (!st.waitLogged && log::DebugEnabled(logger_)) {
      logger_.Debug("sync request getKnown timeout 5s ",
                    {"peer", peerID, "status.sendTime", toNanos(*st.sendTime), "time.Now()", toNanos(now),
                     "status.sendId not received", st.sendId, "self peer id", peerID});
    }
    st.waitLogged = true;
    return false;
  }
  const std::string id = newID_();
  if (build(st.known, id)) {
    if (awaited) ++counters_->timedOut;
    st.sendId = id;
    st.isReceivedTheId = false;
    st.sendTime = now;
    st.waitLogged = false;
  }
  st.requested = true;
  return true;
}

bool PeerState::SetReceived(const std::string& peerID, const std::string& msgID) {
  std::lock_guard<std::mutex> l(mtx_);
  auto it = knowns_.find(peerID);
  if (it == knowns_.end() || it->second.sendId != msgID) return false;
  it->second.isReceivedTheId = true;
  if (!it->second.requested) nudge_.Close();
  return true;
}

PeerState& PeerState::SetLogger(log::Logger l) {
  std::lock_guard<std::mutex> g(mtx_);
  logger_ = std::move(l);
  return *this;
}

std::optional<status> PeerState::Status(const std::string& peerID) const {
  std::lock_guard<std::mutex> l(mtx_);
  auto it = knowns_.find(peerID);
  if (it == knowns_.end()) return std::nullopt;
  return it->second;
}

// ---- reactor ----

ReactorOption ReactorMetrics(MetricsPtr metrics) {
  return [metrics = std::move(metrics)](Reactor& r) { r.metrics_ = metrics; };
}

std::shared_ptr<Reactor> NewReactor(std::shared_ptr<Core> core, bool fastSync, const std::vector<ReactorOption>& opts) {
  return std::make_shared<Reactor>(std::move(core), fastSync, opts);
}

ReactorOption ReactorClock(p2p::ClockPtr clock) {
  return [clock = std::move(clock)](Reactor& r) { r.clock_ = clock; };
}

ReactorOption ReactorRequestIDs(std::function<std::string()> next) {
  return [next = std::move(next)](Reactor& r) { r.newID_ = next; };
}

Reactor::Reactor(std::shared_ptr<Core> core, bool fastSync, const std::vector<ReactorOption>& opts)
    : BaseReactor("Reactor", this),
      core_(std::move(core)),
      fastSync_(fastSync),
      clock_(p2p::RealClock()),
      newID_(NewRequestID) {
  for (const auto& o : opts) o(*this);
}

Reactor::~Reactor() {
  (void)BaseService::Stop();  // not started, or stopped already: both fine at teardown
  joinTasks();
  std::lock_guard<std::mutex> l(threadsMtx_);
  if (stopper_.joinable()) {
    if (stopper_.get_id() == std::this_thread::get_id()) {
      stopper_.detach();
    } else {
      stopper_.join();
    }
  }
}

void Reactor::SetLogger(log::Logger l) {
  BaseReactor::SetLogger(l);
  latency_ = l.With({"module", types::kLatencyModule});
  core_->SetLogger(l);
}

void Reactor::SetEventBus(std::shared_ptr<types::EventBus> bus) {
  eventBus_ = bus;
  core_->SetEventBus(std::move(bus));
}

bool Reactor::FastSync() const {
  std::shared_lock<std::shared_mutex> l(mtx_);
  return fastSync_;
}

void Reactor::SetSwitch(p2p::Switch* sw) {
  BaseReactor::SetSwitch(sw);
  net_ = sw != nullptr ? p2p::SwitchOf(sw) : nullptr;
}

std::string Reactor::myAddr() const { return core_->ValidatorAddress(); }

std::string Reactor::String() const {
  return format::Sprintf("ConsensusReactor{fastSync:%v running:%v core:{%s validator:%s halted:%v}}", FastSync(),
                         IsRunning(), core_->HeaderString(), myAddr(), core_->Halted());
}

errors::Error Reactor::OnStart() {
  const bool fast = FastSync();
  Logger.Info("Consensus Reactor ", {"fastSync", fast});
  stopping_ = sync::Signal();
  {
    std::lock_guard<std::mutex> l(threadsMtx_);
    threads_.emplace_back([this] { peerStatsRoutine(); });
    threads_.emplace_back([this] { announceRoutine(); });
  }
  auto& evsw = core_->EventSwitch();
  auto err =
      evsw->AddListenerForEvent(kListenerID, kEventKnowns, [this](const events::EventData&) { noteAnnouncement(); });
  if (!err) {
    err = evsw->AddListenerForEvent(
        kListenerID, kEventStopConsensus, [this](const events::EventData&) { stopSwitchAsync(); });
  }
  if (!err && !fast) err = core_->Start();
  if (err) {
    // A failed start is never stopped: the statistics task ends here.
    evsw->RemoveListener(kListenerID);
    stopping_.Close();
    joinTasks();
  }
  return err;
}

void Reactor::OnStop() {
  core_->EventSwitch()->RemoveListener(kListenerID);
  stopping_.Close();
  (void)core_->Stop();  // not started (fast sync) or stopped already: nothing to do
  if (!FastSync()) core_->Wait();
  joinTasks();
}

void Reactor::joinTasks() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> l(threadsMtx_);
    done.swap(threads_);
  }
  for (auto& t : done) {
    if (t.joinable()) t.join();
  }
}

void Reactor::stopSwitchAsync() {
  std::lock_guard<std::mutex> l(threadsMtx_);
  if (stopper_.joinable() || !net_) return;
  // The core fires this inside its own stop, which the switch's stop waits
  // for: stopping the switch here would wait on itself.
  stopper_ = std::thread([net = net_] { net->StopSwitch(); });
}

std::vector<p2p::conn::ChannelDescriptor> Reactor::GetChannels() {
  p2p::conn::ChannelDescriptor known{};
  known.ID = KnownChannel;
  known.Priority = 5;
  known.SendQueueCapacity = 100;
  known.RecvMessageCapacity = static_cast<int>(maxMsgSize);
  p2p::conn::ChannelDescriptor event = known;
  event.ID = EventChannel;
  return {known, event};
}

p2p::PeerPtr Reactor::InitPeer(p2p::PeerPtr peer) {
  auto ps = std::make_shared<PeerState>(peer, Logger, clock_, newID_, counters_);
  peer->Set(p2p::PeerStateKey, std::any(ps));
  return peer;
}

PeerStatePtr Reactor::peerStateOf(const p2p::PeerPtr& peer) const {
  const auto v = peer->Get(p2p::PeerStateKey);
  const auto* ps = v ? std::any_cast<PeerStatePtr>(&*v) : nullptr;
  if (ps == nullptr || !*ps) return nullptr;
  return *ps;
}

void Reactor::AddPeer(const p2p::PeerPtr& peer) {
  if (!IsRunning()) return;
  if (!peerStateOf(peer)) throw errors::Panic(format::Sprintf("peer %v has no state", peer->ID()));
  std::lock_guard<std::mutex> l(threadsMtx_);
  threads_.emplace_back([this, peer] { gossipRoutine(peer); });
}

void Reactor::RemovePeer(const p2p::PeerPtr& peer, const errors::Error&) {
  // The switch stopped the peer first: its gossip task, waiting for the
  // peer with no time-out, wakes and ends.
  if (const auto ps = peerStateOf(peer)) ps->Leave();
  // What was asked of it is asked of the others at once, not when the
  // hold runs out: its answers will not come.
  answered(peer->ID(), nullptr);
}

// ---- knowns broadcast (the announcing task after an own event, outside the core lock) ----

void Reactor::noteAnnouncement() {
  std::lock_guard<std::mutex> l(noteMtx_);
  ++notedAnnouncements_;
  announceNudge_.Close();
}

void Reactor::announceRoutine() {
  sync::NameThread("zyx-announce");
  const sync::Signal stop = stopping_;
  while (!stop.IsClosed()) {
    sync::Signal nudge;
    {
      std::lock_guard<std::mutex> l(noteMtx_);
      if (announceNudge_.IsClosed()) announceNudge_ = sync::Signal();
      nudge = announceNudge_;
    }
    // What was noted before the fresh signal; a later note closes it.
    runNotedAnnouncements();
    sync::Select sel;
    sel.Wait(nudge);
    const int stopped = sel.Wait(stop);
    if (sel.Run() == stopped) break;
  }
}

void Reactor::runNotedAnnouncements() {
  std::lock_guard<std::mutex> l(announceMtx_);
  for (;;) {
    {
      std::lock_guard<std::mutex> n(noteMtx_);
      if (notedAnnouncements_ == 0) return;
      --notedAnnouncements_;
    }
    announceLocked();
  }
}

void Reactor::broadcastKnowns() {
  runNotedAnnouncements();
  std::lock_guard<std::mutex> l(announceMtx_);
  announceLocked();
}

void Reactor::announceLocked() {
  KnownMap knowns = core_->PublishedKnownEvents();
  ++broadcastCnt_;
  if (knowns == lastKnown_ && broadcastCnt_ % broadcastRemainder != 0) return;
  // A list without entries is refused by every receiver; there is nothing
  // to announce yet.
  if (knowns.empty()) return;
  KnownsMessage msg;
  msg.From = myAddr();
  msg.Knowns = toKnowns(knowns);
  // The message's text only when it is logged: this runs for every own event.
  if (log::InfoEnabled(Logger)) Logger.Info("broadcast KnownEvents ", {"known", msg.String()});
  if (net_) static_cast<void>(net_->Broadcast(KnownChannel, encodeMsg(msg)));  // results are not looked at
  if (log::DebugEnabled(latency_)) latency_.Debug("Knowns sent", {"at", types::TraceMicros()});
  lastKnown_ = std::move(knowns);
  broadcastCnt_ = 0;
}

// ---- gossip ----

void Reactor::gossipRoutine(p2p::PeerPtr peer) {
  sync::NameThread("zyx-gossip");
  Logger.Info("start gossipEventRoutine ", {"peer", peer->ID()});
  const auto sleep = std::chrono::nanoseconds(core_->Config().PeerGossipSleepDuration.Nanoseconds());
  const sync::Signal stop = stopping_;
  const auto ps = peerStateOf(peer);
  // On the real clock the task waits for its peer between passes: one task
  // per peer polling every few milliseconds is most of a large cluster's
  // work otherwise. It waits for something to look at (see Nudge), bounded
  // while anything is held back or awaited (see Pending), and only then for
  // the rest of the gossip sleep since the last pass that looked: the sleep
  // still spaces those passes, and a peer with nothing pending costs no
  // timer. Slept at once after a pass, each request cost a wake-up when
  // the sleep ended, with nothing to do at most of them. A pass that found
  // none to look at (nothing announced since the last request, or its
  // answer still awaited) starts no sleep: the peer's next announcement is
  // asked for at once.
  const bool wake = ps && clock_ == p2p::RealClock();
  std::optional<p2p::Clock::TimePoint> lookedAt;
  while (peer->IsRunning() && IsRunning() && !stop.IsClosed()) {
    if (!wake) {
      gossipOnce(peer);
      if (!clock_->Sleep(sleep, stop)) break;
      continue;
    }
    const sync::Signal nudge = ps->Nudge();
    if (gossipOnce(peer)) lookedAt = clock_->Now();
    sync::Select sel;
    sel.Wait(nudge);
    const int stopped = sel.Wait(stop);
    if (const auto bound = ps->Pending(peer->ID())) sel.Timeout(*bound);
    // Its nudge stays closed once the peer left: ended here, never spun on.
    if (sel.Run() == stopped || ps->Left()) break;
    if (lookedAt) {
      const auto rest = *lookedAt + sleep - clock_->Now();
      if (rest > rest.zero() && !clock_->Sleep(rest, stop)) break;
    }
  }
  Logger.Info("Stopping gossipEventRoutine for peer", {"peer", peer->ID()});
}

bool Reactor::gossipOnce(const p2p::PeerPtr& peer) {
  const auto ps = peerStateOf(peer);
  if (!ps) throw errors::Panic(format::Sprintf("peer %v has no state", peer->ID()));
  bool held = false;
  const bool looked = ps->getKnown(
      peer->ID(), [&](const KnownMap& known, const std::string& id) { return sendRequest(peer, known, id, &held); });
  // What was held back is looked at again: when the other peer's answer
  // comes (it wakes this task), else when the hold runs out.
  if (held) ps->RequestAgain(peer->ID());
  if (!looked) ++counters_->idlePasses;
  return looked;
}

void Reactor::holdInFlight(const std::string& peerID, const std::string& id, const KnownMap& known, KnownMap& need) {
  const auto now = clock_->Now();
  std::lock_guard<std::mutex> l(inFlightMtx_);
  auto peerHas = known.begin();  // `need` names creators of `known`, in its order
  for (auto it = need.begin(); it != need.end();) {
    while (peerHas != known.end() && peerHas->first < it->first) ++peerHas;
    const int64_t upTo = peerHas != known.end() && peerHas->first == it->first ? peerHas->second : known.at(it->first);
    const int64_t from = it->second;
    auto f = std::lower_bound(inFlight_.begin(), inFlight_.end(), it->first,
                              [](const auto& e, const std::string& creator) { return e.first < creator; });
    const bool have = f != inFlight_.end() && f->first == it->first;
    // Held even where this peer holds more: asked now, it would send again
    // all that the other peer's answer brings, and at 32 validators most
    // events came several times over. Once that answer is here, the rest is
    // asked from where it ends.
    if (have && f->second.peer != peerID && !f->second.answered && now < f->second.at + kInFlightHold) {
      auto& held = f->second.held;
      if (std::find(held.begin(), held.end(), peerID) == held.end()) held.push_back(peerID);
      it = need.erase(it);
      continue;
    }
    // Asked of the same peer again while its answers brought none of them,
    // the hold runs on from the first request: a peer whose answers never
    // bring them (it cannot send them, or they are refused) would otherwise
    // keep them from being asked of any other peer for as long as it is
    // asked every 2 s.
    if (have && f->second.peer == peerID && f->second.from >= from) {
      f->second.upTo = std::max(f->second.upTo, upTo);
      f->second.request = id;
      f->second.answered = false;
      ++it;
      continue;
    }
    if (have && f->second.peer != peerID && !f->second.answered) ++counters_->expired;
    inFlight entry{upTo, peerID, now, from, id, false, {}};
    if (have) {
      f->second = std::move(entry);
    } else {
      inFlight_.emplace(f, it->first, std::move(entry));
    }
    ++it;
  }
}

void Reactor::answered(const std::string& peerID, const std::string* id) {
  // The entries stay, answered: asked of the same peer again, the hold
  // goes on from its first request unless the answer brought some. Those
  // of a later request to the peer stay held: released by an earlier
  // answer, their events were asked of other peers at once as well.
  std::vector<std::string> held;
  {
    std::lock_guard<std::mutex> l(inFlightMtx_);
    for (auto& [creator, f] : inFlight_) {  // one walk over contiguous entries
      if (f.peer != peerID || (id != nullptr && f.request != *id)) continue;
      f.answered = true;
      held.insert(held.end(), f.held.begin(), f.held.end());
      f.held.clear();
    }
  }
  // The peers held back for it ask for the rest now, not at their next
  // announcement or idle turn.
  if (!net_) return;
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  for (const auto& id : held) {
    const auto peer = net_->GetPeer(id);
    if (const auto ps = peer ? peerStateOf(peer) : nullptr) ps->Wake(id);
  }
}

bool Reactor::sendRequest(const p2p::PeerPtr& peer, const KnownMap& known, const std::string& id, bool* held) {
  KnownMap covered;
  KnownMap need = core_->eventDiffKnown(known, &covered);
  if (need.empty()) {
    ++counters_->nothingNew;
    return false;
  }
  // Every peer announces the same new events at about the same time; asked
  // of each, they would all send them.
  const size_t wanted = need.size();
  holdInFlight(peer->ID(), id, known, need);
  *held = need.size() < wanted;
  if (need.empty()) {
    ++counters_->held;
    return false;
  }
  ++counters_->requests;
  if (*held) ++counters_->trimmed;
  // The creators a queued answer brings go along at what it brings: the
  // peer then holds back an event whose other parent lies beyond that, as
  // for any creator asked for. Left out, the peer sent events over parents
  // this node had not taken in yet, the answer was refused, and its events
  // were asked for again. The peer holds nothing of them beyond that, so
  // they bring nothing themselves.
  need.merge(covered);  // a creator asked for already stays at its index
  SyncRequestMessage msg;
  msg.ID = id;
  msg.From = myAddr();
  msg.NeedEvents = takeKnowns(std::move(need));
  if (log::DebugEnabled(Logger)) {
    Logger.Debug("send SyncRequestMessage", {"sync_id", id, "to_id", peer->ID(), "known", msg.String()});
  }
  static_cast<void>(peer->Send(EventChannel, encodeMsg(msg)));  // a lost request waits out the 5 s
  if (log::DebugEnabled(latency_))
    latency_.Debug("Request sent", {"id", id, "to", peer->ID(), "at", types::TraceMicros()});
  return true;
}

// ---- receive ----

void Reactor::Receive(uint8_t chID, const p2p::PeerPtr& peer, std::span<const uint8_t> msgBytes) {
  if (!IsRunning()) {
    Logger.Debug("Receive", {"src", peer->ID(), "chId", int64_t(chID), "bytes", int64_t(msgBytes.size())});
    return;
  }
  if (chID == KnownChannel && receiveKnownsInPlace(peer, msgBytes)) return;
  auto decoded = decodeMsg(msgBytes);
  if (decoded.err) {
    Logger.Error("Error decoding message", {"src", peer->ID(), "chId", int64_t(chID), "msg", std::string(), "err",
                                            decoded.err, "bytes", int64_t(msgBytes.size())});
    if (net_) net_->StopPeerForError(peer, decoded.err);
    return;
  }
  const MessagePtr msg = decoded.value;
  if (auto err = msg->ValidateBasic()) {
    Logger.Error("Peer sent us invalid msg", {"peer", peer->ID(), "msg", msg->String(), "err", err});
    if (net_) net_->StopPeerForError(peer, err);
    return;
  }
  const auto ps = peerStateOf(peer);
  if (!ps) throw errors::Panic(format::Sprintf("Peer %v has no state", peer->ID()));
  if (chID != KnownChannel && chID != EventChannel) {
    Logger.Error(format::Sprintf("Unknown chId %X", chID));
    return;
  }
  if (FastSync()) {
    Logger.Debug("Ignoring message received during fastSync", {"msg", msg->String()});
    return;
  }
  if (chID == KnownChannel) {
    if (const auto* km = dynamic_cast<const KnownsMessage*>(msg.get())) {
      if (log::DebugEnabled(Logger))
        Logger.Debug("process KnownsMessage", {"from_id", peer->ID(), "known", km->String()});
      if (log::DebugEnabled(latency_))
        latency_.Debug("Knowns received", {"from", peer->ID(), "at", types::TraceMicros()});
      ps->updateKnownList(peer->ID(), km->Knowns);
    }
    return;
  }
  if (const auto* rq = dynamic_cast<const SyncRequestMessage*>(msg.get())) {
    answerRequest(peer, *rq);
  } else if (auto sm = std::dynamic_pointer_cast<SyncMessage>(msg)) {
    receiveAnswer(peer, ps, sm);
  }
}

bool Reactor::receiveKnownsInPlace(const p2p::PeerPtr& peer, std::span<const uint8_t> msgBytes) {
  if (log::DebugEnabled(Logger)) return false;
  // Kept per receiving thread: the list's storage serves every
  // announcement that thread takes in.
  thread_local KnownsView view;
  if (!readKnownsInPlace(msgBytes, view)) return false;
  const auto ps = peerStateOf(peer);
  if (!ps) throw errors::Panic(format::Sprintf("Peer %v has no state", peer->ID()));
  if (FastSync()) return true;  // dropped, as the codec's path drops it (its debug line is off)
  if (log::DebugEnabled(latency_)) latency_.Debug("Knowns received", {"from", peer->ID(), "at", types::TraceMicros()});
  ps->updateKnownList(peer->ID(), std::span<const KnownRef>(view.Knowns));
  return true;
}

void Reactor::answerRequest(const p2p::PeerPtr& peer, const SyncRequestMessage& m) {
  if (log::DebugEnabled(Logger))
    Logger.Debug("process SyncRequestMessage", {"from_id", peer->ID(), "known", m.String()});
  const int64_t askedAt = log::DebugEnabled(latency_) ? types::TraceMicros() : 0;
  auto evs = core_->getWireEventsAsked(m.NeedEvents);
  if (askedAt != 0) {
    latency_.Debug(
        "Request answered", {"id", m.ID, "from", peer->ID(), "at", askedAt, "answer_us", types::TraceMicros() - askedAt,
                             "events", evs.err ? int64_t(-1) : int64_t(evs.value.size())});
  }
  if (evs.err) {
    Logger.Error("eventDiff", {"from_id", peer->ID(), "err", evs.err});
    return;
  }
  if (evs.value.empty()) {
    ++counters_->emptyAnswers;
    answerNothingNew(peer, m);
    return;
  }
  ++counters_->answers;
  counters_->answeredEvents += static_cast<int64_t>(evs.value.size());
  SyncMessage out;
  out.ID = m.ID;
  out.From = myAddr();
  out.Events = std::move(evs.value);
  static_cast<void>(peer->Send(EventChannel, encodeMsg(out)));  // results are not looked at
  if (common::CrashPointsArmed() && holdsOwnEvent(out.Events, out.From)) {
    common::ReachCrashPoint(common::kCrashOwnEventGossiped, out.From);
  }
}

void Reactor::answerNothingNew(const p2p::PeerPtr& peer, const SyncRequestMessage& m) {
  // An answer without events is refused by the requester, who would drop
  // this node. Without an answer, the requester waits out its time-out
  // before it asks this node again, and the hold on what it asked for keeps
  // it from asking another peer meanwhile. One event it holds (what it
  // announced, else what it says it holds in the request) is the empty
  // answer in a form every peer takes in: it passes over an event it holds,
  // and the answer releases both.
  KnownMap held = toKnownMap(m.NeedEvents);
  if (const auto ps = peerStateOf(peer)) {
    if (const auto st = ps->Status(peer->ID())) {
      for (const auto& [p, idx] : st->known) held[p] = idx;
    }
  }
  auto ev = core_->heldWireEvent(held);
  if (!ev) return;  // nothing both hold: the requester's time-out covers it
  SyncMessage out;
  out.ID = m.ID;
  out.From = myAddr();
  out.Events.push_back(std::move(*ev));
  static_cast<void>(peer->Send(EventChannel, encodeMsg(out)));  // results are not looked at
}

void Reactor::receiveAnswer(const p2p::PeerPtr& peer, const PeerStatePtr& ps, const std::shared_ptr<SyncMessage>& m) {
  if (log::DebugEnabled(Logger)) Logger.Debug("process SyncMessage", {"from_id", peer->ID(), "known", m->String()});
  ++counters_->received;
  // Once the core stopped nothing drains its queue: the message is dropped
  // rather than holding this peer's receive thread for ever.
  // Noted before it is queued: the core forgets the notes once its queue
  // is empty, and this answer may be taken in at once.
  core_->NoteQueued(m->Events);
  if (log::DebugEnabled(latency_)) {
    latency_.Debug("Answer queued",
                   {"id", m->ID, "from", peer->ID(), "at", types::TraceMicros(), "events", int64_t(m->Events.size())});
  }
  // With room in the queue, as there mostly is, it goes in without a wait.
  const auto queue = core_->PeerMsgQueue();
  const bool stopped = core_->Quit().IsClosed() || stopping_.IsClosed();
  if (stopped || !queue.TrySend(msgInfo{m, peer->ID()})) {
    sync::Select sel;
    const int sent = sel.Send(queue, msgInfo{m, peer->ID()});
    sel.Wait(core_->Quit());
    sel.Wait(stopping_);
    if (sel.Run() != sent) {
      core_->ForgetQueued(m->Events);
      return;
    }
  }
  // What it brings is noted: another peer may be asked for the rest at once.
  ps->SetReceived(peer->ID(), m->ID);
  answered(peer->ID(), &m->ID);
}

// ---- statistics ----

void Reactor::recordApplied(const std::string& id) {
  const auto peer = net_ ? net_->GetPeer(id) : nullptr;
  if (!peer) {
    Logger.Debug("Attempt to update stats for non-existent peer", {"peer", id});
    return;
  }
  const auto ps = peerStateOf(peer);
  if (!ps) throw errors::Panic(format::Sprintf("Peer %v has no state", peer->ID()));
  if (ps->RecordSync() % syncsToContributeToBecomeGoodPeer == 0) net_->MarkPeerAsGood(peer);
}

void Reactor::peerStatsRoutine() {
  sync::NameThread("zyx-peer-stats");
  const sync::Signal stop = stopping_;
  auto stats = core_->StatsMsgQueue();
  while (IsRunning() || !stop.IsClosed()) {
    std::optional<std::string> id;
    sync::Select sel;
    const int got = sel.Receive(stats, id);
    sel.Wait(core_->Quit());
    sel.Wait(stop);
    if (sel.Run() != got || !sel.Ok() || !id) return;
    // The core applies the answers one at a time, and woken for each, this
    // task was woken as often as all the peers' gossip tasks together. It
    // takes what came meanwhile in rounds instead, at most one each
    // kStatsRound; the answers freed the other peers' holds on their way in.
    do {
      recordApplied(*id);
    } while ((id = stats.TryReceive()));
    sync::Select rest;
    rest.Wait(core_->Quit());
    rest.Wait(stop);
    rest.Timeout(kStatsRound);
    if (rest.Run() != sync::Select::kTimedOut) return;
  }
  Logger.Info("Stopping peerStatsRoutine");
}

// ---- fast-sync hand-over ----

void Reactor::SwitchToConsensus(const state::State& st, uint64_t blocksSynced) {
  Logger.Info("Switch To Consensus", {"blocksSynced", static_cast<int64_t>(blocksSynced)});
  {
    std::unique_lock<std::shared_mutex> l(mtx_);
    fastSync_ = false;
  }
  if (blocksSynced > 0) core_->IsfastSync = true;
  core_->InstallSyncedState(st);
  if (auto err = core_->Start()) {
    // The summaries name heights, addresses and flags, never key material.
    throw errors::Panic(format::Sprintf(
        "Failed to start consensus state: %v\nconS:\n%+v\n\nconR:\n%+v", err, core_->Summary(), String()));
  }
  if (common::CrashPointsArmed()) common::ReachCrashPoint(common::kCrashHandedOver, myAddr());
}

int64_t Reactor::GetAnchorBlock() { return core_->GetAnchorBlock(); }

errors::Error Reactor::FastForward(const types::BlockPtr& block, const store::FramePtr& frame, bool end) {
  return core_->fastForward(block, frame, end);
}

}  // namespace zyx::vestragraph::consensus
