// The library's low-level SHA-256 runs the same optimised compression as its
// one-shot call, without fetching the algorithm and allocating a context each
// time; that lookup used to cost several times the hash itself. Its functions
// come from the run-time table (libs/crypto/libcrypto), looked up once a call.
#include "libs/crypto/sha256/sha256.h"

#include <cstring>

#include "libs/crypto/libcrypto/libcrypto.h"

namespace zyx::crypto::sha256 {

using ::zyx::crypto::libcrypto::LibCrypto;

namespace {

SHA256_CTX* Ctx(unsigned char* state) { return reinterpret_cast<SHA256_CTX*>(state); }

}  // namespace

static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8);
static_assert(SHA256_DIGEST_LENGTH == kSize);

void Sum(std::span<const uint8_t> data, uint8_t* out) {
  SHA256_CTX ctx;
  const auto& c = LibCrypto();
  c.SHA256_Init(&ctx);
  c.SHA256_Update(&ctx, data.data(), data.size());
  c.SHA256_Final(out, &ctx);
}

Digest Sum(std::span<const uint8_t> data) {
  Digest out;
  Sum(data, out.data());
  return out;
}

Hasher::Hasher() { LibCrypto().SHA256_Init(Ctx(state_)); }

Hasher& Hasher::Update(std::span<const uint8_t> data) {
  LibCrypto().SHA256_Update(Ctx(state_), data.data(), data.size());
  return *this;
}

Digest Hasher::Final() {
  Digest out;
  const auto& c = LibCrypto();
  c.SHA256_Final(out.data(), Ctx(state_));
  c.SHA256_Init(Ctx(state_));
  return out;
}

}  // namespace zyx::crypto::sha256
