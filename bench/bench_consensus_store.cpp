// The consensus store's hot paths: event hits in memory, events read back
// from LevelDB after they left memory, events written through (unsynced
// batches of the block store), a participant's whole 10,000-entry window,
// and the block store's writes over an event's life at 32 creators, also
// long enough for LevelDB's background work to count, with LevelDB's
// defaults and with the consensus store's settings.
// Events are signed, with two parents, 2 transactions of 200 bytes and one
// block signature; their hash and creator are computed before they reach
// the store, as the algorithm does.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/process_io.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/consensus/store/level_db.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/state-db/cv-db/lvl_db.h"

namespace {

namespace types = zyx::vestragraph::types;
namespace store = zyx::vestragraph::consensus::store;
namespace ed25519 = zyx::crypto::ed25519;
namespace cv_db = zyx::state_db::cv_db;
namespace errors = zyx::errors;

constexpr int64_t kCacheSize = 10000;
constexpr int kCreators = 4;

const std::vector<ed25519::PrivKeyEd25519>& Keys() {
  static const auto* keys = [] {
    auto* out = new std::vector<ed25519::PrivKeyEd25519>();
    for (int i = 0; i < kCreators; ++i) {
      std::array<uint8_t, 32> seed{};
      seed.fill(static_cast<uint8_t>(i + 1));
      out->emplace_back(ed25519::NewKeyFromSeed(seed));
    }
    return out;
  }();
  return *keys;
}

// Events 0..n-1 spread over the creators, each creator's indexes without gaps.
std::vector<types::WapperEventPtr> Events(int n) {
  std::vector<types::WapperEventPtr> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto& key = Keys()[static_cast<size_t>(i % kCreators)];
    auto ev = std::make_shared<types::Event>();
    ev->Index = i / kCreators;
    ev->CreatorPubkey = types::HexBytes(key.PubKey()->Bytes());
    ev->Parents = types::Parents{std::string(64, 'A'), std::string(64, 'B')};
    std::vector<types::Tx> txs;
    for (int t = 0; t < 2; ++t) txs.emplace_back(std::vector<uint8_t>(200, static_cast<uint8_t>(i + t)));
    ev->Txs = types::Txs(std::move(txs));
    types::BlockSignature bs;
    bs.Signature.Validator = types::HexBytes(key.PubKey()->Bytes());
    bs.Signature.Sig = types::HexBytes(std::vector<uint8_t>(64, 7));
    bs.Height = i;
    ev->BlockSigs.push_back(bs);
    ev->TimeStamp = zyx::time::FromUnix(1600000000 + i, 0);
    (void)ev->Sign(key);
    (void)ev->Hex();
    (void)ev->CreatorAddr();
    out.push_back(types::NewWapperEvent(ev));
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "consensus-store-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::shared_ptr<store::DataStore> OpenDataStore(const TempDir& dir, int64_t cacheSize) {
  auto db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
  auto bs = std::make_shared<store::fakeblockstore::FakeBlockStore>(db);
  return errors::Must(store::NewDataStore(cacheSize, bs, false, zyx::log::Logger()));
}

void BM_InmemStoreGetEventHit(benchmark::State& state) {
  auto s = errors::Must(store::NewInmemStore(zyx::log::Logger(), kCacheSize));
  const auto events = Events(static_cast<int>(kCacheSize));
  std::vector<std::string> hashes;
  for (const auto& e : events) {
    errors::Must(s->SetEvent(e));
    hashes.push_back(e->Event->Hex());
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s->GetEvent(hashes[i]));
    if (++i == hashes.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InmemStoreGetEventHit);

void BM_DataStoreGetEventFromDisk(benchmark::State& state) {
  TempDir dir;
  auto ds = OpenDataStore(dir, 16);
  const auto events = Events(10000);
  std::vector<std::string> hashes;
  for (const auto& e : events) {
    errors::Must(ds->SetEvent(e));
    hashes.push_back(e->Event->Hex());
  }
  hashes.resize(hashes.size() - 16);  // only those that left memory
  size_t i = 0;
  for (auto _ : state) {
    auto got = ds->GetEvent(hashes[i]);
    if (got.err) state.SkipWithError(got.err.Text().c_str());
    benchmark::DoNotOptimize(got);
    if (++i == hashes.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataStoreGetEventFromDisk);

constexpr int kWrites = 50000;

void BM_DataStoreSetEventWriteThrough(benchmark::State& state) {
  const auto events = Events(kWrites);
  for (auto _ : state) {
    state.PauseTiming();
    {
      TempDir dir;
      auto ds = OpenDataStore(dir, kCacheSize);
      state.ResumeTiming();
      for (const auto& e : events) errors::Must(ds->SetEvent(e));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_DataStoreSetEventWriteThrough)->Unit(benchmark::kMillisecond)->Iterations(3);

// The block store's writes over events' lives, one batch an insertion as
// the graph's flush makes it at 32 creators: the new event whole (an
// ancestor entry per creator), a first descendant set alone on each of the
// 24 events before it, and the event inserted 40 before written whole again
// with its round received (it drops the 24 entries it got alone). Time per
// insertion, over 6,000 insertions into a fresh LevelDB store.
void BM_BlockStoreEventLives(benchmark::State& state) {
  constexpr int kInsertions = 6000, kCreatorsAlive = 32, kBelow = 24, kDecidedAfter = 40;
  auto events = Events(kInsertions);
  std::vector<std::string> creators;
  for (int c = 0; c < kCreatorsAlive; ++c) {
    std::string name = std::to_string(c);
    creators.push_back(std::string(40 - name.size(), 'C') + name);
  }
  for (int i = 0; i < kInsertions; ++i) {
    auto& e = *events[static_cast<size_t>(i)];
    e.TopologicalIndex = i;
    e.Round = i / 200;
    e.LamportTimestamp = i;
    for (int c = 0; c < kCreatorsAlive; ++c) {
      const int at = std::max(0, i - 1 - c);
      e.LastAncestors[creators[static_cast<size_t>(c)]] = {events[static_cast<size_t>(at)]->Event->Hex(), at / 32};
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      TempDir dir;
      auto db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
      store::fakeblockstore::FakeBlockStore bs(db);
      for (auto& e : events) {
        e->FirstDescendants.Edit().clear();
        e->RoundReceived = -1;
      }
      state.ResumeTiming();
      std::vector<store::RecordWrite> batch;
      for (int i = 0; i < kInsertions; ++i) {
        batch.clear();
        const auto& fresh = events[static_cast<size_t>(i)];
        const std::string& by = creators[static_cast<size_t>(i % kCreatorsAlive)];
        for (int b = 1; b <= kBelow && b <= i; ++b) {
          auto& below = events[static_cast<size_t>(i - b)];
          below->FirstDescendants[by] = {fresh->Event->Hex(), i / 32};
          batch.push_back({below, 0, nullptr, {}, {by}});
        }
        if (i >= kDecidedAfter) {
          auto& decided = events[static_cast<size_t>(i - kDecidedAfter)];
          decided->RoundReceived = i / 200 + 1;
          batch.push_back({decided, 0, nullptr, {}, {}});
        }
        batch.push_back({fresh, 0, nullptr, {}, {}});
        bs.SetRecords(batch);
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInsertions);
}
BENCHMARK(BM_BlockStoreEventLives)->Unit(benchmark::kMillisecond)->Iterations(3);

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The same lives over 60,000 insertions (6,000 events, each written again
// 6,000 insertions on as a new one), long enough for LevelDB's flushes and
// compactions to settle, with LevelDB's defaults (0) or the consensus
// store's settings (1): the process's CPU per insertion, LevelDB's
// background threads included, and the bytes written per insertion (the
// log, the flushed and the compacted tables).
void BM_BlockStoreEventLivesOnDisk(benchmark::State& state) {
  constexpr int kInsertions = 60000, kEvents = 6000, kCreatorsAlive = 32, kBelow = 24, kDecidedAfter = 40;
  static const auto events = Events(kEvents);
  std::vector<std::string> creators;
  for (int c = 0; c < kCreatorsAlive; ++c) {
    std::string name = std::to_string(c);
    creators.push_back(std::string(40 - name.size(), 'C') + name);
  }
  const auto at = [&](int i) -> const types::WapperEventPtr& { return events[static_cast<size_t>(i % kEvents)]; };
  for (auto _ : state) {
    TempDir dir;
    const double cpu0 = CpuSeconds();
    const uint64_t written0 = zyx::bench::BytesWrittenByProcess();
    {
      auto db = state.range(0) == 0 ? cv_db::DBPtr(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())))
                                    : errors::Must(store::OpenConsensusLevelDB("blockstore", dir.path()));
      store::fakeblockstore::FakeBlockStore bs(db);
      std::vector<store::RecordWrite> batch;
      for (int i = 0; i < kInsertions; ++i) {
        batch.clear();
        const auto& fresh = at(i);
        fresh->FirstDescendants.clear();
        fresh->RoundReceived = -1;
        fresh->TopologicalIndex = i;
        fresh->Round = i / 200;
        fresh->LamportTimestamp = i;
        for (int c = 0; c < kCreatorsAlive; ++c) {
          const int a = std::max(0, i - 1 - c);
          fresh->LastAncestors[creators[static_cast<size_t>(c)]] = {at(a)->Event->Hex(), a / 32};
        }
        const std::string& by = creators[static_cast<size_t>(i % kCreatorsAlive)];
        for (int b = 1; b <= kBelow && b <= i; ++b) {
          const auto& below = at(i - b);
          below->FirstDescendants[by] = {fresh->Event->Hex(), i / 32};
          batch.push_back({below, 0, nullptr, {}, {by}});
        }
        if (i >= kDecidedAfter) {
          const auto& decided = at(i - kDecidedAfter);
          decided->RoundReceived = i / 200 + 1;
          batch.push_back({decided, 0, nullptr, {}, {}});
        }
        batch.push_back({fresh, 0, nullptr, {}, {}});
        bs.SetRecords(batch);
      }
    }  // closed: a flush or compaction under way has ended
    state.counters["cpu_us/insert"] = (CpuSeconds() - cpu0) * 1e6 / kInsertions;
    state.counters["disk_B/insert"] = double(zyx::bench::BytesWrittenByProcess() - written0) / kInsertions;
  }
  state.SetItemsProcessed(state.iterations() * kInsertions);
}
BENCHMARK(BM_BlockStoreEventLivesOnDisk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ParticipantEventsFullWindow(benchmark::State& state) {
  auto s = errors::Must(store::NewInmemStore(zyx::log::Logger(), kCacheSize));
  const std::string creator = "CREATOR";
  auto ev = std::make_shared<types::Event>();
  for (int64_t i = 0; i < kCacheSize; ++i)
    errors::Must(s->SetEvent([&] {
      auto e = std::make_shared<types::Event>(*ev);
      e->Index = i;
      e->CreatorPubkey = types::HexBytes(Keys()[0].PubKey()->Bytes());
      e->TimeStamp = zyx::time::FromUnix(i, 0);
      return types::NewWapperEvent(e);
    }()));
  const std::string addr = Keys()[0].PubKey()->Address().String();
  for (auto _ : state) {
    auto got = s->ParticipantEvents(addr, -1);
    if (got.value.size() != static_cast<size_t>(kCacheSize)) state.SkipWithError("window not full");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * kCacheSize);
}
BENCHMARK(BM_ParticipantEventsFullWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
