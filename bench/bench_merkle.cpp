// The simple tree's root of 1, 100 and 10k leaves, counted in SHA-256
// compressions per second beside a raw compression loop (each leaf is one
// compression, each inner node two), and verifying a store proof: a 20-node
// IAVL path under 15 substores, from the encoded proof to the app hash.
// The 10k-leaf root also runs beside the bare cost of its hashes: the
// library's low-level SHA-256 over the same messages (a 0x00 byte and a
// 32-byte leaf, a 0x01 byte and two 32-byte children), with no lookup and
// no allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdint>
#include <vector>

#include "framework/chain-app/store/rootmulti/multistore_proof.h"
#include "framework/chain-app/store/rootmulti/proof_runtime.h"
#include "bench/ratio.h"
#include "framework/chain-iavl/proof_ops.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/crypto/merkle/simple_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace merkle = zyx::crypto::merkle;
namespace iavl = zyx::iavl;
namespace rootmulti = zyx::sdk::store::rootmulti;

void BM_RawCompression(benchmark::State& state) {
  uint8_t block[55] = {};  // with padding, exactly one 64-byte block
  uint8_t out[32];
  for (auto _ : state) {
    SHA256(block, sizeof block, out);
    block[0] = out[0];
    benchmark::DoNotOptimize(out);
  }
  state.counters["compressions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawCompression);

void BM_SimpleRoot(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<Bytes> items(n);
  for (size_t i = 0; i < n; ++i) items[i] = Bytes(32, static_cast<uint8_t>(i));
  for (auto _ : state) benchmark::DoNotOptimize(merkle::SimpleHashFromByteSlices(items));
  const double per_root = static_cast<double>(n + 2 * (n - 1));
  state.counters["compressions/s"] =
      benchmark::Counter(per_root * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimpleRoot)->Arg(1)->Arg(100)->Arg(10000);

// The same number of hashes of the same lengths as the tree of n leaves.
void BareHashes(size_t n, uint8_t* state) {
  uint8_t msg[65] = {};
  SHA256_CTX ctx;
  for (size_t i = 0; i < n + (n - 1); ++i) {
    const size_t len = i < n ? 33 : 65;
    msg[1] = state[0];
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, msg, len);
    SHA256_Final(state, &ctx);
  }
}

void BM_SimpleRootVsBareSha256(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<Bytes> items(n);
  for (size_t i = 0; i < n; ++i) items[i] = Bytes(32, static_cast<uint8_t>(i));
  uint8_t out[32] = {};
  zyx::bench::AlternateRounds(
      state, [&] { benchmark::DoNotOptimize(merkle::SimpleHashFromByteSlices(items)); },
      [&] {
        BareHashes(n, out);
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(BM_SimpleRootVsBareSha256)->Arg(10000);

void BM_VerifyStoreProof(benchmark::State& state) {
  const Bytes key = {'k', 'e', 'y'}, value = {'v', 'a', 'l'};
  auto proof = std::make_shared<iavl::RangeProof>();
  proof->Leaves.push_back(iavl::ProofLeafNode{key, merkle::Sha256(value), 7});
  for (int i = 0; i < 20; ++i) {
    iavl::ProofInnerNode n{static_cast<int8_t>(20 - i), int64_t{1} << (20 - i), 7, {}, {}};
    (i % 2 == 0 ? n.Left : n.Right) = merkle::Sha256(Bytes{static_cast<uint8_t>(i)});
    proof->LeftPath.Nodes.push_back(n);
  }
  const Bytes store_root = proof->LeftPath.ComputeRootHash(proof->Leaves[0].Hash());
  auto ms = std::make_shared<rootmulti::MultiStoreProof>();
  for (int i = 0; i < 15; ++i) {
    const std::string name = i == 7 ? "bank" : "store" + std::to_string(i);
    const Bytes hash = i == 7 ? store_root : merkle::Sha256(Bytes{static_cast<uint8_t>(100 + i)});
    ms->StoreInfos.push_back(rootmulti::StoreInfo{name, rootmulti::StoreCore{{1, hash}}});
  }
  const Bytes app_hash = ms->ComputeRootHash();
  merkle::Proof p;
  p.Ops.push_back(iavl::ValueOp(key, proof).ProofOp());
  p.Ops.push_back(rootmulti::MultiStoreProofOp(Bytes{'b', 'a', 'n', 'k'}, ms).ProofOp());
  const auto rt = rootmulti::DefaultProofRuntime();
  if (auto err = rt.VerifyValue(&p, app_hash, "/bank/key", value)) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rt.VerifyValue(&p, app_hash, "/bank/key", value));
}
BENCHMARK(BM_VerifyStoreProof);

}  // namespace
