// FakeBlockStore: a small block store for the consensus store's tests and
// benchmarks, over any database (LevelDB on disk in the tests), with the miss
// contract of the node's block store: NotFound StoreErr values with that
// store's data types and keys ("GetEvent", "DbParticipantEvent", "GetBlock",
// "GetLatestIndex", "DbGetRound", "DbGetFrame", "GetPeerSet"), a missing root
// read as an empty root, participant ranges that stop at the first missing
// index. Its key layout is its own, not the node's.
//
//   auto db = errors::Must(cv_db::NewLvlDB("blockstore", dir));
//   auto bs = std::make_shared<fakeblockstore::FakeBlockStore>(db);
//   auto ds = errors::Must(store::NewDataStore(10000, bs, false, logger));
//   bs->Reads("GetEvent");                  // how often the data store came to disk
//
// Each write is one unsynced batch; the undetermined list and each round
// have one key per entry. A database failure is a Panic.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/block_store.h"
#include "core/consensus/vestragraph/consensus/store/stored_records.h"
#include "core/consensus/vestragraph/types/round_entries.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::consensus::store::fakeblockstore {

class FakeBlockStore final : public BlockStore {
 public:
  // knownRecords: how many event records it keeps in memory as on disk, and
  // as with or without first descendants under keys of their own (0: none,
  // every such question goes to the disk).
  // A database without an event record yet lets the new events' first
  // writes skip the read that asks whether they are on disk: from then on
  // this store is taken to be the database's only writer of events (a
  // second store over it may read, as the tests' views of a node's disk do).
  explicit FakeBlockStore(state_db::cv_db::DBPtr db, size_t knownRecords = StoredRecords::kKeep);

  void SetEvent(const types::WapperEventPtr& event) override;
  void SetFirstDescendants(const types::WapperEventPtr& event, const std::vector<std::string>& creators) override;
  errors::Result<types::WapperEventPtr> GetEvent(std::span<const uint8_t> hash) override;
  void SetUndeterminedEvent(std::span<const uint8_t> hash) override;
  void RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& events) override;
  errors::Result<std::vector<types::WapperEventPtr>> UndeterminedEvents() override;
  errors::Result<std::string> ParticipantEvent(const std::string& participant, int64_t index) override;
  errors::Result<std::vector<std::string>> ParticipantEvents(const std::string& participant, int64_t skip) override;
  errors::Result<std::vector<std::string>> ParticipantEventsWithEnd(const std::string& participant, int64_t skip,
                                                                    int64_t end) override;
  errors::Error SetRepertoire(const types::ValidatorPtr& validator) override;
  void SetBlock(const types::BlockPtr& block) override;
  errors::Result<types::BlockPtr> GetBlock(int64_t height) override;
  errors::Result<int64_t> LastBlockHeight() override;
  void SetRound(int64_t round, const RoundInfoPtr& info) override;
  // In one batch.
  void SetRecords(const std::vector<RecordWrite>& writes) override;
  errors::Result<RoundInfoPtr> GetRound(int64_t round) override;
  errors::Result<int64_t> LastRound() override;
  void SetFrame(const FramePtr& frame) override;
  errors::Result<FramePtr> GetFrame(int64_t roundReceived) override;
  void SetRoot(const std::string& participant, const types::RootPtr& root) override;
  errors::Result<types::RootPtr> GetRoot(const std::string& participant) override;
  void SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) override;
  errors::Result<types::ValidatorSetPtr> GetValidatorSet(int64_t round) override;
  ValidatorSets GetHistoryValidatorSet() override;
  errors::Error Close() override;

  // How many times the read operation of that name ran.
  int Reads(std::string_view op) const;
  // SetRepertoire of the address fails with err from now on.
  void FailRepertoire(const std::string& addr, errors::Error err) { failRepertoire_[addr] = std::move(err); }
  const state_db::cv_db::DBPtr& DB() const { return db_; }
  // The bytes of the values written so far, by kind (the round entries with
  // their keys, which carry the event ids), and the writes of events and
  // rounds (a batch of several counts once), and of the batched writes
  // (SetRecords) their number and wall time (µs): in all, and in the
  // database's write alone.
  struct Written {
    uint64_t events = 0, rounds = 0, undetermined = 0, batches = 0;
    uint64_t recordBatches = 0, recordsMicros = 0, writeMicros = 0;
  };
  const Written& Wrote() const { return written_; }

 private:
  void Count(const char* op) { ++reads_[op]; }
  std::vector<uint8_t> Undetermined();

  void putEvent(state_db::cv_db::Batch& batch, const types::WapperEventPtr& event);
  void putFirstDescendants(state_db::cv_db::Batch& batch, const types::WapperEventPtr& event,
                           const std::vector<std::string>& creators);
  void dropFirstDescendants(state_db::cv_db::Batch& batch, const std::string& hex);
  void putRound(state_db::cv_db::Batch& batch, int64_t round, const RoundInfoPtr& info);
  void appendUndetermined(state_db::cv_db::Batch& batch, std::span<const uint8_t> hash);
  void dropUndetermined(state_db::cv_db::Batch& batch, const std::vector<types::WapperEventPtr>& events);
  // Whether the event (hex) has first descendants under keys of their own:
  // known for the latest events, else asked of the disk. An event known
  // without them is read and rewritten without an iterator, and one
  // whose keys are known by name is rewritten without one.
  std::optional<bool> knownDescribed(const std::string& hex) const;
  void noteDescribed(const std::string& hex, bool described);
  // A batch of the store's writes: each one starts here.
  state_db::cv_db::BatchPtr newBatch();
  // Whether the event's record is on disk.
  bool stored(const std::string& hex);
  // Writes the batch; then the events whose keys it dropped leave the set,
  // and the records it wrote are known.
  // (The round entries a batch wrote count as written once SetRecords or
  // SetRound, the only writers of rounds, saw it written.)
  void write(state_db::cv_db::Batch& batch);

  state_db::cv_db::DBPtr db_;
  // What knownDescribed answers from, and which keys a whole write drops
  // without a scan: the latest events only, so a long run's memory stays
  // flat.
  RecentKeys described_;
  // The events the batch being built leaves without such keys.
  std::vector<std::string> undescribed_;
  // Scratch: the names known of one event, or those a batch sets.
  std::vector<std::string_view> names_;
  std::optional<uint64_t> nextUndetermined_;
  StoredRecords stored_;
  types::WrittenRounds writtenRounds_{64};
  Written written_;
  std::map<std::string, int, std::less<>> reads_;
  std::map<std::string, errors::Error> failRepertoire_;
};

}  // namespace zyx::vestragraph::consensus::store::fakeblockstore
