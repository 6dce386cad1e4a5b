// The consensus core: the DAG algorithm joined to the node. One receive
// routine serialises the work: a self event on every mempool signal and
// every timeout, the insertion of events peers send, and (from inside the
// algorithm) the commit of each decided block. Every other reader of the
// algorithm or its store takes the core lock, which is not re-entrant: the
// commit, MakeBlock and the "KonwsEvents" listeners run inside it. The
// validator's records of its own event and block signatures are written
// with the lock let go; a signature is stored, pooled or sent only after
// its record is on disk. A decided block runs on the application on a
// thread of its own while events go on being inserted and made; the next
// block, and any event that could reach the round from which that block
// may change the validator set, wait until it is done.
//
//   auto core = std::make_shared<Core>(cfg, chainState, exec, store, notifier);
//   core->SetPrivValidator(pv);            // signs only through pv's guard
//   if (auto err = core->Start()) ...;
//
// A block that cannot be executed halts the core: nothing past it is stored,
// signed, created or inserted, and the process is sent SIGTERM; a restart
// replays that block.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/consensus/kept_events.h"
#include "core/consensus/vestragraph/consensus/known_map.h"
#include "core/consensus/vestragraph/consensus/sig_pool.h"
#include "core/consensus/vestragraph/consensus/store/store.h"
#include "core/consensus/vestragraph/state/state.h"
#include "libs/service/service.h"
#include "libs/sync/queue.h"
#include "libs/sync/signal.h"

namespace zyx::events {
class EventSwitch;
}
namespace zyx::vestragraph::types {
class BlockEventPublisher;
class EventBus;
class PrivValidator;
using PrivValidatorPtr = std::shared_ptr<PrivValidator>;
}  // namespace zyx::vestragraph::types
namespace zyx::vestragraph::state {
class BlockExecutor;
}
namespace zyx::vestragraph::mempool {
class Mempool;
}
namespace zyx::vestragraph::consensus::chart {
struct ResultInfos;
struct ResultGraph;
}  // namespace zyx::vestragraph::consensus::chart
namespace zyx::vestragraph::consensus::graph {
class Vestragraph;
}

namespace zyx::vestragraph::consensus {

struct timeoutInfo;
class TimeoutTicker;
class Message;
using MessagePtr = std::shared_ptr<Message>;

inline constexpr size_t msgQueueSize = 1000;
inline constexpr int maxSyncMsgCount = 300;
// At most this many answers' insertions wait for one write to disk.
inline constexpr int kMaxHeldAnswers = 32;
inline constexpr const char* kEventKnowns = "KonwsEvents";
inline constexpr const char* kEventStopConsensus = "StopConsensus";

// The core's view for the RPC state route.
struct State {
  int64_t Height = 0;
  types::HexBytes PrivValidator{};
  types::ValidatorSetPtr ValidatorsSet{};
  ZYX_RECORD(State, "consensus.State", ZYX_F(Height, "height"), ZYX_F(PrivValidator, "priv_validator"),
             ZYX_F(ValidatorsSet, "validators_set"))
};

struct msgInfo {
  MessagePtr Msg;
  std::string PeerID;
};

// What the core needs of the block executor.
class BlockExec {
 public:
  virtual ~BlockExec() = default;
  virtual errors::Result<state::State> ApplyBlock(const state::State& s, const types::BlockID& id,
                                                  const types::BlockPtr& block) = 0;
  virtual types::EventPtr CreateEvent(const state::State& s, std::vector<types::BlockSignature> sigs,
                                      std::string otherParent, std::vector<uint8_t> creatorPubkey) = 0;
  // Where executed blocks publish their events (nothing by default).
  virtual void SetEventBus(std::shared_ptr<types::BlockEventPublisher> bus) { static_cast<void>(bus); }
};
std::shared_ptr<BlockExec> WrapBlockExecutor(std::shared_ptr<state::BlockExecutor> exec);

// The mempool's transactions-available signal.
class TxNotifier {
 public:
  virtual ~TxNotifier() = default;
  virtual std::optional<sync::Queue<std::monostate>> TxsAvailable() const = 0;
};
std::shared_ptr<TxNotifier> MempoolNotifier(std::shared_ptr<mempool::Mempool> mp);

// The other parent of a self event, chosen among the pending heads of other
// creators: the highest round first; a head above `lastRound` always, and
// then the used list starts again; otherwise one whose creator is not in
// `used` and whose round is not below `lastRound`. When every creator with
// such a head was used already (a silent validator keeps the list from ever
// filling), the list starts again with the first of them. Heads below
// `lastRound` are never taken.
struct OtherParentChoice {
  std::optional<std::string> hash;  // none: no event in this step
  std::map<std::string, int> used;  // the used list once that event is made
};
OtherParentChoice chooseOtherParent(std::vector<types::EventHead> pending, int64_t lastRound,
                                    std::map<std::string, int> used);
// The used list after a self event among `nvals` validators: emptied once
// every other validator is in it.
void releaseUsedHeads(std::map<std::string, int>& used, int64_t nvals);

// What the core did since it was made (diagnostics: the scale benchmark
// prints them). Times are of work under the core lock, but signing's.
struct CoreCounts {
  int64_t selfEvents = 0;        // own events made
  int64_t idleTurns = 0;         // self-event turns that made none (no head to take)
  int64_t inserted = 0;          // peers' events inserted
  int64_t alreadyHeld = 0;       // peers' events passed over, held already
  int64_t applied = 0;           // answers taken in whole
  int64_t refused = 0;           // answers stopped at an event that could not be read or inserted
  int64_t unreadable = 0;        // of those, at an event that could not be read nor kept
  int64_t answerMicros = 0;      // taking answers in
  int64_t insertMicros = 0;      // of that, inserting their new events
  int64_t selfMicros = 0;        // making own events
  int64_t selfWriteMicros = 0;   // of that, writing the held answers first
  int64_t signMicros = 0;        // of that, signing (the validator's record on disk), without the lock
  int64_t selfInsertMicros = 0;  // of that, inserting own events and running the algorithm
  int64_t announceMicros = 0;    // of that, the listeners told of the new knowns
  int64_t lockWaitMicros = 0;    // answers and own events waiting for the lock
  int64_t requeued = 0;          // answers with such an event put behind the queued ones
  int64_t blockSignMicros = 0;   // recording this node's block signatures, without the lock
  int64_t kept = 0;              // peers' events kept until a parent of theirs came
  int64_t keptInserted = 0;      // of those, inserted once it came (counted in inserted too)
  int64_t keptDropped = 0;       // of those, dropped: never completed, pushed out, or refused once complete
  int64_t applyWaits = 0;        // insertions and blocks that waited for the block on the application
  int64_t applyWaitMicros = 0;   // of those, waiting
};

class Core : public service::BaseService {
 public:
  Core(const config::ConsensusConfig& cfg, const state::State& st, std::shared_ptr<BlockExec> exec,
       store::StorePtr store, std::shared_ptr<TxNotifier> notifier);
  ~Core() override;

  void SetLogger(log::Logger l) override;
  void SetPrivValidator(types::PrivValidatorPtr pv);
  void SetTimeoutTicker(std::shared_ptr<TimeoutTicker> t);
  // The node's event bus, also handed to the block executor.
  void SetEventBus(std::shared_ptr<types::EventBus> bus);
  // How the halt ends the process (os::Kill by default); for tests.
  void SetKill(std::function<errors::Error()> kill) { kill_ = std::move(kill); }

  errors::Error OnStart() override;
  void OnStop() override;
  // Returns once the receive routine ended.
  void Wait();

  sync::Queue<msgInfo> PeerMsgQueue() const { return peerMsgQueue_; }
  sync::Queue<std::string> StatsMsgQueue() const { return statsMsgQueue_; }
  const std::shared_ptr<events::EventSwitch>& EventSwitch() const { return evsw_; }

  state::State GetState();
  // The consensus State record in compact amino JSON.
  errors::Result<std::string> GetStateJSON();
  std::pair<int64_t, std::vector<types::ValidatorPtr>> GetValidators();
  // The last block's height and the voting power of the validator of
  // `address` in the set GetValidators copies (0 when it is none), read
  // under the lock without a copy.
  std::pair<int64_t, int64_t> VotingPowerOf(const types::HexBytes& address);
  int64_t LastBlockHeight();
  int64_t GetAnchorBlock() const;
  std::map<std::string, int64_t> unLockKnownEvents();
  // The known map as the core last took it down (after every insertion and
  // reset), safe from any thread while the core runs; before the first, the
  // store's as it stands.
  std::map<std::string, int64_t> PublishedKnownEvents();
  std::string HeaderString() const;
  // Chart queries over the consensus store, under the core lock (the node
  // RPC's "graph" and "graph_by_height_and_duration" routes).
  errors::Result<chart::ResultInfos> GetInfos();
  errors::Result<chart::ResultGraph> GetInfosByHeightAndDuration(int64_t height, int64_t duration);
  // This node's validator address (upper-case hex; empty without a private
  // validator). The validator is set before the start and not changed after.
  std::string ValidatorAddress() const { return myAddr(); }
  const config::ConsensusConfig& Config() const { return config_; }
  // The chain state fast sync reached, keeping this core's LastEventHash and
  // LastEventIndex (its fast-forward set them from the store); core not started.
  void InstallSyncedState(const state::State& st);
  // Heights, address and flags for logs; no key material.
  std::string Summary() const;
  // Whether a block failed to execute (nothing more is done then).
  bool Halted() const { return halted_.load(); }
  // The height of a committed block that 2n/3 + 1 of its validators signed
  // otherwise (this node's chain is not the network's); 0 while none. The
  // core then makes no event or block and takes no event, and said so once.
  int64_t ForkedAt() const { return forkedAt_.load(); }

  // The algorithm's block-making callback.
  errors::Result<types::BlockPtr> MakeBlock(int64_t height, types::Frame& frame);

  // Event operations (the gossip reactor and tests).
  errors::Error createSelfEvent();
  // What to ask of a peer that announced `peer`: per creator, the index
  // from which on. `covered`, when given, takes the creators whose events
  // up to the peer's a queued answer brings, with the index it brings.
  KnownMap eventDiffKnown(const KnownMap& peer, KnownMap* covered = nullptr);
  // An answer waits in the peer message queue: eventDiffKnown asks nobody
  // again for its events while it waits (the reactor, once it queued one).
  // Each noted answer is forgotten when handleMsg takes it in or refuses
  // it, or by ForgetQueued when it never reached the queue.
  void NoteQueued(const std::vector<types::WireEvent>& evs);
  void ForgetQueued(const std::vector<types::WireEvent>& evs);
  errors::Result<std::vector<types::WireEvent>> getWireEvents(const KnownMap& need);
  // The same for a request's list as it came: read in place when sorted by
  // participant with each once (as this node sends it), else as
  // toKnownMap reads it.
  errors::Result<std::vector<types::WireEvent>> getWireEventsAsked(const std::vector<Known>& need);
  // An event a peer holds by `held` (its highest index per creator) that
  // this node can describe; none when there is no such event here. It
  // answers a request this node has nothing new for: a peer takes it in as
  // an event it holds already.
  std::optional<types::WireEvent> heldWireEvent(const KnownMap& held);
  errors::Error handleMsg(const msgInfo& mi);
  void handleTimeout(const timeoutInfo& ti);
  // Restarts the algorithm from a downloaded block and its frame (core not
  // started).
  errors::Error fastForward(const types::BlockPtr& block, const store::FramePtr& frame, bool end);
  errors::Error recoverState();

  SigPool& selfBlockSignatures() { return selfBlockSignatures_; }
  // The bounds on the peers' events kept until a parent comes (core not
  // started; tests).
  void SetKeptLimits(const KeptLimits& limits);
  CoreCounts Counts() const;
  int64_t LastRound() const { return LastRound_; }
  // While the receive routine runs, a decided block goes to the application
  // on a thread of its own and the routine takes its outcome in; otherwise
  // (recovery, a core driven by hand) it is applied before the insertion
  // that decided it goes on. Tests that drive a core by hand turn the first
  // form on here and take each outcome in with TakeInApplied.
  void SetApplyAside(bool aside) { applyAside_ = aside; }
  void TakeInApplied();

  bool IsfastSync = false;

 private:
  // Hands the block to the application on a thread of its own (the
  // algorithm goes on meanwhile); finishCommit takes the outcome in.
  errors::Error commit(const types::BlockPtr& block);
  // Waits for the block on the application, if one is, and takes its
  // outcome in: the chain state, the next validator set, the signature
  // owed (under the core lock; the application's thread takes no lock of
  // the core). Failures are logged; a block that failed halts the core.
  void finishCommit();
  // Whether inserting `ev` could reach round `round` or above (a parent
  // not held or not divided yet counts as could).
  bool mayReachRound(const types::WapperEvent& ev, int64_t round);
  // The "Block committed" trace line (latency trace on).
  void traceCommitted(const types::Block& block, int64_t at, int64_t appliedAt);
  // Signs the blocks committed here that this validator owes a signature
  // (under the core lock, `lock`, on entry and on return; let go while each
  // signature goes on record), stores each with it and pools it.
  void signOwedBlocks(std::unique_lock<std::mutex>& lock);
  // handleMsg's work under the core lock, but the owed signatures.
  errors::Error takeAnswer(const msgInfo& mi);
  errors::Error installNextValidators(const types::Block& block);
  // After the graph divided events again: the rounds kept here read anew.
  void rereadRounds();
  // Own events: made and inserted under the core lock (`lock`, held on
  // entry and on return), signed without it.
  errors::Error addSelfEvent(const std::string& otherHead, std::unique_lock<std::mutex>& lock);
  errors::Error signAndInsertSelfEvent(const types::WapperEventPtr& ev, std::unique_lock<std::mutex>& lock);
  errors::Error insertEventAndRunConsensus(const types::WapperEventPtr& ev, bool setWireInfo, const std::string& from);
  errors::Error syncEvents(const std::string& from, const std::vector<types::WireEvent>& evs,
                           const std::string& peer = {});
  // The parent (creator, index) of a peer's event of a known creator that
  // the store lacks; none when both are held or the event is not one a
  // parent could complete (no event, an unknown creator or participant).
  std::optional<KeptEvents::Ref> missingParent(const types::WireEvent& wire);
  // Inserts the kept events that waited on `parent`, now held, and those
  // that waited on them in turn, with the checks of any peer's event.
  void insertKeptAfter(const KeptEvents::Ref& parent);
  // Drops the kept events that never completed (their events are asked
  // for again).
  void expireKept();
  // The event is the one the store holds for its creator and index.
  bool storedAlready(const types::Event& ev);
  // getWireEvents over (participant, index) pairs, each participant once.
  errors::Result<std::vector<types::WireEvent>> wireEventsFor(
      const std::vector<std::pair<const std::string*, int64_t>>& need);
  // A peer's event this store holds already, told apart without its parents.
  bool heldUnderItsSignature(const types::Event& wire);
  errors::Error createSelfEventLocked(std::unique_lock<std::mutex>& lock);
  // Takes down what the store holds per creator for eventDiffKnown, which
  // reads it without the core lock (under the core lock, after insertions).
  void publishKnown();
  // Ends the hold on the store's flushes that answers began: what they
  // inserted goes to disk (under the core lock).
  void releaseWrites();
  bool isValidator() const;
  const std::string& myAddr() const;
  errors::Error setHeadsAndLastEvent();
  errors::Error reconcileWithWatermark();
  void handleTxsAvailable();
  void scheduleTimeout();
  void receiveRoutine();
  // After an answer: the ones queued behind it, until a tock or an outcome waits.
  void takeQueuedAnswers(const sync::Signal& quit);
  void halt(const errors::Error& err);
  // Stops the core on a fork error of the algorithm, logging it once.
  void stopOnFork(const errors::Error& err);

  config::ConsensusConfig config_;
  std::unique_ptr<graph::Vestragraph> hg_;
  store::StorePtr blockStore_;
  state::State state_;
  std::shared_ptr<BlockExec> blockExec_;
  std::shared_ptr<types::EventBus> eventBus_;
  types::PrivValidatorPtr privValidator_;
  // Its address (upper-case hex; empty without one), hashed from the key
  // once: each request, answer and announcement names it.
  std::string addr_;
  std::shared_ptr<events::EventSwitch> evsw_;
  // The transaction-path trace (types/trace.h).
  log::Logger latency_;
  std::shared_ptr<TxNotifier> txNotifier_;
  SigPool selfBlockSignatures_;
  sync::Queue<msgInfo> peerMsgQueue_;
  sync::Queue<std::string> statsMsgQueue_;
  int64_t round_ = 0;
  std::shared_ptr<TimeoutTicker> timeoutTicker_;
  std::mutex mtx_;
  // Held over each own event and each reset to a fast-synced frame, taken
  // before mtx_.
  std::mutex selfMtx_;
  sync::Signal done_;
  int64_t LastRound_ = 0;
  int64_t redivisionsSeen_ = 0;
  std::map<std::string, int> usedheader_;
  std::atomic<bool> halted_{false};
  std::atomic<int64_t> forkedAt_{0};
  // Own events wait until one at or above this index is inserted (the
  // store is behind what the validator signed).
  int64_t awaitOwnIndex_ = -1;
  // The last gap in the own line that was logged (first missing, last signed).
  std::pair<int64_t, int64_t> loggedGap_{-1, -1};
  std::function<errors::Error()> kill_;
  // The highest index per creator the store held at the last publishKnown:
  // every peer's gossip task asks for it, and under the core lock they
  // queued behind each insertion.
  mutable std::mutex knownMtx_;
  std::shared_ptr<const std::map<std::string, int64_t>> known_;
  // The map published before known_, kept for the next one (under the core
  // lock; made by takeDownKnown, so it may be written once no reader holds it).
  std::shared_ptr<const std::map<std::string, int64_t>> retiredKnown_;
  // What the store holds per creator, in a map no reader holds (under the
  // core lock).
  std::shared_ptr<const std::map<std::string, int64_t>> takeDownKnown();
  // Per creator, the highest indexes the answers queued and not yet taken
  // in bring, with how many answers bring each. An answer's end, taken in
  // or refused, takes back its own notes alone, even for a creator it fell
  // short of: clearing more had the other queued answers' events asked of
  // every peer again, and at 32 validators most of what arrived was held
  // already. Every answer's notes end with it, so nothing stays unasked
  // past the last answer that noted it.
  std::map<std::string, std::map<int64_t, int>> queued_;
  // Each noted answer's notes, by the address of its events (the message
  // stays alive in the queue until it is taken in).
  std::map<const void*, std::vector<std::pair<std::string, int64_t>>> notes_;
  // Takes back the notes of the answer whose events are at `key` (under knownMtx_).
  void forgetNotesLocked(const void* key);
  // Peers' events that came before a parent, until it comes (under mtx_);
  // per creator, how far they reach above what the store holds, published
  // with known_ (under knownMtx_): eventDiffKnown asks for that no more.
  KeptEvents kept_;
  std::map<std::string, int64_t> keptReach_;
  // Answers put behind the queue once, with an event that could be neither
  // read nor kept, which a block of a queued answer may make readable (by
  // their message); taken out at their second turn.
  std::set<const Message*> requeued_;
  // Answers taken in since the store's writes last went to disk.
  int heldAnswers_ = 0;
  // The highest own index a peer was seen holding and the validator told:
  // each peer's request names it, and telling the same again only costs.
  std::atomic<int64_t> ownSeenUpTo_{-1};
  // Blocks committed here whose signature this validator owes, oldest
  // first, with their trace times (0: trace off), and whether a thread is
  // signing them (under the core lock).
  struct OwedSignature {
    types::BlockPtr block;
    int64_t at = 0;
    int64_t appliedAt = 0;
  };
  std::deque<OwedSignature> owedSignatures_;
  bool signingOwed_ = false;
  // The block on the application, until finishCommit takes it in (under
  // the core lock), and the signal of its end to the receive routine.
  struct PendingCommit;
  std::unique_ptr<PendingCommit> pending_;
  sync::Queue<std::monostate> applied_{1};
  std::atomic<bool> applyAside_{false};
  std::thread routine_;
  struct counters {
    std::atomic<int64_t> selfEvents{0}, idleTurns{0}, inserted{0}, alreadyHeld{0}, applied{0}, refused{0},
        unreadable{0}, answerMicros{0}, insertMicros{0}, selfMicros{0}, selfWriteMicros{0}, signMicros{0},
        selfInsertMicros{0}, announceMicros{0}, lockWaitMicros{0}, requeued{0}, blockSignMicros{0}, kept{0},
        keptInserted{0}, keptDropped{0}, applyWaits{0}, applyWaitMicros{0};
  };
  counters counts_;
};

}  // namespace zyx::vestragraph::consensus
