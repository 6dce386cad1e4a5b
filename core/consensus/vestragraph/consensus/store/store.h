// Store: everything the DAG consensus knows (events, rounds, frames, blocks,
// each participant's root, the validator set of each round and each
// participant's events by index), as the algorithm, the core, the gossip
// reactor and the chart queries reach it.
//
//   auto ev = store->GetEvent(hex);
//   if (common::IsStore(ev.err, common::StoreErrType::NotFound)) { ...a miss... }
//   ev.value->SetRound(3);                 // seen by every holder of the event
//
// Records are kept and handed out by shared reference, never copied: a
// change to a fetched event, round, frame or root changes the stored record.
// Misses are common::StoreErr values of kind NotFound; callers test the kind,
// never the text.
//
// Not synchronised: the consensus core serialises every access (its receive
// routine or its lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::log {
class Logger;
}  // namespace zyx::log

namespace zyx::vestragraph::types {
struct WapperEvent;
struct RoundInfo;
struct Frame;
class Block;
struct Root;
class ValidatorSet;
struct Validator;
using WapperEventPtr = std::shared_ptr<WapperEvent>;
using BlockPtr = std::shared_ptr<Block>;
using RootPtr = std::shared_ptr<Root>;
using ValidatorSetPtr = std::shared_ptr<ValidatorSet>;
using ValidatorPtr = std::shared_ptr<Validator>;
}  // namespace zyx::vestragraph::types

namespace zyx::vestragraph::consensus::store {

using FramePtr = std::shared_ptr<types::Frame>;
using RoundInfoPtr = std::shared_ptr<types::RoundInfo>;
using ValidatorLists = std::map<int64_t, std::vector<types::ValidatorPtr>>;
using ValidatorSets = std::map<int64_t, types::ValidatorSetPtr>;
using Repertoire = std::map<std::string, types::ValidatorPtr>;

// Where a store's memory held an event's record when it was last read: a
// caller that hands it back with the same id lets the store read the entry
// there instead of looking the id up (GetEventAt, GetSelfParentAt). A place
// the entry has left is noticed, and the id is then looked up. None (the
// default) always looks up.
struct EventPlace {
  uint32_t slot = 0;
  uint64_t serial = 0;  // 0: no place
};

// Where a store's memory keeps a participant's window of events, and the
// record of the newest event in it: handed back with the same participant,
// it lets LastIndexFromAt answer without looking up the participant's
// address or the event's id. A memory that was rebuilt since, a window
// changed since, an entry evicted since: each is noticed, and looked up.
struct ParticipantPlace {
  uint64_t memory = 0;  // 0: no place
  int64_t window = -1;
  uint64_t changes = 0;  // the window's changes when `event` was taken
  EventPlace event;
};

// FirstRound's answer for a participant that no registered set holds.
inline constexpr int64_t kNoFirstRound = 2147483647;

// Participants are the upper-case hexadecimal texts of validator addresses,
// events the upper-case hexadecimal texts of their hashes.
class Store {
 public:
  virtual ~Store() = default;

  // Appends the event to the consensus-event window, counts it and makes it
  // its creator's last consensus event.
  virtual errors::Error AddConsensusEvent(const types::WapperEventPtr& event) = 0;
  virtual int64_t CacheSize() const = 0;
  virtual errors::Error Close() = 0;
  // The consensus-event window, oldest first.
  virtual std::vector<std::string> ConsensusEvents() = 0;
  virtual int64_t ConsensusEventsCount() = 0;
  // The lowest registered round whose set holds the participant; (kNoFirstRound, false) when none does.
  virtual std::pair<int64_t, bool> FirstRound(const std::string& participant) = 0;
  virtual errors::Result<ValidatorLists> GetAllValidators() = 0;
  virtual errors::Result<types::BlockPtr> GetBlock(int64_t height) = 0;
  virtual errors::Result<types::WapperEventPtr> GetEvent(const std::string& hash) = 0;
  // GetEvent (the same answer, the same recency), read at `place` when it
  // still names the entry of `hash`; `place` is then where the record was
  // found in memory, none when it was not. A place is handed back only
  // with the id it was set for.
  virtual errors::Result<types::WapperEventPtr> GetEventAt(const std::string& hash, EventPlace& place) {
    place = {};
    return GetEvent(hash);
  }
  // GetEvent of `selfParent`, the self parent of the record at `place` (as
  // GetEventAt or this left it), through the link the memory keeps from
  // that record's entry to its self parent's; `place` then names the self
  // parent's. For walks down a creator's chain.
  virtual errors::Result<types::WapperEventPtr> GetSelfParentAt(const std::string& selfParent, EventPlace& place) {
    place = {};
    return GetEvent(selfParent);
  }
  // Whether the memory still holds `record` (by address) at `place`, as
  // GetEventAt of the place's id would find it there; if so it is made the
  // most recently used, as that read would make it, and the record itself
  // is not read. A walk that knows where it will stop goes no further.
  // False (the default) leaves everything as it was: read it then.
  virtual bool TouchEventAt(const EventPlace& place, const void* record) {
    static_cast<void>(place);
    static_cast<void>(record);
    return false;
  }
  virtual errors::Result<FramePtr> GetFrame(int64_t roundReceived) = 0;
  virtual ValidatorSets GetHistoryValidatorSet() = 0;
  virtual errors::Result<types::RootPtr> GetRoot(const std::string& participant) = 0;
  virtual errors::Result<RoundInfoPtr> GetRound(int64_t round) = 0;
  // The set registered at the round, else at the highest registered round
  // below it, else the earliest set: once any set exists this never fails.
  virtual errors::Result<types::ValidatorSetPtr> GetValidatorSet(int64_t round) = 0;
  // Every participant with a window: its highest event index, -1 for none.
  virtual std::map<std::string, int64_t> KnownEvents() = 0;
  // KnownEvents into `known`, reusing its entries where the store can (the
  // core takes them down after every insertion).
  virtual void KnownEventsInto(std::map<std::string, int64_t>& known) { known = KnownEvents(); }
  // 0 when no block is stored.
  virtual int64_t LastBlockHeight() = 0;
  // The empty text when the participant has no consensus event; never an error.
  virtual errors::Result<std::string> LastConsensusEventFrom(const std::string& participant) = 0;
  // Kind Empty: a known participant without events; NotFound: an unknown one.
  virtual errors::Result<std::string> LastEventFrom(const std::string& participant) = 0;
  // The index in the record of the participant's newest event, read as
  // GetEvent of LastEventFrom's id reads it (the same reads, the same
  // recency); -1 when the participant has none or the record is not read.
  virtual int64_t LastIndexFrom(const std::string& participant) = 0;
  // LastIndexFrom (the same answer, the same recency), read at `place` where
  // it still holds; `place` then names the participant's window and where
  // its newest record was found. A place is handed back only with the
  // participant it was set for.
  virtual int64_t LastIndexFromAt(const std::string& participant, ParticipantPlace& place) {
    place = {};
    return LastIndexFrom(participant);
  }
  // -1 when no round is stored.
  virtual int64_t LastRound() = 0;
  virtual errors::Result<std::string> ParticipantEvent(const std::string& participant, int64_t index) = 0;
  // The hashes of the participant's events with an index above skip, ascending.
  virtual errors::Result<std::vector<std::string>> ParticipantEvents(const std::string& participant, int64_t skip) = 0;
  // The same for the indexes skip + 1 to end.
  virtual errors::Result<std::vector<std::string>> ParticipantEventsWithEnd(const std::string& participant,
                                                                            int64_t skip, int64_t end) = 0;
  virtual void RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& events) = 0;
  // Every validator of every registered set, by address text (shared records).
  virtual Repertoire RepertoireByAddr() = 0;
  // The validator of RepertoireByAddr at the address text, null for none,
  // without a copy of the whole map where the store can avoid one (the
  // graph asks for one or two per event).
  virtual types::ValidatorPtr RepertoireMember(const std::string& addr) {
    const auto all = RepertoireByAddr();
    auto it = all.find(addr);
    return it == all.end() ? nullptr : it->second;
  }
  // Forgets everything and restarts from the frame; the store keeps the
  // frame's own roots map (not a copy). Rounds above the frame's that an
  // earlier run left on disk are not read back (ForgetRoundsAbove).
  virtual errors::Error Reset(const FramePtr& frame) = 0;
  // A persistent store stops reading back the rounds above this one that
  // an earlier run wrote: a graph that starts again decides them again. (An
  // insertion the process died in may have left a round decided whose block
  // was never made; taken as done, it would never become a block here.)
  // Nothing to do for a store in memory.
  virtual void ForgetRoundsAbove(int64_t round) { static_cast<void>(round); }
  // A persistent store may hold the writes of events, rounds and
  // undetermined hashes and put them on disk together, in one batch, here:
  // the graph calls it at the end of each insertion. Nothing to do for a
  // store in memory.
  virtual void Flush() {}
  // While on, Flush keeps the writes too, so that several insertions (the
  // events of the answers the core has queued) go to disk in one batch,
  // each record once; turning it off flushes. A crash then leaves those
  // insertions whole or absent together; any other use of the block store
  // (a frame, a block) still flushes first.
  virtual void HoldFlushes(bool on) { static_cast<void>(on); }
  // The number of events created in the round; 0 when it cannot be read.
  virtual int64_t RoundEvents(int64_t round) = 0;
  // The round's witnesses in no fixed order; empty when it cannot be read.
  virtual std::vector<std::string> RoundWitnesses(int64_t round) = 0;
  virtual errors::Error SetBlock(const types::BlockPtr& block) = 0;
  // A new event also enters its creator's list at its index.
  virtual errors::Error SetEvent(const types::WapperEventPtr& event) = 0;
  // A stored event whose first descendant by the creator is now set: what a
  // SetEvent would store, where a store may write only that entry (each
  // insertion sets it on many ancestors, each a whole record otherwise).
  virtual errors::Error SetFirstDescendant(const types::WapperEventPtr& event, const std::string& creator) {
    static_cast<void>(creator);
    return SetEvent(event);
  }
  // SetFirstDescendant of a record just read at `place` (GetEventAt,
  // GetSelfParentAt): the same effects, found there in memory.
  virtual errors::Error SetFirstDescendantAt(const types::WapperEventPtr& event, const std::string& creator,
                                             const EventPlace& place) {
    static_cast<void>(place);
    return SetFirstDescendant(event, creator);
  }
  virtual errors::Error SetFrame(const FramePtr& frame) = 0;
  virtual void SetLogger(log::Logger logger) = 0;
  virtual errors::Error SetRound(int64_t round, const RoundInfoPtr& info) = 0;
  virtual void SetUndeterminedEvent(std::span<const uint8_t> hash) = 0;
  // Registers the set that applies from the round on; KeyAlreadyExists when
  // the round has one.
  virtual errors::Error SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) = 0;
  virtual errors::Result<std::vector<types::WapperEventPtr>> UndeterminedEvents() = 0;
};

using StorePtr = std::shared_ptr<Store>;

}  // namespace zyx::vestragraph::consensus::store
