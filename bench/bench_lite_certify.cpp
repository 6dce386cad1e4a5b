// Light-client certification of a header whose block carries the
// signatures of 100 validators: the signature check alone, and the whole
// Verify (trusted memory store, a source in memory, no network), and the
// whole Verify beside its floor: 100 bare libsodium verifications of the
// same signatures.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "bench/ratio.h"
#include "core/consensus/vestragraph/lite/db_provider.h"
#include "core/consensus/vestragraph/lite/testchain/chain.h"
#include "core/consensus/vestragraph/lite/verifier.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

namespace lite = zyx::vestragraph::lite;
namespace testing = zyx::vestragraph::lite::testing;

// Also the success count that the raw and our own verification loops must reach, so the block at
// height 2 has to carry exactly this many valid signatures.
constexpr int kValidators = 100;

// Two blocks signed by one unchanging validator set: At(1) becomes the trusted starting point and
// At(2) is the header to certify.
struct Fixture {
  Fixture() : chain("bench-chain") {
    testing::RegisterCodecs();
    keys = testing::Keys(1, kValidators);
    set = testing::SetOf(keys);
    chain.Add(set, keys);
    chain.Add(set, keys);
  }
  testing::Chain chain;
  std::vector<testing::Key> keys;
  zyx::vestragraph::types::ValidatorSetPtr set;
};

// Built on the first call and kept for the process. Each benchmark calls it before its timed loop,
// so making keys and signing blocks is not measured.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_CheckBlock100(benchmark::State& state) {
  auto& f = Shared();
  const auto& block = *f.chain.At(2).block;
  for (auto _ : state) benchmark::DoNotOptimize(f.set->CheckBlock(block));
}
BENCHMARK(BM_CheckBlock100)->Unit(benchmark::kMillisecond);

void BM_Certify100(benchmark::State& state) {
  auto& f = Shared();
  auto source = std::make_shared<testing::ChainSource>(&f.chain);
  for (auto _ : state) {
    // Every pass gets a fresh store and verifier holding only the commit of block 1, so no Verify
    // can gain from what an earlier one left behind. The set is passed twice because the chain
    // never changes its validators.
    state.PauseTiming();
    auto trusted = lite::NewDBProvider("trusted.mem", zyx::state_db::cv_db::NewMemDB());
    zyx::errors::Must(trusted->SaveFullCommit(lite::NewFullCommit(f.chain.At(1).shdr, f.set, f.set)));
    lite::DynamicVerifier v(f.chain.ChainID(), trusted, source);
    state.ResumeTiming();
    if (auto err = v.Verify(f.chain.At(2).shdr)) state.SkipWithError(err.Text().c_str());
  }
}
BENCHMARK(BM_Certify100)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The raw inputs of one verification, extracted beforehand so that key decoding and the cast stay
// out of the floor's time.
struct Signed {
  std::array<uint8_t, 32> key;
  std::vector<uint8_t> sig;
};

// The block's message and the signatures of its 100 validators.
std::vector<Signed> Signatures(const zyx::vestragraph::types::Block& block) {
  std::vector<Signed> sigs;
  for (const auto& sig : block.Signatures) {
    auto key = zyx::errors::Must(sig.Pubkey());
    // The cast pointer borrows from `key`, which dies at the end of this pass, so the key bytes
    // are copied into the result.
    const auto* ed = dynamic_cast<const zyx::crypto::ed25519::PubKeyEd25519*>(key.get());
    if (ed == nullptr) throw zyx::errors::Panic("not an ed25519 key");
    sigs.push_back({ed->bytes, sig.Sig.Bytes()});
  }
  return sigs;
}

// libsodium returns 0 for a valid signature, so each success adds 1: 100 good signatures give 100,
// while a single bad one gives 99 and marks the run as failed.
void SodiumVerifyAll(benchmark::State& state, const std::vector<Signed>& sigs, const std::vector<uint8_t>& msg) {
  int ok = 0;
  for (const auto& s : sigs) ok += crypto_sign_verify_detached(s.sig.data(), msg.data(), msg.size(), s.key.data()) == 0;
  if (ok != kValidators) state.SkipWithError("a raw verification failed");
}

// Our signature check alone against the same floor.
void BM_Ed25519Verify100VsSodium(benchmark::State& state) {
  const auto& block = *Shared().chain.At(2).block;
  // One message serves for all the signatures, since each validator signs the same block hash.
  const auto msg = block.Hash().Bytes();
  const auto sigs = Signatures(block);
  zyx::bench::AlternateRounds(
      state,
      [&] {
        int ok = 0;
        for (const auto& s : sigs) ok += zyx::crypto::ed25519::Verify(s.key, msg, s.sig);
        if (ok != kValidators) state.SkipWithError("a verification failed");
      },
      [&] { SodiumVerifyAll(state, sigs, msg); });
}
BENCHMARK(BM_Ed25519Verify100VsSodium)->Unit(benchmark::kMillisecond);

void BM_Certify100VsSodium(benchmark::State& state) {
  auto& f = Shared();
  auto source = std::make_shared<testing::ChainSource>(&f.chain);
  const auto& block = *f.chain.At(2).block;
  const auto msg = block.Hash().Bytes();
  const auto sigs = Signatures(block);
  // Null until the third callable below fills it. That callable must therefore run before the
  // first one, which dereferences it.
  std::unique_ptr<lite::DynamicVerifier> v;
  zyx::bench::AlternateRounds(
      state,
      [&] {
        if (auto err = v->Verify(f.chain.At(2).shdr)) state.SkipWithError(err.Text().c_str());
      },
      [&] { SodiumVerifyAll(state, sigs, msg); },
      [&] {
        auto trusted = lite::NewDBProvider("trusted.mem", zyx::state_db::cv_db::NewMemDB());
        zyx::errors::Must(trusted->SaveFullCommit(lite::NewFullCommit(f.chain.At(1).shdr, f.set, f.set)));
        // Replacing the pointer also destroys the previous verifier here, in the preparation step
        // rather than in the callable that verifies.
        v = std::make_unique<lite::DynamicVerifier>(f.chain.ChainID(), trusted, source);
      });
}
BENCHMARK(BM_Certify100VsSodium)->Unit(benchmark::kMillisecond);

}  // namespace
