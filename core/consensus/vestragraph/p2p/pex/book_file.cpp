// The book's file: writing it (now, every two minutes and on stop) and
// loading it at start.
#include <chrono>
#include <set>

#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/os/os.h"
#include "libs/sync/thread_name.h"
#include "libs/tempfile/tempfile.h"

namespace zyx::vestragraph::p2p::pex {

namespace {

// RFC 3339 gives the year four digits, so a year outside 0 to 9999 is an error. encodeBook passes
// it on and saveLocked then writes nothing, which leaves the file on disk as it was.
errors::Error writeTime(json::Writer& w, const time::Time& t) {
  const int64_t year = t.Year();
  if (year < 0 || year > 9999) return errors::Error::New("Time.MarshalJSON: year outside of range [0,9999]");
  w.String(t.FormatRFC3339Nano());
  return {};
}

// Works on borrowed pointers, so the caller must keep the entries alive and unchanged until it
// returns; saveLocked does so by holding mtx_. The member names written here are the ones
// decodeBook and parseEntry look for, so both sides have to change together.
errors::Result<std::string> encodeBook(const std::string& key, const std::vector<const knownAddress*>& entries) {
  json::Writer w;
  w.BeginObject();
  w.Key("key");
  w.String(key);
  w.Key("addrs");
  w.BeginArray();
  for (const knownAddress* ka : entries) {
    w.BeginObject();
    w.Key("addr");
    w.Raw(MarshalStdJSON(ka->Addr));
    w.Key("src");
    w.Raw(MarshalStdJSON(ka->Src));
    w.Key("buckets");
    w.BeginArray();
    for (int idx : ka->Buckets) w.Int(idx);
    w.EndArray();
    w.Key("attempts");
    w.Int(ka->Attempts);
    w.Key("bucket_type");
    w.Uint(ka->BucketType);
    w.Key("last_attempt");
    if (auto err = writeTime(w, ka->LastAttempt)) return err;
    w.Key("last_success");
    if (auto err = writeTime(w, ka->LastSuccess)) return err;
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return json::Indent(w.Str(), "", "\t");
}

errors::Result<time::Time> parseTime(std::string_view raw) {
  if (json::IsNull(raw)) return time::ZeroTime();
  auto s = json::ParseString(raw, "time.Time");
  if (s.err) return s.err;
  return time::ParseRFC3339(s.value);
}

errors::Result<NetAddress> parseAddr(std::string_view raw) {
  if (json::IsNull(raw)) return NetAddress();
  return UnmarshalStdJSON(raw);
}

// One entry as written; a field of the wrong form fails the entry.
errors::Result<knownAddress> parseEntry(std::string_view raw) {
  auto members = json::ObjectMembers(raw, "Go value of type pex.knownAddress");
  if (members.err) return members.err;
  knownAddress ka;
  // LastSuccess defaults to the zero time in the struct but LastAttempt does not, so it is set
  // here for an entry without "last_attempt".
  ka.LastAttempt = time::ZeroTime();
  for (const auto& m : members.value) {
    if (m.key == "addr" || m.key == "src") {
      auto a = parseAddr(m.raw);
      if (a.err) return a.err;
      (m.key == "addr" ? ka.Addr : ka.Src) = std::move(a.value);
    } else if (m.key == "buckets") {
      // Clearing first lets a repeated "buckets" member replace the earlier one. A null leaves the
      // list empty, which checkEntry refuses.
      ka.Buckets.clear();
      if (json::IsNull(m.raw)) continue;
      auto elems = json::ArrayElements(m.raw, "Go value of type []int");
      if (elems.err) return elems.err;
      for (auto e : elems.value) {
        auto v = json::ParseInt(e, 64, "int");
        if (v.err) return v.err;
        // Kept whole so that a huge index is refused, not wrapped into range.
        if (v.value < INT32_MIN || v.value > INT32_MAX) {
          // -1 is below the range checkEntry accepts, so the entry is dropped there. A plain cast
          // would turn 4294967299 into 3, which could pass for a real index.
          ka.Buckets.push_back(-1);
        } else {
          ka.Buckets.push_back(static_cast<int>(v.value));
        }
      }
    } else if (m.key == "attempts") {
      auto v = json::ParseInt(m.raw, 32, "int32");
      if (v.err) return v.err;
      ka.Attempts = static_cast<int32_t>(v.value);
    } else if (m.key == "bucket_type") {
      // A value such as 300 does not fit in 8 bits and costs this entry alone, while 3 reads
      // without error and is left for loadFromFile to refuse.
      auto v = json::ParseUint(m.raw, 8, "uint8");
      if (v.err) return v.err;
      ka.BucketType = static_cast<uint8_t>(v.value);
    } else if (m.key == "last_attempt" || m.key == "last_success") {
      auto t = parseTime(m.raw);
      if (t.err) return t.err;
      (m.key == "last_attempt" ? ka.LastAttempt : ka.LastSuccess) = t.value;
    }
  }
  return ka;
}

struct bookFile {
  std::string key;
  std::vector<knownAddress> addrs;
  // Entries that could not be read (their place in the list and why): one
  // bad entry, say an address a peer sent that has no text form, costs that
  // entry, not the book and the node's start.
  std::vector<std::pair<size_t, errors::Error>> unreadable;
};

// Fails as a whole when the text is not an object, "key" cannot be read as a string or "addrs" is
// neither an array nor null; loadFromFile turns that into a panic. Trouble inside one entry goes
// to `unreadable` instead.
errors::Result<bookFile> decodeBook(std::string_view text) {
  auto members = json::ObjectMembers(text, "Go value of type pex.addrBookJSON");
  if (members.err) return members.err;
  bookFile f;
  for (const auto& m : members.value) {
    if (m.key == "key") {
      auto s = json::ParseString(m.raw);
      if (s.err) return s.err;
      f.key = std::move(s.value);
    } else if (m.key == "addrs") {
      f.addrs.clear();
      if (json::IsNull(m.raw)) continue;
      auto elems = json::ArrayElements(m.raw, "Go value of type []*pex.knownAddress");
      if (elems.err) return elems.err;
      f.unreadable.clear();
      for (size_t i = 0; i < elems.value.size(); ++i) {
        const auto e = elems.value[i];
        if (json::IsNull(e)) {
          f.addrs.emplace_back();  // no address: dropped when placed
          continue;
        }
        auto ka = parseEntry(e);
        if (ka.err) {
          // The place starts at 0 and counts nulls too: after a good entry and a null, a bad third
          // one is recorded as 2.
          f.unreadable.emplace_back(i, ka.err);
          continue;
        }
        f.addrs.push_back(std::move(ka.value));
      }
    }
  }
  return f;
}

}  // namespace

// ---------------------------------------------------------------- saving

void addrBook::Save() {
  std::lock_guard<std::mutex> lk(mtx_);
  saveLocked();
}

// The caller must hold mtx_. Failures are logged, not returned, so the saver thread carries on and
// tries again at its next interval.
void addrBook::saveLocked() {
  Logger.Info("Saving AddrBook to file", {"size", sizeLocked()});
  std::vector<const knownAddress*> entries;
  entries.reserve(addrLookup_.size());
  for (const auto& [id, ka] : addrLookup_) entries.push_back(ka.get());
  auto text = encodeBook(key_, entries);
  if (text.err) {
    Logger.Error("Failed to save AddrBook to file", {"err", text.err});
    return;
  }
  if (auto err = tempfile::WriteFileAtomic(filePath_, text.value, 0644)) {
    Logger.Error("Failed to save AddrBook to file", {"file", filePath_, "err", err});
  }
}

// ---------------------------------------------------------------- loading

namespace {

// What makes a stored entry unusable. The bucket rules are not applied
// again: a valid book keeps every entry it wrote.
errors::Error checkEntry(const knownAddress& ka, const std::set<ID>& seen) {
  if (auto err = ka.Addr.Valid()) return errors::WrapPrefix("invalid address", err);
  // The first entry for a node ID wins. A second would replace it in addrLookup_ while the buckets
  // still held the first, and both would be counted.
  if (seen.count(ka.Addr.ID)) return errors::Error::New("node ID " + ka.Addr.ID + " has an earlier entry");
  const bool isNew = ka.BucketType == kBucketTypeNew;
  const int limit = isNew ? kNewBucketCount : kOldBucketCount;
  const size_t n = ka.Buckets.size();
  if (isNew && (n < 1 || n > static_cast<size_t>(kMaxNewBucketsPerAddress))) {
    return format::Errorf("new entry in %d buckets, want 1 to %d", n, kMaxNewBucketsPerAddress);
  }
  if (!isNew && n != 1) return format::Errorf("old entry in %d buckets, want 1", n);
  std::set<int> idxs;
  for (int idx : ka.Buckets) {
    if (idx < 0 || idx >= limit) return format::Errorf("bucket index %d out of range 0 to %d", idx, limit - 1);
    // A bucket is keyed by address text, so a repeated index would fill one slot but leave two
    // references: with Buckets {5, 5}, removeBucketRef(5) would return 1 instead of 0.
    if (!idxs.insert(idx).second) return format::Errorf("bucket index %d given twice", idx);
  }
  return {};
}

}  // namespace

// A missing file is no error: the book keeps the key it has and loads nothing. A file that exists
// but cannot be read or decoded throws, which ends OnStart before the saver thread exists, so that
// thread cannot replace the file with an empty book.
void addrBook::loadFromFile() {
  if (!os::FileExists(filePath_)) return;
  auto text = os::ReadFile(filePath_);
  if (text.err) throw errors::Panic(format::Sprintf("Error opening file %s: %v", filePath_, text.err));
  auto file = decodeBook(text.value);
  if (file.err) throw errors::Panic(format::Sprintf("Error reading file %s: %v", filePath_, file.err));

  for (const auto& [index, err] : file.value.unreadable) {
    Logger.Error("Dropping invalid address book entry", {"entry", index, "err", err});
  }

  std::lock_guard<std::mutex> lk(mtx_);
  key_ = file.value.key;
  std::set<ID> seen;
  for (auto& stored : file.value.addrs) {
    // Tested before checkEntry, which would take an unknown type such as 3 for an old entry.
    if (stored.BucketType != kBucketTypeNew && stored.BucketType != kBucketTypeOld) {
      throw errors::Panic("Invalid bucket type");
    }
    if (auto err = checkEntry(stored, seen)) {
      Logger.Error("Dropping invalid address book entry", {"addr", stored.Addr.String(), "err", err});
      continue;
    }
    auto ka = std::make_shared<knownAddress>(std::move(stored));
    const std::string text = ka->Addr.String();
    // The buckets and addrLookup_ share one object, so a change made through one is seen through
    // the other. A new entry with Buckets {3, 17} lands in two buckets but once in addrLookup_,
    // and adds 1 to nNew_, which counts addresses and not references.
    for (int idx : ka->Buckets) bucket(ka->BucketType, idx)[text] = ka;
    seen.insert(ka->ID());
    addrLookup_[ka->ID()] = ka;
    if (ka->isNew()) {
      nNew_++;
    } else {
      nOld_++;
    }
  }
}

// ---------------------------------------------------------------- lifecycle

errors::Error addrBook::OnStart() {
  // Loading comes first: a saver already running could write the book out before the file's key
  // and entries were in it.
  loadFromFile();
  std::lock_guard<std::mutex> lk(saverMu_);
  saver_ = std::thread([this] { saveRoutine(); });
  return {};
}

// saveRoutine watches the quit signal itself and makes the last save; Wait() returns once that is
// done.
void addrBook::OnStop() {}

void addrBook::saveRoutine() {
  sync::NameThread("zyx-addrbook");
  const sync::Signal quit = Quit();
  while (!quit.WaitFor(std::chrono::seconds(kDumpAddressIntervalSeconds))) Save();
  // Catches changes made since the last timed save.
  Save();
}

// Returns at once if the thread was never started or is already joined. saverMu_ stays held
// through the join, so a second caller waits for the first and then finds nothing to join.
void addrBook::Wait() {
  std::lock_guard<std::mutex> lk(saverMu_);
  if (saver_.joinable()) saver_.join();
}

}  // namespace zyx::vestragraph::p2p::pex
