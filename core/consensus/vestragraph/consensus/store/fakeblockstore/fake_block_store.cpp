#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/round_entries.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/bytes/bytes.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::vestragraph::consensus::store::fakeblockstore {

namespace cv_db = state_db::cv_db;
using common::NewStoreErr;
using common::StoreErrType;

namespace {

constexpr size_t kHashSize = 32;
// The undetermined list, one key per entry: "u/" and its place, zero-padded
// so that the keys sort in list order; the hash as value.
constexpr std::string_view kUndeterminedPrefix = "u/";
constexpr std::string_view kLastHeight = "latestHeight";
constexpr std::string_view kLastRound = "latestRound";

std::string Key(std::string_view prefix, std::string_view what) { return std::string(prefix) + std::string(what); }
std::string Key(std::string_view prefix, int64_t n) { return std::string(prefix) + std::to_string(n); }
std::string PeKey(const std::string& participant, int64_t index) {
  return "pe/" + participant + "/" + std::to_string(index);
}

template <class T>
errors::Error Decode(const cv_db::Bytes& bz, T* out) {
  return types::Cdc().UnmarshalBinaryBare(std::span<const uint8_t>(bz.data(), bz.size()), out);
}

std::string Text(int64_t n) { return std::to_string(n); }

uint64_t MicrosBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count());
}

// The first descendants set after an event's record was written, one key
// each: "fd/<event>/<creator>" holds the coordinates.
std::string FdPrefix(const std::string& hex) { return "fd/" + hex + "/"; }

std::string RoundPrefix(int64_t round) { return "ri/" + std::to_string(round) + "/"; }

std::string UndeterminedKey(uint64_t seq) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%020" PRIu64, seq);
  return std::string(kUndeterminedPrefix) + buf;
}

}  // namespace

FakeBlockStore::FakeBlockStore(cv_db::DBPtr db, size_t knownRecords)
    : db_(std::move(db)), described_(knownRecords), stored_(knownRecords) {
  auto it = errors::Must(cv_db::IteratePrefix(*db_, "e/"));
  const bool none = !it->Valid();
  errors::Must(it->Error());
  if (none) stored_.StartedEmpty();
}

// ---- Events ----

// An event is kept under one key with its DAG data: a 4-byte big-endian
// length, the event, then the DAG data. Its bytes and its index entry are the
// same on every sight, so writing them again equals writing them on first
// sight only. First descendants set after that write have keys of their own,
// which the next whole write drops.
void FakeBlockStore::SetEvent(const types::WapperEventPtr& event) {
  ++written_.batches;
  auto batch = newBatch();
  putEvent(*batch, event);
  write(*batch);
}

void FakeBlockStore::SetRecords(const std::vector<RecordWrite>& writes) {
  const auto began = std::chrono::steady_clock::now();
  ++written_.batches;
  writtenRounds_.Drop();
  auto batch = newBatch();
  for (const auto& w : writes) {
    if (w.event && !w.firstDescendants.empty()) {
      putFirstDescendants(*batch, w.event, w.firstDescendants);
    } else if (w.event) {
      putEvent(*batch, w.event);
    } else if (w.info) {
      putRound(*batch, w.round, w.info);
    } else {
      appendUndetermined(*batch, w.undetermined);
    }
  }
  const auto built = std::chrono::steady_clock::now();
  write(*batch);
  writtenRounds_.Commit();
  const auto done = std::chrono::steady_clock::now();
  ++written_.recordBatches;
  written_.writeMicros += MicrosBetween(built, done);
  written_.recordsMicros += MicrosBetween(began, done);
}

cv_db::BatchPtr FakeBlockStore::newBatch() {
  // What a batch left unwritten (a failure while it was built) staged is
  // not on disk, and the keys it would have dropped are still there.
  stored_.Drop();
  undescribed_.clear();
  return db_->NewBatch();
}

void FakeBlockStore::write(cv_db::Batch& batch) {
  if (auto err = batch.Write()) {
    throw errors::Panic(err);
  }
  stored_.Commit();
  for (const auto& hex : undescribed_) noteDescribed(hex, false);
  undescribed_.clear();
}

std::optional<bool> FakeBlockStore::knownDescribed(const std::string& hex) const { return described_.Any(hex); }

void FakeBlockStore::noteDescribed(const std::string& hex, bool described) { described_.Note(hex, described); }

void FakeBlockStore::putEvent(state_db::cv_db::Batch& batch, const types::WapperEventPtr& event) {
  const std::string& hex = event->Event->Hex();
  const auto ev = types::CdcEncode(*event->Event);
  const auto dag = event->MarshalExceptEvent();
  std::vector<uint8_t> value;
  value.reserve(4 + ev.size() + dag.size());
  for (int shift = 24; shift >= 0; shift -= 8) value.push_back(static_cast<uint8_t>(ev.size() >> shift));
  value.insert(value.end(), ev.begin(), ev.end());
  value.insert(value.end(), dag.begin(), dag.end());
  // Known on disk: its index entry is there with this value already.
  const bool indexed = stored_.Known(hex);
  // The record holds them all now: entries written after the last one go.
  dropFirstDescendants(batch, hex);
  batch.Set(Key("e/", hex), value);
  stored_.Stage(hex);
  if (!indexed) batch.Set(PeKey(event->Event->CreatorAddr().value, event->Event->Index), hex);
  written_.events += value.size();
}

void FakeBlockStore::dropFirstDescendants(cv_db::Batch& batch, const std::string& hex) {
  // Written whole, the event has no such keys once the batch is on disk.
  undescribed_.push_back(hex);
  // The latest events' keys are known by name: no iterator for them (one
  // per whole write was a good part of an insertion's cost).
  if (described_.Names(hex, &names_)) {
    std::string key = FdPrefix(hex);
    const size_t prefix = key.size();
    for (const auto c : names_) {
      key.resize(prefix);
      key += c;
      batch.Delete(key);
    }
    return;
  }
  // Only a record on disk gets them: an event not known either way and
  // seen first costs a read, not a scan.
  const auto known = knownDescribed(hex);
  if (known ? !*known : !stored(hex)) return;
  auto it = errors::Must(cv_db::IteratePrefix(*db_, FdPrefix(hex)));
  for (; it->Valid(); it->Next()) batch.Delete(it->Key());
  errors::Must(it->Error());
}

void FakeBlockStore::putFirstDescendants(cv_db::Batch& batch, const types::WapperEventPtr& event,
                                         const std::vector<std::string>& creators) {
  const std::string& hex = event->Event->Hex();
  if (!stored(hex)) return putEvent(batch, event);
  // One key buffer for all the entries: the prefix stays, the creator
  // changes. The entries are read where the graph's walk left them, in the
  // order it added them (the creators come in that order).
  std::string key = FdPrefix(hex);
  const size_t prefix = key.size();
  types::EventCoordinates at;
  size_t hint = 0;
  names_.clear();
  for (const auto& c : creators) {
    std::string_view hash;
    if (!event->FirstDescendants.Peek(c, &hash, &at.Index, &hint)) continue;
    at.Hash.assign(hash);
    const auto value = types::CdcEncode(at);
    key.resize(prefix);
    key += c;
    batch.Set(key, value);
    written_.events += value.size();
    names_.push_back(c);
  }
  if (names_.empty()) return;
  // Named at once, all its entries together (at tens of validators an
  // event gets most of them in one batch): a batch that fails leaves names
  // without keys, whose drop later deletes nothing. Keys dropped earlier in
  // the same batch stay named, for the same reason.
  described_.Add(hex, names_);
  undescribed_.erase(std::remove(undescribed_.begin(), undescribed_.end(), hex), undescribed_.end());
}

bool FakeBlockStore::stored(const std::string& hex) {
  if (stored_.Known(hex)) return true;
  if (stored_.Absent(hex)) return false;
  // Not known (written before this store started, or long ago): as on disk.
  if (errors::Must(db_->Get(Key("e/", hex))).IsAbsent()) return false;
  stored_.Saw(hex);
  return true;
}

void FakeBlockStore::SetFirstDescendants(const types::WapperEventPtr& event, const std::vector<std::string>& creators) {
  ++written_.batches;
  auto batch = newBatch();
  putFirstDescendants(*batch, event, creators);
  write(*batch);
}

errors::Result<types::WapperEventPtr> FakeBlockStore::GetEvent(std::span<const uint8_t> hash) {
  Count("GetEvent");
  const std::string hex = bytes::HexBytes(hash).String();
  auto v = errors::Must(db_->Get(Key("e/", hex)));
  if (v.IsAbsent()) return NewStoreErr("GetEvent", StoreErrType::NotFound, hex);
  const std::span<const uint8_t> all(v.data(), v.size());
  size_t evSize = 0;
  for (size_t i = 0; i < 4 && i < all.size(); ++i) evSize = evSize << 8 | all[i];
  if (all.size() < 4 || all.size() - 4 < evSize) return errors::Error::New("stored event " + hex + " is cut short");
  auto event = std::make_shared<types::Event>();
  if (auto err = types::Cdc().UnmarshalBinaryBare(all.subspan(4, evSize), event.get())) return err;
  auto out = std::make_shared<types::WapperEvent>();
  out->UnmarshalExceptEvent(all.subspan(4 + evSize));
  out->Event = std::move(event);
  // Set after the record was written; a store written before they had keys
  // of their own holds none. Not known either way: the scan tells.
  const auto known = knownDescribed(hex);
  if (known && !*known) return out;
  const std::string prefix = FdPrefix(hex);
  auto it = errors::Must(cv_db::IteratePrefix(*db_, prefix));
  bool any = false;
  for (; it->Valid(); it->Next()) {
    types::EventCoordinates c;
    if (auto err = Decode(it->Value(), &c)) return err;
    out->FirstDescendants[std::string(it->Key().str().substr(prefix.size()))] = std::move(c);
    any = true;
  }
  if (auto err = it->Error()) return err;
  if (!known) noteDescribed(hex, any);
  return out;
}

std::vector<uint8_t> FakeBlockStore::Undetermined() {
  std::vector<uint8_t> list;
  auto it = errors::Must(cv_db::IteratePrefix(*db_, kUndeterminedPrefix));
  for (; it->Valid(); it->Next()) {
    const auto v = it->Value();
    list.insert(list.end(), v.data(), v.data() + v.size());
  }
  errors::Must(it->Error());
  return list;
}

void FakeBlockStore::appendUndetermined(cv_db::Batch& batch, std::span<const uint8_t> hash) {
  if (!nextUndetermined_) {
    uint64_t next = 0;
    auto it = errors::Must(db_->ReverseIterator(kUndeterminedPrefix, cv_db::PrefixEndBytes(kUndeterminedPrefix)));
    if (it->Valid()) next = std::stoull(std::string(it->KeyView().str().substr(kUndeterminedPrefix.size()))) + 1;
    errors::Must(it->Error());
    nextUndetermined_ = next;
  }
  batch.Set(UndeterminedKey((*nextUndetermined_)++), std::vector<uint8_t>(hash.begin(), hash.end()));
  written_.undetermined += hash.size();
}

void FakeBlockStore::dropUndetermined(cv_db::Batch& batch, const std::vector<types::WapperEventPtr>& events) {
  if (events.empty()) return;
  // A frame decides hundreds of events and the list holds thousands at tens
  // of validators: one look-up per entry, not a pass over the events.
  std::unordered_set<std::string_view> gone;
  gone.reserve(events.size());
  for (const auto& e : events) {
    const auto& h = e->Event->Hash().Bytes();
    gone.emplace(reinterpret_cast<const char*>(h.data()), h.size());
  }
  auto it = errors::Must(cv_db::IteratePrefix(*db_, kUndeterminedPrefix));
  for (; it->Valid(); it->Next()) {
    if (gone.count(it->ValueView().str()) != 0) batch.Delete(it->Key());
  }
  errors::Must(it->Error());
}

void FakeBlockStore::SetUndeterminedEvent(std::span<const uint8_t> hash) {
  auto batch = newBatch();
  appendUndetermined(*batch, hash);
  write(*batch);
}

void FakeBlockStore::RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& events) {
  auto batch = newBatch();
  dropUndetermined(*batch, events);
  write(*batch);
}

errors::Result<std::vector<types::WapperEventPtr>> FakeBlockStore::UndeterminedEvents() {
  auto list = Undetermined();
  std::vector<types::WapperEventPtr> events;
  for (size_t at = 0; at + kHashSize <= list.size(); at += kHashSize) {
    auto ev = GetEvent(std::span<const uint8_t>(list.data() + at, kHashSize));
    if (ev.err) return ev.err;
    events.push_back(std::move(ev.value));
  }
  return events;
}

// ---- Participants ----

errors::Result<std::string> FakeBlockStore::ParticipantEvent(const std::string& participant, int64_t index) {
  Count("ParticipantEvent");
  auto v = errors::Must(db_->Get(PeKey(participant, index)));
  if (v.IsAbsent()) {
    return NewStoreErr("DbParticipantEvent", StoreErrType::NotFound,
                       format::Sprintf("participant addr %s index %d", participant, index));
  }
  return std::string(v.str());
}

errors::Result<std::vector<std::string>> FakeBlockStore::ParticipantEvents(const std::string& participant,
                                                                           int64_t skip) {
  Count("ParticipantEvents");
  std::vector<std::string> out;
  for (int64_t i = skip + 1;; ++i) {
    auto v = errors::Must(db_->Get(PeKey(participant, i)));
    if (v.IsAbsent()) break;
    out.emplace_back(v.str());
  }
  return out;
}

errors::Result<std::vector<std::string>> FakeBlockStore::ParticipantEventsWithEnd(const std::string& participant,
                                                                                  int64_t skip, int64_t end) {
  Count("ParticipantEventsWithEnd");
  std::vector<std::string> out;
  for (int64_t i = skip + 1; i <= end; ++i) {
    auto v = errors::Must(db_->Get(PeKey(participant, i)));
    if (v.IsAbsent()) break;
    out.emplace_back(v.str());
  }
  return out;
}

errors::Error FakeBlockStore::SetRepertoire(const types::ValidatorPtr& validator) {
  const std::string addr = validator->Address.String();
  if (auto it = failRepertoire_.find(addr); it != failRepertoire_.end()) return it->second;
  return db_->Set(Key("val/", addr), types::CdcEncode(*validator));
}

// ---- Blocks, rounds, frames ----

void FakeBlockStore::SetBlock(const types::BlockPtr& block) {
  auto batch = newBatch();
  batch->Set(Key("b/", block->Height()), types::CdcEncode(*block));
  auto last = LastBlockHeight();
  if (last.err || block->Height() > last.value) batch->Set(kLastHeight, Text(block->Height()));
  errors::Must(batch->Write());
}

errors::Result<types::BlockPtr> FakeBlockStore::GetBlock(int64_t height) {
  Count("GetBlock");
  auto v = errors::Must(db_->Get(Key("b/", height)));
  if (v.IsAbsent()) return NewStoreErr("GetBlock", StoreErrType::NotFound, Text(height));
  auto block = std::make_shared<types::Block>();
  if (auto err = Decode(v, block.get())) return err;
  return block;
}

namespace {
errors::Result<int64_t> ReadLatest(cv_db::DB& db, std::string_view key) {
  auto v = errors::Must(db.Get(key));
  if (v.IsAbsent()) return errors::Result<int64_t>(0, NewStoreErr("GetLatestIndex", StoreErrType::NotFound, ""));
  return std::stoll(std::string(v.str()));
}
}  // namespace

errors::Result<int64_t> FakeBlockStore::LastBlockHeight() { return ReadLatest(*db_, kLastHeight); }

void FakeBlockStore::SetRound(int64_t round, const RoundInfoPtr& info) {
  ++written_.batches;
  writtenRounds_.Drop();
  auto batch = newBatch();
  putRound(*batch, round, info);
  write(*batch);
  writtenRounds_.Commit();
}

// A round is kept as entries of their own under "ri/<round>/": only the
// entries that changed are written.
void FakeBlockStore::putRound(state_db::cv_db::Batch& batch, int64_t round, const RoundInfoPtr& info) {
  const std::string prefix = RoundPrefix(round);
  auto change = writtenRounds_.Change(round, *info, [&] {
    types::RoundEntries stored;
    auto it = errors::Must(cv_db::IteratePrefix(*db_, prefix));
    for (; it->Valid(); it->Next()) stored.emplace(it->KeyView().str().substr(prefix.size()), it->Value().vec());
    errors::Must(it->Error());
    return stored;
  });
  for (const auto& k : change.removed) batch.Delete(prefix + k);
  for (const auto& [k, v] : change.set) {
    batch.Set(prefix + k, v);
    written_.rounds += prefix.size() + k.size() + v.size();
  }
  batch.Set(kLastRound, Text(round));
}

errors::Result<RoundInfoPtr> FakeBlockStore::GetRound(int64_t round) {
  Count("GetRound");
  const std::string prefix = RoundPrefix(round);
  auto info = std::make_shared<types::RoundInfo>();
  bool any = false;
  auto it = errors::Must(cv_db::IteratePrefix(*db_, prefix));
  for (; it->Valid(); it->Next()) {
    const auto value = it->Value();
    types::AddRoundEntry(
        *info, it->KeyView().str().substr(prefix.size()), std::span<const uint8_t>(value.data(), value.size()));
    any = true;
  }
  errors::Must(it->Error());
  if (!any) return NewStoreErr("DbGetRound", StoreErrType::NotFound, format::Sprintf("round %d", round));
  return info;
}

errors::Result<int64_t> FakeBlockStore::LastRound() { return ReadLatest(*db_, kLastRound); }

void FakeBlockStore::SetFrame(const FramePtr& frame) {
  auto batch = newBatch();
  batch->Set(Key("f/", frame->Round), types::CdcEncode(frame->ToCdcFrame()));
  for (const auto& [round, vals] : frame->ValidatorSets) {
    types::ValidatorSet set;
    set.Validators = vals;
    batch->Set(Key("vs/", round), types::CdcEncode(set));
  }
  std::vector<types::WapperEventPtr> decided;
  for (const auto& fe : frame->Events) {
    if (fe && fe->Core) decided.push_back(types::NewWapperEvent(fe->Core));
  }
  // In the frame's batch: a crash leaves the frame and the shorter list, or
  // neither.
  dropUndetermined(*batch, decided);
  write(*batch);
}

errors::Result<FramePtr> FakeBlockStore::GetFrame(int64_t roundReceived) {
  Count("GetFrame");
  auto v = errors::Must(db_->Get(Key("f/", roundReceived)));
  if (v.IsAbsent()) return NewStoreErr("DbGetFrame", StoreErrType::NotFound, Text(roundReceived));
  types::CdcFrame cdc;
  if (auto err = Decode(v, &cdc)) return err;
  return std::make_shared<types::Frame>(cdc.ToFrame());
}

// ---- Roots and validator sets ----

void FakeBlockStore::SetRoot(const std::string& participant, const types::RootPtr& root) {
  errors::Must(db_->Set(Key("root/", participant), types::CdcEncode(*root)));
}

errors::Result<types::RootPtr> FakeBlockStore::GetRoot(const std::string& participant) {
  Count("GetRoot");
  auto v = errors::Must(db_->Get(Key("root/", participant)));
  auto root = types::NewRoot();
  if (v.IsAbsent()) return root;
  if (auto err = Decode(v, root.get())) return err;
  return root;
}

void FakeBlockStore::SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) {
  errors::Must(db_->Set(Key("vs/", round), types::CdcEncode(*set)));
}

errors::Result<types::ValidatorSetPtr> FakeBlockStore::GetValidatorSet(int64_t round) {
  Count("GetValidatorSet");
  auto v = errors::Must(db_->Get(Key("vs/", round)));
  if (v.IsAbsent()) return NewStoreErr("GetPeerSet", StoreErrType::NotFound, Text(round));
  auto set = std::make_shared<types::ValidatorSet>();
  if (auto err = Decode(v, set.get())) return err;
  return set;
}

ValidatorSets FakeBlockStore::GetHistoryValidatorSet() {
  Count("GetHistoryValidatorSet");
  ValidatorSets all;
  auto it = errors::Must(db_->Iterator(std::string_view("vs/"), std::string_view("vs0")));
  for (; it->Valid(); it->Next()) {
    const auto key = it->Key();
    auto set = std::make_shared<types::ValidatorSet>();
    errors::Must(Decode(it->Value(), set.get()));
    all.emplace(std::stoll(std::string(key.str().substr(3))), std::move(set));
  }
  return all;
}

errors::Error FakeBlockStore::Close() { return db_->Close(); }

int FakeBlockStore::Reads(std::string_view op) const {
  auto it = reads_.find(op);
  return it == reads_.end() ? 0 : it->second;
}

}  // namespace zyx::vestragraph::consensus::store::fakeblockstore
