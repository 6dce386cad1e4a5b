// The event store's share of an insertion into the DAG at n validators: the
// store calls the graph makes around one inserted event, without the
// graph's own work. Per insertion: the new event stored (the cache full, so
// its oldest entry leaves), then for every other creator's chain the walk
// that sets the new event as first descendant on the ancestors above where
// the inserting creator's last walk on that chain began: mostly a touch of
// the record the walk would stop at, else a read at the kept place and
// steps down the chain to self parents, each record read given its entry,
// and the chain's newest index asked at the participant's kept place.
//
//   BM_StoreWalks/<n>/0: the in-memory store alone (the scale report's form)
//   BM_StoreWalks/<n>/1: the data store over the fake block store on a
//                        memory database, each insertion flushed (the
//                        in-memory cluster's form)
//   BM_StoreWalks/<n>/0/1: the in-memory store with the core's caches swept
//                        (8 MiB read, untimed) before each insertion, as
//                        the graph's own work between two insertions leaves
//                        them: what the store's reads cost from memory.
//
// Counters: store calls per insertion, and steps (records read by a walk)
// per insertion. Run pinned to one core (taskset -c 5 ...); compare two
// builds in alternating runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

namespace types = zyx::vestragraph::types;
namespace store = zyx::vestragraph::consensus::store;
namespace ed25519 = zyx::crypto::ed25519;
namespace cv_db = zyx::state_db::cv_db;
namespace errors = zyx::errors;

constexpr int64_t kCacheSize = 10000;
// Inserted before the measured ones, so that the cache is full and rolls.
constexpr int kWarm = 12000;
constexpr int kMeasured = 6000;

struct Network {
  std::vector<std::string> addrs;
  types::ValidatorSetPtr set;
  std::vector<types::WapperEventPtr> events;  // in insertion order, creator k % n
};

// n creators taking turns; each event names its creator's previous one and
// the previous event of the network as parents.
Network MakeNetwork(int n) {
  Network net;
  std::vector<types::ValidatorPtr> vals;
  std::vector<std::vector<uint8_t>> pubs;
  for (int i = 0; i < n; ++i) {
    std::array<uint8_t, 32> seed{};
    seed.fill(static_cast<uint8_t>(i + 1));
    seed[1] = 0x5c;
    const ed25519::PrivKeyEd25519 key(ed25519::NewKeyFromSeed(seed));
    vals.push_back(std::make_shared<types::Validator>(key.PubKey(), 10));
    pubs.push_back(key.PubKey()->Bytes());
  }
  net.set = types::NewValidatorSet(vals);
  std::vector<std::string> last(static_cast<size_t>(n));
  std::string prev;
  const int total = kWarm + kMeasured;
  for (int k = 0; k < total; ++k) {
    const auto c = static_cast<size_t>(k % n);
    auto ev = std::make_shared<types::Event>();
    ev->Index = k / n;
    ev->CreatorPubkey = types::HexBytes(pubs[c]);
    ev->Parents = types::Parents{last[c], prev};
    ev->TimeStamp = zyx::time::FromUnix(1600000000 + k, 0);
    (void)ev->Hex();
    (void)ev->CreatorAddr();
    last[c] = prev = ev->Hex();
    auto we = types::NewWapperEvent(ev);
    we->TopologicalIndex = k;
    net.events.push_back(std::move(we));
  }
  for (int i = 0; i < n; ++i) net.addrs.push_back(*net.events[static_cast<size_t>(i)]->Event->CreatorAddrOrNull());
  return net;
}

// What the inserting side keeps between insertions, as the graph keeps it.
struct Walker {
  explicit Walker(int n)
      : heads(static_cast<size_t>(n)),
        headIds(static_cast<size_t>(n)),
        lastPlaces(static_cast<size_t>(n)),
        began(static_cast<size_t>(n) * static_cast<size_t>(n), -1),
        stops(static_cast<size_t>(n) * static_cast<size_t>(n), nullptr) {}
  std::vector<store::EventPlace> heads;  // by chain, for the id in headIds
  std::vector<std::string> headIds;
  std::vector<store::ParticipantPlace> lastPlaces;
  std::vector<int64_t> began;  // [creator * n + chain]: the index the creator's last walk began at
  std::vector<const void*> stops;
  std::mt19937 rng{92};
  int64_t calls = 0;
  int64_t steps = 0;
};

// The store calls of the insertion of events[k].
void Insert(store::Store& s, const Network& net, Walker& w, int k, bool withEntries) {
  const int n = static_cast<int>(net.addrs.size());
  const auto& ev = net.events[static_cast<size_t>(k)];
  errors::Must(s.SetEvent(ev));
  ++w.calls;
  const int creator = k % n;
  const int64_t top = k / n;  // the newest index of the chains at or before the creator's
  for (int chain = 0; chain < n; ++chain) {
    if (chain == creator) continue;
    // The event's last ancestor on the chain: mostly the one the creator's
    // last walk began at (no news from that chain since), else one of the
    // chain's newest few.
    const auto at = static_cast<size_t>(creator * n + chain);
    const int64_t newest = chain < creator ? top : top - 1;
    const int64_t from =
        w.began[at] >= 0 && w.rng() % 4 != 0 ? w.began[at] : newest - static_cast<int64_t>(w.rng() % 2);
    if (from < 0) continue;
    const auto& id = net.events[static_cast<size_t>(from * n + chain)]->Event->Hex();
    if (w.headIds[static_cast<size_t>(chain)] != id) {
      w.headIds[static_cast<size_t>(chain)] = id;
      w.heads[static_cast<size_t>(chain)] = {};
    }
    auto& head = w.heads[static_cast<size_t>(chain)];
    ++w.calls;
    if (w.stops[at] && s.TouchEventAt(head, w.stops[at])) continue;
    const int64_t below = w.began[at];
    auto got = s.GetEventAt(id, head);
    ++w.calls;
    store::EventPlace place = head;
    int64_t index = from;
    bool first = true;
    while (!got.err) {
      ++w.steps;
      if (first) w.stops[at] = got.value.get();
      first = false;
      if (index <= below) break;  // where the last walk began: it holds the entry
      ++w.calls;
      if (s.LastIndexFromAt(net.addrs[static_cast<size_t>(chain)], w.lastPlaces[static_cast<size_t>(chain)]) < 0) {
        break;
      }
      // The entry itself is the graph's work; a block store reads it.
      if (withEntries) {
        got.value->FirstDescendants[net.addrs[static_cast<size_t>(creator)]] =
            types::EventCoordinates{ev->Event->Hex(), ev->Event->Index};
      }
      ++w.calls;
      errors::Must(s.SetFirstDescendantAt(got.value, net.addrs[static_cast<size_t>(creator)], place));
      if (index == 0) break;
      const std::string& sp = got.value->Event->SelfParent();
      --index;
      ++w.calls;
      got = s.GetSelfParentAt(sp, place);
    }
    w.began[at] = from;
  }
  s.Flush();
}

void BM_StoreWalks(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool onDisk = state.range(1) != 0;
  const Network net = MakeNetwork(n);
  store::StorePtr s;
  if (onDisk) {
    auto bs = std::make_shared<store::fakeblockstore::FakeBlockStore>(cv_db::NewMemDB());
    s = errors::Must(store::NewDataStore(kCacheSize, bs, false, zyx::log::Logger()));
  } else {
    s = errors::Must(store::NewInmemStore(zyx::log::Logger(), kCacheSize));
  }
  errors::Must(s->SetValidatorSet(0, net.set));
  Walker w(n);
  for (int k = 0; k < kWarm; ++k) Insert(*s, net, w, k, onDisk);
  w.calls = w.steps = 0;
  const bool swept = state.range(2) != 0;
  std::vector<uint64_t> sweep(swept ? (size_t{8} << 20) / sizeof(uint64_t) : 0, 1);
  uint64_t sum = 0;
  int k = kWarm;
  for (auto _ : state) {
    if (swept) {
      state.PauseTiming();
      for (size_t i = 0; i < sweep.size(); i += 8) sum += sweep[i];
      benchmark::DoNotOptimize(sum);
      state.ResumeTiming();
    }
    Insert(*s, net, w, k, onDisk);
    if (++k == kWarm + kMeasured) {
      state.SkipWithError("out of events");
      break;
    }
  }
  const double inserts = static_cast<double>(k - kWarm);
  state.counters["calls/insert"] = static_cast<double>(w.calls) / inserts;
  state.counters["steps/insert"] = static_cast<double>(w.steps) / inserts;
}
BENCHMARK(BM_StoreWalks)
    ->Args({32, 0, 0})
    ->Args({100, 0, 0})
    ->Args({32, 0, 1})
    ->Args({100, 0, 1})
    ->Args({32, 1, 0})
    ->Args({100, 1, 0})
    ->Iterations(kMeasured - 1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
