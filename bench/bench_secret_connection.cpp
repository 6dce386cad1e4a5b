// The secret connection: payload throughput over a socketpair with 64 KiB
// writes, sender and receiver each on a thread of its own (MB/s of payload
// per second of each end's own CPU time; the aim is at least 500), beside a
// bare ChaCha20-Poly1305 seal loop over 1028-byte frames; and the
// handshake's latency.
//
// The anchor is the cipher alone on the same frames, measured in the same
// run on the sender's thread: OpenSSL's seal loop (the faster library here,
// and the one the connection uses) and libsodium's (the one it used).
// Goal: send_vs_cipher, the connection's payload rate per CPU second over
// the faster cipher's, at least 0.8.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <future>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/p2p/conn/primitives.h"
#include "core/consensus/vestragraph/p2p/conn/provider_cipher.h"
#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace {

using namespace zyx::vestragraph::p2p::conn;

double ThreadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

zyx::crypto::PrivKeyPtr NewKey() {
  return std::make_shared<zyx::crypto::ed25519::PrivKeyEd25519>(zyx::crypto::ed25519::GenPrivKey());
}

std::pair<SecretConnectionPtr, SecretConnectionPtr> Pair() {
  auto raw = SocketPair();
  if (raw.err) return {};
  auto far = std::async(std::launch::async, [b = raw.value.second] { return MakeSecretConnection(b, NewKey()); });
  auto near = MakeSecretConnection(raw.value.first, NewKey());
  auto f = far.get();
  if (near.err || f.err) return {};
  return {near.value, f.value};
}

// Payload MB per CPU second of sealing 1028-byte frames (1024 bytes of
// payload each, as the connection's) with the library's cheapest calls.
double CipherAloneMBps(bool libsodium) {
  constexpr int kFrames = 8192;  // 8 MiB of payload
  unsigned char key[32], nonce[12] = {};
  std::fill(std::begin(key), std::end(key), 7);
  std::vector<uint8_t> frame(kSealedFrameSize, 1);
  if (sodium_init() < 0) return 0;
  // The provider's own calls, as the connection seals: the cheapest
  // per-frame form (nonce, text, tag and nothing else).
  const auto& ps = zyx::vestragraph::p2p::conn::ChaCha20Poly1305Provider();
  void* ctx = ps.newctx(ps.provctx);
  ps.encryptInit(ctx, key, sizeof key, nullptr, 0, nullptr);
  const double start = ThreadCPUSeconds();
  for (int i = 0; i < kFrames; ++i) {
    nonce[4] = static_cast<unsigned char>(i);
    nonce[5] = static_cast<unsigned char>(i >> 8);
    if (libsodium) {
      unsigned long long clen = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(
          frame.data(), &clen, frame.data(), kTotalFrameSize, nullptr, 0, nullptr, nonce, key);
    } else {
      size_t n = 0;
      ps.encryptInit(ctx, nullptr, 0, nonce, sizeof nonce, nullptr);
      ps.update(ctx, frame.data(), &n, kTotalFrameSize, frame.data(), kTotalFrameSize);
      ps.final(ctx, frame.data() + kTotalFrameSize, &n, 16);
      OSSL_PARAM tag[] = {
          OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, frame.data() + kTotalFrameSize, 16),
          OSSL_PARAM_construct_end()};
      ps.getCtxParams(ctx, tag);
    }
    benchmark::DoNotOptimize(frame.data());
  }
  const double cpu = ThreadCPUSeconds() - start;
  ps.freectx(ctx);
  return static_cast<double>(kFrames) * static_cast<double>(kDataMaxSize) / 1e6 / cpu;
}

void BM_SecretConnectionThroughput(benchmark::State& state) {
  auto [a, b] = Pair();
  if (!a || !b) {
    state.SkipWithError("handshake failed");
    return;
  }
  constexpr size_t kWrite = 64 * 1024;
  constexpr size_t kPerIteration = 128 * kWrite;  // 8 MiB
  const std::vector<uint8_t> chunk(kWrite, 0x5A);
  double sendCPU = 0;
  double recvCPU = 0;
  for (auto _ : state) {
    auto reader = std::async(std::launch::async, [b = b] {
      const double start = ThreadCPUSeconds();
      std::vector<uint8_t> buf(kWrite);
      size_t got = 0;
      while (got < kPerIteration) {
        auto r = b->Read(buf);
        if (r.err) return -1.0;
        got += r.value;
      }
      return ThreadCPUSeconds() - start;
    });
    const double start = ThreadCPUSeconds();
    for (size_t sent = 0; sent < kPerIteration; sent += kWrite) {
      if (a->Write(chunk).err) {
        state.SkipWithError("write failed");
        break;
      }
    }
    sendCPU += ThreadCPUSeconds() - start;
    const double r = reader.get();
    if (r < 0) {
      state.SkipWithError("read failed");
      break;
    }
    recvCPU += r;
  }
  const double payload = static_cast<double>(state.iterations()) * kPerIteration;
  state.SetBytesProcessed(static_cast<int64_t>(payload));
  state.counters["send_MBps_per_cpu"] = payload / 1e6 / sendCPU;
  state.counters["recv_MBps_per_cpu"] = payload / 1e6 / recvCPU;
  const double openssl = CipherAloneMBps(false), sodium = CipherAloneMBps(true);
  state.counters["openssl_cipher_MBps"] = openssl;
  state.counters["libsodium_cipher_MBps"] = sodium;
  state.counters["send_vs_cipher"] = payload / 1e6 / sendCPU / std::max(openssl, sodium);
  state.counters["recv_vs_cipher"] = payload / 1e6 / recvCPU / std::max(openssl, sodium);
}
BENCHMARK(BM_SecretConnectionThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// The AEAD alone: what the frames cost before any system call.
void BM_SealFrames(benchmark::State& state) {
  Key32 key{};
  key.fill(7);
  Aead aead(key);
  std::array<uint8_t, kAeadNonceSize> nonce{};
  std::vector<uint8_t> frame(kSealedFrameSize, 1);
  for (auto _ : state) {
    aead.Seal(frame, nonce, std::span<const uint8_t>(frame).first(kTotalFrameSize));
    incrNonce(nonce);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDataMaxSize));
}
BENCHMARK(BM_SealFrames);

void BM_Handshake(benchmark::State& state) {
  for (auto _ : state) {
    auto [a, b] = Pair();
    if (!a || !b) {
      state.SkipWithError("handshake failed");
      break;
    }
    benchmark::DoNotOptimize(a.get());
  }
}
BENCHMARK(BM_Handshake)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
