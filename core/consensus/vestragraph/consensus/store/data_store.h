// DataStore: the Store a running node uses. An InmemStore answers first and
// the block store keeps the durable copy, so that a restarted node finds its
// events, rounds, frames, blocks, roots and validator sets again.
//
//   auto made = store::NewDataStore(10000, blockStore, false, logger);
//   if (made.err) return made.err;
//   auto ds = made.value;
//   ds->SetEvent(ev);                       // memory first; disk only when memory accepted it,
//   ds->Flush();                            // together with the insertion's other events and rounds
//   auto old = ds->GetEvent(hex);           // an evicted event is read from disk, a new record each time
//
// Reads: events, blocks, roots and participant lists fall back to disk on any
// memory error and are not put back into memory; rounds, frames and validator
// sets fall back only on a memory miss (and not in maintenance mode) and are
// put into memory. After Reset or ForgetRoundsAbove, a round is read back
// from disk only up to the frame's round (the one given) or the highest
// round this store wrote since: one above both was written by an earlier
// run, perhaps by an insertion the process died in (decided, its block never
// made), and the graph must decide it again rather than take it as done. Maintenance mode is a plain switch: writes
// reach memory only and the narrow fallbacks are off. Nothing in the node turns it on.
//
// Writes of events, rounds and undetermined hashes are held until Flush
// (the graph flushes at the end of each insertion; the core holds the
// flushes over the insertions of one answer) and then go to the block
// store in one batch, each record once in its latest form; any other write
// of the block store (a frame, a block) flushes first, and so does a read
// of the disk that may touch what is held (a frame is never held, so its
// read needs no flush; an event's read flushes only when that event is
// held). So the disk
// passes through states the writes one by one pass through, and a crash
// leaves an insertion that made no frame or block whole or absent.
//
// Not synchronised: the consensus core serialises every access.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/lru.h"
#include "core/consensus/vestragraph/consensus/store/block_store.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/consensus/store/store.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::consensus::store {

class DataStore final : public Store {
 public:
  DataStore(std::shared_ptr<InmemStore> inmem, BlockStorePtr db, bool maintenanceMode);

  errors::Error AddConsensusEvent(const types::WapperEventPtr& event) override;
  int64_t CacheSize() const override;
  errors::Error Close() override;
  std::vector<std::string> ConsensusEvents() override;
  int64_t ConsensusEventsCount() override;
  std::pair<int64_t, bool> FirstRound(const std::string& participant) override;
  errors::Result<ValidatorLists> GetAllValidators() override;
  errors::Result<types::BlockPtr> GetBlock(int64_t height) override;
  errors::Result<types::WapperEventPtr> GetEvent(const std::string& hash) override;
  errors::Result<types::WapperEventPtr> GetEventAt(const std::string& hash, EventPlace& place) override;
  errors::Result<types::WapperEventPtr> GetSelfParentAt(const std::string& selfParent, EventPlace& place) override;
  bool TouchEventAt(const EventPlace& place, const void* record) override;
  errors::Result<FramePtr> GetFrame(int64_t roundReceived) override;
  ValidatorSets GetHistoryValidatorSet() override;
  errors::Result<types::RootPtr> GetRoot(const std::string& participant) override;
  errors::Result<RoundInfoPtr> GetRound(int64_t round) override;
  errors::Result<types::ValidatorSetPtr> GetValidatorSet(int64_t round) override;
  std::map<std::string, int64_t> KnownEvents() override;
  void KnownEventsInto(std::map<std::string, int64_t>& known) override;
  int64_t LastBlockHeight() override;
  errors::Result<std::string> LastConsensusEventFrom(const std::string& participant) override;
  errors::Result<std::string> LastEventFrom(const std::string& participant) override;
  int64_t LastIndexFrom(const std::string& participant) override;
  int64_t LastIndexFromAt(const std::string& participant, ParticipantPlace& place) override;
  int64_t LastRound() override;
  errors::Result<std::string> ParticipantEvent(const std::string& participant, int64_t index) override;
  errors::Result<std::vector<std::string>> ParticipantEvents(const std::string& participant, int64_t skip) override;
  errors::Result<std::vector<std::string>> ParticipantEventsWithEnd(const std::string& participant, int64_t skip,
                                                                    int64_t end) override;
  void RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& events) override;
  Repertoire RepertoireByAddr() override;
  types::ValidatorPtr RepertoireMember(const std::string& addr) override;
  errors::Error Reset(const FramePtr& frame) override;
  void ForgetRoundsAbove(int64_t round) override;
  int64_t RoundEvents(int64_t round) override;
  std::vector<std::string> RoundWitnesses(int64_t round) override;
  errors::Error SetBlock(const types::BlockPtr& block) override;
  errors::Error SetEvent(const types::WapperEventPtr& event) override;
  // Held, only that entry reaches the block store (unless the whole event
  // is written in the same batch); written through, the whole event.
  errors::Error SetFirstDescendant(const types::WapperEventPtr& event, const std::string& creator) override;
  errors::Error SetFirstDescendantAt(const types::WapperEventPtr& event, const std::string& creator,
                                     const EventPlace& place) override;
  errors::Error SetFrame(const FramePtr& frame) override;
  void SetLogger(log::Logger logger) override;
  errors::Error SetRound(int64_t round, const RoundInfoPtr& info) override;
  void SetUndeterminedEvent(std::span<const uint8_t> hash) override;
  errors::Error SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) override;
  errors::Result<std::vector<types::WapperEventPtr>> UndeterminedEvents() override;

  // Writes the events, rounds and undetermined hashes held since the last
  // flush in one batch of
  // the block store. Every other read or write of the block store flushes
  // first, so the disk sees the writes in their order.
  void Flush() override;
  void HoldFlushes(bool on) override;
  // On: every event and round is written at once, one write each (the plain
  // form the held writes are tested against).
  void SetWriteThrough(bool on) {
    writeHeld();
    writeThrough_ = on;
  }

  bool GetMaintenanceMode() const { return maintenanceMode_; }
  void SetMaintenanceMode(bool on) { maintenanceMode_ = on; }
  // Drops the round's set from memory only; never an error.
  errors::Error RemoveValidatorSet(int64_t round) { return inmem_->RemoveValidatorSet(round); }

 private:
  // GetEvent's read of an id that memory does not hold.
  errors::Result<types::WapperEventPtr> eventFromDisk(const std::string& hash);
  // Registers the validator with the block store and gives it an empty root
  // there when its root cannot be read.
  errors::Error SetParticipant(const types::ValidatorPtr& v);

  // The block store, once the held writes are on it.
  BlockStore& disk();
  // Writes what is held, whether or not flushes are held.
  void writeHeld();

  std::shared_ptr<InmemStore> inmem_;
  BlockStorePtr db_;
  bool maintenanceMode_;
  // The highest round the disk may answer for (see the reads above).
  int64_t diskRoundsUpTo_ = INT64_MAX;
  log::Logger logger_;
  // The events (by hash) and rounds written since the last flush, each
  // with the sequence number of its last write (the flush writes in that
  // order, so the events need no order of their own: an insertion sets
  // first descendants on hundreds of records at 100 validators, each a
  // look-up here).
  bool writeThrough_ = false;
  bool holdFlushes_ = false;
  uint64_t writeSeq_ = 0;
  std::unordered_map<std::string, std::pair<uint64_t, types::WapperEventPtr>, common::IdTextHash> pendingEvents_;
  // Stored events whose first descendants by these creators changed.
  struct pendingDescendants {
    uint64_t seq = 0;
    types::WapperEventPtr event;
    std::vector<std::string> creators;
  };
  std::unordered_map<std::string, pendingDescendants, common::IdTextHash> pendingFirstDescendants_;
  std::map<int64_t, std::pair<uint64_t, RoundInfoPtr>> pendingRounds_;
  // Hashes for the end of the undetermined list, in their order.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pendingUndetermined_;
};

// Refuses a cache size below 1 ("cache size must be positive: %d"). The data
// store's own logger stays unset until SetLogger; the memory layer gets this one.
errors::Result<std::shared_ptr<DataStore>> NewDataStore(int64_t cacheSize, BlockStorePtr db, bool maintenanceMode,
                                                        log::Logger logger);

// A database miss ("Key not found", recognised by its text) becomes a
// StoreErr {name, NotFound, key}; any other error, or none, passes unchanged.
errors::Error mapError(const errors::Error& err, const std::string& name, const std::string& key);
// Whether the error reads "Key not found".
bool isDBKeyNotFound(const errors::Error& err);

}  // namespace zyx::vestragraph::consensus::store
