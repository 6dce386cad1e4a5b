/*
 * Puts a store held in memory in front of a durable block store and decides for each call which of
 * the two answers. Where both keep a record, a write goes to memory first and on to the disk only
 * if memory took it, and a read turns to the disk when memory fails. Events, first descendants,
 * rounds and undetermined hashes gather in pending containers, stamped from one counter, until
 * writeHeld sorts them by stamp and hands them over as one batch. Other disk access goes through
 * disk(), which empties those containers first; code that calls db_ directly must know that
 * nothing held bears on its answer.
 */
#include "core/consensus/vestragraph/consensus/store/data_store.h"

#include <algorithm>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/bytes/bytes.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::store {

using common::StoreErrType;

namespace {

// Accepts both letter cases. The -1 lies outside the digit range 0 to 15, so a caller can test for
// a bad character by sign alone.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of the leading well-formed pairs: decoding stops at the first
// invalid or unpaired character.
std::vector<uint8_t> HexPrefixBytes(const std::string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  // The bound i + 1 keeps the second index inside the text, so an odd last character is dropped:
  // "0aFfg1" gives the bytes 0a and ff and stops at "g", and "0af" gives 0a.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    // The first character is the high half of the byte: "1f" gives 1 << 4 | 15 = 31.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Rewrites only the error of a result and hands its value on untouched, so a successful read can
// pass through as well.
template <class T>
errors::Result<T> Mapped(errors::Result<T> r, const std::string& name, const std::string& key) {
  r.err = mapError(r.err, name, key);
  return r;
}

bool IsMiss(const errors::Error& err) { return common::IsStore(err, StoreErrType::NotFound); }

}  // namespace

// Compares texts, not kinds or identities, so a miss that is worded differently passes as some
// other failure. The test of err comes first because no error is not a miss.
bool isDBKeyNotFound(const errors::Error& err) { return err && err.Text() == common::ErrKeyNotFound().Text(); }

errors::Error mapError(const errors::Error& err, const std::string& name, const std::string& key) {
  if (!isDBKeyNotFound(err)) return err;
  return common::NewStoreErr(name, StoreErrType::NotFound, key);
}

DataStore::DataStore(std::shared_ptr<InmemStore> inmem, BlockStorePtr db, bool maintenanceMode)
    : inmem_(std::move(inmem)), db_(std::move(db)), maintenanceMode_(maintenanceMode) {}

// The memory layer is built first because it can refuse the cache size; its error is returned
// before any DataStore exists.
errors::Result<std::shared_ptr<DataStore>> NewDataStore(int64_t cacheSize, BlockStorePtr db, bool maintenanceMode,
                                                        log::Logger logger) {
  auto inmem = NewInmemStore(std::move(logger), cacheSize);
  if (inmem.err) return inmem.err;
  return std::make_shared<DataStore>(std::move(inmem.value), std::move(db), maintenanceMode);
}

// ---- Memory only ----

errors::Error DataStore::AddConsensusEvent(const types::WapperEventPtr& event) {
  return inmem_->AddConsensusEvent(event);
}
int64_t DataStore::CacheSize() const { return inmem_->CacheSize(); }
std::vector<std::string> DataStore::ConsensusEvents() { return inmem_->ConsensusEvents(); }
int64_t DataStore::ConsensusEventsCount() { return inmem_->ConsensusEventsCount(); }
std::pair<int64_t, bool> DataStore::FirstRound(const std::string& participant) {
  return inmem_->FirstRound(participant);
}
errors::Result<ValidatorLists> DataStore::GetAllValidators() { return inmem_->GetAllValidators(); }
Repertoire DataStore::RepertoireByAddr() { return inmem_->RepertoireByAddr(); }

types::ValidatorPtr DataStore::RepertoireMember(const std::string& addr) { return inmem_->RepertoireMember(addr); }
std::map<std::string, int64_t> DataStore::KnownEvents() { return inmem_->KnownEvents(); }
void DataStore::KnownEventsInto(std::map<std::string, int64_t>& known) { inmem_->KnownEventsInto(known); }
errors::Result<std::string> DataStore::LastConsensusEventFrom(const std::string& participant) {
  return inmem_->LastConsensusEventFrom(participant);
}
errors::Result<std::string> DataStore::LastEventFrom(const std::string& participant) {
  return inmem_->LastEventFrom(participant);
}

int64_t DataStore::LastIndexFrom(const std::string& participant) {
  const auto* last = inmem_->LastEventIn(participant);
  // -1 stands for a participant with no known last event, and also for a last event that can't be
  // read back below, so index 0 stays a real first event.
  if (!last || last->empty()) return -1;
  if (auto ev = inmem_->FindEvent(*last)) return ev->Event->Index;
  // Evicted from memory: read as GetEvent reads it, by an id of its own (a
  // miss has no effect on the memory's recency, and writing the held
  // records out must not change the id under it).
  auto ev = GetEvent(std::string(*last));
  return ev.err ? -1 : ev.value->Event->Index;
}

int64_t DataStore::LastIndexFromAt(const std::string& participant, ParticipantPlace& place) {
  const std::string* last = nullptr;
  // On success the index comes straight from memory. On failure the call may still have set last
  // to the id of the newest event, and that id is what the disk read below needs; a null or empty
  // one means there is nothing to read.
  if (int64_t index = -1; inmem_->FindLastIndexAt(participant, place, last, &index)) return index;
  if (!last || last->empty()) return -1;
  // Evicted from memory: read back as LastIndexFrom reads it.
  auto ev = GetEvent(std::string(*last));
  return ev.err ? -1 : ev.value->Event->Index;
}

// ---- Block store only ----

void DataStore::SetUndeterminedEvent(std::span<const uint8_t> hash) {
  // This class keeps no list of undetermined hashes in memory, so in maintenance mode too the hash
  // goes to the block store, and at once.
  if (writeThrough_ || maintenanceMode_) return disk().SetUndeterminedEvent(hash);
  // The bytes are copied because a span owns nothing and the caller's buffer may be gone by the
  // time of the flush. The stamp comes from the counter that events and rounds share, which fixes
  // the hash's place among them.
  pendingUndetermined_.push_back({++writeSeq_, std::vector<uint8_t>(hash.begin(), hash.end())});
}
// Going through disk() matters here: a hash still held is put on the list first and then removed.
// Removing first would let the later flush append it again.
void DataStore::RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& events) {
  disk().RemoveUndeterminedEvents(events);
}
errors::Result<std::vector<types::WapperEventPtr>> DataStore::UndeterminedEvents() {
  return disk().UndeterminedEvents();
}
ValidatorSets DataStore::GetHistoryValidatorSet() { return disk().GetHistoryValidatorSet(); }
// Held records are written before the database closes, even while HoldFlushes is on; after the
// close they would have nowhere to go.
errors::Error DataStore::Close() { return disk().Close(); }

// ---- Memory first, the block store on any memory error ----

errors::Result<types::WapperEventPtr> DataStore::GetEvent(const std::string& hash) {
  // An empty id is answered here without asking either layer, with the plain key error and not the
  // StoreErr that a disk miss is turned into.
  if (hash.empty()) return common::ErrKeyNotFound();
  if (auto ev = inmem_->FindEvent(hash)) return ev;
  return eventFromDisk(hash);
}

errors::Result<types::WapperEventPtr> DataStore::GetEventAt(const std::string& hash, EventPlace& place) {
  if (hash.empty()) {
    // Clears the place so that the caller doesn't keep one that belongs to an earlier look-up.
    place = {};
    return common::ErrKeyNotFound();
  }
  if (auto ev = inmem_->FindEventAt(hash, place)) return ev;
  return eventFromDisk(hash);
}

errors::Result<types::WapperEventPtr> DataStore::GetSelfParentAt(const std::string& selfParent, EventPlace& place) {
  if (selfParent.empty()) {
    place = {};
    return common::ErrKeyNotFound();
  }
  if (auto ev = inmem_->FindSelfParentAt(selfParent, place)) return ev;
  return eventFromDisk(selfParent);
}

bool DataStore::TouchEventAt(const EventPlace& place, const void* record) {
  return inmem_->TouchEventAt(place, record);  // a record the memory holds is read from there
}

errors::Result<types::WapperEventPtr> DataStore::eventFromDisk(const std::string& hash) {
  // A miss is most often the event being inserted, looked up before it is
  // stored: the held writes need not go to disk first unless they hold it.
  const auto key = HexPrefixBytes(hash);
  // Decoding and encoding again gives the id one spelling whatever letter case it came in, so that
  // it can be compared with the keys of the pending maps.
  const std::string held = bytes::HexBytes(key).String();
  // Both maps count: an event held whole may not be on disk at all, and one with held first
  // descendants is there without the latest of them. In either case the read must wait for the
  // flush below.
  if (pendingEvents_.count(held) == 0 && pendingFirstDescendants_.count(held) == 0) {
    return Mapped(db_->GetEvent(key), "GetEvent", hash);
  }
  return Mapped(disk().GetEvent(key), "GetEvent", hash);
}

errors::Result<types::BlockPtr> DataStore::GetBlock(int64_t height) {
  auto mem = inmem_->GetBlock(height);
  if (!mem.err) return mem;
  return Mapped(disk().GetBlock(height), "GetBlock", format::Sprintf("block index %d", height));
}

errors::Result<types::RootPtr> DataStore::GetRoot(const std::string& participant) {
  auto mem = inmem_->GetRoot(participant);
  if (!mem.err) return mem;
  return Mapped(disk().GetRoot(participant), "GetRoot", participant);
}

// This read and the two range reads after it return the block store's errors as they are, without
// mapError.
errors::Result<std::string> DataStore::ParticipantEvent(const std::string& participant, int64_t index) {
  auto mem = inmem_->ParticipantEvent(participant, index);
  if (!mem.err) return mem;
  return disk().ParticipantEvent(participant, index);
}

errors::Result<std::vector<std::string>> DataStore::ParticipantEvents(const std::string& participant, int64_t skip) {
  auto mem = inmem_->ParticipantEvents(participant, skip);
  if (!mem.err) return mem;
  return disk().ParticipantEvents(participant, skip);
}

errors::Result<std::vector<std::string>> DataStore::ParticipantEventsWithEnd(const std::string& participant,
                                                                             int64_t skip, int64_t end) {
  auto mem = inmem_->ParticipantEventsWithEnd(participant, skip, end);
  if (!mem.err) return mem;
  return disk().ParticipantEventsWithEnd(participant, skip, end);
}

// ---- Memory first, the block store on a memory miss; what it finds is kept ----

errors::Result<RoundInfoPtr> DataStore::GetRound(int64_t round) {
  auto mem = inmem_->GetRound(round);
  if (!mem.err) return mem;
  const std::string key = format::Sprintf("block index %d", round);
  // In these three cases the memory error is the final answer. After ForgetRoundsAbove(40), for
  // example, a look-up of round 41 stays a miss even if the disk has a record of it, until
  // SetRound(41) lifts the limit.
  if (!IsMiss(mem.err) || maintenanceMode_ || round > diskRoundsUpTo_) return Mapped(std::move(mem), "GetRound", key);
  // The flush is needed because a round can leave memory while its latest form is still held.
  auto stored = disk().GetRound(round);
  // Stores through inmem_ and not through this class's SetRound, which would queue the record for
  // disk again and could lift diskRoundsUpTo_. A failure to keep it in memory doesn't spoil the
  // read.
  if (!stored.err) (void)inmem_->SetRound(round, stored.value);
  return Mapped(std::move(stored), "GetRound", key);
}

errors::Result<FramePtr> DataStore::GetFrame(int64_t roundReceived) {
  auto mem = inmem_->GetFrame(roundReceived);
  if (!mem.err) return mem;
  const std::string key = format::Sprintf("round receive %d", roundReceived);
  if (!IsMiss(mem.err) || maintenanceMode_) return Mapped(std::move(mem), "GetFrame", key);
  // The held writes never hold a frame: the disk answers as it would after
  // a flush, and the flush is left to the frame's own write (the first look-up
  // of a decided round always misses, at every decided round).
  auto stored = db_->GetFrame(roundReceived);
  if (!stored.err) (void)inmem_->SetFrame(stored.value);
  return Mapped(std::move(stored), "GetFrame", key);
}

errors::Result<types::ValidatorSetPtr> DataStore::GetValidatorSet(int64_t round) {
  auto mem = inmem_->GetValidatorSet(round);
  if (!mem.err) return mem;
  const std::string key = format::Sprintf("round %d", round);
  if (!IsMiss(mem.err) || maintenanceMode_) return Mapped(std::move(mem), "GetValidatorSet", key);
  auto stored = disk().GetValidatorSet(round);
  if (!stored.err) (void)inmem_->SetValidatorSet(round, stored.value);
  return Mapped(std::move(stored), "GetValidatorSet", key);
}

// An unreadable round and a round without created events both give 0. The look-up is GetRound's,
// so it can bring the round into memory from disk.
int64_t DataStore::RoundEvents(int64_t round) {
  auto info = GetRound(round);
  if (info.err) return 0;
  return static_cast<int64_t>(info.value->CreatedEvents.size());
}

std::vector<std::string> DataStore::RoundWitnesses(int64_t round) {
  auto info = GetRound(round);
  if (info.err) return {};
  return info.value->Witnesses();
}

// ---- Counters ----

int64_t DataStore::LastRound() {
  const int64_t mem = inmem_->LastRound();
  // -1 from memory means that it knows no round yet, as after a restart; only then is the disk
  // asked.
  if (maintenanceMode_ || mem != -1) return mem;
  auto stored = disk().LastRound();
  // Caps the stored value so that this answer agrees with what GetRound will read: with 57 on disk
  // and a limit of 40 the result is 40. The initial limit, INT64_MAX, leaves the stored value as
  // it is.
  return stored.err ? -1 : std::min(stored.value, diskRoundsUpTo_);
}

int64_t DataStore::LastBlockHeight() {
  const int64_t mem = inmem_->LastBlockHeight();
  // Here 0 is the mark for no block, where LastRound uses -1, and a failed disk read gives 0 as
  // well.
  if (maintenanceMode_ || mem != 0) return mem;
  auto stored = disk().LastBlockHeight();
  return stored.err ? 0 : stored.value;
}

// ---- Write-through: memory first, the block store only when memory accepted ----

errors::Error DataStore::SetEvent(const types::WapperEventPtr& event) {
  // A record that memory refuses must not reach the disk, so its error ends the call before
  // anything is queued.
  if (auto err = inmem_->SetEvent(event)) return err;
  if (maintenanceMode_) return {};
  if (writeThrough_) {
    disk().SetEvent(event);
  } else {
    // Setting the same event again replaces its entry and moves it to a later stamp. The shared
    // pointer keeps the record alive for the flush even if memory evicts it meanwhile.
    pendingEvents_[event->Event->Hex()] = {++writeSeq_, event};
  }
  return {};
}

errors::Error DataStore::SetFirstDescendant(const types::WapperEventPtr& event, const std::string& creator) {
  return SetFirstDescendantAt(event, creator, EventPlace{});
}

errors::Error DataStore::SetFirstDescendantAt(const types::WapperEventPtr& event, const std::string& creator,
                                              const EventPlace& place) {
  if (auto err = inmem_->SetFirstDescendantAt(event, creator, place)) return err;
  if (maintenanceMode_) return {};
  if (writeThrough_) {
    disk().SetEvent(event);
    return {};
  }
  // One entry per event collects all its changed creators. Calls for A, B and A again leave the
  // creators A and B under the stamp of the third call, so the event is written once.
  auto& held = pendingFirstDescendants_[event->Event->Hex()];
  held.seq = ++writeSeq_;
  held.event = event;
  if (std::find(held.creators.begin(), held.creators.end(), creator) == held.creators.end()) {
    held.creators.push_back(creator);
  }
  return {};
}

// The disk() call writes the held events and rounds before the block, so that a crash between the
// two can't leave the block on disk without them.
errors::Error DataStore::SetBlock(const types::BlockPtr& block) {
  if (auto err = inmem_->SetBlock(block)) return err;
  if (!maintenanceMode_) disk().SetBlock(block);
  return {};
}

errors::Error DataStore::SetFrame(const FramePtr& frame) {
  if (auto err = inmem_->SetFrame(frame)) return err;
  if (!maintenanceMode_) disk().SetFrame(frame);
  return {};
}

// Deletes nothing: higher rounds stay on disk, and only GetRound and LastRound stop using them.
void DataStore::ForgetRoundsAbove(int64_t round) { diskRoundsUpTo_ = round; }

errors::Error DataStore::SetRound(int64_t round, const RoundInfoPtr& info) {
  if (auto err = inmem_->SetRound(round, info)) return err;
  // Rounds written by this store may be read back once memory drops them, so the limit rises with
  // them. Taking the maximum keeps a rewrite of an older round from lowering it: with a limit of
  // 40, writing round 38 leaves 40.
  diskRoundsUpTo_ = std::max(diskRoundsUpTo_, round);
  if (maintenanceMode_) return {};
  if (writeThrough_) {
    disk().SetRound(round, info);
  } else {
    pendingRounds_[round] = {++writeSeq_, info};
  }
  return {};
}

// ---- The insertion's writes, held until its end ----

BlockStore& DataStore::disk() {
  // Ignores holdFlushes_ on purpose: a read or write that needs the disk up to date can't wait for
  // the hold to end.
  writeHeld();
  return *db_;
}

// Does nothing during a hold, so several insertions that each end in a Flush share one batch,
// unless some call in between needs disk().
void DataStore::Flush() {
  if (!holdFlushes_) writeHeld();
}

void DataStore::HoldFlushes(bool on) {
  holdFlushes_ = on;
  // Ending the hold writes what the skipped flushes left behind; no separate Flush is needed.
  if (!on) writeHeld();
}

void DataStore::writeHeld() {
  // With nothing held there is no batch to write, which keeps the frequent calls through disk()
  // cheap.
  if (pendingEvents_.empty() && pendingRounds_.empty() && pendingUndetermined_.empty() &&
      pendingFirstDescendants_.empty()) {
    return;
  }
  std::vector<std::pair<uint64_t, RecordWrite>> order;
  order.reserve(
      pendingEvents_.size() + pendingRounds_.size() + pendingUndetermined_.size() + pendingFirstDescendants_.size());
  // Every record is written as memory holds it at this flush: an event
  // written whole carries its first descendants too.
  for (auto& [hash, at] : pendingFirstDescendants_) {
    // The whole event is queued by the next loop under its own stamp, so a second, partial record
    // of it would be redundant.
    if (pendingEvents_.count(hash) != 0) continue;
    order.push_back({at.seq, RecordWrite{std::move(at.event), 0, nullptr, {}, std::move(at.creators)}});
  }
  for (auto& [hash, at] : pendingEvents_)
    order.push_back({at.first, RecordWrite{std::move(at.second), 0, nullptr, {}, {}}});
  for (auto& [round, at] : pendingRounds_) {
    order.push_back({at.first, RecordWrite{nullptr, round, std::move(at.second), {}, {}}});
  }
  for (auto& [seq, hash] : pendingUndetermined_)
    order.push_back({seq, RecordWrite{nullptr, 0, nullptr, std::move(hash), {}}});
  // The loops above moved pointers and hashes out of these entries, so they have to be cleared
  // before anything can look at them or queue them again.
  pendingEvents_.clear();
  pendingFirstDescendants_.clear();
  pendingRounds_.clear();
  pendingUndetermined_.clear();
  // Each record at the place of its last write: what the writes one by one
  // would have left, the latest round last among them.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RecordWrite> writes;
  writes.reserve(order.size());
  for (auto& [seq, w] : order) writes.push_back(std::move(w));
  db_->SetRecords(writes);
}

void BlockStore::SetRecords(const std::vector<RecordWrite>& writes) {
  for (const auto& w : writes) {
    // The order of the tests tells the kinds apart. A first-descendant record also has an event,
    // so it must be caught before the plain event case, and a record with neither event nor info
    // is taken as an undetermined hash.
    if (w.event && !w.firstDescendants.empty()) {
      SetFirstDescendants(w.event, w.firstDescendants);
    } else if (w.event) {
      SetEvent(w.event);
    } else if (w.info) {
      SetRound(w.round, w.info);
    } else {
      SetUndeterminedEvent(w.undetermined);
    }
  }
}

// Can be repeated for the same validator: a root that reads without error is left alone, so
// registering again doesn't wipe it.
errors::Error DataStore::SetParticipant(const types::ValidatorPtr& v) {
  if (auto err = disk().SetRepertoire(v)) return err;
  const std::string addr = v->Address.String();
  // A missing root already reads as empty: only a failed read is repaired.
  if (disk().GetRoot(addr).err) disk().SetRoot(addr, types::NewRoot());
  return {};
}

errors::Error DataStore::SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) {
  if (auto err = inmem_->SetValidatorSet(round, set)) return err;
  if (maintenanceMode_) return {};
  disk().SetValidatorSet(round, set);
  for (const auto& v : set->Validators) {
    // Stops at the first validator that fails. The set itself and the validators before it are
    // written by then and stay written.
    if (auto err = SetParticipant(v)) return err;
  }
  return {};
}

errors::Error DataStore::Reset(const FramePtr& frame) {
  if (auto err = inmem_->Reset(frame)) return err;
  // Lowers the limit as soon as memory has been reset, in maintenance mode too. After a reset to a
  // frame of round 30, rounds from 31 up that are still on disk no longer count until they are
  // written again.
  ForgetRoundsAbove(frame->Round);
  if (maintenanceMode_) return {};
  disk().SetFrame(frame);
  // Unlike SetParticipant, this replaces whatever root is stored, because the frame's roots are
  // the new starting point for its participants.
  for (const auto& [participant, root] : frame->Roots) disk().SetRoot(participant, root);
  return {};
}

void DataStore::SetLogger(log::Logger logger) {
  logger_ = logger;
  inmem_->SetLogger(std::move(logger));
}

}  // namespace zyx::vestragraph::consensus::store
