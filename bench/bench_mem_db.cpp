// The memory database's writes, its form that leaves new keys unsorted until
// a range read ("MemDB") beside the form that puts every new key in order as
// it is written ("Sorted", the tests' reference), in the same run. Keys as
// a consensus store writes them: "fd/<event>/<creator>" in hex, an event's
// keys in one batch, 32 creators.
//   SetNew: new keys into a table of `range(0)` keys, per key.
//   Overwrite: values of stored keys written again, per write.
//   WriteThenRead: `range(0)` new keys, then one event's range read (which
//     puts the waiting keys in order), per key written.
//   Churn: batches of an event's keys set, the previous event's deleted,
//     a range read every `range(0)` batches, per key set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/state-db/cv-db/mem_db.h"
#include "libs/state-db/cv-db/sorted_mem_db_test.h"
#include "libs/state-db/cv-db/util.h"

namespace {

namespace cv_db = zyx::state_db::cv_db;
using Sorted = cv_db::testing_support::SortedMemDB;

constexpr int kCreators = 32;

std::string Hex(std::mt19937_64& rng, int bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(rng());
    s.push_back(kDigits[b & 15]);
    s.push_back(kDigits[(b >> 4) & 15]);
  }
  return s;
}

// Events' first-descendant keys: event i's keys are [i * 32, i * 32 + 32).
struct Keys {
  std::vector<std::string> events, creators, all;
  explicit Keys(int events_n) {
    std::mt19937_64 rng(7);
    for (int c = 0; c < kCreators; ++c) creators.push_back(Hex(rng, 20));
    for (int e = 0; e < events_n; ++e) {
      events.push_back(Hex(rng, 32));
      for (const auto& c : creators) all.push_back("fd/" + events.back() + "/" + c);
    }
  }
};

const std::vector<uint8_t>& Value() {
  static const std::vector<uint8_t> v(40, 0x5A);
  return v;
}

template <class DB>
void WriteEvent(DB& db, const Keys& keys, int event) {
  auto batch = db.NewBatch();
  for (int c = 0; c < kCreators; ++c) batch->Set(keys.all[event * kCreators + c], Value());
  if (batch->Write()) std::abort();
}

template <class DB>
void ReadEvent(DB& db, const Keys& keys, int event) {
  const std::string prefix = "fd/" + keys.events[event] + "/";
  auto it = std::move(db.Iterator(prefix, cv_db::PrefixEndBytes(prefix)).value);
  int n = 0;
  for (; it->Valid(); it->Next()) ++n;
  benchmark::DoNotOptimize(n);
}

template <class DB>
void BM_SetNew(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0)) / kCreators;
  const Keys keys(events);
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<DB>();
    state.ResumeTiming();
    for (int e = 0; e < events; ++e) WriteEvent(*db, keys, e);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * events * kCreators);
}

template <class DB>
void BM_Overwrite(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0)) / kCreators;
  const Keys keys(events);
  DB db;
  for (int e = 0; e < events; ++e) WriteEvent(db, keys, e);
  ReadEvent(db, keys, 0);
  std::mt19937_64 rng(11);
  for (auto _ : state) WriteEvent(db, keys, static_cast<int>(rng() % events));
  state.SetItemsProcessed(state.iterations() * kCreators);
}

template <class DB>
void BM_WriteThenRead(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0)) / kCreators;
  const Keys keys(events);
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<DB>();
    state.ResumeTiming();
    for (int e = 0; e < events; ++e) WriteEvent(*db, keys, e);
    ReadEvent(*db, keys, events / 2);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * events * kCreators);
}

template <class DB>
void BM_Churn(benchmark::State& state) {
  const int read_every = static_cast<int>(state.range(0));
  constexpr int kEvents = 4096;
  const Keys keys(kEvents);
  DB db;
  // A standing table of 64 Ki keys the churn goes on beside.
  for (int e = 0; e < 2048; ++e) WriteEvent(db, keys, e);
  int e = 2048, batches = 0;
  for (auto _ : state) {
    auto batch = db.NewBatch();
    const int gone = e - 1024;
    for (int c = 0; c < kCreators; ++c) batch->Delete(keys.all[gone * kCreators + c]);
    for (int c = 0; c < kCreators; ++c) batch->Set(keys.all[e * kCreators + c], Value());
    if (batch->Write()) std::abort();
    if (++batches % read_every == 0) ReadEvent(db, keys, e);
    if (++e == kEvents) e = 2048;  // wraps onto keys deleted 1,024 events ago
  }
  state.SetItemsProcessed(state.iterations() * kCreators);
}

BENCHMARK_TEMPLATE(BM_SetNew, cv_db::MemDB)->Arg(1 << 16)->Arg(1 << 19);
BENCHMARK_TEMPLATE(BM_SetNew, Sorted)->Arg(1 << 16)->Arg(1 << 19);
BENCHMARK_TEMPLATE(BM_Overwrite, cv_db::MemDB)->Arg(1 << 16);
BENCHMARK_TEMPLATE(BM_Overwrite, Sorted)->Arg(1 << 16);
BENCHMARK_TEMPLATE(BM_WriteThenRead, cv_db::MemDB)->Arg(1 << 16)->Arg(1 << 19);
BENCHMARK_TEMPLATE(BM_WriteThenRead, Sorted)->Arg(1 << 16)->Arg(1 << 19);
BENCHMARK_TEMPLATE(BM_Churn, cv_db::MemDB)->Arg(1)->Arg(32)->Arg(1024);
BENCHMARK_TEMPLATE(BM_Churn, Sorted)->Arg(1)->Arg(32)->Arg(1024);

}  // namespace
