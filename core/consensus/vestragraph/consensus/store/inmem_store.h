// InmemStore: the Store held in memory, bounded by its cache size: four
// least-recently-used caches (events, rounds, blocks, frames; the events'
// one hands out places, event_cache.h), the
// consensus-event window, the validator sets by round, one event window per
// participant and each participant's root. A running node wraps one in a
// DataStore, which keeps the durable copy.
//
//   auto made = store::NewInmemStore(logger, 10000);
//   if (made.err) return made.err;             // a cache size below 1
//   made.value->SetValidatorSet(0, genesisSet);
//
// Not synchronised: the consensus core serialises every access.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/consensus/store/store.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::consensus::store {

class InmemStore final : public Store {
 public:
  InmemStore(log::Logger logger, int64_t cacheSize);
  ~InmemStore() override;
  InmemStore(const InmemStore&) = delete;
  InmemStore& operator=(const InmemStore&) = delete;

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
  int64_t RoundEvents(int64_t round) override;
  std::vector<std::string> RoundWitnesses(int64_t round) override;
  errors::Error SetBlock(const types::BlockPtr& block) override;
  errors::Error SetEvent(const types::WapperEventPtr& event) override;
  // The record held already (as a walk over the graph finds it) is only
  // made the most recently used, as SetEvent would leave it. A record below
  // its creator's window is kept with its new entry, out of the window.
  errors::Error SetFirstDescendant(const types::WapperEventPtr& event, const std::string& creator) override;
  errors::Error SetFirstDescendantAt(const types::WapperEventPtr& event, const std::string& creator,
                                     const EventPlace& place) override;
  errors::Error SetFrame(const FramePtr& frame) override;
  void SetLogger(log::Logger logger) override;
  errors::Error SetRound(int64_t round, const RoundInfoPtr& info) override;
  void SetUndeterminedEvent(std::span<const uint8_t> hash) override;
  errors::Error SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) override;
  errors::Result<std::vector<types::WapperEventPtr>> UndeterminedEvents() override;

  // Drops the round's set from the validator-set cache; never an error.
  errors::Error RemoveValidatorSet(int64_t round);
  // The empty text: nothing is on disk.
  std::string StorePath() const { return ""; }
  // The cached event or null, without making a miss error (the data store's
  // hot path); a hit becomes the most recently used, as with GetEvent.
  types::WapperEventPtr FindEvent(const std::string& hash);
  // The same for GetEventAt and GetSelfParentAt.
  types::WapperEventPtr FindEventAt(const std::string& hash, EventPlace& place);
  types::WapperEventPtr FindSelfParentAt(const std::string& selfParent, EventPlace& place);
  // The id of the participant's newest event in place (no copy): null when
  // it has none. Valid until the participant's next event is stored.
  const std::string* LastEventIn(const std::string& participant) const;
  // LastEventIn read at `place` (as LastIndexFromAt keeps it), and the
  // event index of the cached record of that id, made the most recently
  // used as FindEvent makes it: false when memory does not hold it (`last`
  // then names the id, null or empty for none). Where the place still
  // holds, neither the id nor the record is read.
  bool FindLastIndexAt(const std::string& participant, ParticipantPlace& place, const std::string*& last,
                       int64_t* index);

 private:
  struct State;
  void RegisterParticipant(const types::Validator& v);

  int64_t cacheSize_;
  log::Logger logger_;
  int64_t totConsensusEvents_ = 0;
  // The event cache's slot serial numbers, running over every Reset: a
  // place in an earlier cache never names an entry of a later one.
  uint64_t eventSerials_ = 0;
  std::unique_ptr<State> s_;  // everything Reset rebuilds
};

// Refuses a cache size below 1 ("cache size must be positive: %d").
errors::Result<std::shared_ptr<InmemStore>> NewInmemStore(log::Logger logger, int64_t cacheSize);

}  // namespace zyx::vestragraph::consensus::store
