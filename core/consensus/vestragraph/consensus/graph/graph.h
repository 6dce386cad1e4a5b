// Vestragraph: the DAG consensus algorithm over a consensus Store. It takes
// signed events one at a time, places them in the graph (coordinates), then
// runs the stages: division into rounds, fame, round received, and the
// processing of decided rounds into frames and blocks. Block signatures that
// events carry raise the anchor block.
//
//   graph::Vestragraph g(store, commit, makeBlock, logger);
//   if (auto err = g.Init(genesisSet)) return err;
//   auto ev = g.ReadWireInfo(wire);               // a peer's event
//   if (!ev.err) err = g.InsertEventAndRunConsensus(ev.value, false);
//   if (graph::IsSelfParentError(err, &normal) && normal) { ...a duplicate, pass over... }
//
// Single-threaded: no operation may run concurrently with another. Only
// GetAnchorBlock may be called from other threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/pending_rounds.h"
#include "core/consensus/vestragraph/consensus/store/store.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::types {
struct WireEvent;
struct WapperEvent;
class FirstDescendantMap;
class LastAncestorMap;
struct FrameEvent;
struct BlockSignature;
using FrameEventPtr = std::shared_ptr<FrameEvent>;
}  // namespace zyx::vestragraph::types

namespace zyx::vestragraph::consensus::graph {

struct Caches;
struct AncestorSide;
struct KnownSet;
struct FameState;
struct TrackedRound;
struct TrackedWitness;

// Hands a new block to the core (which applies and signs it).
using InternalCommitCallback = std::function<errors::Error(const types::BlockPtr&)>;
// Builds the block of a frame at a height. The frame is the callback's own
// copy: it may replace its event list without touching the stored frame.
using MakeBlock = std::function<errors::Result<types::BlockPtr>(int64_t, types::Frame)>;

// A failed self-parent check. normal: the self parent is simply not the
// creator's last known event (a duplicate or an out-of-order event).
errors::Error SelfParentError(const std::string& msg, bool normal);
// Whether err is a SelfParentError; its normal flag into *normal.
bool IsSelfParentError(const errors::Error& err, bool* normal = nullptr);

// The error of a block this node committed that at least 2n/3 + 1 of its
// validators signed otherwise: this node's chain is not the network's.
// Whether err is one, and its height into *height.
bool IsForkError(const errors::Error& err, int64_t* height = nullptr);

// Whether err refuses an event for a block signature it carries of a block
// this node has not stored (yet): the event can go in once the block is made.
bool IsUnknownBlockSignature(const errors::Error& err);

// Whether a peer can rebuild the event from its wire form: an event
// restored from a frame whose other parent came before the frame names
// no other-parent creator and index.
bool WireInfoComplete(const types::WapperEvent& ev);

// SM(n): 2n/3 + 1.
inline int64_t SuperMajority(int64_t n) { return 2 * n / 3 + 1; }

// The coin of a voter: false only when the hash byte at position 16 is zero.
bool MiddleBit(const std::string& hexId);
// Decodes the hexadecimal text after the first two characters.
errors::Result<std::vector<uint8_t>> DecodeFromString(const std::string& text);

// Marks a stage as running for its scope (nested runs keep the mark).
class StageRun {
 public:
  explicit StageRun(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~StageRun() { flag_ = was_; }
  StageRun(const StageRun&) = delete;
  StageRun& operator=(const StageRun&) = delete;

 private:
  bool& flag_;
  bool was_;
};

class Vestragraph {
 public:
  Vestragraph(store::StorePtr store, InternalCommitCallback commit, MakeBlock makeBlock, log::Logger logger = {});
  ~Vestragraph();
  Vestragraph(const Vestragraph&) = delete;
  Vestragraph& operator=(const Vestragraph&) = delete;

  void SetLogger(log::Logger logger);
  // Called before each decided round is made into its frame: a frame
  // carries the validator sets registered from its round on, and the core
  // registers the set a block it still applies installs.
  void SetBeforeFrame(std::function<void()> hook) { beforeFrame_ = std::move(hook); }
  errors::Error Init(const types::ValidatorSetPtr& set);
  // The store holds a validator set registered for `round` since: when the
  // graph has divided events into that round or above, it divides them
  // again (rounds, witness flags, the fame of every round not yet made into
  // a block) as if the set had been there from the start, so that every
  // node ends with the same rounds whenever it learnt of the set. Called
  // from a block's commit or the hook before a frame, it is taken up before
  // the next frame is made.
  errors::Error ValidatorSetRegistered(int64_t round);
  // How many times the graph divided events again: what a caller keeps of
  // the rounds (the heads it chooses among) is read again when this moves.
  int64_t Redivisions() const { return redivisions_; }

  // The insertion and every stage.
  errors::Error InsertEventAndRunConsensus(const types::WapperEventPtr& event, bool setWireInfo);
  errors::Error InsertEvent(const types::WapperEventPtr& event, bool setWireInfo);
  errors::Error SetWireInfo(const types::WapperEventPtr& event);
  errors::Result<types::WapperEventPtr> ReadWireInfo(const types::WireEvent& wire);

  // The stages.
  errors::Error DivideRounds();
  errors::Error DecideFame();
  errors::Error DecideRoundReceived();
  errors::Error ProcessDecidedRounds();

  // The stored frame of the round, built and stored on first request.
  errors::Result<store::FramePtr> GetFrame(int64_t roundReceived);
  errors::Error InsertFrameEvent(const types::FrameEventPtr& fe);
  // Restarts the graph from the block and its frame, after the stored
  // frames just below that the graph never took in (framesNeverTaken).
  errors::Error Reset(const types::BlockPtr& block, const store::FramePtr& frame);

  // Block signatures and the anchor.
  errors::Error ProcessSigPool(const std::vector<types::BlockSignature>& sigs);
  errors::Error SetAnchorBlock(const types::BlockPtr& block);
  // Only notes the signatures that do not verify against the block stored
  // at their height (nothing is applied): the fork error (IsForkError) once
  // 2n/3 + 1 of that block's validators are among them. For the events a
  // refused event keeps from being read at all.
  errors::Error NoteMismatchedSignatures(const std::vector<types::BlockSignature>& sigs);
  // 0 when there is no anchor; safe from any thread.
  int64_t GetAnchorBlock() const;
  struct AnchorWithFrame {
    types::BlockPtr block;
    store::FramePtr frame;
  };
  errors::Result<AnchorWithFrame> GetAnchorBlockWithFrame();

  // The graph relations, cached.
  errors::Result<bool> Ancestor(const std::string& x, const std::string& y);
  errors::Result<bool> StronglySee(const std::string& x, const std::string& y, const types::ValidatorSetPtr& set);
  errors::Result<int64_t> Round(const std::string& x);
  errors::Result<bool> Witness(const std::string& x);
  errors::Result<int64_t> LamportTimestamp(const std::string& x);

  const store::StorePtr& Store() const { return store_; }
  const std::vector<std::string>& UndeterminedEvents() const { return undeterminedEvents_; }
  const PendingRoundsCache& PendingRounds() const { return pendingRounds_; }
  std::optional<int64_t> LastConsensusRound() const { return lastConsensusRound_; }
  std::optional<int64_t> FirstConsensusRound() const { return firstConsensusRound_; }
  int64_t TopologicalIndex() const { return topologicalIndex_; }
  int64_t LastCommitedRoundEvents() const { return lastCommitedRoundEvents_; }
  int64_t ConsensusTransactions() const { return consensusTransactions_; }
  int64_t PendingLoadedEvents() const { return pendingLoadedEvents_; }

  // Work counters for reports and benchmarks (not part of any result).
  struct Stats {
    int64_t stronglySeeComputed = 0;
    int64_t stronglySeeHits = 0;
    int64_t tieVotes = 0;             // yays = nays among the strongly-seen voters
    int64_t coinVotes = 0;            // votes taken from the voter's coin
    int64_t firstDescendantsSet = 0;  // first-descendant entries set on ancestors
  };
  const Stats& GetStats() const { return stats_; }
  // What the stages keep in memory between runs, for reports.
  struct Footprint {
    int64_t trackedRounds = 0;
    int64_t trackedWitnesses = 0;
    int64_t votes = 0;
    int64_t undetermined = 0;
    int64_t pendingRounds = 0;
  };
  Footprint GetFootprint() const;

 private:
  // InsertEventAndRunConsensus before the store's flush.
  errors::Error insertAndRun(const types::WapperEventPtr& event, bool setWireInfo);
  errors::Error checkSelfParent(const types::WapperEventPtr& event, const std::string& creator);
  // That the event's index follows its self parent's (after checkSelfParent).
  errors::Error checkIndex(const types::WapperEventPtr& event, const std::string& creator);
  errors::Error checkOtherParent(const types::WapperEventPtr& event);
  // What dividing the event into a round will read of its parents: their
  // rounds and timestamps and the record of their higher round. An event
  // taken in without them could never be divided, and would stay first in
  // line to fail every division after it.
  errors::Error checkParentsDivisible(const types::WapperEventPtr& event);
  errors::Error initEventCoordinates(const types::WapperEventPtr& event);
  // The wire information of an event restored from a frame, from the
  // parents this graph holds, else from frameParents_.
  void setFrameEventWireInfo(const types::WapperEventPtr& ev);
  // Before a reset to the frame: where each other parent of its events that
  // the frame lacks stands (creator address, index), from the store as it
  // is then, else from the stored frames of the blocks below `height`.
  void noteFrameParents(const types::Frame& frame, int64_t height);
  // The stored blocks just below `height`, with their frames, whose frame
  // events the store does not hold, oldest first: blocks the graph was
  // never restarted from though the node stored them (fast sync stores and
  // applies a block the core refused to fast-forward to).
  std::vector<std::pair<types::BlockPtr, store::FramePtr>> framesNeverTaken(int64_t height);
  // One restart: Reset without the frames never taken; order: the frame's
  // events in the order they go in (InsertionOrder of the frame).
  errors::Error resetTo(const types::BlockPtr& block, const store::FramePtr& frame,
                        const std::vector<types::FrameEventPtr>& order);
  // A record the store holds no more ends a walk; one it fails to read ends
  // the whole update with the read's error, *unreadable then set, and no
  // record takes the entry (the walk reads all its records before it sets
  // any): the records below it would go without their entries unnoticed.
  errors::Error updateAncestorFirstDescendant(const types::WapperEventPtr& event, const std::string& creator,
                                              bool* unreadable = nullptr);
  // Whether a read's error says the store does not hold the record (as
  // opposed to failing to read it).
  static bool NotHeld(const errors::Error& err);
  // Numbers a record's first descendants by this graph's participant numbers.
  void numberFirstDescendants(types::FirstDescendantMap& fd);
  // A record's last ancestors by this graph's participant numbers, numbered
  // once when met in text form.
  const types::LastAncestorMap& numberedLastAncestors(types::WapperEvent& ev);
  // The index of the participant's newest event in the graph (its window in
  // the store's memory); -1 when it has none.
  // number: the participant's number, where its window's place is kept.
  int64_t lastIndexInGraph(const std::string& participant, size_t number);
  // ySide: what the look-ups against one y have learnt of it (caches.h).
  errors::Result<bool> ancestorUncached(const std::string& x, const std::string& y, AncestorSide* ySide = nullptr);
  // Ancestor with the ids' cache keys already worked out (IdKeyOf of each).
  errors::Result<bool> ancestorKeyed(const std::string& x, const std::optional<std::array<uint8_t, 32>>& kx,
                                     const std::string& y, const std::optional<std::array<uint8_t, 32>>& ky,
                                     AncestorSide* ySide = nullptr);
  errors::Result<bool> stronglySeeUncached(const std::string& x, const std::string& y, const KnownSet& set);
  // The relations of an event being divided: held is its record as the
  // store hands it out and kx its id's cache key, read once for all of them
  // (null: read from the store).
  errors::Result<int64_t> roundKeyed(const std::string& x, const std::optional<std::array<uint8_t, 32>>& kx,
                                     const types::WapperEventPtr* held);
  // The record a caller already holds, or the store's.
  errors::Result<types::WapperEventPtr> heldOrStored(const std::string& x, const types::WapperEventPtr* held);
  errors::Result<int64_t> roundUncached(const std::string& x, const std::optional<std::array<uint8_t, 32>>& kx,
                                        const types::WapperEventPtr* held = nullptr);
  // Witness with the id's cache key already worked out.
  errors::Result<bool> witnessKeyed(const std::string& x, const std::optional<std::array<uint8_t, 32>>& kx,
                                    const types::WapperEventPtr* held = nullptr);
  errors::Result<bool> witnessUncached(const std::string& x, const types::WapperEventPtr* held = nullptr);
  errors::Result<int64_t> lamportTimestampKeyed(const std::string& x, const std::optional<std::array<uint8_t, 32>>& kx,
                                                const types::WapperEventPtr* held);
  errors::Result<int64_t> lamportTimestampUncached(const std::string& x, const types::WapperEventPtr* held = nullptr);
  errors::Result<types::FrameEventPtr> createFrameEvent(const std::string& x);
  errors::Result<types::RootPtr> createRoot(const std::string& participant, const std::string& head);
  errors::Result<store::FramePtr> buildFrame(int64_t roundReceived);
  errors::Error processDecidedRounds(std::vector<int64_t>& processed);
  errors::Error applySignature(const types::BlockSignature& sig);
  // Notes a validator whose signature at the height did not verify; the
  // fork error once they are 2n/3 + 1 of the block's set.
  errors::Error noteMismatch(const types::BlockSignature& s, const types::Block& block, const types::ValidatorSet& set,
                             const std::string& validator);
  // The hash and member addresses of a set, worked out once per record.
  const KnownSet& knownSet(const types::ValidatorSetPtr& set);
  // Whether the set (known: its entry) holds the address text: its own
  // look-up of the decoded address, asked once per participant.
  errors::Result<bool> isMember(const KnownSet& known, const types::ValidatorSet& set, const std::string& addr);
  void resetCaches();

  // The kept state of the stages (fame_state.h).
  // The round as tracked, taken from its record when first asked for; null
  // below the tracked floor.
  errors::Result<TrackedRound*> trackedRound(int64_t round);
  // Adds a witness just recorded in its round, when the round is tracked.
  errors::Error trackWitness(int64_t round, const std::string& id);
  errors::Result<TrackedWitness> makeTracked(const std::string& id);
  // The event's last ancestors as an array by participant number.
  std::vector<int64_t> lastAncestorsOf(const types::WapperEvent& ev);
  // The same into la (its room kept from call to call).
  void lastAncestorsInto(const types::WapperEvent& ev, std::vector<int64_t>& la);
  // Whether the holder of these last ancestors strongly sees w under the set.
  bool seesTracked(const std::vector<int64_t>& lastAncestor, const TrackedWitness& w, const KnownSet& set);
  // Whether the holder of these last ancestors strongly sees at least sm of
  // the round's witnesses under the set (the round's own, as Round asks).
  bool superMajoritySeen(const std::vector<int64_t>& lastAncestor, TrackedRound& round, const KnownSet& set,
                         int64_t sm);
  // Which witnesses of the round below the voter strongly sees (y.seen and
  // y.seenCount), from the round's rows, where the memo would be left out
  // for every pair; false otherwise (nothing set, the gate untouched).
  bool seenByRows(TrackedWitness& y, TrackedRound& below, const KnownSet& set);
  // The same, through the strong-seeing cache as StronglySee keys it: a pair
  // is worked out once, and that answer holds while the graph runs (as it
  // does for the plain algorithm, even where an event read from an older
  // copy in the store is later inserted anew).
  bool seesOnce(const std::optional<std::array<uint8_t, 32>>& x, const std::vector<int64_t>& lastAncestor,
                const TrackedWitness& w, const KnownSet& set);
  // The first descendant by the creator of a tracked witness (its places:
  // rounds and positions) was just set; *number: the creator's participant
  // number once looked up.
  void noteFirstDescendant(const std::vector<std::pair<int64_t, int>>& places, const std::string& creator,
                           std::optional<int>& number, int64_t index);
  // The event was just stored anew with coordinates of its own (inserted
  // again over a copy the store still held): a tracked copy of the older
  // ones goes, with all that was worked out from it.
  void storedAnew(const std::string& id);
  // Drops what a newly registered validator set, or a round record the store
  // hands out anew, makes stale.
  errors::Error checkSets();
  // Forgets every tracked round from `round` up and the votes cast in them.
  void dropTrackedFrom(int64_t round);
  // Forgets the rounds no stage can need any more.
  void pruneTracked();
  // Divides again from the round a new set was registered for (redivide.cpp).
  errors::Error redivide();
  // The lowest round a set registered for `round` divides again: none made
  // into a block, none the graph restarted below.
  int64_t redivisionFloor(int64_t round) const;
  // Whether the graph holds an event divided into `from` or above.
  errors::Result<bool> dividedFrom(int64_t from);
  // Takes back the first-descendant entries the event's walk set.
  errors::Error clearWalkEntries(const types::WapperEventPtr& event, const std::string& creator);

  store::StorePtr store_;
  std::vector<std::string> undeterminedEvents_;
  PendingRoundsCache pendingRounds_;
  std::optional<int64_t> lastConsensusRound_;
  std::optional<int64_t> firstConsensusRound_;
  std::optional<int64_t> roundLowerBound_;
  std::atomic<int64_t> anchorBlock_;
  int64_t topologicalIndex_ = 0;
  // Filled by noteFrameParents for the one reset under way: event id ->
  // creator address and index.
  std::map<std::string, std::pair<std::string, int64_t>> frameParents_;
  // The events whose first-descendant walk failed in a write, part way,
  // since it last went through, oldest first (a few at most: the node takes
  // such an event again from its peers). Kept across resets, as the records
  // are; a process that starts again tells such entries by the store not
  // holding the event, except after a reset that stored it all the same.
  static constexpr size_t kWalksFailedKept = 256;
  std::deque<std::string> walksFailed_;
  int64_t lastCommitedRoundEvents_ = 0;
  int64_t consensusTransactions_ = 0;
  int64_t pendingLoadedEvents_ = 0;
  // The decided round whose frame events are being added to the consensus
  // events, and how many of them are in.
  struct ConsensusAdded {
    int64_t round = std::numeric_limits<int64_t>::min();
    size_t events = 0;
  };
  ConsensusAdded consensusAdded_;
  InternalCommitCallback commitCallback_;
  MakeBlock makeBlock_;
  std::function<void()> beforeFrame_;
  std::unique_ptr<Caches> caches_;
  std::unique_ptr<FameState> fame_;
  log::Logger logger_;
  // Whether the logger could write a debug record: the hot paths build
  // their debug items (texts, vote tables) only then.
  bool debug_ = false;
  // The transaction-path trace (types/trace.h) and whether it writes.
  log::Logger latency_;
  bool traced_ = false;
  Stats stats_;
  // The lowest round a set was registered for that the graph has not
  // divided again for yet; whether a stage is running (the commit and the
  // hook before a frame run within one).
  std::optional<int64_t> redivideFrom_;
  bool inStages_ = false;
  int64_t redivisions_ = 0;
  // Per height, the validators whose block signatures did not verify
  // against this node's block there.
  std::map<int64_t, std::set<std::string>> mismatched_;
};

}  // namespace zyx::vestragraph::consensus::graph
