#include "core/consensus/vestragraph/consensus/store/inmem_store.h"

#include <atomic>
#include <map>

#include "core/consensus/vestragraph/common/lru.h"
#include "core/consensus/vestragraph/common/rolling_index.h"
#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/store/event_cache.h"
#include "core/consensus/vestragraph/consensus/store/participant_events_cache.h"
#include "core/consensus/vestragraph/consensus/store/validator_set_cache.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::store {

using common::NewStoreErr;
using common::StoreErrType;

using Roots = std::map<std::string, types::RootPtr>;

namespace {
// Each memory's number, over every store of the process: a participant's
// place in one never names a window of another.
std::atomic<uint64_t> memories{0};
}  // namespace

struct InmemStore::State {
  State(int64_t size, uint64_t* eventSerials)
      : memory(++memories),
        eventCache(size, eventSerials),
        roundCache(size),
        blockCache(size),
        frameCache(size),
        consensusCache("ConsensusCache", size),
        participantEventsCache(size),
        roots(std::make_shared<Roots>()) {}

  uint64_t memory;
  // Keyed by the id text held in the index itself: a look-up compares
  // within the table's node, and an asked id is looked up as it is, not
  // copied into a key first.
  EventCache eventCache;
  common::LRU<int64_t, RoundInfoPtr> roundCache;
  common::LRU<int64_t, types::BlockPtr> blockCache;
  common::LRU<int64_t, FramePtr> frameCache;
  common::RollingIndex<std::string> consensusCache;
  ValidatorSetCache validatorSetCache;
  ParticipantEventsCache participantEventsCache;
  // After Reset this is the frame's own roots map.
  std::shared_ptr<Roots> roots;
  std::map<std::string, std::string> lastConsensusEvents;
  int64_t lastRound = -1;
  int64_t lastBlock = 0;
};

namespace {

// A creator address that does not decode gives the empty text: such an
// event never passes the algorithm's checks, and the store keeps no rules
// of its own about creators.
std::string CreatorOf(const types::WapperEvent& ev) { return ev.Event->CreatorAddr().value; }

}  // namespace

InmemStore::InmemStore(log::Logger logger, int64_t cacheSize) : cacheSize_(cacheSize), logger_(std::move(logger)) {
  if (cacheSize < 1) throw errors::Panic(format::Sprintf("cache size must be positive: %d", cacheSize));
  s_ = std::make_unique<State>(cacheSize, &eventSerials_);
}

InmemStore::~InmemStore() = default;

errors::Result<std::shared_ptr<InmemStore>> NewInmemStore(log::Logger logger, int64_t cacheSize) {
  if (cacheSize < 1) return format::Errorf("cache size must be positive: %d", cacheSize);
  return std::make_shared<InmemStore>(std::move(logger), cacheSize);
}

errors::Error InmemStore::AddConsensusEvent(const types::WapperEventPtr& event) {
  std::string hash = event->Event->Hex();
  (void)s_->consensusCache.Set(hash, totConsensusEvents_);  // the running count only grows: always an append
  ++totConsensusEvents_;
  s_->lastConsensusEvents[CreatorOf(*event)] = std::move(hash);
  return {};
}

int64_t InmemStore::CacheSize() const { return cacheSize_; }

errors::Error InmemStore::Close() { return {}; }

std::vector<std::string> InmemStore::ConsensusEvents() {
  auto items = s_->consensusCache.GetLastWindow().first;
  return std::vector<std::string>(items.begin(), items.end());
}

int64_t InmemStore::ConsensusEventsCount() { return totConsensusEvents_; }

std::pair<int64_t, bool> InmemStore::FirstRound(const std::string& participant) {
  return s_->validatorSetCache.FirstRound(participant);
}

errors::Result<ValidatorLists> InmemStore::GetAllValidators() { return s_->validatorSetCache.GetAll(); }

errors::Result<types::BlockPtr> InmemStore::GetBlock(int64_t height) {
  auto [block, ok] = s_->blockCache.Get(height);
  if (!ok) return NewStoreErr("BlockCache", StoreErrType::NotFound, std::to_string(height));
  return block;
}

types::WapperEventPtr InmemStore::FindEvent(const std::string& hash) {
  const auto* ev = s_->eventCache.Find(hash);
  return ev ? *ev : nullptr;
}

types::WapperEventPtr InmemStore::FindEventAt(const std::string& hash, EventPlace& place) {
  const auto* ev = s_->eventCache.FindAt(hash, place);
  return ev ? *ev : nullptr;
}

types::WapperEventPtr InmemStore::FindSelfParentAt(const std::string& selfParent, EventPlace& place) {
  const auto* ev = s_->eventCache.SelfParentAt(selfParent, place);
  return ev ? *ev : nullptr;
}

errors::Result<types::WapperEventPtr> InmemStore::GetEvent(const std::string& hash) {
  const auto* ev = s_->eventCache.Find(hash);
  if (!ev) return NewStoreErr("EventCache", StoreErrType::NotFound, hash);
  return *ev;
}

errors::Result<types::WapperEventPtr> InmemStore::GetEventAt(const std::string& hash, EventPlace& place) {
  const auto* ev = s_->eventCache.FindAt(hash, place);
  if (!ev) return NewStoreErr("EventCache", StoreErrType::NotFound, hash);
  return *ev;
}

errors::Result<types::WapperEventPtr> InmemStore::GetSelfParentAt(const std::string& selfParent, EventPlace& place) {
  const auto* ev = s_->eventCache.SelfParentAt(selfParent, place);
  if (!ev) return NewStoreErr("EventCache", StoreErrType::NotFound, selfParent);
  return *ev;
}

bool InmemStore::TouchEventAt(const EventPlace& place, const void* record) {
  return s_->eventCache.TouchAt(place, record);
}

errors::Result<FramePtr> InmemStore::GetFrame(int64_t roundReceived) {
  auto [frame, ok] = s_->frameCache.Get(roundReceived);
  if (!ok) return NewStoreErr("FrameCache", StoreErrType::NotFound, std::to_string(roundReceived));
  return frame;
}

ValidatorSets InmemStore::GetHistoryValidatorSet() {
  ValidatorSets history;
  for (const auto& [round, set] : s_->validatorSetCache.Sets()) {
    // A set registered from a peer's frame may not pass the set's own
    // checks: it is left out rather than ending the process.
    auto made = types::NewValidatorSetChecked(set->Validators);
    if (made.err) {
      logger_.Error("Skipping a validator set that does not rebuild", {"round", round, "err", made.err});
      continue;
    }
    history.emplace(round, std::move(made.value));
  }
  return history;
}

errors::Result<types::RootPtr> InmemStore::GetRoot(const std::string& participant) {
  auto it = s_->roots->find(participant);
  if (it == s_->roots->end()) return NewStoreErr("RootCache", StoreErrType::NotFound, participant);
  return it->second;
}

errors::Result<RoundInfoPtr> InmemStore::GetRound(int64_t round) {
  auto [info, ok] = s_->roundCache.Get(round);
  if (!ok) return NewStoreErr("RoundCache", StoreErrType::NotFound, std::to_string(round));
  return info;
}

errors::Result<types::ValidatorSetPtr> InmemStore::GetValidatorSet(int64_t round) {
  return s_->validatorSetCache.Get(round);
}

std::map<std::string, int64_t> InmemStore::KnownEvents() { return s_->participantEventsCache.Known(); }
void InmemStore::KnownEventsInto(std::map<std::string, int64_t>& known) { s_->participantEventsCache.KnownInto(known); }

int64_t InmemStore::LastBlockHeight() { return s_->lastBlock; }

errors::Result<std::string> InmemStore::LastConsensusEventFrom(const std::string& participant) {
  auto it = s_->lastConsensusEvents.find(participant);
  if (it == s_->lastConsensusEvents.end()) return std::string();
  return it->second;
}

errors::Result<std::string> InmemStore::LastEventFrom(const std::string& participant) {
  return s_->participantEventsCache.GetLast(participant);
}

const std::string* InmemStore::LastEventIn(const std::string& participant) const {
  return s_->participantEventsCache.Last(participant);
}

int64_t InmemStore::LastIndexFrom(const std::string& participant) {
  const auto* last = LastEventIn(participant);
  if (!last || last->empty()) return -1;
  const auto* ev = s_->eventCache.Find(*last);
  return ev ? (*ev)->Event->Index : -1;
}

bool InmemStore::FindLastIndexAt(const std::string& participant, ParticipantPlace& place, const std::string*& last,
                                 int64_t* index) {
  const auto& windows = s_->participantEventsCache;
  // The window unchanged since the place was taken: its newest id is the
  // one the place's entry was found for, so that entry answers.
  if (place.memory == s_->memory && windows.ChangesOf(place.window) == place.changes &&
      s_->eventCache.IndexAt(place.event, index)) {
    last = nullptr;
    return true;
  }
  const common::RollingIndex<std::string>* window = nullptr;
  if (place.memory == s_->memory) window = windows.Window(place.window);
  if (!window) {
    const int64_t number = windows.WindowNumber(participant);
    window = windows.Window(number);
    // A participant without a window is looked up again: one may come.
    place = window ? ParticipantPlace{s_->memory, number, window->Changes(), {}} : ParticipantPlace{};
  }
  last = window ? window->Last() : nullptr;
  if (!last || last->empty()) return false;
  if (place.changes != window->Changes()) {
    place.changes = window->Changes();
    place.event = {};  // another newest id, or the same one set again
  }
  const auto* ev = s_->eventCache.FindAt(*last, place.event);
  if (!ev) return false;
  *index = (*ev)->Event->Index;
  return true;
}

int64_t InmemStore::LastIndexFromAt(const std::string& participant, ParticipantPlace& place) {
  const std::string* last = nullptr;
  int64_t index = -1;
  return FindLastIndexAt(participant, place, last, &index) ? index : -1;
}

int64_t InmemStore::LastRound() { return s_->lastRound; }

errors::Result<std::string> InmemStore::ParticipantEvent(const std::string& participant, int64_t index) {
  return s_->participantEventsCache.GetItem(participant, index);
}

errors::Result<std::vector<std::string>> InmemStore::ParticipantEvents(const std::string& participant, int64_t skip) {
  return s_->participantEventsCache.Get(participant, skip);
}

errors::Result<std::vector<std::string>> InmemStore::ParticipantEventsWithEnd(const std::string& participant,
                                                                              int64_t skip, int64_t end) {
  return s_->participantEventsCache.GetWithEnd(participant, skip, end);
}

void InmemStore::RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>&) {}

Repertoire InmemStore::RepertoireByAddr() { return s_->validatorSetCache.RepertoireByAddr(); }

types::ValidatorPtr InmemStore::RepertoireMember(const std::string& addr) {
  const auto& all = s_->validatorSetCache.RepertoireByAddr();
  auto it = all.find(addr);
  return it == all.end() ? nullptr : it->second;
}

errors::Error InmemStore::Reset(const FramePtr& frame) {
  if (!frame) return errors::Error::New("cannot reset the store from an absent frame");
  auto fresh = std::make_unique<State>(cacheSize_, &eventSerials_);
  // The frame's own map: registering its sets below adds empty roots to it.
  fresh->roots = std::shared_ptr<Roots>(frame, &frame->Roots);
  s_ = std::move(fresh);
  for (const auto& [round, vals] : frame->ValidatorSets) {
    auto set = std::make_shared<types::ValidatorSet>();
    set->Validators = vals;  // exactly the frame's list, its records shared
    (void)SetValidatorSet(round, set);
  }
  (void)SetFrame(frame);
  return {};
}

int64_t InmemStore::RoundEvents(int64_t round) {
  auto info = GetRound(round);
  if (info.err) return 0;
  return static_cast<int64_t>(info.value->CreatedEvents.size());
}

std::vector<std::string> InmemStore::RoundWitnesses(int64_t round) {
  auto info = GetRound(round);
  if (info.err) return {};
  return info.value->Witnesses();
}

errors::Error InmemStore::SetBlock(const types::BlockPtr& block) {
  const int64_t height = block->Height();
  s_->blockCache.Add(height, block);
  if (height > s_->lastBlock) s_->lastBlock = height;
  return {};
}

errors::Error InmemStore::SetEvent(const types::WapperEventPtr& event) {
  std::string hash = event->Event->Hex();
  if (!s_->eventCache.Contains(hash)) {  // Add below refreshes a known one
    const types::Event& ev = *event->Event;
    std::string creator = CreatorOf(*event);
    logger_.Debug("InmemStore set event ", {"hash", hash, "index", ev.Index, "creator", creator, "self",
                                            ev.Parents.Self, "other", ev.Parents.Other});
    if (auto err = s_->participantEventsCache.Set(creator, hash, ev.Index)) return err;
  }
  s_->eventCache.Add(hash, event);
  return {};
}

errors::Error InmemStore::SetFirstDescendant(const types::WapperEventPtr& event, const std::string&) {
  // The graph sets first descendants on the record it has just read: it is
  // then the newest here, and held under its own id (an event is only ever
  // added under its id), which the look-up below would only confirm.
  if (const auto* newest = s_->eventCache.Newest(); newest && *newest == event) return {};
  std::string hash = event->Event->Hex();
  if (const auto* held = s_->eventCache.Find(hash); held && *held == event) return {};
  auto err = SetEvent(event);
  if (!common::IsStore(err, common::StoreErrType::TooLate)) return err;
  // An event below its creator's window (read back from the database after
  // the graph restarted from a later frame) is still an ancestor like any
  // other: a node that never restarted gives it this first descendant, and
  // a late event's rounds read it. The record takes the entry; its place in
  // the window, gone, is not made again.
  s_->eventCache.Add(hash, event);
  return {};
}

errors::Error InmemStore::SetFirstDescendantAt(const types::WapperEventPtr& event, const std::string& creator,
                                               const EventPlace& place) {
  // The record at the place is held under its own id: the look-up of that
  // id would find this entry, make it the newest and stop there.
  if (s_->eventCache.TouchAt(place, event)) return {};
  return SetFirstDescendant(event, creator);
}

errors::Error InmemStore::SetFrame(const FramePtr& frame) {
  s_->frameCache.Add(frame->Round, frame);
  return {};
}

void InmemStore::SetLogger(log::Logger logger) { logger_ = std::move(logger); }

errors::Error InmemStore::SetRound(int64_t round, const RoundInfoPtr& info) {
  s_->roundCache.Add(round, info);
  if (round > s_->lastRound) s_->lastRound = round;
  return {};
}

void InmemStore::SetUndeterminedEvent(std::span<const uint8_t>) {}

void InmemStore::RegisterParticipant(const types::Validator& v) {
  std::string addr = v.Address.String();
  if (s_->participantEventsCache.AddValidator(addr)) return;  // already a participant
  s_->roots->try_emplace(std::move(addr), types::NewRoot());
}

errors::Error InmemStore::SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) {
  if (!set) return errors::Error::New("cannot register an absent validator set");
  if (auto err = s_->validatorSetCache.Set(round, set)) return err;
  for (const auto& v : set->Validators) RegisterParticipant(*v);
  return {};
}

errors::Result<std::vector<types::WapperEventPtr>> InmemStore::UndeterminedEvents() {
  return std::vector<types::WapperEventPtr>{};
}

errors::Error InmemStore::RemoveValidatorSet(int64_t round) { return s_->validatorSetCache.Remove(round); }

}  // namespace zyx::vestragraph::consensus::store
