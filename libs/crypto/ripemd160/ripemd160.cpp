/*
 * Computes RIPEMD-160 digests through OpenSSL, in one call or piece by piece. Both ways use one
 * digest handle, looked up on first need and then kept for the process. A Digest owns one OpenSSL
 * context, and copying it duplicates the running state, which is how Sum can finish a digest and
 * leave the original open for more writes.
 */
#include "libs/crypto/ripemd160/ripemd160.h"

#include <mutex>

#include "libs/crypto/libcrypto/libcrypto.h"
#include "libs/errors/errors.h"

namespace zyx::crypto::ripemd160 {

using ::zyx::crypto::libcrypto::LibCrypto;
namespace {

const EVP_MD* Md() {
  // Initialised once even when threads race. If the lookup throws, nothing is stored and the next
  // call tries again.
  static const EVP_MD* md = [] {
    EVP_MD* m = LibCrypto().EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    if (m == nullptr) {
      // OpenSSL 3 builds that moved it out of the default provider.
      LibCrypto().OSSL_PROVIDER_load(nullptr, "default");
      // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so the
      // default is loaded first to keep its algorithms available.
      LibCrypto().OSSL_PROVIDER_load(nullptr, "legacy");
      m = LibCrypto().EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    }
    if (m == nullptr) throw errors::Panic("ripemd160: OpenSSL offers no RIPEMD-160 digest");
    return m;
  }();
  return md;
}

}  // namespace

struct Digest::State {
  EVP_MD_CTX* ctx = nullptr;
  State() : ctx(LibCrypto().EVP_MD_CTX_new()) {
    if (ctx == nullptr || LibCrypto().EVP_DigestInit_ex(ctx, Md(), nullptr) != 1) {
      // A constructor that throws gets no destructor call, so the context is freed here. Freeing
      // null does nothing.
      LibCrypto().EVP_MD_CTX_free(ctx);
      throw errors::Panic("ripemd160: cannot initialise the digest");
    }
  }
  ~State() { LibCrypto().EVP_MD_CTX_free(ctx); }
};

Digest::Digest() : st_(std::make_unique<State>()) {}
// Defined where State is complete, as unique_ptr needs to delete it.
Digest::~Digest() = default;
Digest::Digest(const Digest& other) : st_(std::make_unique<State>()) {
  if (LibCrypto().EVP_MD_CTX_copy_ex(st_->ctx, other.st_->ctx) != 1)
    throw errors::Panic("ripemd160: cannot copy the digest");
}
Digest& Digest::operator=(const Digest& other) {
  if (this != &other && LibCrypto().EVP_MD_CTX_copy_ex(st_->ctx, other.st_->ctx) != 1) {
    throw errors::Panic("ripemd160: cannot copy the digest");
  }
  return *this;
}

void Digest::Reset() {
  if (LibCrypto().EVP_DigestInit_ex(st_->ctx, Md(), nullptr) != 1)
    throw errors::Panic("ripemd160: cannot reset the digest");
}

void Digest::Write(std::span<const uint8_t> data) {
  if (!data.empty() && LibCrypto().EVP_DigestUpdate(st_->ctx, data.data(), data.size()) != 1) {
    throw errors::Panic("ripemd160: digest update failed");
  }
}

std::vector<uint8_t> Digest::Sum(std::vector<uint8_t> in) const {
  Digest copy(*this);  // finishing a copy leaves our own state running
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The digest is appended only after its length is confirmed as 20 bytes.
  if (LibCrypto().EVP_DigestFinal_ex(copy.st_->ctx, out, &n) != 1 || n != Size) {
    throw errors::Panic("ripemd160: digest final failed");
  }
  in.insert(in.end(), out, out + n);
  return in;
}

Digest New() { return Digest(); }

std::array<uint8_t, Size> Sum160(std::span<const uint8_t> data) {
  std::array<uint8_t, Size> out{};
  unsigned int n = 0;
  if (LibCrypto().EVP_Digest(data.data(), data.size(), out.data(), &n, Md(), nullptr) != 1 || n != Size) {
    throw errors::Panic("ripemd160: digest failed");
  }
  return out;
}

void CheckAvailable() { (void)Md(); }

}  // namespace zyx::crypto::ripemd160
