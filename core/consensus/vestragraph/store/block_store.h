// The node's block and DAG store over its "blockstore" database: blocks
// (header, receipts and signatures; transactions, meta and the hash index
// beside them), the latest height, events with their DAG data (first
// descendants set after an event's record was written under keys of their
// own), topological order and per-creator sequence, the undetermined events
// (one key each; a store written before keeps them under one), rounds (one
// key per entry; a store written before keeps each under one), frames
// with their roots and frame events, the validator set of each round, the
// repertoire of known validators and the latest round.
//
//   auto bs = std::make_shared<store::BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", dir)));
//   bs->SetBlock(block);                       // on disk when it returns
//   auto b = bs->GetBlock(7);                  // StoreErr "GetBlock, 7, Not Found" when missing
//
// Misses are common::StoreErr values of kind NotFound; a database failure,
// an encoding failure or a stored value that does not decode is fatal
// (errors::Panic), never a miss. A key whose value is empty reads as absent.
//
// What one operation writes on an item's first sight lands in one database
// batch (an event with its topological and creator entries; a block with
// its body, meta, hash index and the latest height; a frame event with its
// event), so a crash leaves each record whole or absent. Block writes are
// synced. The database needs batches (fsdb has none). No lock: the callers
// serialise writers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/block_store.h"
#include "core/consensus/vestragraph/consensus/store/stored_records.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/round_entries.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::store {

namespace cv_db = state_db::cv_db;
using consensus::store::FramePtr;
using consensus::store::RoundInfoPtr;
using consensus::store::ValidatorSets;

// The store's codec (the key types registered). Made at start-up
// (RegisterCodec) or on first use.
void RegisterCodec();

// Formatted keys: "%s_%09d", "%s_%s_%09d", "%s_%s".
std::string NumberKey(std::string_view prefix, int64_t n);
std::string TextNumberKey(std::string_view prefix, std::string_view text, int64_t n);
std::string TextKey(std::string_view prefix, std::string_view text);
// A prefix followed by the raw hash bytes.
std::string HashKey(std::string_view prefix, std::span<const uint8_t> hash);

class BlockStore final : public consensus::store::BlockStore {
 public:
  // knownRecords: how many event records it keeps in memory as on disk, so
  // that a write needs no read to tell an event's first sight (0: none,
  // every such question goes to the disk).
  explicit BlockStore(cv_db::DBPtr db, size_t knownRecords = consensus::store::StoredRecords::kKeep);

  // Events.
  void SetEvent(const types::WapperEventPtr& event) override;
  // Only those entries, under keys of their own; the whole record for an
  // event not stored yet.
  void SetFirstDescendants(const types::WapperEventPtr& event, const std::vector<std::string>& creators) override;
  void SetEvents(const std::vector<types::WapperEventPtr>& events);
  // Events and rounds in one batch.
  void SetRecords(const std::vector<consensus::store::RecordWrite>& writes) override;
  errors::Result<types::WapperEventPtr> GetEvent(std::span<const uint8_t> hash) override;
  errors::Result<std::vector<types::WapperEventPtr>> TopologicalEvents(int64_t start, int64_t count);
  errors::Result<std::string> ParticipantEvent(const std::string& participant, int64_t index) override;
  errors::Result<std::vector<std::string>> ParticipantEvents(const std::string& participant, int64_t skip) override;
  errors::Result<std::vector<std::string>> ParticipantEventsWithEnd(const std::string& participant, int64_t skip,
                                                                    int64_t end) override;

  // Undetermined events.
  void SetUndeterminedEvent(std::span<const uint8_t> hash) override;
  void RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& events) override;
  errors::Result<std::vector<types::WapperEventPtr>> UndeterminedEvents() override;

  // Blocks.
  void SetBlock(const types::BlockPtr& block) override;
  errors::Result<types::BlockPtr> GetBlock(int64_t height) override;
  errors::Result<types::BlockPtr> GetBlockByHash(std::span<const uint8_t> hash);
  errors::Result<types::BlockMeta> GetBlockMeta(int64_t height);
  errors::Result<int64_t> LastBlockHeight() override;

  // Rounds.
  void SetRound(int64_t round, const RoundInfoPtr& info) override;
  errors::Result<RoundInfoPtr> GetRound(int64_t round) override;
  errors::Result<int64_t> LastRound() override;

  // Roots and frames.
  void SetRoot(const std::string& participant, const types::RootPtr& root) override;
  errors::Result<types::RootPtr> GetRoot(const std::string& participant) override;
  void SetRootByRound(const std::string& participant, int64_t round, const types::RootPtr& root);
  errors::Result<types::RootPtr> GetRootByRound(const std::string& participant, int64_t round);
  void SetFrame(const FramePtr& frame) override;
  errors::Result<FramePtr> GetFrame(int64_t round) override;

  // Validator sets and the repertoire.
  void SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) override;
  errors::Result<types::ValidatorSetPtr> GetValidatorSet(int64_t round) override;
  ValidatorSets GetHistoryValidatorSet() override;
  errors::Error SetRepertoire(const types::ValidatorPtr& validator) override;
  errors::Error SetValidatorAddr(const std::string& addr);
  errors::Result<std::map<std::string, types::ValidatorPtr>> GetRepertoire();

  errors::Error Close() override;

 private:
  cv_db::Bytes Read(const std::string& key);
  void putEvent(cv_db::Batch& batch, const types::WapperEventPtr& event);
  void putFirstDescendants(cv_db::Batch& batch, const types::WapperEventPtr& event,
                           const std::vector<std::string>& creators);
  void dropFirstDescendants(cv_db::Batch& batch, std::span<const uint8_t> hash);
  // Only the round's entries that changed; an old record moves to entries
  // of their own at its first change, in the same batch.
  void putRound(cv_db::Batch& batch, int64_t round, const RoundInfoPtr& info);
  // The round's entries on disk, as the batches written so far left them.
  types::RoundEntries storedRoundEntries(cv_db::Batch& batch, int64_t round);
  // Records the frame event (and its event on first sight) in the batch.
  void setFrameEvent(cv_db::Batch& batch, const types::FrameEvent& fe);
  errors::Result<types::FrameEventPtr> getFrameEvent(std::span<const uint8_t> hash);
  void setRoot(cv_db::Batch& batch, const std::string& key, const types::RootPtr& root);
  errors::Result<types::RootPtr> getRoot(const std::string& key);
  // The list under the one key of stores written before, if there.
  std::optional<std::vector<std::vector<uint8_t>>> readOldUndetermined();
  // That list, then the entries under keys of their own, in list order.
  std::vector<std::vector<uint8_t>> readUndetermined();
  // The place of the next entry (one after the last stored).
  uint64_t& nextUndetermined();
  // Moves the old list, less `remove`, to entries of their own (once).
  void moveOldUndetermined(cv_db::Batch& batch, const std::vector<std::vector<uint8_t>>& remove);
  void appendUndetermined(cv_db::Batch& batch, std::span<const uint8_t> hash);
  // Every occurrence of each hash goes.
  void dropUndetermined(cv_db::Batch& batch, const std::vector<std::vector<uint8_t>>& remove);
  // Whether the event has first descendants under keys of their own: known
  // for the latest events, else asked of the disk. An event known without
  // them is read and rewritten without an iterator, and one whose keys are
  // known by name is rewritten without one.
  std::optional<bool> knownDescribed(std::span<const uint8_t> hash) const;
  void noteDescribed(std::string_view name, bool described);
  // A batch of the store's writes: each one starts here.
  cv_db::BatchPtr newBatch();
  // Whether the event's record is on disk.
  bool stored(std::span<const uint8_t> hash);
  // Writes the batch; then the events whose keys it dropped leave the set,
  // and the records it wrote are known.
  // (The round entries a batch wrote count as written once SetRecords or
  // SetRound, the only writers of rounds, saw it written.)
  void write(cv_db::Batch& batch, bool sync);

  cv_db::DBPtr db_;
  // What knownDescribed answers from (raw hash bytes), and which keys a
  // whole write drops without a scan: the latest events only, so a long
  // run's memory stays flat and a start scans no keys.
  consensus::store::RecentKeys described_;
  // The events the batch being built leaves without such keys.
  std::vector<std::string> undescribed_;
  // Scratch: the names known of one event, or those a batch sets.
  std::vector<std::string_view> names_;
  std::optional<uint64_t> nextUndetermined_;
  bool movedOldUndetermined_ = false;
  consensus::store::StoredRecords stored_;
  types::WrittenRounds writtenRounds_{64};
};

using BlockStorePtr = std::shared_ptr<BlockStore>;

// "failed to extract height from %s ,err %v" unless the text is a base-10
// signed 64-bit number.
int64_t mustParseInt(std::string_view text);
// The list without every entry equal to one of remove; order kept.
std::vector<std::vector<uint8_t>> delItems(const std::vector<std::vector<uint8_t>>& list,
                                           const std::vector<std::vector<uint8_t>>& remove);

}  // namespace zyx::vestragraph::store
