// Engine records: a header hash, checking a block signed by all of 100
// validators, and the transaction root of 10 000 transactions.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/validator_set.h"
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

}  // namespace
