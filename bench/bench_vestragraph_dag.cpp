// DAG hot paths: hashing and verifying an event (a typical one: two parents,
// 100 transactions of 200 bytes, 4 block signatures), and the rolling index
// that keeps consensus-event hashes (sequential inserts through rolls, item
// lookups, window reads).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/common/rolling_index.h"
#include "core/consensus/vestragraph/types/event.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace {

namespace types = zyx::vestragraph::types;
namespace common = zyx::vestragraph::common;
namespace ed25519 = zyx::crypto::ed25519;

// The seed is constant, so every run signs with the same key and measures the same bytes.
ed25519::PrivKeyEd25519 Key() {
  std::array<uint8_t, 32> seed{};
  seed.fill(7);
  return ed25519::PrivKeyEd25519(ed25519::NewKeyFromSeed(seed));
}

// Returns the event unsigned; each caller signs it before its loop. The transactions alone hold
// 100 x 200 = 20000 bytes, which outweighs the other fields.
types::Event Typical(const ed25519::PrivKeyEd25519& key) {
  types::Event e;
  e.Index = 1000;
  e.CreatorPubkey = types::HexBytes(key.PubKey()->Bytes());
  e.Parents = types::Parents{std::string(64, 'A'), std::string(64, 'B')};
  std::vector<types::Tx> txs;
  for (int i = 0; i < 100; ++i) txs.emplace_back(std::vector<uint8_t>(200, static_cast<uint8_t>(i)));
  e.Txs = types::Txs(std::move(txs));
  for (int i = 0; i < 4; ++i) {
    types::BlockSignature bs;
    bs.Signature.Validator = types::HexBytes(key.PubKey()->Bytes());
    // Filler of the length of an Ed25519 signature, not signatures made with the key.
    bs.Signature.Sig = types::HexBytes(std::vector<uint8_t>(64, static_cast<uint8_t>(i)));
    bs.Height = 500 + i;
    e.BlockSigs.push_back(bs);
  }
  // A constant time, not the clock, keeps the event identical between runs.
  e.TimeStamp = zyx::time::FromUnix(1600000000, 123);
  return e;
}

void BM_EventHash(benchmark::State& state) {
  const auto key = Key();
  types::Event tmpl = Typical(key);
  (void)tmpl.Sign(key);
  for (auto _ : state) {
    // The copy is made inside the timed loop, so its cost is part of the figure.
    types::Event e = tmpl;  // the template was never hashed: no cached hash
    benchmark::DoNotOptimize(e.Hash());
  }
  state.SetBytesProcessed(state.iterations() * tmpl.Size());
}
BENCHMARK(BM_EventHash);

void BM_EventVerify(benchmark::State& state) {
  const auto key = Key();
  types::Event e = Typical(key);
  (void)e.Sign(key);
  // The same event is verified each time, with no copy as in BM_EventHash, so no copying is timed.
  for (auto _ : state) {
    auto ok = e.Verify();
    if (!ok.value) state.SkipWithError("signature refused");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_EventVerify);

void BM_RollingIndexSet(benchmark::State& state) {
  common::RollingIndex<std::string> w("ConsensusCache", 10000);
  const std::string hash(64, 'C');
  // The index runs on across iterations, as the inserts must be sequential; a new call starts
  // again at 0 with a new index. The one hash string is built beforehand, so only the insert is
  // timed.
  int64_t i = 0;
  for (auto _ : state) {
    if (auto err = w.Set(hash, i++)) state.SkipWithError(err.Text().c_str());
  }
}
BENCHMARK(BM_RollingIndexSet);

void BM_RollingIndexGetItem(benchmark::State& state) {
  common::RollingIndex<std::string> w("ConsensusCache", 10000);
  // 25000 inserts into an index of size 10000 make it roll before the timing starts, so look-ups
  // meet a window that has already dropped its oldest items.
  for (int64_t i = 0; i < 25000; ++i) (void)w.Set(std::to_string(i), i);
  const int64_t last = w.GetLastWindow().second;
  const auto held = static_cast<int64_t>(w.GetLastWindow().first.size());
  uint64_t x = 88172645463325252ULL;
  for (auto _ : state) {
    // A xorshift step: cheap, repeatable, and never zero as long as the start value is not zero.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The remainder is 0 to held - 1, so the look-up stays within the items still held. With last
    // = 24999 and held = 15000, for example, it asks for 10000 to 24999.
    auto item = w.GetItem(last - static_cast<int64_t>(x % static_cast<uint64_t>(held)));
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_RollingIndexGetItem);

void BM_RollingIndexGetWindow(benchmark::State& state) {
  common::RollingIndex<std::string> w("ConsensusCache", 10000);
  for (int64_t i = 0; i < 25000; ++i) (void)w.Set(std::to_string(i), i);
  // Counted back from the newest index: with 24999 and an argument of 10, the read starts from
  // 24989.
  const int64_t skip = w.GetLastWindow().second - state.range(0);
  for (auto _ : state) {
    auto items = w.Get(skip);
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_RollingIndexGetWindow)->Arg(10)->Arg(1000);

}  // namespace
