// The databases: LevelDB through the DB interface against raw LevelDB doing
// the same work (the interface should cost at most about 10 %: copies
// against copies, the one-call walk's views against slices), the cost of
// making a memdb iterator, which lists the keys of its range alone (over ten
// keys it costs about the same among a thousand keys as among a hundred
// thousand: a store scanning one event's few keys among millions), and the memory
// and file-system backends' iteration beside raw loops over the same
// containers and files that make the same copies.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include "bench/ratio.h"
#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/fs_db.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

using namespace zyx::state_db::cv_db;

constexpr int kKeys = 10000;

std::string Key(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "key-%012d", i);
  return buf;
}

const std::string& Value() {
  static const std::string v(100, 'v');
  return v;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-db-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::unique_ptr<leveldb::DB> OpenRaw(const std::string& dir) {
  leveldb::Options o;
  o.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(o, dir + "/raw.db", &raw).ok()) std::abort();
  return std::unique_ptr<leveldb::DB>(raw);
}

// Our store and a raw LevelDB side by side, both holding the same keys.
struct PairedStores {
  PairedStores() {
    for (int i = 0; i < kKeys; ++i) {
      zyx::errors::Must(ours->Set(Key(i), Value()));
      raw->Put(leveldb::WriteOptions(), Key(i), Value());
    }
  }
  ScratchDir dir;
  std::shared_ptr<LvlDB> ours = zyx::errors::Must(NewLvlDB("ours", dir.path()));
  std::unique_ptr<leveldb::DB> raw = OpenRaw(dir.path());
};

void BM_LvlDBSet(benchmark::State& state) {
  ScratchDir dir;
  auto db = zyx::errors::Must(NewLvlDB("ours", dir.path()));
  int i = 0;
  for (auto _ : state) zyx::errors::Must(db->Set(Key(i++ % kKeys), Value()));
}
BENCHMARK(BM_LvlDBSet);

void BM_RawLevelDBSet(benchmark::State& state) {
  ScratchDir dir;
  auto db = OpenRaw(dir.path());
  int i = 0;
  for (auto _ : state) db->Put(leveldb::WriteOptions(), Key(i++ % kKeys), Value());
}
BENCHMARK(BM_RawLevelDBSet);

void BM_LvlDBGet(benchmark::State& state) {
  ScratchDir dir;
  auto db = zyx::errors::Must(NewLvlDB("ours", dir.path()));
  for (int i = 0; i < kKeys; ++i) zyx::errors::Must(db->Set(Key(i), Value()));
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(db->Get(Key(i++ % kKeys)));
}
BENCHMARK(BM_LvlDBGet);

void BM_RawLevelDBGet(benchmark::State& state) {
  ScratchDir dir;
  auto db = OpenRaw(dir.path());
  for (int i = 0; i < kKeys; ++i) db->Put(leveldb::WriteOptions(), Key(i), Value());
  int i = 0;
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db->Get(leveldb::ReadOptions(), Key(i++ % kKeys), &out));
    // Our Get hands out its own copy of the value.
    std::vector<uint8_t> copy(out.begin(), out.end());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RawLevelDBGet);

// Set and Get of the same keys in alternating rounds of 1000 each, beside
// raw LevelDB (the Get copying its value out, as ours hands out a copy).
constexpr int kOpsPerRound = 1000;

void BM_LvlDBSetGetVsRaw(benchmark::State& state) {
  const bool get = state.range(0) == 1;
  PairedStores stores;
  auto& ours = stores.ours;
  auto& raw = stores.raw;
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(Key(i));
  int next_ours = 0, next_raw = 0;
  zyx::bench::AlternateRounds(
      state,
      [&] {
        for (int j = 0; j < kOpsPerRound; ++j) {
          const std::string& k = keys[next_ours++ % kKeys];
          if (get) {
            benchmark::DoNotOptimize(ours->Get(k));
          } else {
            zyx::errors::Must(ours->Set(k, Value()));
          }
        }
      },
      [&] {
        std::string out;
        for (int j = 0; j < kOpsPerRound; ++j) {
          const std::string& k = keys[next_raw++ % kKeys];
          if (get) {
            benchmark::DoNotOptimize(raw->Get(leveldb::ReadOptions(), k, &out));
            std::vector<uint8_t> copy(out.begin(), out.end());
            benchmark::DoNotOptimize(copy);
          } else {
            raw->Put(leveldb::WriteOptions(), k, Value());
          }
        }
      });
}
BENCHMARK(BM_LvlDBSetGetVsRaw)->ArgName("get")->Arg(0)->Arg(1);

void BM_LvlDBBatch(benchmark::State& state) {
  ScratchDir dir;
  auto db = zyx::errors::Must(NewLvlDB("ours", dir.path()));
  int i = 0;
  for (auto _ : state) {
    BatchPtr b = db->NewBatch();
    for (int j = 0; j < 100; ++j) b->Set(Key(i++ % kKeys), Value());
    zyx::errors::Must(b->Write());
  }
}
BENCHMARK(BM_LvlDBBatch);

void BM_RawLevelDBBatch(benchmark::State& state) {
  ScratchDir dir;
  auto db = OpenRaw(dir.path());
  int i = 0;
  for (auto _ : state) {
    leveldb::WriteBatch b;
    for (int j = 0; j < 100; ++j) b.Put(Key(i++ % kKeys), Value());
    db->Write(leveldb::WriteOptions(), &b);
  }
}
BENCHMARK(BM_RawLevelDBBatch);

void BM_LvlDBIterate(benchmark::State& state) {
  ScratchDir dir;
  auto db = zyx::errors::Must(NewLvlDB("ours", dir.path()));
  for (int i = 0; i < kKeys; ++i) zyx::errors::Must(db->Set(Key(i), Value()));
  for (auto _ : state) {
    auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
    for (; it->Valid(); it->Next()) {
      benchmark::DoNotOptimize(it->Key());
      benchmark::DoNotOptimize(it->Value());
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LvlDBIterate);

void BM_RawLevelDBIterate(benchmark::State& state) {
  ScratchDir dir;
  auto db = OpenRaw(dir.path());
  for (int i = 0; i < kKeys; ++i) db->Put(leveldb::WriteOptions(), Key(i), Value());
  for (auto _ : state) {
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      // The same copies our Key and Value make.
      std::vector<uint8_t> k(it->key().data(), it->key().data() + it->key().size());
      std::vector<uint8_t> v(it->value().data(), it->value().data() + it->value().size());
      benchmark::DoNotOptimize(k);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_RawLevelDBIterate);

// The two loops above in alternating rounds, over stores of the same keys.
void BM_LvlDBIterateVsRaw(benchmark::State& state) {
  PairedStores stores;
  auto& ours = stores.ours;
  auto& raw = stores.raw;
  zyx::bench::AlternateRounds(
      state,
      [&] {
        auto it = std::move(ours->Iterator(std::nullopt, std::nullopt).value);
        for (; it->Valid(); it->Next()) {
          benchmark::DoNotOptimize(it->Key());
          benchmark::DoNotOptimize(it->Value());
        }
      },
      [&] {
        std::unique_ptr<leveldb::Iterator> it(raw->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) {
          const auto* k0 = reinterpret_cast<const uint8_t*>(it->key().data());
          const auto* v0 = reinterpret_cast<const uint8_t*>(it->value().data());
          std::vector<uint8_t> k(k0, k0 + it->key().size());
          std::vector<uint8_t> v(v0, v0 + it->value().size());
          benchmark::DoNotOptimize(k);
          benchmark::DoNotOptimize(v);
        }
      });
}
BENCHMARK(BM_LvlDBIterateVsRaw);

// Reading every key and value through the iterator against a raw LevelDB
// loop reading its slices, in alternating rounds over 10k entries: with
// views through Walk and a visitor (views:3; goal: ratio at most 1.10, with
// margin), through the one-call walk (views:2, Entry and NextEntry), through
// Valid, KeyView, ValueView and Next (views:1) and, for comparison, through
// the copies every reader made before (views:0). Each side reads every
// length and first byte, as a decoder would start. (The raw loop over our
// store's own handle runs at 1.00: what is left is the interface's.)
void BM_LvlDBIterateViewsVsRawSlices(benchmark::State& state) {
  const int64_t form = state.range(0);
  PairedStores stores;
  auto& ours = stores.ours;
  auto& raw = stores.raw;
  zyx::bench::AlternateRounds(
      state,
      [&] {
        size_t sum = 0;
        auto it = std::move(ours->Iterator(std::nullopt, std::nullopt).value);
        if (form == 3) {
          it->Walk([&sum](ByteView k, ByteView v) {
            sum += k.size() + v.size() + k.data()[0] + v.data()[0];
            return true;
          });
        } else if (form == 2) {
          ByteView k, v;
          for (bool at = it->Entry(k, v); at; at = it->NextEntry(k, v))
            sum += k.size() + v.size() + k.data()[0] + v.data()[0];
        } else {
          for (; it->Valid(); it->Next()) {
            if (form == 1) {
              const ByteView k = it->KeyView(), v = it->ValueView();
              sum += k.size() + v.size() + k.data()[0] + v.data()[0];
            } else {
              const Bytes k = it->Key(), v = it->Value();
              sum += k.size() + v.size() + k.data()[0] + v.data()[0];
            }
          }
        }
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        size_t sum = 0;
        std::unique_ptr<leveldb::Iterator> it(raw->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) {
          const leveldb::Slice k = it->key(), v = it->value();
          sum += k.size() + v.size() + static_cast<uint8_t>(k.data()[0]) + static_cast<uint8_t>(v.data()[0]);
        }
        benchmark::DoNotOptimize(sum);
      });
}
BENCHMARK(BM_LvlDBIterateViewsVsRawSlices)->ArgName("views")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_MemDBSetGet(benchmark::State& state) {
  auto db = NewMemDB();
  int i = 0;
  for (auto _ : state) {
    const std::string k = Key(i++ % kKeys);
    zyx::errors::Must(db->Set(k, Value()));
    benchmark::DoNotOptimize(db->Get(k));
  }
}
BENCHMARK(BM_MemDBSetGet);

void BM_MemDBIteratorCreate(benchmark::State& state) {
  auto db = NewMemDB();
  for (int i = 0; i < state.range(0); ++i) zyx::errors::Must(db->Set(Key(i), Value()));
  for (auto _ : state) benchmark::DoNotOptimize(db->Iterator(std::nullopt, std::nullopt));
}
BENCHMARK(BM_MemDBIteratorCreate)->Arg(1000)->Arg(100000);

// Ten keys of a table of range(0) keys, walked with their values.
void BM_MemDBNarrowRange(benchmark::State& state) {
  auto db = NewMemDB();
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) zyx::errors::Must(db->Set(Key(i), Value()));
  const std::string start = Key(n / 2), end = Key(n / 2 + 10);
  for (auto _ : state) {
    auto it = std::move(db->Iterator(start, end).value);
    for (; it->Valid(); it->Next()) benchmark::DoNotOptimize(it->Value());
  }
}
BENCHMARK(BM_MemDBNarrowRange)->Arg(1000)->Arg(100000);

void BM_MemDBIterate(benchmark::State& state) {
  auto db = NewMemDB();
  for (int i = 0; i < kKeys; ++i) zyx::errors::Must(db->Set(Key(i), Value()));
  for (auto _ : state) {
    auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
    for (; it->Valid(); it->Next()) benchmark::DoNotOptimize(it->Value());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_MemDBIterate);

// Iterating over the whole store through the DB interface, each key and value
// copied out, as the two loops below do.
void IterateAll(DB& db) {
  auto it = std::move(db.Iterator(std::nullopt, std::nullopt).value);
  for (; it->Valid(); it->Next()) {
    benchmark::DoNotOptimize(it->Key());
    benchmark::DoNotOptimize(it->Value());
  }
}

// The memory backend beside the same work on a bare locked hash map: the
// keys copied out and sorted, then each value looked up under the lock and
// copied, as the iterator reads values when asked.
void BM_MemDBIterateVsRaw(benchmark::State& state) {
  auto ours = NewMemDB();
  std::mutex mu;
  std::unordered_map<std::string, std::vector<uint8_t>> raw;
  for (int i = 0; i < kKeys; ++i) {
    zyx::errors::Must(ours->Set(Key(i), Value()));
    raw.emplace(Key(i), std::vector<uint8_t>(Value().begin(), Value().end()));
  }
  zyx::bench::AlternateRounds(
      state, [&] { IterateAll(*ours); },
      [&] {
        std::vector<std::string> keys;
        {
          std::lock_guard lk(mu);
          for (const auto& [k, v] : raw) keys.push_back(k);
        }
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) {
          std::vector<uint8_t> key(k.begin(), k.end());
          std::vector<uint8_t> value;
          {
            std::lock_guard lk(mu);
            const auto& v = raw.find(k)->second;
            value.assign(v.begin(), v.end());
          }
          benchmark::DoNotOptimize(key);
          benchmark::DoNotOptimize(value);
        }
      });
}
BENCHMARK(BM_MemDBIterateVsRaw);

// The file-system backend beside the same work on the same files: the
// directory listed, the key files' names sorted, each file opened and read
// whole.
void BM_FSDBIterateVsRaw(benchmark::State& state) {
  constexpr int kFiles = 1000;  // a file per key: fewer than the other stores
  ScratchDir dir;
  auto ours = NewFSDB(dir.path());
  for (int i = 0; i < kFiles; ++i) zyx::errors::Must(ours->Set(Key(i), Value()));
  zyx::bench::AlternateRounds(
      state, [&] { IterateAll(*ours); },
      [&] {
        std::vector<std::string> names;
        DIR* d = ::opendir(dir.path().c_str());
        while (const dirent* e = ::readdir(d)) {
          const std::string_view n = e->d_name;
          if (n.starts_with("k_")) names.emplace_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
          std::vector<uint8_t> key(n.begin() + 2, n.end());
          std::vector<uint8_t> value;
          const int fd = ::open((dir.path() + "/" + n).c_str(), O_RDONLY | O_CLOEXEC);
          uint8_t buf[4096];
          ssize_t got;
          while ((got = ::read(fd, buf, sizeof buf)) > 0) value.insert(value.end(), buf, buf + got);
          ::close(fd);
          benchmark::DoNotOptimize(key);
          benchmark::DoNotOptimize(value);
        }
      });
}
BENCHMARK(BM_FSDBIterateVsRaw);

}  // namespace
