// Deriving an account key from a mnemonic: the BIP-39 seed (PBKDF2, 2048
// rounds of HMAC-SHA512) dominates; the five BIP-32 steps along
// 44'/118'/0'/0/0 are measured on their own for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/chain-app/crypto/keys/hd/derive.h"
#include "libs/bip39/bip39.h"

namespace {

using namespace zyx;
namespace hd = zyx::sdk::crypto::keys::hd;

const std::string kMnemonic =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
    "winner thank year wave sausage worth title";

void BM_DeriveFromMnemonic(benchmark::State& state) {
  for (auto _ : state) {
    auto seed = bip39::NewSeedWithErrorChecking(kMnemonic, "");
    if (seed.err) {
      state.SkipWithError(seed.err.Text().c_str());
      break;
    }
    auto master = hd::ComputeMastersFromSeed(seed.value);
    auto key = hd::DerivePrivateKeyForPath(master.key, master.chain_code, "44'/118'/0'/0/0");
    benchmark::DoNotOptimize(key.value);
  }
}
BENCHMARK(BM_DeriveFromMnemonic)->Unit(benchmark::kMicrosecond);

void BM_DerivePath(benchmark::State& state) {
  auto master = hd::ComputeMastersFromSeed(bip39::NewSeed(kMnemonic, ""));
  for (auto _ : state) {
    auto key = hd::DerivePrivateKeyForPath(master.key, master.chain_code, "44'/118'/0'/0/0");
    benchmark::DoNotOptimize(key.value);
  }
}
BENCHMARK(BM_DerivePath)->Unit(benchmark::kMicrosecond);

}  // namespace
