#include "core/consensus/vestragraph/store/block_store.h"

#include <algorithm>
#include <cinttypes>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "core/consensus/vestragraph/common/store_err.h"
#include "libs/amino/amino.h"
#include "libs/amino/once_codec.h"
#include "libs/bytes/bytes.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::vestragraph::store {

using common::NewStoreErr;
using common::StoreErrType;
using Hashes = std::vector<std::vector<uint8_t>>;

namespace {

// The undetermined list as stores before kept it: one value, rewritten
// whole on every change. Read and moved to keys of their own ("ud") at the
// first change.
constexpr std::string_view kUndeterminedKey = "undeterminedEventsKey";
constexpr std::string_view kUndeterminedPrefix = "ud_";
// The hashes of the events this store writes are 32 bytes long.
constexpr size_t kEventHashSize = 32;
constexpr std::string_view kLatestHeightKey = "latestHeightKey";
constexpr std::string_view kLatestRoundKey = "latestRoundKey";
constexpr std::string_view kValidatorKey = "validatorKey";
// A round's entries: "ri", the round as in NumberKey, "_", the entry's key.
// Stores before wrote each round whole under NumberKey("rd", round).
constexpr std::string_view kRoundEntriesPrefix = "ri";

constinit amino::OnceCodec g_cdc([](amino::Codec& cdc) { crypto::encoding::amino::RegisterAmino(cdc); },
                                 amino::OnceCodec::kSealed);

const amino::Codec& Cdc() { return g_cdc.Get(); }

template <class T>
std::vector<uint8_t> Encode(const T& v) {
  return errors::Must(Cdc().MarshalBinaryBare(v));
}

// A stored value that does not decode is a broken database: fatal.
template <class T>
void MustDecode(cv_db::ByteView bz, T* out) {
  errors::Must(Cdc().UnmarshalBinaryBare(bz.span(), out));
}

std::string HexText(std::span<const uint8_t> hash) { return bytes::HexBytes(hash).String(); }

// One entry of the undetermined list: its place (zero-padded to twenty
// digits, so that the keys sort in list order) and the hash as value.
std::string UndeterminedKey(uint64_t seq) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%020" PRIu64, seq);
  return std::string(kUndeterminedPrefix) + buf;
}

void MustWrite(cv_db::Batch& batch, bool sync) {
  auto err = sync ? batch.WriteSync() : batch.Write();
  batch.Close();
  errors::Must(err);
}

errors::Result<int64_t> ReadLatest(cv_db::DB& db, std::string_view key) {
  auto v = errors::Must(db.Get(key));
  if (v.empty()) return errors::Result<int64_t>(0, NewStoreErr("GetLatestIndex", StoreErrType::NotFound, ""));
  return mustParseInt(v.str());
}

}  // namespace

void RegisterCodec() { g_cdc.Get(); }

std::string NumberKey(std::string_view prefix, int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%09" PRId64, n);
  return std::string(prefix) + "_" + buf;
}

std::string TextNumberKey(std::string_view prefix, std::string_view text, int64_t n) {
  return NumberKey(std::string(prefix) + "_" + std::string(text), n);
}

std::string TextKey(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + "_" + std::string(text);
}

std::string HashKey(std::string_view prefix, std::span<const uint8_t> hash) {
  std::string key(prefix);
  key.append(reinterpret_cast<const char*>(hash.data()), hash.size());
  return key;
}

int64_t mustParseInt(std::string_view text) {
  int64_t v = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (!text.empty() && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, v, 10);
  if (text.empty() || ec != std::errc() || ptr != last) {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    throw errors::Panic(format::Sprintf("failed to extract height from %s ,err strconv.ParseInt: parsing %q: %s",
                                        std::string(text), std::string(text), why));
  }
  return v;
}

Hashes delItems(const Hashes& list, const Hashes& remove) {
  Hashes out;
  for (const auto& h : list) {
    if (std::find(remove.begin(), remove.end(), h) == remove.end()) out.push_back(h);
  }
  return out;
}

BlockStore::BlockStore(cv_db::DBPtr db, size_t knownRecords)
    : db_(std::move(db)), described_(knownRecords), stored_(knownRecords) {}

cv_db::Bytes BlockStore::Read(const std::string& key) {
  auto v = errors::Must(db_->Get(key));
  if (v.empty()) return cv_db::Bytes();
  return v;
}

// ---- Events ----

void BlockStore::SetEvent(const types::WapperEventPtr& event) {
  auto batch = newBatch();
  putEvent(*batch, event);
  write(*batch, false);
}

cv_db::BatchPtr BlockStore::newBatch() {
  // What a batch left unwritten (a failure while it was built) staged is
  // not on disk, and the keys it would have dropped are still there.
  stored_.Drop();
  undescribed_.clear();
  return db_->NewBatch();
}

bool BlockStore::stored(std::span<const uint8_t> hash) {
  const std::string_view name(reinterpret_cast<const char*>(hash.data()), hash.size());
  if (stored_.Known(name)) return true;
  // Not known (written before this store started, or long ago): as on disk.
  if (Read(HashKey("we", hash)).IsAbsent()) return false;
  stored_.Saw(name);
  return true;
}

void BlockStore::write(cv_db::Batch& batch, bool sync) {
  try {
    MustWrite(batch, sync);
  } catch (...) {
    stored_.Drop();
    undescribed_.clear();
    throw;
  }
  stored_.Commit();
  // Only once the batch is on disk: until then the keys are still there.
  for (const auto& h : undescribed_) noteDescribed(h, false);
  undescribed_.clear();
}

std::optional<bool> BlockStore::knownDescribed(std::span<const uint8_t> hash) const {
  return described_.Any(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
}

void BlockStore::noteDescribed(std::string_view name, bool described) { described_.Note(name, described); }

void BlockStore::putEvent(cv_db::Batch& batch, const types::WapperEventPtr& event) {
  const auto hash = event->Event->Hash().Bytes();
  const bool seen = stored(hash);
  // The record holds every first descendant: the entries written after the
  // last one go. A record seen first has none (they are only written for a
  // record on disk).
  if (seen) {
    dropFirstDescendants(batch, hash);
  } else {
    undescribed_.emplace_back(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  const auto record = event->MarshalExceptEvent();
  batch.Set(HashKey("we", hash), record);
  // An empty value reads as absent.
  if (!record.empty()) stored_.Stage(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
  if (!seen) {
    batch.Set(HashKey("e", hash), Encode(*event->Event));
    batch.Set(NumberKey("t", event->TopologicalIndex), hash);
    batch.Set(TextNumberKey("p", errors::Must(event->Event->CreatorAddr()), event->Event->Index), hash);
  }
}

// A first descendant set after the event's record was written: "wd", the
// hash, the creator's address text, holding the coordinates. A store written
// before these keys holds none, and its records read as they always did.
void BlockStore::putFirstDescendants(cv_db::Batch& batch, const types::WapperEventPtr& event,
                                     const std::vector<std::string>& creators) {
  const auto hash = event->Event->Hash().Bytes();
  if (!stored(hash)) return putEvent(batch, event);
  const std::string prefix = HashKey("wd", hash);
  const std::string_view name(reinterpret_cast<const char*>(hash.data()), hash.size());
  names_.clear();
  for (const auto& c : creators) {
    auto at = event->FirstDescendants.find(c);
    if (at == event->FirstDescendants.end()) continue;
    batch.Set(prefix + c, Encode(at->second));
    names_.push_back(c);
  }
  if (names_.empty()) return;
  // Named at once: a batch that fails leaves names without keys, whose
  // drop later deletes nothing. Keys dropped earlier in the same batch stay
  // named, for the same reason.
  described_.Add(name, names_);
  undescribed_.erase(std::remove(undescribed_.begin(), undescribed_.end(), name), undescribed_.end());
}

void BlockStore::dropFirstDescendants(cv_db::Batch& batch, std::span<const uint8_t> hash) {
  const std::string_view name(reinterpret_cast<const char*>(hash.data()), hash.size());
  // The latest events' keys are known by name: no iterator for them (one
  // per whole write was a good part of an insertion's cost).
  if (described_.Names(name, &names_)) {
    if (names_.empty()) return;
    const std::string prefix = HashKey("wd", hash);
    std::string key = prefix;
    for (const auto c : names_) {
      key.resize(prefix.size());
      key += c;
      batch.Delete(key);
    }
    undescribed_.emplace_back(name);
    return;
  }
  undescribed_.emplace_back(name);
  auto it = errors::Must(cv_db::IteratePrefix(*db_, HashKey("wd", hash)));
  for (; it->Valid(); it->Next()) batch.Delete(it->Key());
  errors::Must(it->Error());
}

void BlockStore::SetFirstDescendants(const types::WapperEventPtr& event, const std::vector<std::string>& creators) {
  auto batch = newBatch();
  putFirstDescendants(*batch, event, creators);
  write(*batch, false);
}

// Each record appears once in the list (the data store keeps the latest
// write of each), so the first-sight reads see the disk as the writes one by
// one would have; the undetermined hashes go on the end of the list as read
// once.
void BlockStore::SetRecords(const std::vector<consensus::store::RecordWrite>& writes) {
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
  write(*batch, false);
  writtenRounds_.Commit();
}

void BlockStore::SetEvents(const std::vector<types::WapperEventPtr>& events) {
  for (const auto& e : events) SetEvent(e);
}

errors::Result<types::WapperEventPtr> BlockStore::GetEvent(std::span<const uint8_t> hash) {
  auto we = Read(HashKey("we", hash));
  if (we.IsAbsent()) return NewStoreErr("GetWapperEvent", StoreErrType::NotFound, HexText(hash));
  auto out = std::make_shared<types::WapperEvent>();
  out->UnmarshalExceptEvent(std::span<const uint8_t>(we.data(), we.size()));
  // Not known either way (read before this store started, or long ago):
  // the scan of its own keys tells, and is remembered.
  if (const auto known = knownDescribed(hash); !known || *known) {
    const std::string prefix = HashKey("wd", hash);
    auto it = errors::Must(cv_db::IteratePrefix(*db_, prefix));
    cv_db::ByteView key, value;
    bool any = false;
    for (bool at = it->Entry(key, value); at; at = it->NextEntry(key, value)) {
      types::EventCoordinates c;
      MustDecode(value, &c);
      out->FirstDescendants[std::string(key.str().substr(prefix.size()))] = std::move(c);
      any = true;
    }
    errors::Must(it->Error());
    if (!known) noteDescribed(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), any);
  }
  auto e = Read(HashKey("e", hash));
  if (e.IsAbsent()) return NewStoreErr("GetEvent", StoreErrType::NotFound, HexText(hash));
  auto ev = std::make_shared<types::Event>();
  MustDecode(e, ev.get());
  out->Event = std::move(ev);
  return out;
}

errors::Result<std::vector<types::WapperEventPtr>> BlockStore::TopologicalEvents(int64_t start, int64_t count) {
  std::vector<types::WapperEventPtr> out;
  Hashes hashes;
  {
    auto it = errors::Must(db_->Iterator(NumberKey("t", start), NumberKey("t", start + count)));
    for (; it->Valid(); it->Next()) hashes.push_back(it->Value().vec());
    errors::Must(it->Error());
  }
  for (const auto& h : hashes) {
    auto ev = GetEvent(h);
    if (ev.err) return ev.err;
    out.push_back(std::move(ev.value));
  }
  return out;
}

errors::Result<std::string> BlockStore::ParticipantEvent(const std::string& participant, int64_t index) {
  auto v = Read(TextNumberKey("p", participant, index));
  if (v.IsAbsent()) {
    return NewStoreErr("DbParticipantEvent", StoreErrType::NotFound,
                       format::Sprintf("participant addr %s index %d", participant, index));
  }
  return HexText(v.vec());
}

errors::Result<std::vector<std::string>> BlockStore::ParticipantEvents(const std::string& participant, int64_t skip) {
  std::vector<std::string> out;
  for (int64_t i = skip + 1;; ++i) {
    auto v = Read(TextNumberKey("p", participant, i));
    if (v.IsAbsent()) break;
    out.push_back(HexText(v.vec()));
  }
  return out;
}

errors::Result<std::vector<std::string>> BlockStore::ParticipantEventsWithEnd(const std::string& participant,
                                                                              int64_t skip, int64_t end) {
  std::vector<std::string> out;
  for (int64_t i = skip + 1;; ++i) {
    auto v = Read(TextNumberKey("p", participant, i));
    if (v.IsAbsent()) break;
    out.push_back(HexText(v.vec()));
    if (i == end) break;
  }
  return out;
}

// ---- Undetermined events ----

// The list has one key per entry, so that adding one writes that entry
// alone (rewritten whole, the list was most of what each insertion wrote
// while rounds went undecided). A store written before holds the list
// under one key: it reads first, and the first change moves it to entries
// of their own in the same batch.
std::optional<Hashes> BlockStore::readOldUndetermined() {
  auto v = Read(std::string(kUndeterminedKey));
  if (v.IsAbsent()) return std::nullopt;
  Hashes list;
  MustDecode(v, &list);
  return list;
}

Hashes BlockStore::readUndetermined() {
  Hashes list = readOldUndetermined().value_or(Hashes{});
  auto it = errors::Must(cv_db::IteratePrefix(*db_, kUndeterminedPrefix));
  for (; it->Valid(); it->Next()) list.push_back(it->Value().vec());
  errors::Must(it->Error());
  return list;
}

uint64_t& BlockStore::nextUndetermined() {
  if (!nextUndetermined_) {
    uint64_t next = 0;
    const cv_db::Bytes end = cv_db::PrefixEndBytes(kUndeterminedPrefix);
    auto it = errors::Must(db_->ReverseIterator(kUndeterminedPrefix, end));
    if (it->Valid()) next = mustParseInt(it->KeyView().str().substr(kUndeterminedPrefix.size())) + 1;
    errors::Must(it->Error());
    nextUndetermined_ = next;
  }
  return *nextUndetermined_;
}

void BlockStore::moveOldUndetermined(cv_db::Batch& batch, const Hashes& remove) {
  if (movedOldUndetermined_) return;
  movedOldUndetermined_ = true;
  auto old = readOldUndetermined();
  if (!old) return;
  batch.Delete(kUndeterminedKey);
  for (const auto& h : delItems(*old, remove)) batch.Set(UndeterminedKey(nextUndetermined()++), h);
}

void BlockStore::appendUndetermined(cv_db::Batch& batch, std::span<const uint8_t> hash) {
  moveOldUndetermined(batch, {});
  batch.Set(UndeterminedKey(nextUndetermined()++), std::vector<uint8_t>(hash.begin(), hash.end()));
}

void BlockStore::dropUndetermined(cv_db::Batch& batch, const Hashes& remove) {
  if (remove.empty()) return;
  moveOldUndetermined(batch, remove);
  // A frame decides hundreds of events and the list holds thousands at tens
  // of validators: one look-up per entry, not a pass over the events.
  std::unordered_set<std::string_view> gone;
  gone.reserve(remove.size());
  for (const auto& h : remove) gone.emplace(reinterpret_cast<const char*>(h.data()), h.size());
  auto it = errors::Must(cv_db::IteratePrefix(*db_, kUndeterminedPrefix));
  for (; it->Valid(); it->Next()) {
    if (gone.count(it->ValueView().str()) != 0) batch.Delete(it->Key());
  }
  errors::Must(it->Error());
}

void BlockStore::SetUndeterminedEvent(std::span<const uint8_t> hash) {
  auto batch = newBatch();
  appendUndetermined(*batch, hash);
  write(*batch, false);
}

void BlockStore::RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& events) {
  Hashes remove;
  for (const auto& e : events) remove.push_back(e->Event->Hash().Bytes());
  auto batch = newBatch();
  dropUndetermined(*batch, remove);
  write(*batch, false);
}

errors::Result<std::vector<types::WapperEventPtr>> BlockStore::UndeterminedEvents() {
  std::vector<types::WapperEventPtr> out;
  for (const auto& h : readUndetermined()) {
    auto ev = GetEvent(h);
    if (ev.err) return ev.err;
    out.push_back(std::move(ev.value));
  }
  return out;
}

// ---- Blocks ----

// The consensus core executes a block once it is stored: the writes are
// synced so that a power loss cannot leave the state ahead of the store.
void BlockStore::SetBlock(const types::BlockPtr& block) {
  const int64_t height = block->Height();
  const bool seen = Read(NumberKey("b", height)).IsPresent();
  types::Block stored;
  stored.Header = block->Header;
  stored.Receipts = block->Receipts;
  stored.Signatures = block->Signatures;
  auto batch = newBatch();
  batch->Set(NumberKey("b", height), Encode(stored));
  if (!seen) {
    batch->Set(NumberKey("bt", height), Encode(block->Body));
    batch->Set(NumberKey("bm", height), Encode(types::NewBlockMeta(*block)));
    batch->Set(HashKey("bh", block->Hash().Bytes()), std::to_string(height));
    auto last = LastBlockHeight();
    if (common::IsStore(last.err, StoreErrType::NotFound) || (!last.err && last.value < height)) {
      batch->Set(kLatestHeightKey, std::to_string(height));
    }
  }
  MustWrite(*batch, true);
}

errors::Result<types::BlockPtr> BlockStore::GetBlock(int64_t height) {
  auto v = Read(NumberKey("b", height));
  if (v.IsAbsent()) return NewStoreErr("GetBlock", StoreErrType::NotFound, std::to_string(height));
  auto block = std::make_shared<types::Block>();
  MustDecode(v, block.get());
  auto txs = Read(NumberKey("bt", height));
  if (txs.IsPresent()) MustDecode(txs, &block->Body);
  return block;
}

errors::Result<types::BlockPtr> BlockStore::GetBlockByHash(std::span<const uint8_t> hash) {
  auto v = Read(HashKey("bh", hash));
  if (v.IsAbsent()) return NewStoreErr("GetBlockByHash", StoreErrType::NotFound, HexText(hash));
  return GetBlock(mustParseInt(v.str()));
}

errors::Result<types::BlockMeta> BlockStore::GetBlockMeta(int64_t height) {
  auto v = Read(NumberKey("bm", height));
  if (v.IsAbsent())
    return errors::Result<types::BlockMeta>({}, NewStoreErr("GetLatestIndex", StoreErrType::NotFound, ""));
  types::BlockMeta meta;
  MustDecode(v, &meta);
  return meta;
}

errors::Result<int64_t> BlockStore::LastBlockHeight() { return ReadLatest(*db_, kLatestHeightKey); }

// ---- Rounds ----

void BlockStore::SetRound(int64_t round, const RoundInfoPtr& info) {
  writtenRounds_.Drop();
  auto batch = newBatch();
  putRound(*batch, round, info);
  write(*batch, false);
  writtenRounds_.Commit();
}

// A round rewritten whole on every insertion that touched it was most of
// what an insertion wrote once rounds held hundreds of events; its entries
// change one or two at a time.
void BlockStore::putRound(cv_db::Batch& batch, int64_t round, const RoundInfoPtr& info) {
  const std::string prefix = NumberKey(kRoundEntriesPrefix, round) + "_";
  auto change = writtenRounds_.Change(round, *info, [&] { return storedRoundEntries(batch, round); });
  for (const auto& k : change.removed) batch.Delete(prefix + k);
  for (const auto& [k, v] : change.set) batch.Set(prefix + k, v);
  batch.Set(kLatestRoundKey, std::to_string(round));
}

types::RoundEntries BlockStore::storedRoundEntries(cv_db::Batch& batch, int64_t round) {
  types::RoundEntries out;
  const std::string old = NumberKey("rd", round);
  if (Read(old).IsPresent()) {
    // Written whole by a store before: none of its entries are on disk yet.
    batch.Delete(old);
    return out;
  }
  const std::string prefix = NumberKey(kRoundEntriesPrefix, round) + "_";
  auto it = errors::Must(cv_db::IteratePrefix(*db_, prefix));
  cv_db::ByteView key, value;
  for (bool at = it->Entry(key, value); at; at = it->NextEntry(key, value))
    out.emplace(key.str().substr(prefix.size()), std::vector<uint8_t>(value.data(), value.data() + value.size()));
  errors::Must(it->Error());
  return out;
}

errors::Result<RoundInfoPtr> BlockStore::GetRound(int64_t round) {
  auto info = std::make_shared<types::RoundInfo>();
  auto v = Read(NumberKey("rd", round));
  if (v.IsPresent()) {
    info->Unmarshal(std::span<const uint8_t>(v.data(), v.size()));
    return info;
  }
  const std::string prefix = NumberKey(kRoundEntriesPrefix, round) + "_";
  bool any = false;
  auto it = errors::Must(cv_db::IteratePrefix(*db_, prefix));
  cv_db::ByteView key, value;
  for (bool at = it->Entry(key, value); at; at = it->NextEntry(key, value)) {
    types::AddRoundEntry(*info, key.str().substr(prefix.size()), value.span());
    any = true;
  }
  errors::Must(it->Error());
  if (!any) return NewStoreErr("DbGetRound", StoreErrType::NotFound, format::Sprintf("round %d", round));
  return info;
}

errors::Result<int64_t> BlockStore::LastRound() { return ReadLatest(*db_, kLatestRoundKey); }

// ---- Frame events, roots, frames ----

void BlockStore::setFrameEvent(cv_db::Batch& batch, const types::FrameEvent& fe) {
  const auto hash = fe.Core->Hash().Bytes();
  const bool seen = Read(HashKey("fe", hash)).IsPresent();
  batch.Set(HashKey("fe", hash), fe.MarshalExceptEvent());
  if (!seen) batch.Set(HashKey("e", hash), Encode(*fe.Core));
}

errors::Result<types::FrameEventPtr> BlockStore::getFrameEvent(std::span<const uint8_t> hash) {
  auto v = Read(HashKey("fe", hash));
  if (v.IsAbsent()) return NewStoreErr("DbGetFrameEvent", StoreErrType::NotFound, HexText(hash));
  auto fe = std::make_shared<types::FrameEvent>();
  fe->UnmarshalExceptEvent(std::span<const uint8_t>(v.data(), v.size()));
  auto e = Read(HashKey("e", hash));
  if (e.IsAbsent()) return NewStoreErr("GetEvent", StoreErrType::NotFound, HexText(hash));
  auto ev = std::make_shared<types::Event>();
  MustDecode(e, ev.get());
  fe->Core = std::move(ev);
  return fe;
}

void BlockStore::setRoot(cv_db::Batch& batch, const std::string& key, const types::RootPtr& root) {
  Hashes hashes;
  for (const auto& fe : root->Events) {
    setFrameEvent(batch, *fe);
    hashes.push_back(fe->Core->Hash().Bytes());
  }
  batch.Set(key, Encode(hashes));
}

errors::Result<types::RootPtr> BlockStore::getRoot(const std::string& key) {
  auto root = types::NewRoot();
  auto v = Read(key);
  if (v.IsAbsent()) return root;
  Hashes hashes;
  MustDecode(v, &hashes);
  for (const auto& h : hashes) {
    auto fe = getFrameEvent(h);
    if (fe.err) return fe.err;
    root->Events.push_back(std::move(fe.value));
  }
  return root;
}

void BlockStore::SetRoot(const std::string& participant, const types::RootPtr& root) {
  auto batch = newBatch();
  setRoot(*batch, TextKey("rt", participant), root);
  MustWrite(*batch, false);
}

errors::Result<types::RootPtr> BlockStore::GetRoot(const std::string& participant) {
  return getRoot(TextKey("rt", participant));
}

void BlockStore::SetRootByRound(const std::string& participant, int64_t round, const types::RootPtr& root) {
  auto batch = newBatch();
  setRoot(*batch, TextNumberKey("rt", participant, round), root);
  MustWrite(*batch, false);
}

errors::Result<types::RootPtr> BlockStore::GetRootByRound(const std::string& participant, int64_t round) {
  return getRoot(TextNumberKey("rt", participant, round));
}

// The whole frame (its roots, validator sets, frame events, the shortened
// undetermined list and the outline) is one batch.
void BlockStore::SetFrame(const FramePtr& frame) {
  auto batch = newBatch();
  for (const auto& [addr, root] : frame->Roots) {
    setRoot(*batch, TextNumberKey("rt", addr, frame->Round), root ? root : types::NewRoot());
  }
  for (const auto& [round, vals] : frame->ValidatorSets) {
    types::ValidatorSet set;
    set.Validators = vals;
    batch->Set(NumberKey("vs", round), Encode(set));
  }
  Hashes hashes;
  for (const auto& fe : frame->Events) {
    setFrameEvent(*batch, *fe);
    hashes.push_back(fe->Core->Hash().Bytes());
  }
  dropUndetermined(*batch, hashes);
  types::WapperDBFrame outline = frame->ToWapperDBFrame();
  outline.Hashes = hashes;
  batch->Set(NumberKey("f", frame->Round), Encode(outline));
  write(*batch, false);
}

errors::Result<FramePtr> BlockStore::GetFrame(int64_t round) {
  auto v = Read(NumberKey("f", round));
  if (v.IsAbsent()) return NewStoreErr("DbGetFrame", StoreErrType::NotFound, std::to_string(round));
  types::WapperDBFrame outline;
  MustDecode(v, &outline);
  auto frame = std::make_shared<types::Frame>();
  frame->Round = outline.Round;
  frame->Validators = outline.Validators;
  for (const auto& addr : outline.Roots) {
    auto root = GetRootByRound(addr, round);
    if (root.err) return root.err;
    frame->Roots[addr] = std::move(root.value);
  }
  for (const auto& h : outline.Hashes) {
    auto fe = getFrameEvent(h);
    if (fe.err) return fe.err;
    frame->Events.push_back(std::move(fe.value));
  }
  for (int64_t r : outline.Rounds) {
    auto set = GetValidatorSet(r);
    if (set.err) return set.err;
    frame->ValidatorSets[r] = set.value->Validators;
  }
  return frame;
}

// ---- Validator sets and the repertoire ----

void BlockStore::SetValidatorSet(int64_t round, const types::ValidatorSetPtr& set) {
  errors::Must(db_->Set(NumberKey("vs", round), Encode(*set)));
}

errors::Result<types::ValidatorSetPtr> BlockStore::GetValidatorSet(int64_t round) {
  auto v = Read(NumberKey("vs", round));
  if (v.IsAbsent()) return NewStoreErr("GetPeerSet", StoreErrType::NotFound, std::to_string(round));
  auto set = std::make_shared<types::ValidatorSet>();
  MustDecode(v, set.get());
  return set;
}

ValidatorSets BlockStore::GetHistoryValidatorSet() {
  ValidatorSets all;
  auto it = errors::Must(cv_db::IteratePrefix(*db_, std::string_view("vs_")));
  cv_db::ByteView key, value;
  for (bool at = it->Entry(key, value); at; at = it->NextEntry(key, value)) {
    const std::string_view k = key.str();
    const size_t cut = k.find('_');
    const std::string_view rest = k.substr(cut + 1);
    if (rest.find('_') != std::string_view::npos) {
      throw errors::Panic(format::Sprintf("validator set key %q does not split in two parts", std::string(k)));
    }
    auto set = std::make_shared<types::ValidatorSet>();
    MustDecode(value, set.get());
    all[mustParseInt(rest)] = std::move(set);
  }
  errors::Must(it->Error());
  it->Close();
  return all;
}

errors::Error BlockStore::SetRepertoire(const types::ValidatorPtr& validator) {
  const std::string addr = validator->Address.String();
  errors::Must(db_->Set(TextKey("r", addr), Encode(*validator)));
  return SetValidatorAddr(addr);
}

errors::Error BlockStore::SetValidatorAddr(const std::string& addr) {
  const auto stored = Read(std::string(kValidatorKey));
  const std::string_view list = stored.str();
  std::string next;
  if (list.empty()) {
    next = addr;
  } else if (list.find(addr) == std::string_view::npos) {
    next = std::string(list) + "_" + addr;
  } else {
    return {};  // already listed ("Element is Existed"): nothing to do
  }
  errors::Must(db_->Set(kValidatorKey, next));
  return {};
}

errors::Result<std::map<std::string, types::ValidatorPtr>> BlockStore::GetRepertoire() {
  using R = errors::Result<std::map<std::string, types::ValidatorPtr>>;
  const auto stored = Read(std::string(kValidatorKey));
  if (stored.IsAbsent()) return R({}, NewStoreErr("GetRepertoire", StoreErrType::NotFound, ""));
  std::map<std::string, types::ValidatorPtr> out;
  const std::string_view list = stored.str();
  size_t at = 0;
  while (at <= list.size()) {
    const size_t next = std::min(list.find('_', at), list.size());
    const std::string addr(list.substr(at, next - at));
    auto v = Read(TextKey("r", addr));
    if (v.IsAbsent()) return R({}, NewStoreErr("GetRepertoire", StoreErrType::NotFound, addr));
    auto val = std::make_shared<types::Validator>();
    MustDecode(v, val.get());
    out[val->Address.String()] = std::move(val);
    at = next + 1;
  }
  return out;
}

errors::Error BlockStore::Close() { return db_->Close(); }

}  // namespace zyx::vestragraph::store
