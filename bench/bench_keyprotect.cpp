// Key protection costs: bcrypt at the keyring's cost (10) and the armored
// key's cost (12, four times the work), sealing and opening a private key
// envelope, and PBKDF2 of a mnemonic into a seed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "libs/bip39/bip39.h"
#include "libs/crypto/bcrypt/bcrypt.h"
#include "libs/crypto/xsalsa20symmetric/symmetric.h"

namespace {

using namespace zyx;

void BM_Bcrypt(benchmark::State& state) {
  std::vector<uint8_t> salt(16, 0x3c);
  const std::string password = "correct horse battery staple";
  for (auto _ : state) {
    auto h = crypto::bcrypt::GenerateFromPassword(salt, crypto::bcrypt::Bytes(password), int(state.range(0)));
    benchmark::DoNotOptimize(h.value);
  }
}
BENCHMARK(BM_Bcrypt)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_EncryptSymmetric(benchmark::State& state) {
  std::vector<uint8_t> secret(32, 7), key(size_t(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::xsalsa20symmetric::EncryptSymmetric(key, secret));
}
BENCHMARK(BM_EncryptSymmetric)->Arg(37)->Arg(4096);

void BM_DecryptSymmetric(benchmark::State& state) {
  std::vector<uint8_t> secret(32, 7), key(size_t(state.range(0)), 1);
  auto env = crypto::xsalsa20symmetric::EncryptSymmetric(key, secret);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::xsalsa20symmetric::DecryptSymmetric(env, secret).value);
}
BENCHMARK(BM_DecryptSymmetric)->Arg(37)->Arg(4096);

void BM_MnemonicToSeed(benchmark::State& state) {
  std::vector<uint8_t> entropy(32, 0x5e);
  const std::string mnemonic = bip39::NewMnemonic(entropy).value;
  for (auto _ : state) benchmark::DoNotOptimize(bip39::NewSeedWithErrorChecking(mnemonic, "TREZOR").value);
}
BENCHMARK(BM_MnemonicToSeed)->Unit(benchmark::kMicrosecond);

}  // namespace
