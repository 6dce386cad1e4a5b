// Sign and verify of each key type beside the raw library call it is built
// on: our Ed25519 verification against libsodium's (goal: 80 % of its rate;
// for a key verified with again and again, which has its table of
// multiples, under 0.4 of libsodium's time: the ratio of the VsLibsodium
// rows, one key and a hundred in turn as a validator set's),
// signing through libsodium and both secp256k1 paths through libsecp256k1
// (goal: 95 % of the raw rate); sr25519 and a 2-of-3 threshold key for
// reference. Two parts of a verification beside their alternatives: the
// final encoding's inverse, and the SHA-512 of OpenSSL against libsodium's.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <sodium.h>

#include <vector>

#include "bench/ratio.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/ed25519/edwards25519.h"
#include "libs/crypto/ed25519/edwards25519_ops.h"
#include "libs/crypto/ed25519/edwards25519_table.h"
#include "libs/crypto/ed25519/key_cache.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"

namespace {

using namespace zyx::crypto;

const std::vector<uint8_t> kMsg(100, 0x5A);

void BM_Ed25519_Sign(benchmark::State& state) {
  const auto key = ed25519::GenPrivKey();
  for (auto _ : state) benchmark::DoNotOptimize(key.Sign(kMsg));
}
BENCHMARK(BM_Ed25519_Sign);

void BM_Ed25519_Sign_Libsodium(benchmark::State& state) {
  const auto key = ed25519::GenPrivKey();
  uint8_t sig[64];
  for (auto _ : state) {
    crypto_sign_detached(sig, nullptr, kMsg.data(), kMsg.size(), key.bytes.data());
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_Ed25519_Sign_Libsodium);

void BM_Ed25519_Verify(benchmark::State& state) {
  const auto key = ed25519::GenPrivKey();
  const auto pub = key.PubKey();
  const auto sig = key.Sign(kMsg).value;
  for (auto _ : state) benchmark::DoNotOptimize(pub->VerifyBytes(kMsg, sig));
}
BENCHMARK(BM_Ed25519_Verify);

void BM_Ed25519_Verify_Libsodium(benchmark::State& state) {
  const auto key = ed25519::GenPrivKey();
  const auto sig = key.Sign(kMsg).value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_sign_verify_detached(sig.data(), kMsg.data(), kMsg.size(), key.bytes.data() + 32));
  }
}
BENCHMARK(BM_Ed25519_Verify_Libsodium);

struct Ed25519Signed {
  std::vector<uint8_t> priv, pub, sig;
};

std::vector<Ed25519Signed> Ed25519Signers(int n) {
  std::vector<Ed25519Signed> out;
  for (int i = 0; i < n; ++i) {
    const auto key = ed25519::GenPrivKey();
    Ed25519Signed s;
    s.priv.assign(key.bytes.begin(), key.bytes.end());
    s.pub.assign(key.bytes.begin() + 32, key.bytes.end());
    s.sig = key.Sign(kMsg).value;
    out.push_back(std::move(s));
  }
  return out;
}

// Keys verified with once: a cache that never builds a table, so each
// verification takes the sliding-window path a key's first one takes.
void BM_Ed25519_VerifyColdKeyVsLibsodium(benchmark::State& state) {
  const auto signers = Ed25519Signers(1);
  ed25519::KeyCache cold(ed25519::KeyCache::Limits{.hot_after = UINT32_MAX});
  const auto& s = signers[0];
  zyx::bench::AlternateRounds(
      state, [&] { benchmark::DoNotOptimize(ed25519::VerifyWith(cold, s.pub, kMsg, s.sig)); },
      [&] {
        benchmark::DoNotOptimize(crypto_sign_verify_detached(s.sig.data(), kMsg.data(), kMsg.size(), s.pub.data()));
      });
}
BENCHMARK(BM_Ed25519_VerifyColdKeyVsLibsodium);

// n keys verified with in turn, each already hot (n = 4 and 100: a small
// and a large validator set, whose tables, 30 KB each, fit the near caches
// or do not), over a cache of the process's size; "rebuilt" counts the
// tables built after the first round (0: every key kept its table).
void BM_Ed25519_VerifyHotKeysVsLibsodium(benchmark::State& state) {
  const auto signers = Ed25519Signers(static_cast<int>(state.range(0)));
  ed25519::KeyCache keys{ed25519::KeyCache::Limits{}};
  for (int warm = 0; warm < 2; ++warm) {
    for (const auto& s : signers) ed25519::VerifyWith(keys, s.pub, kMsg, s.sig);
  }
  const auto built = keys.GetCounts().tables_built;
  size_t i = 0, j = 0;
  zyx::bench::AlternateRounds(
      state,
      [&] {
        const auto& s = signers[i++ % signers.size()];
        benchmark::DoNotOptimize(ed25519::VerifyWith(keys, s.pub, kMsg, s.sig));
      },
      [&] {
        const auto& s = signers[j++ % signers.size()];
        benchmark::DoNotOptimize(crypto_sign_verify_detached(s.sig.data(), kMsg.data(), kMsg.size(), s.pub.data()));
      });
  state.counters["rebuilt"] = static_cast<double>(keys.GetCounts().tables_built - built);
}
BENCHMARK(BM_Ed25519_VerifyHotKeysVsLibsodium)->Arg(1)->Arg(4)->Arg(100);

// What a key's table costs, in libsodium verifications (the ratio): paid
// once, on the key's second verification.
void BM_Ed25519_KeyTableVsLibsodium(benchmark::State& state) {
  const auto signers = Ed25519Signers(1);
  const auto& s = signers[0];
  const auto point = *ed25519::edwards25519::FromBytes(std::span<const uint8_t, 32>(s.pub.data(), 32));
  zyx::bench::AlternateRounds(
      state, [&] { benchmark::DoNotOptimize(ed25519::edwards25519::BuildKeyTable(point)); },
      [&] {
        benchmark::DoNotOptimize(crypto_sign_verify_detached(s.sig.data(), kMsg.data(), kMsg.size(), s.pub.data()));
      });
}
BENCHMARK(BM_Ed25519_KeyTableVsLibsodium);

// The inverse of a verification's final encoding: by division steps in
// variable time against the exponentiation z^(p - 2) (the anchor here).
void BM_Ed25519_InvertVartimeVsExponentiation(benchmark::State& state) {
  namespace ew = ed25519::edwards25519;
  const uint8_t seed[32] = {7, 1, 2, 3};
  ew::Fe a = ew::FeFromBytes(seed), b = a;
  zyx::bench::AlternateRounds(
      state,
      [&] {
        a = ew::Add(ew::InvertVartime(a), ew::FeOne());
        benchmark::DoNotOptimize(a);
      },
      [&] {
        b = ew::Add(ew::Invert(b), ew::FeOne());
        benchmark::DoNotOptimize(b);
      });
}
BENCHMARK(BM_Ed25519_InvertVartimeVsExponentiation);

// The hash of a verification (R, A and a 32-byte message, in three parts
// as a verification feeds them: one block): OpenSSL's SHA-512 against
// libsodium's (the anchor).
void BM_Ed25519_Sha512OpenSSLVsLibsodium(benchmark::State& state) {
  const std::vector<uint8_t> in(96, 0x3C);
  uint8_t out[64];
  zyx::bench::AlternateRounds(
      state,
      [&] {
        SHA512_CTX ctx;
        SHA512_Init(&ctx);
        SHA512_Update(&ctx, in.data(), 32);
        SHA512_Update(&ctx, in.data() + 32, 32);
        SHA512_Update(&ctx, in.data() + 64, 32);
        SHA512_Final(out, &ctx);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        crypto_hash_sha512_state st;
        crypto_hash_sha512_init(&st);
        crypto_hash_sha512_update(&st, in.data(), 32);
        crypto_hash_sha512_update(&st, in.data() + 32, 32);
        crypto_hash_sha512_update(&st, in.data() + 64, 32);
        crypto_hash_sha512_final(&st, out);
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(BM_Ed25519_Sha512OpenSSLVsLibsodium);

void BM_Secp256k1_Sign(benchmark::State& state) {
  const auto key = secp256k1::GenPrivKey();
  for (auto _ : state) benchmark::DoNotOptimize(key.Sign(kMsg));
}
BENCHMARK(BM_Secp256k1_Sign);

secp256k1_context* RawCtx() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  return ctx;
}

// The library's SHA-256 of kMsg without the one-shot call's per-call
// algorithm lookup and allocation (our key type hashes the same way).
void RawSha256(uint8_t* h) {
  SHA256_CTX c;
  SHA256_Init(&c);
  SHA256_Update(&c, kMsg.data(), kMsg.size());
  SHA256_Final(h, &c);
}

void BM_Secp256k1_Sign_Libsecp256k1(benchmark::State& state) {
  const auto key = secp256k1::GenPrivKey();
  for (auto _ : state) {
    uint8_t h[32];
    RawSha256(h);
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_sign(RawCtx(), &sig, h, key.bytes.data(), nullptr, nullptr) != 1) {
      state.SkipWithError("sign failed");
      break;
    }
    uint8_t out[64];
    secp256k1_ecdsa_signature_serialize_compact(RawCtx(), out, &sig);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Secp256k1_Sign_Libsecp256k1);

void BM_Secp256k1_Verify(benchmark::State& state) {
  const auto key = secp256k1::GenPrivKey();
  const auto pub = key.PubKey();
  const auto sig = key.Sign(kMsg).value;
  for (auto _ : state) benchmark::DoNotOptimize(pub->VerifyBytes(kMsg, sig));
}
BENCHMARK(BM_Secp256k1_Verify);

void BM_Secp256k1_Verify_Libsecp256k1(benchmark::State& state) {
  const auto key = secp256k1::GenPrivKey();
  const auto pub = key.PubKey();
  const auto& pb = static_cast<const secp256k1::PubKeySecp256k1*>(pub.get())->bytes;
  const auto sig = key.Sign(kMsg).value;
  for (auto _ : state) {
    secp256k1_pubkey pk;
    secp256k1_ecdsa_signature s;
    if (secp256k1_ec_pubkey_parse(RawCtx(), &pk, pb.data(), pb.size()) != 1 ||
        secp256k1_ecdsa_signature_parse_compact(RawCtx(), &s, sig.data()) != 1) {
      state.SkipWithError("parse failed");
      break;
    }
    uint8_t h[32];
    RawSha256(h);
    benchmark::DoNotOptimize(secp256k1_ecdsa_verify(RawCtx(), &s, h, &pk));
  }
}
BENCHMARK(BM_Secp256k1_Verify_Libsecp256k1);

void BM_Sr25519_Sign(benchmark::State& state) {
  const sr25519::PrivKeySr25519 key(std::array<uint8_t, 32>{1, 2, 3});
  for (auto _ : state) benchmark::DoNotOptimize(key.Sign(kMsg));
}
BENCHMARK(BM_Sr25519_Sign);

void BM_Sr25519_Verify(benchmark::State& state) {
  const sr25519::PrivKeySr25519 key(std::array<uint8_t, 32>{1, 2, 3});
  const auto pub = key.PubKey();
  const auto sig = key.Sign(kMsg).value;
  for (auto _ : state) benchmark::DoNotOptimize(pub->VerifyBytes(kMsg, sig));
}
BENCHMARK(BM_Sr25519_Verify);

void BM_Multisig_2of3_Verify(benchmark::State& state) {
  std::vector<secp256k1::PrivKeySecp256k1> privs;
  std::vector<PubKeyPtr> pubs;
  for (int i = 0; i < 3; ++i) {
    privs.push_back(secp256k1::GenPrivKey());
    pubs.push_back(privs.back().PubKey());
  }
  const auto key = multisig::NewPubKeyMultisigThreshold(2, pubs);
  auto ms = multisig::NewMultisig(3);
  ms.AddSignature(privs[0].Sign(kMsg).value, 0);
  ms.AddSignature(privs[2].Sign(kMsg).value, 2);
  const auto wire = ms.Marshal();
  for (auto _ : state) benchmark::DoNotOptimize(key->VerifyBytes(kMsg, wire));
}
BENCHMARK(BM_Multisig_2of3_Verify);

}  // namespace

BENCHMARK_MAIN();
