#include "core/consensus/vestragraph/p2p/conn/primitives.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include "libs/rand/random.h"

namespace zyx::vestragraph::p2p::conn {

namespace {
void InitSodium() {
  static const int ok = sodium_init();
  if (ok < 0) throw errors::Panic("libsodium could not be initialised");
}
}  // namespace

X25519KeyPair GenX25519KeyPair() {
  InitSodium();
  X25519KeyPair kp;
  if (rand::ReadSystemRandom(kp.priv)) throw errors::Panic("Could not generate ephemeral key-pair");
  kp.pub = X25519Base(kp.priv);
  return kp;
}

Key32 X25519Base(const Key32& priv) {
  InitSodium();
  Key32 pub{};
  crypto_scalarmult_base(pub.data(), priv.data());
  return pub;
}

errors::Result<Key32> X25519(const Key32& priv, const Key32& remotePub) {
  InitSodium();
  Key32 out{};
  if (crypto_scalarmult(out.data(), priv.data(), remotePub.data()) != 0) {
    return errors::Error::New("bad sharedsecret: the remote ephemeral key is a low-order point");
  }
  return out;
}

std::vector<uint8_t> HKDFSHA256(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (ctx == nullptr) throw errors::Panic("HKDF is not available");
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size());
  if (!salt.empty()) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  std::vector<uint8_t> out(length);
  const int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) throw errors::Panic("HKDF derivation failed");
  return out;
}

Aead::~Aead() { sodium_memzero(key_.data(), key_.size()); }

void Aead::Seal(std::span<uint8_t> out, std::span<const uint8_t, kAeadNonceSize> nonce,
                std::span<const uint8_t> plaintext, std::span<const uint8_t> ad) const {
  if (out.size() < plaintext.size() + kAeadSizeOverhead) throw errors::Panic("aead: output too short");
  unsigned long long clen = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(
      out.data(), &clen, plaintext.data(), plaintext.size(), ad.data(), ad.size(), nullptr, nonce.data(), key_.data());
}

bool Aead::Open(std::span<uint8_t> out, std::span<const uint8_t, kAeadNonceSize> nonce,
                std::span<const uint8_t> ciphertext, std::span<const uint8_t> ad) const {
  if (ciphertext.size() < kAeadSizeOverhead || out.size() < ciphertext.size() - kAeadSizeOverhead) return false;
  unsigned long long mlen = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &mlen, nullptr, ciphertext.data(), ciphertext.size(),
                                                   ad.data(), ad.size(), nonce.data(), key_.data()) == 0;
}

}  // namespace zyx::vestragraph::p2p::conn
