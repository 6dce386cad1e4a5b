// The secret connection: payload throughput over a socketpair with 64 KiB
// writes, sender and receiver each on a thread of its own (MB/s of payload
// per second of each end's own CPU time, the kernel's share included; the
// aim is at least 500); and the handshake's latency.
//
// The anchor is the cipher alone on the same 1028-byte frames, 64 of them
// to a buffer as the connection batches them: the sender's seal loop and
// the receiver's open loop, each through OpenSSL's cheapest calls (the
// faster library here, and the one the connection uses) and libsodium's
// (the one it used). Each end runs its loops on its own thread right after
// every transfer, over as many frames as the transfer carried, so the
// anchor meets the same core, clock and neighbours as the connection did;
// a single short loop at the end swung by a third between runs.
// Goal: send_vs_cipher and recv_vs_cipher, each end's payload rate per CPU
// second over the faster cipher's on the same work, at least 0.8.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/resource.h>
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

// The calling thread's CPU seconds spent in the kernel (sampled at the
// scheduler's ticks: a share over many milliseconds, not a fine count).
double ThreadSysSeconds() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) * 1e-6;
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

// The cipher alone over the connection's frames: 1028 bytes of plaintext
// (1024 of payload) to a frame, a batch of 64 frames in one buffer. Each
// library through its cheapest per-frame calls: for OpenSSL the provider's
// own (nonce, text, tag and nothing else), as the connection calls them.
class CipherAlone {
 public:
  static constexpr size_t kBatch = 64;

  CipherAlone() : pc_(ChaCha20Poly1305Provider()), buf_(kBatch * kSealedFrameSize, 1), sealed_(buf_.size()) {
    key_.fill(7);
    seal_ = pc_.newctx(pc_.provctx);
    open_ = pc_.newctx(pc_.provctx);
    pc_.encryptInit(seal_, key_.data(), key_.size(), nullptr, 0, nullptr);
    pc_.decryptInit(open_, key_.data(), key_.size(), nullptr, 0, nullptr);
    // Frames the open loops can open: frame i sealed under nonce i.
    for (size_t i = 0; i < kBatch; ++i) {
      uint8_t* f = sealed_.data() + i * kSealedFrameSize;
      std::fill(f, f + kTotalFrameSize, static_cast<uint8_t>(i));
      OpenSSLSeal(Nonce(i), f);
    }
  }
  ~CipherAlone() {
    pc_.freectx(seal_);
    pc_.freectx(open_);
  }
  CipherAlone(const CipherAlone&) = delete;
  CipherAlone& operator=(const CipherAlone&) = delete;

  // CPU seconds to seal `frames` frames in place, one batch after another.
  double Seal(size_t frames, bool libsodium) {
    const double start = ThreadCPUSeconds();
    for (size_t i = 0; i < frames; ++i) {
      uint8_t* f = buf_.data() + (i % kBatch) * kSealedFrameSize;
      const auto nonce = Nonce(i);
      if (libsodium) {
        unsigned long long clen = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(
            f, &clen, f, kTotalFrameSize, nullptr, 0, nullptr, nonce.data(), key_.data());
      } else {
        OpenSSLSeal(nonce, f);
      }
      benchmark::DoNotOptimize(f);
    }
    return ThreadCPUSeconds() - start;
  }

  // CPU seconds to open `frames` sealed frames (each checked) into a batch
  // buffer. False when a frame does not open.
  bool Open(size_t frames, bool libsodium, double* cpu) {
    bool ok = true;
    const double start = ThreadCPUSeconds();
    for (size_t i = 0; i < frames; ++i) {
      const size_t k = i % kBatch;
      const uint8_t* in = sealed_.data() + k * kSealedFrameSize;
      uint8_t* out = buf_.data() + k * kSealedFrameSize;
      const auto nonce = Nonce(k);
      if (libsodium) {
        unsigned long long mlen = 0;
        ok &= crypto_aead_chacha20poly1305_ietf_decrypt(
                  out, &mlen, nullptr, in, kSealedFrameSize, nullptr, 0, nonce.data(), key_.data()) == 0;
      } else {
        ok &= OpenSSLOpen(nonce, in, out);
      }
      benchmark::DoNotOptimize(out);
    }
    *cpu = ThreadCPUSeconds() - start;
    return ok;
  }

 private:
  static std::array<uint8_t, kAeadNonceSize> Nonce(size_t i) {
    std::array<uint8_t, kAeadNonceSize> n{};
    for (size_t b = 0; b < 8; ++b) n[4 + b] = static_cast<uint8_t>(i >> (8 * b));
    return n;
  }

  void OpenSSLSeal(const std::array<uint8_t, kAeadNonceSize>& nonce, uint8_t* f) {
    size_t n = 0;
    pc_.encryptInit(seal_, nullptr, 0, nonce.data(), nonce.size(), nullptr);
    pc_.update(seal_, f, &n, kTotalFrameSize, f, kTotalFrameSize);
    pc_.final(seal_, f + kTotalFrameSize, &n, kAeadSizeOverhead);
    OSSL_PARAM tag[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, f + kTotalFrameSize, kAeadSizeOverhead),
        OSSL_PARAM_construct_end()};
    pc_.getCtxParams(seal_, tag);
  }

  bool OpenSSLOpen(const std::array<uint8_t, kAeadNonceSize>& nonce, const uint8_t* in, uint8_t* out) {
    size_t n = 0;
    OSSL_PARAM tag[] = {OSSL_PARAM_construct_octet_string(
                            OSSL_CIPHER_PARAM_AEAD_TAG, const_cast<uint8_t*>(in + kTotalFrameSize), kAeadSizeOverhead),
                        OSSL_PARAM_construct_end()};
    return pc_.decryptInit(open_, nullptr, 0, nonce.data(), nonce.size(), nullptr) == 1 &&
           pc_.setCtxParams(open_, tag) == 1 && pc_.update(open_, out, &n, kTotalFrameSize, in, kTotalFrameSize) == 1 &&
           pc_.final(open_, out + kTotalFrameSize, &n, 0) == 1;
  }

  const ProviderCipher& pc_;
  Key32 key_{};
  void* seal_ = nullptr;
  void* open_ = nullptr;
  std::vector<uint8_t> buf_;
  std::vector<uint8_t> sealed_;
};

// One end's CPU over the run: the connection's, its kernel part, and the
// cipher-alone loops' on the same thread.
struct EndCPU {
  double conn = 0;
  double sys = 0;
  double openssl = 0;
  double libsodium = 0;
  void Add(const EndCPU& o) {
    conn += o.conn;
    sys += o.sys;
    openssl += o.openssl;
    libsodium += o.libsodium;
  }
};

void BM_SecretConnectionThroughput(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium could not be initialised");
    return;
  }
  auto [a, b] = Pair();
  if (!a || !b) {
    state.SkipWithError("handshake failed");
    return;
  }
  constexpr size_t kWrite = 64 * 1024;
  constexpr size_t kPerIteration = 128 * kWrite;  // 8 MiB
  constexpr size_t kFrames = kPerIteration / kDataMaxSize;
  const std::vector<uint8_t> chunk(kWrite, 0x5A);
  CipherAlone sealer, opener;
  EndCPU send, recv;
  for (auto _ : state) {
    std::promise<void> received;
    auto reader = std::async(std::launch::async, [b = b, &opener, &received]() -> EndCPU {
      EndCPU e;
      const double start = ThreadCPUSeconds(), sys = ThreadSysSeconds();
      std::vector<uint8_t> buf(kWrite);
      size_t got = 0;
      while (got < kPerIteration) {
        auto r = b->Read(buf);
        if (r.err) {
          (void)b->Close();  // the writer fails too rather than wait for room
          received.set_value();
          return {-1, 0, 0, 0};
        }
        got += r.value;
      }
      e.conn = ThreadCPUSeconds() - start;
      e.sys = ThreadSysSeconds() - sys;
      received.set_value();
      const bool ok = opener.Open(kFrames, false, &e.openssl) && opener.Open(kFrames, true, &e.libsodium);
      if (!ok) e.conn = -1;
      return e;
    });
    EndCPU e;
    const double start = ThreadCPUSeconds(), sys = ThreadSysSeconds();
    bool written = true;
    for (size_t sent = 0; sent < kPerIteration && written; sent += kWrite) written = !a->Write(chunk).err;
    e.conn = ThreadCPUSeconds() - start;
    e.sys = ThreadSysSeconds() - sys;
    if (!written) {
      (void)a->Close();  // the reader fails too rather than wait for data
      reader.wait();
      state.SkipWithError("write failed");
      break;
    }
    received.get_future().wait();
    state.PauseTiming();
    e.openssl = sealer.Seal(kFrames, false);
    e.libsodium = sealer.Seal(kFrames, true);
    const EndCPU r = reader.get();
    state.ResumeTiming();
    if (r.conn < 0) {
      state.SkipWithError("read or open failed");
      break;
    }
    send.Add(e);
    recv.Add(r);
  }
  const double mb = static_cast<double>(state.iterations()) * kPerIteration / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(mb * 1e6));
  state.counters["send_MBps_per_cpu"] = mb / send.conn;
  state.counters["recv_MBps_per_cpu"] = mb / recv.conn;
  state.counters["send_sys_share"] = send.sys / send.conn;
  state.counters["recv_sys_share"] = recv.sys / recv.conn;
  state.counters["seal_openssl_MBps"] = mb / send.openssl;
  state.counters["seal_libsodium_MBps"] = mb / send.libsodium;
  state.counters["open_openssl_MBps"] = mb / recv.openssl;
  state.counters["open_libsodium_MBps"] = mb / recv.libsodium;
  state.counters["send_vs_cipher"] = std::min(send.openssl, send.libsodium) / send.conn;
  state.counters["recv_vs_cipher"] = std::min(recv.openssl, recv.libsodium) / recv.conn;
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
