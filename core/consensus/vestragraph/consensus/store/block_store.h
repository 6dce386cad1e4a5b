// BlockStore: what the data store needs of the node's block store (the
// "blockstore" database): events with their DAG data, the participant index,
// the undetermined-event list, blocks, rounds, frames, roots and validator
// sets, written through and read back after a restart.
//
// The miss contract the data store relies on: a missing record is a
// common::StoreErr of kind NotFound with the block store's own data type and
// key; a participant without a stored root reads as an empty root and no
// error; the participant-event ranges give the stored hashes up to the first
// missing index and never an error. Writes report no errors but
// SetRepertoire's: database failures are the block store's own to handle.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/store.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::consensus::store {

// One record of an insertion's writes: an event with its DAG data, a round
// (info set), or a hash for the end of the undetermined list (otherwise).
// An event with firstDescendants named is a stored one of which only those
// creators' first descendants changed since it was last written.
struct RecordWrite {
  types::WapperEventPtr event;
  int64_t round = 0;
  RoundInfoPtr info;
  std::vector<uint8_t> undetermined;
  std::vector<std::string> firstDescendants;
};

class BlockStore {
 public:
  virtual ~BlockStore() = default;

  // The records in the order given, as SetEvent, SetRound and
  // SetUndeterminedEvent would write them one after the other; a store with batches writes them in one, so
  // that a crash leaves all of them or none. This default writes them one
  // by one.
  virtual void SetRecords(const std::vector<RecordWrite>& writes);

  // The event's DAG data always; the event itself and its index entries on first sight.
  virtual void SetEvent(const types::WapperEventPtr& event) = 0;
  // The event's first descendants by those creators, the rest of the stored
  // record as it is; a store without a smaller form writes the whole record
  // (this default). GetEvent reads both forms back as SetEvent's.
  virtual void SetFirstDescendants(const types::WapperEventPtr& event, const std::vector<std::string>& creators) {
    static_cast<void>(creators);
    SetEvent(event);
  }
  // A new record on every read.
  virtual errors::Result<types::WapperEventPtr> GetEvent(std::span<const uint8_t> hash) = 0;
  virtual void SetUndeterminedEvent(std::span<const uint8_t> hash) = 0;
  virtual void RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& events) = 0;
  // The listed events in list order; the first unreadable one is the error.
  virtual errors::Result<std::vector<types::WapperEventPtr>> UndeterminedEvents() = 0;

  virtual errors::Result<std::string> ParticipantEvent(const std::string& participant, int64_t index) = 0;
  virtual errors::Result<std::vector<std::string>> ParticipantEvents(const std::string& participant, int64_t skip) = 0;
  virtual errors::Result<std::vector<std::string>> ParticipantEventsWithEnd(const std::string& participant,
                                                                            int64_t skip, int64_t end) = 0;
  virtual errors::Error SetRepertoire(const types::ValidatorPtr& validator) = 0;

  virtual void SetBlock(const types::BlockPtr& block) = 0;
  virtual errors::Result<types::BlockPtr> GetBlock(int64_t height) = 0;
  // 0 and a NotFound error when no block is stored.
  virtual errors::Result<int64_t> LastBlockHeight() = 0;

  virtual void SetRound(int64_t round, const RoundInfoPtr& info) = 0;
  virtual errors::Result<RoundInfoPtr> GetRound(int64_t round) = 0;
  virtual errors::Result<int64_t> LastRound() = 0;
  // Also takes the frame's events off the undetermined list.
  virtual void SetFrame(const FramePtr& frame) = 0;
  virtual errors::Result<FramePtr> GetFrame(int64_t roundReceived) = 0;

  virtual void SetRoot(const std::string& participant, const types::RootPtr& root) = 0;
  virtual errors::Result<types::RootPtr> GetRoot(const std::string& participant) = 0;

  virtual void SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) = 0;
  // The set stored under exactly that round.
  virtual errors::Result<types::ValidatorSetPtr> GetValidatorSet(int64_t round) = 0;
  virtual ValidatorSets GetHistoryValidatorSet() = 0;

  // Closes the database.
  virtual errors::Error Close() = 0;
};

using BlockStorePtr = std::shared_ptr<BlockStore>;

}  // namespace zyx::vestragraph::consensus::store
