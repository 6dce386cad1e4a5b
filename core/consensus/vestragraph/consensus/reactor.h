// The consensus gossip reactor: the core's link to the node's peers. On
// channel 0x20 it announces which events this node knows (after each of the
// core's attempts to create an event); on 0x21 it asks each peer for what
// the peer announced and this node lacks, answers such requests and hands
// every answer to the core. It also carries the change from fast sync to
// consensus: while fast syncing the core is stopped and peers' messages are
// dropped.
//
//   auto r = std::make_shared<Reactor>(core, fastSync);
//   r->SetLogger(logger); r->SetEventBus(bus);
//   sw->AddReactor("CONSENSUS", r);
//   ...                                  // fast sync: r->FastForward(block, frame, end) ...
//   r->SwitchToConsensus(state, synced); // starts the core
//
// Locks: a peer's PeerState mutex before the core lock, never the reverse;
// the knowns broadcast runs on the reactor's announcing task, outside the
// core lock, and takes neither.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/blockchain/consensus_reactor.h"
#include "core/consensus/vestragraph/consensus/known_map.h"
#include "core/consensus/vestragraph/consensus/store/store.h"
#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/clock.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::types {
class EventBus;
}
namespace zyx::vestragraph::p2p {
class ReactorSwitch;
}

namespace zyx::vestragraph::consensus {

class Core;
struct Known;
struct KnownRef;
struct SyncRequestMessage;
struct SyncMessage;

inline constexpr uint8_t KnownChannel = KnownsChannel;  // 0x20
inline constexpr uint8_t EventChannel = SyncChannel;    // 0x21
inline constexpr int64_t broadcastRemainder = 4;
inline constexpr int64_t syncsToContributeToBecomeGoodPeer = 10000;
// An unanswered request holds the next one to that peer this long.
inline constexpr auto kRequestTimeout = std::chrono::seconds(5);
// The longest a peer's gossip task waits, while an announcement is not yet
// asked for, before it looks again (the held request's 5 s or the hold on
// other peers run out meanwhile). While its last request is awaited it
// looks again when that request times out. With nothing pending it waits
// for the peer alone.
inline constexpr auto kGossipIdle = std::chrono::milliseconds(500);
// The statistics task takes in the applied answers at most this often.
inline constexpr auto kStatsRound = std::chrono::milliseconds(50);
// A creator's events asked of one peer are not asked of another for this
// long, unless the answer came.
inline constexpr auto kInFlightHold = std::chrono::seconds(2);

// What the gossip did since the reactor was made, summed over its peers
// (diagnostics: the scale benchmark prints them).
struct GossipCounts {
  int64_t requests = 0;        // requests sent
  int64_t trimmed = 0;         // of those, with creators asked of another peer left out
  int64_t held = 0;            // passes that sent nothing: every creator asked of another peer
  int64_t nothingNew = 0;      // passes that sent nothing: the peer holds nothing this node lacks
  int64_t waits = 0;           // requests kept back by an unanswered one (once per request)
  int64_t answers = 0;         // answers sent
  int64_t answeredEvents = 0;  // events in them
  int64_t emptyAnswers = 0;    // requests this node held nothing new for
  int64_t received = 0;        // answers received
  int64_t expired = 0;         // creators asked again while another peer's answer, older than the hold, had not come
  int64_t timedOut = 0;        // requests sent to a peer whose answer to the one before had not come in 5 s
  int64_t idlePasses = 0;      // gossip passes that looked at no request: nothing announced since, or an answer awaited
};

// The counters behind GossipCounts, shared by the reactor and its peers' states.
struct GossipCounters {
  std::atomic<int64_t> requests{0}, trimmed{0}, held{0}, nothingNew{0}, waits{0}, answers{0}, answeredEvents{0},
      emptyAnswers{0}, received{0}, expired{0}, timedOut{0}, idlePasses{0};
  GossipCounts Read() const;
};

// What the peer announced and the life of the last request sent to it.
struct status {
  KnownMap known;
  bool requested = false;
  std::string sendId;
  bool isReceivedTheId = false;
  std::optional<p2p::Clock::TimePoint> sendTime;  // none before the first request
  // The wait for that request's answer was logged: once per request, not on
  // every gossip pass that finds it outstanding.
  bool waitLogged = false;
};

// One per connected peer, stored on the peer under p2p::PeerStateKey.
class PeerState {
 public:
  // Given the peer's known map and a request ID: whether a request went out.
  using RequestBuilder = std::function<bool(const KnownMap& known, const std::string& id)>;

  // newID makes request IDs.
  PeerState(p2p::PeerPtr peer, log::Logger logger, p2p::ClockPtr clock, std::function<std::string()> newID,
            std::shared_ptr<GossipCounters> counters = nullptr);

  // Merges an announcement: raised or new participants clear `requested`.
  void updateKnowns(const std::string& peerID, const KnownMap& known);
  // The same for the list as it came (a later entry of a participant
  // replaces an earlier one): one sorted by participant, as every node
  // sends it, is merged as it stands, with no map made of it first.
  void updateKnownList(const std::string& peerID, const std::vector<Known>& list);
  // The same for a list read in place.
  void updateKnownList(const std::string& peerID, std::span<const KnownRef> list);
  // Asks the peer through build when it announced something not yet
  // requested and no younger-than-5-s request is unanswered, or when the
  // last request went unanswered for 5 s; whether build was asked.
  bool getKnown(const std::string& peerID, const RequestBuilder& build);
  // Answers from this peer the core applied; the new count.
  int64_t RecordSync() { return ++Syncs_; }
  int64_t Syncs() const { return Syncs_.load(); }
  // Whether msgID answers the request last sent to the peer. The gossip
  // task is woken only when the peer announced more meanwhile: with nothing
  // new to ask for, the answer leaves it waiting.
  bool SetReceived(const std::string& peerID, const std::string& msgID);
  // The next pass asks again (a request held back for one in flight).
  void RequestAgain(const std::string& peerID);
  // As RequestAgain, and the gossip task looks at once: the answer its
  // request was held back for came.
  void Wake(const std::string& peerID);
  // Closes once the gossip task has something to look at: the peer
  // announced more, or answered the request that held a raised announcement
  // back (a fresh signal after the last closed; closed for good once the
  // peer left).
  sync::Signal Nudge();
  // How long the gossip task may wait at most before it looks again on its
  // own; none when nothing is pending. kGossipIdle while an announcement is
  // not yet requested (waiting for an answer, or held back for another
  // peer's); while the last request is awaited, until it times out (the
  // pass then asks again). A task that waited for the peer alone while
  // something was held back or in flight waited for ever once nothing new
  // was announced.
  std::optional<std::chrono::nanoseconds> Pending(const std::string& peerID) const;
  // The peer left: its gossip task wakes, sees it and ends.
  void Leave();
  bool Left() const;
  PeerState& SetLogger(log::Logger l);
  // A copy of the peer's status (tests, diagnostics).
  std::optional<status> Status(const std::string& peerID) const;

 private:
  // updateKnowns over entries sorted by participant, each once (under mtx_).
  template <class Entries>
  void mergeLocked(const std::string& peerID, const Entries& entries);

  mutable std::mutex mtx_;
  std::map<std::string, status> knowns_;
  // Weak: the peer holds this state, and a strong link back would keep both
  // alive for ever.
  std::weak_ptr<p2p::Peer> peer_;
  log::Logger logger_;
  p2p::ClockPtr clock_;
  std::function<std::string()> newID_;
  sync::Signal nudge_;
  bool left_ = false;
  std::shared_ptr<GossipCounters> counters_;
  // Atomic so the statistics task never waits for the mutex, whose holder
  // may wait for the core lock.
  std::atomic<int64_t> Syncs_{0};
};
using PeerStatePtr = std::shared_ptr<PeerState>;

// The consensus metrics: no instruments (the node hands an absent record).
struct Metrics {};
using MetricsPtr = std::shared_ptr<Metrics>;

class Reactor;
using ReactorOption = std::function<void(Reactor&)>;
ReactorOption ReactorMetrics(MetricsPtr metrics);
// Where the 5-second rule and the gossip sleep take time from (tests).
ReactorOption ReactorClock(p2p::ClockPtr clock);
// Request IDs from somewhere else than the OS random source (tests).
ReactorOption ReactorRequestIDs(std::function<std::string()> next);

// A random version-4 UUID in its 36-character text form, from the OS random
// source; a failing source is fatal (Panic).
std::string NewRequestID();

// Also what fast sync hands over to (blockchain::consensusReactor).
class Reactor final : public p2p::BaseReactor, public blockchain::consensusReactor {
 public:
  Reactor(std::shared_ptr<Core> core, bool fastSync, const std::vector<ReactorOption>& opts = {});
  ~Reactor() override;

  // Sets the bus on the reactor, the core and the core's block executor.
  void SetEventBus(std::shared_ptr<types::EventBus> bus);
  // True while the node fast syncs (the node's status route reads it).
  bool FastSync() const;
  const std::shared_ptr<Core>& GetCore() const { return core_; }

  errors::Error OnStart() override;
  void OnStop() override;
  void SetLogger(log::Logger l) override;

  std::vector<p2p::conn::ChannelDescriptor> GetChannels() override;
  p2p::PeerPtr InitPeer(p2p::PeerPtr peer) override;
  void AddPeer(const p2p::PeerPtr& peer) override;
  void RemovePeer(const p2p::PeerPtr& peer, const errors::Error& reason) override;
  void Receive(uint8_t chID, const p2p::PeerPtr& peer, std::span<const uint8_t> msgBytes) override;
  void SetSwitch(p2p::Switch* sw) override;
  // The switch operations the reactor uses, in place of the node's switch
  // (the in-memory test switch).
  void SetNetwork(std::shared_ptr<p2p::ReactorSwitch> net) { net_ = std::move(net); }

  // Fast-sync hand-over (blockchain::consensusReactor).
  void SwitchToConsensus(const state::State& st, uint64_t blocksSynced) override;
  errors::Error FastForward(const types::BlockPtr& block, const store::FramePtr& frame, bool end) override;
  int64_t GetAnchorBlock() override;

  // One pass of a peer's gossip task and one knowns-broadcast trigger (the
  // tasks run these; tests call them directly). gossipOnce tells whether the
  // pass looked at a request (the peer announced more since the last one,
  // and no answer is awaited). broadcastKnowns first sends what the core's
  // own events noted and the announcing task has not sent yet, so the
  // announcements keep the order of their triggers.
  bool gossipOnce(const p2p::PeerPtr& peer);
  void broadcastKnowns();

  // A summary without key material: flags and heights.
  std::string String() const override;
  GossipCounts Counts() const { return counters_->Read(); }

 private:
  friend ReactorOption ReactorMetrics(MetricsPtr metrics);
  friend ReactorOption ReactorClock(p2p::ClockPtr clock);
  friend ReactorOption ReactorRequestIDs(std::function<std::string()> next);

  PeerStatePtr peerStateOf(const p2p::PeerPtr& peer) const;
  std::string myAddr() const;
  // held: some or all of what the peer holds was left out because other
  // peers are being asked for it.
  bool sendRequest(const p2p::PeerPtr& peer, const KnownMap& known, const std::string& id, bool* held);
  // Drops from `need` the creators whose events up to what the peer holds
  // are asked of another peer already; notes the rest as asked of this one
  // by the request id.
  void holdInFlight(const std::string& peerID, const std::string& id, const KnownMap& known, KnownMap& need);
  // The request id to the peer was answered (none: the peer left, and no
  // request to it will be): its creators may be asked of the peers held
  // back for them, which are woken.
  void answered(const std::string& peerID, const std::string* id);
  void answerRequest(const p2p::PeerPtr& peer, const SyncRequestMessage& m);
  // The answer to a request this node has nothing new for.
  void answerNothingNew(const p2p::PeerPtr& peer, const SyncRequestMessage& m);
  // An announcement on the knowns channel read in place, with no message
  // made of it; false leaves the bytes to the codec (anything but a valid
  // announcement in the codec's own form, or the debug log wants its text).
  bool receiveKnownsInPlace(const p2p::PeerPtr& peer, std::span<const uint8_t> msgBytes);
  void receiveAnswer(const p2p::PeerPtr& peer, const PeerStatePtr& ps, const std::shared_ptr<SyncMessage>& m);
  void gossipRoutine(p2p::PeerPtr peer);
  // The core's thread only notes an own event's announcement (noteAnnouncement);
  // this task sends them. Sent on the core's thread, 31 peers' wake-ups on
  // a loaded machine held it about half of each own event's time at 32
  // validators, while the answers waited in its queue.
  void noteAnnouncement();
  void announceRoutine();
  // The noted announcements, one trigger each, under announceMtx_.
  void runNotedAnnouncements();
  void announceLocked();
  void peerStatsRoutine();
  // One applied answer of the peer id: its count.
  void recordApplied(const std::string& id);
  void stopSwitchAsync();
  void joinTasks();

  std::shared_ptr<Core> core_;
  std::shared_ptr<types::EventBus> eventBus_;
  bool fastSync_;
  mutable std::shared_mutex mtx_;  // guards fastSync_
  // Held over each announcement: lastKnown_ and broadcastCnt_ are its state.
  std::mutex announceMtx_;
  KnownMap lastKnown_;
  int64_t broadcastCnt_ = 0;
  // Triggers noted and not yet sent, and the announcing task's wake-up.
  std::mutex noteMtx_;
  int64_t notedAnnouncements_ = 0;
  sync::Signal announceNudge_;
  p2p::ClockPtr clock_;
  std::function<std::string()> newID_;
  std::shared_ptr<p2p::ReactorSwitch> net_;
  std::mutex threadsMtx_;
  std::vector<std::thread> threads_;
  std::thread stopper_;
  // Closed when the stop begins (the service's quit closes only after it).
  sync::Signal stopping_;
  MetricsPtr metrics_;
  std::shared_ptr<GossipCounters> counters_ = std::make_shared<GossipCounters>();
  // The transaction-path trace (types/trace.h): each request and answer.
  log::Logger latency_;
  // Per creator: the index asked up to, of which peer, when, from which
  // index on (what this node held or had on its way then), in which
  // request (the latest to that peer that asked for it), and whether its
  // answer came.
  struct inFlight {
    int64_t upTo;
    std::string peer;
    p2p::Clock::TimePoint at;
    int64_t from = -1;
    std::string request;
    bool answered = false;
    std::vector<std::string> held;  // the other peers kept from asking for them
  };
  std::mutex inFlightMtx_;
  // By creator, sorted (a few dozen at most, looked up by halving).
  std::vector<std::pair<std::string, inFlight>> inFlight_;
};

// The reactor over the core, with the options applied in order.
std::shared_ptr<Reactor> NewReactor(std::shared_ptr<Core> core, bool fastSync,
                                    const std::vector<ReactorOption>& opts = {});

}  // namespace zyx::vestragraph::consensus
