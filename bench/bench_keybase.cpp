// The keybase's two costly paths. Making a key from a mnemonic: the BIP-39
// seed (PBKDF2, 2048 rounds of HMAC-SHA512) dominates the five BIP-32 steps
// and the write. Signing with a stored key: opening the encrypted key
// (bcrypt at the stored cost, 12 by default) dominates the signature itself,
// shown beside it at the lowest cost and as the bare secp256k1 signature.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/db_keybase.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"

namespace {

namespace keys = zyx::sdk::crypto::keys;

const std::string kMnemonic =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
    "winner thank year wave sausage worth title";
const std::vector<uint8_t> kMsg(200, 0x5A);

void BM_DeriveKeyFromMnemonic(benchmark::State& state) {
  for (auto _ : state) {
    auto key = keys::StdDeriveKey(kMnemonic, "", "44'/118'/0'/0/0", "secp256k1");
    if (key.err) {
      state.SkipWithError(key.err.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(key.value.data());
  }
}
BENCHMARK(BM_DeriveKeyFromMnemonic);

// The same through a keybase, storing the public key (no encryption).
void BM_CreateAccountOffline(benchmark::State& state) {
  auto kb = keys::NewInMemory();
  for (auto _ : state) {
    auto info = kb->CreateAccount("k", kMnemonic, "", "", "44'/118'/0'/0/0", "secp256k1");
    if (info.err) {
      state.SkipWithError(info.err.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(info.value.get());
  }
}
BENCHMARK(BM_CreateAccountOffline);

// Sign with a stored local key at bcrypt cost state.range(0).
void BM_SignWithStoredKey(benchmark::State& state) {
  const int saved = keys::mintkey::BcryptSecurityParameter();
  (void)keys::mintkey::SetBcryptSecurityParameter(static_cast<int>(state.range(0)));
  auto kb = keys::NewInMemory();
  if (auto err = kb->CreateAccount("k", kMnemonic, "", "passphrase1", "44'/118'/0'/0/0", "secp256k1").err) {
    state.SkipWithError(err.Text().c_str());
  }
  for (auto _ : state) {
    auto sig = kb->Sign("k", "passphrase1", kMsg);
    if (sig.err) {
      state.SkipWithError(sig.err.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(sig.sig.data());
  }
  (void)keys::mintkey::SetBcryptSecurityParameter(saved);
}
BENCHMARK(BM_SignWithStoredKey)
    ->Arg(keys::mintkey::kDefaultBcryptSecurityParameter)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

// The signature alone, for comparison.
void BM_SignBareKey(benchmark::State& state) {
  auto bz = keys::StdDeriveKey(kMnemonic, "", "44'/118'/0'/0/0", "secp256k1");
  auto priv = keys::SecpPrivKeyGen(bz.value);
  for (auto _ : state) benchmark::DoNotOptimize(priv->Sign(kMsg));
}
BENCHMARK(BM_SignBareKey);

}  // namespace

BENCHMARK_MAIN();
