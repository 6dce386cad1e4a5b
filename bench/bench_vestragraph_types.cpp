// Engine records: a header hash, checking a block signed by all of 100
// validators, the transaction root of 10 000 transactions, an event's stored
// DAG data as the graph leaves it (last ancestors and first descendants of
// every participant in their compact forms, written once each, as a store
// writes a record) at 32 and 100 participants, and the hash an event's
// signature covers.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace {

namespace types = zyx::vestragraph::types;
namespace ed25519 = zyx::crypto::ed25519;

types::HexBytes Fill(uint8_t b) { return types::HexBytes(std::vector<uint8_t>(32, b)); }

void BM_HeaderHash(benchmark::State& state) {
  const types::Header h =
      types::NewHeader({}, "bench-chain", 12345, 17, types::BlockID{Fill(9)}, zyx::time::FromUnix(1600000000, 5),
                       Fill(1), Fill(2), Fill(3), Fill(4), Fill(5), Fill(6), Fill(7), Fill(8));
  for (auto _ : state) {
    auto hash = h.Hash();
    benchmark::DoNotOptimize(hash.data());
  }
}
BENCHMARK(BM_HeaderHash);

void BM_CheckBlock100Validators(benchmark::State& state) {
  std::vector<ed25519::PrivKeyEd25519> keys;
  std::vector<types::ValidatorPtr> vals;
  for (int i = 0; i < 100; ++i) {
    std::array<uint8_t, 32> seed{};
    seed[0] = static_cast<uint8_t>(i);
    seed[1] = 0x5A;
    keys.emplace_back(ed25519::NewKeyFromSeed(seed));
    vals.push_back(std::make_shared<types::Validator>(keys.back().PubKey(), 10));
  }
  auto set = types::NewValidatorSet(vals);
  auto block = types::NewBlock(
      {}, "bench-chain", 1, 0, {}, zyx::time::FromUnix(1), set->Hash(), set->Hash(), {}, {}, {}, {}, {}, {});
  for (const auto& k : keys) block->SetSignature(block->Sign(k).value);
  for (auto _ : state) {
    auto err = set->CheckBlock(*block);
    if (err) state.SkipWithError(err.Text().c_str());
  }
}
BENCHMARK(BM_CheckBlock100Validators)->Unit(benchmark::kMillisecond);

void BM_TxRoot10k(benchmark::State& state) {
  types::Txs txs;
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> tx(250);
    for (size_t j = 0; j < tx.size(); ++j) tx[j] = static_cast<uint8_t>(i * 7 + j);
    txs.items.emplace_back(std::move(tx));
  }
  for (auto _ : state) {
    auto root = txs.Hash();
    benchmark::DoNotOptimize(root.data());
  }
}
BENCHMARK(BM_TxRoot10k)->Unit(benchmark::kMillisecond);

// A record as the graph leaves it: every participant's last ancestor set by
// number, its first descendants added by number.
types::WapperEvent CompactRecord(int n, int salt) {
  types::WapperEvent w;
  w.Round = 12;
  w.LamportTimestamp = 340;
  w.TopologicalIndex = 5000 + salt;
  w.SelfParentIndex = 150;
  w.OtherParentIndex = 149;
  w.OtherParentCreatorAddr = std::string(40, 'B');
  std::vector<types::LastAncestorMap::Entry> entries;
  auto names = std::make_shared<types::ParticipantNames>();
  for (int p = 0; p < n; ++p) {
    names->push_back(types::HexBytes(std::vector<uint8_t>(20, uint8_t(p * 37 + 1))).String());
    entries.push_back(
        {types::SharedHash::Of(types::HexBytes(std::vector<uint8_t>(32, uint8_t(p * 11 + salt))).String()), 150 + p});
  }
  w.LastAncestors.SetEntries(1, names, entries);
  w.FirstDescendants.Number(1, names, {});
  for (int p = 0; p < n; ++p) w.FirstDescendants.Add(p, names, entries[(p + 1) % n].hash, 151 + p);
  return w;
}

void BM_StorageBytesOfACompactRecord(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kBatch = 256;
  std::vector<types::WapperEvent> batch;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.clear();
    for (int i = 0; i < kBatch; ++i) batch.push_back(CompactRecord(n, i));
    state.ResumeTiming();
    for (const auto& w : batch) bytes += w.MarshalExceptEvent().size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StorageBytesOfACompactRecord)->Arg(32)->Arg(100);

void BM_EventSignHash(benchmark::State& state) {
  auto key = types::testing::KeyFromSeed(3);
  types::Txs txs;
  for (int i = 0; i < 2; ++i) txs.items.emplace_back(std::vector<uint8_t>(250, uint8_t(i)));
  types::BlockSignature bs;
  bs.Signature.Validator = types::HexBytes(std::vector<uint8_t>(20, 7));
  bs.Signature.Sig = types::HexBytes(std::vector<uint8_t>(64, 8));
  bs.Height = 40;
  auto ev = types::NewEvent(txs, {bs}, std::string(64, 'A'), std::string(64, 'C'), key->PubKey()->Bytes(), 150);
  if (auto err = ev->Sign(*key)) state.SkipWithError(err.Text().c_str());
  for (auto _ : state) {
    auto h = ev->SignHash();
    benchmark::DoNotOptimize(h.data());
  }
}
BENCHMARK(BM_EventSignHash);

}  // namespace
