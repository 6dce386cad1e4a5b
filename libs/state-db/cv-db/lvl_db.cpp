#include "libs/state-db/cv-db/lvl_db.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "libs/format/format.h"

namespace zyx::state_db::cv_db {

namespace {

leveldb::Slice ToSlice(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Bytes FromSlice(const leveldb::Slice& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  return Bytes(std::vector<uint8_t>(p, p + s.size()));
}

errors::Error FromStatus(const leveldb::Status& s) {
  if (s.ok()) return {};
  return errors::Error::New(s.ToString());
}

leveldb::WriteOptions WriteOpts(bool sync) {
  leveldb::WriteOptions o;
  o.sync = sync;
  return o;
}

errors::Error ErrClosed() { return errors::Error::New("leveldb: closed"); }

// LevelDB's own environment runs the background work (memtable flushes and
// compactions) of every database in the process on one thread. A process
// with many stores (a node's several databases, the in-process consensus
// cluster with one per validator) then stalls its writers while that thread
// works through the others' compactions. This one runs it on a few threads;
// LevelDB itself never schedules one database's work twice at once. Files,
// locks and clocks stay the default environment's.
class BackgroundPoolEnv final : public leveldb::EnvWrapper {
 public:
  explicit BackgroundPoolEnv(unsigned threads) : EnvWrapper(leveldb::Env::Default()) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { run(); }).detach();
  }

  void Schedule(void (*fn)(void*), void* arg) override {
    {
      std::lock_guard<std::mutex> l(mtx_);
      work_.emplace_back(fn, arg);
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::pair<void (*)(void*), void*> job;
      {
        std::unique_lock<std::mutex> l(mtx_);
        cv_.wait(l, [this] { return !work_.empty(); });
        job = work_.front();
        work_.pop_front();
      }
      job.first(job.second);
    }
  }

  std::mutex mtx_;
  std::condition_variable cv_;
  std::deque<std::pair<void (*)(void*), void*>> work_;
};

// Process-wide, like the default environment, and never destroyed: a store
// closed at exit may still hand it work.
leveldb::Env* backgroundPoolEnv() {
  static auto* env = new BackgroundPoolEnv(4);
  return env;
}

class LvlDBIterator final : public Iterator {
 public:
  LvlDBIterator(std::shared_ptr<leveldb::DB> db, ByteView start, ByteView end, bool reverse)
      : db_(std::move(db)),
        source_(db_->NewIterator(leveldb::ReadOptions())),
        start_(start),
        end_(end),
        reverse_(reverse) {
    if (reverse_) {
      if (end_.IsAbsent()) {
        source_->SeekToLast();
      } else {
        source_->Seek(ToSlice(end_));
        if (source_->Valid()) {
          if (Compare(end_, ByteView(std::string_view(source_->key().data(), source_->key().size()))) <= 0)
            source_->Prev();
        } else {
          source_->SeekToLast();
        }
      }
    } else if (start_.IsPresent()) {
      source_->Seek(ToSlice(start_));
    } else {
      source_->SeekToFirst();
    }
  }

  void Close() override {
    source_.reset();
    db_.reset();
    at_ = At::kSpent;
  }

  std::pair<Bytes, Bytes> Domain() const override { return {start_, end_}; }

  errors::Error Error() override {
    if (!source_) return {};
    return FromStatus(source_->status());
  }

  // The answer holds until the next move. The store's status is asked only
  // when the underlying iterator stops, where a failed read shows.
  bool Valid() override {
    if (at_ == At::kInRange) return true;
    return at_ == At::kUnchecked && Check();
  }

  Bytes Key() override {
    AssertUsable();
    return FromSlice(source_->key());
  }

  Bytes Value() override {
    AssertUsable();
    return FromSlice(source_->value());
  }

  // Slices into the iterator's current block: they hold until it moves.
  ByteView KeyView() override {
    AssertUsable();
    return ByteView(std::string_view(key_.data(), key_.size()));
  }

  ByteView ValueView() override {
    AssertUsable();
    const leveldb::Slice v = source_->value();
    return ByteView(std::string_view(v.data(), v.size()));
  }

  void Next() override {
    AssertUsable();
    Step();
  }

  // The walk makes one virtual call per entry in place of four, each of
  // which forwarded to the store's iterator; the store's own calls stay.
  bool Entry(ByteView& key, ByteView& value) override {
    if (!LvlDBIterator::Valid()) return false;
    Load(key, value);
    return true;
  }

  bool NextEntry(ByteView& key, ByteView& value) override {
    if (at_ != At::kInRange) [[unlikely]]
      AssertUsable();
    Step();
    if (!Check()) [[unlikely]]
      return false;
    Load(key, value);
    return true;
  }

  // The loop stays in this class: per entry the store's own calls and the
  // visitor's, nothing through the interface.
  void Walk(Visitor visit) override {
    if (!LvlDBIterator::Valid()) return;
    do {
      const leveldb::Slice v = source_->value();
      if (!visit(ByteView(std::string_view(key_.data(), key_.size())), ByteView(std::string_view(v.data(), v.size()))))
        return;
      if (at_ != At::kInRange) [[unlikely]]
        AssertUsable();  // closed by the visitor
      Step();
    } while (Check());
  }

 private:
  // Where the iterator stands: on an entry not yet checked against the
  // range, on one found in range (key_ is its key), or past the end for good.
  enum class At : uint8_t { kUnchecked, kInRange, kSpent };

  // Moves off an entry found in range.
  void Step() {
    at_ = At::kUnchecked;
    if (reverse_) {
      source_->Prev();
    } else {
      source_->Next();
    }
  }

  // Checks the store's current entry (at_ is kUnchecked). The key goes
  // straight to key_, so that the walk keeps few values across its calls.
  bool Check() {
    if (!source_->Valid()) [[unlikely]]
      return Stop();
    key_ = source_->key();
    if (bound_ != nullptr && !InBound()) [[unlikely]]
      return Stop();
    at_ = At::kInRange;
    return true;
  }

  // Out of line: the walk's common case, an open bound, stays small.
  [[gnu::noinline]] bool InBound() const noexcept {
    const ByteView key(std::string_view(key_.data(), key_.size()));
    return reverse_ ? Compare(key, *bound_) >= 0 : Compare(*bound_, key) > 0;
  }

  void Load(ByteView& key, ByteView& value) const {
    key = ByteView(std::string_view(key_.data(), key_.size()));
    const leveldb::Slice v = source_->value();
    value = ByteView(std::string_view(v.data(), v.size()));
  }

  // Past the end for good; false. A failed read raises instead, on every
  // ask until the iterator is closed.
  [[gnu::cold]] [[gnu::noinline]] bool Stop() {
    RaiseStoreError();
    at_ = At::kSpent;
    return false;
  }

  void RaiseStoreError() {
    if (!source_) return;
    const leveldb::Status s = source_->status();
    if (!s.ok()) throw errors::Panic(FromStatus(s));
  }
  void AssertUsable() {
    if (!Valid()) [[unlikely]]
      throw errors::Panic("lvlDBIterator is invalid");
  }

  // The store stays open while a store iterator of it lives.
  std::shared_ptr<leveldb::DB> db_;
  std::unique_ptr<leveldb::Iterator> source_;
  Bytes start_, end_;
  bool reverse_;
  // The bound the walk runs towards: the start going down, the end going
  // up; nullptr when open.
  const Bytes* bound_ = reverse_ ? (start_.IsPresent() ? &start_ : nullptr) : (end_.IsPresent() ? &end_ : nullptr);
  At at_ = At::kUnchecked;
  leveldb::Slice key_;
};

class LvlDBBatch final : public Batch {
 public:
  explicit LvlDBBatch(std::shared_ptr<leveldb::DB> db) : db_(std::move(db)) {}

  void Close() override {}
  void Delete(ByteView key) override { batch_.Delete(ToSlice(key)); }
  void Set(ByteView key, ByteView value) override { batch_.Put(ToSlice(key), ToSlice(value)); }
  errors::Error Write() override { return Apply(false); }
  errors::Error WriteSync() override { return Apply(true); }

 private:
  errors::Error Apply(bool sync) {
    if (!db_) return ErrClosed();
    // leveldb::DB::Write takes the batch by pointer but does not change it,
    // so a second Write applies the same operations again.
    return FromStatus(db_->Write(WriteOpts(sync), &batch_));
  }

  std::shared_ptr<leveldb::DB> db_;
  leveldb::WriteBatch batch_;
};

}  // namespace

errors::Error LvlDB::Close() {
  db_.reset();
  return {};
}

errors::Result<Bytes> LvlDB::Get(ByteView key) {
  if (!db_) return ErrClosed();
  std::string value;
  const leveldb::Status s = db_->Get(leveldb::ReadOptions(), ToSlice(key), &value);
  if (s.IsNotFound()) return Bytes();
  if (!s.ok()) return FromStatus(s);
  return Bytes::FromString(value);
}

errors::Result<bool> LvlDB::Has(ByteView key) {
  auto r = Get(key);
  if (r.err) return {false, r.err};
  return r.value.IsPresent();
}

errors::Error LvlDB::Put(ByteView key, ByteView value, bool sync) {
  if (!db_) return ErrClosed();
  return FromStatus(db_->Put(WriteOpts(sync), ToSlice(key), ToSlice(value)));
}

errors::Error LvlDB::Remove(ByteView key, bool sync) {
  if (!db_) return ErrClosed();
  return FromStatus(db_->Delete(WriteOpts(sync), ToSlice(key)));
}

errors::Error LvlDB::Set(ByteView key, ByteView value) { return Put(key, value, false); }
errors::Error LvlDB::SetSync(ByteView key, ByteView value) { return Put(key, value, true); }
errors::Error LvlDB::Delete(ByteView key) { return Remove(key, false); }
errors::Error LvlDB::DeleteSync(ByteView key) { return Remove(key, true); }

errors::Error LvlDB::Print() {
  if (!db_) return ErrClosed();
  std::string stats;
  if (!db_->GetProperty("leveldb.stats", &stats))
    return errors::Error::New("leveldb: property not found: leveldb.stats");
  std::string out = format::Sprintf("%v\n", stats);
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const leveldb::Slice k = it->key();
    const leveldb::Slice v = it->value();
    out += format::Sprintf("[%X]:\t[%X]\n", ByteView(std::string_view(k.data(), k.size())).span(),
                           ByteView(std::string_view(v.data(), v.size())).span());
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return {};
}

cv_db::Stats LvlDB::Stats() {
  static constexpr const char* kKeys[] = {
      "leveldb.num-files-at-level{n}", "leveldb.stats",        "leveldb.sstables",   "leveldb.blockpool",
      "leveldb.cachedblock",           "leveldb.openedtables", "leveldb.alivesnaps", "leveldb.aliveiters",
  };
  cv_db::Stats stats;
  if (!db_) return stats;
  for (const char* key : kKeys) {
    std::string value;
    if (db_->GetProperty(key, &value)) stats[key] = std::move(value);
  }
  return stats;
}

BatchPtr LvlDB::NewBatch() { return std::make_unique<LvlDBBatch>(db_); }

errors::Result<IteratorPtr> LvlDB::MakeIterator(ByteView start, ByteView end, bool reverse) {
  if (!db_) return ErrClosed();
  return IteratorPtr(std::make_unique<LvlDBIterator>(db_, start, end, reverse));
}

errors::Result<IteratorPtr> LvlDB::Iterator(ByteView start, ByteView end) { return MakeIterator(start, end, false); }

errors::Result<IteratorPtr> LvlDB::ReverseIterator(ByteView start, ByteView end) {
  return MakeIterator(start, end, true);
}

errors::Result<std::shared_ptr<LvlDB>> NewLvlDB(std::string_view name, std::string_view dir) {
  return NewLvlDBWithOpts(name, dir, nullptr);
}

errors::Result<std::shared_ptr<LvlDB>> NewLvlDBWithOpts(std::string_view name, std::string_view dir,
                                                        const leveldb::Options* options) {
  leveldb::Options opts;
  if (options != nullptr) {
    opts = *options;
  } else {
    opts.create_if_missing = true;
  }
  if (opts.env == leveldb::Env::Default()) opts.env = backgroundPoolEnv();
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  path += ".db";
  leveldb::DB* raw = nullptr;
  const leveldb::Status s = leveldb::DB::Open(opts, path, &raw);
  if (!s.ok()) return FromStatus(s);
  return std::make_shared<LvlDB>(std::shared_ptr<leveldb::DB>(raw));
}

}  // namespace zyx::state_db::cv_db
