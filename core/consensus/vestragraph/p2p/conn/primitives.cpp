#include "core/consensus/vestragraph/p2p/conn/primitives.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

#include "libs/crypto/libcrypto/libcrypto.h"
#include "libs/rand/random.h"

namespace zyx::vestragraph::p2p::conn {

using ::zyx::crypto::libcrypto::LibCrypto;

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
  EVP_KDF* kdf = LibCrypto().EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? LibCrypto().EVP_KDF_CTX_new(kdf) : nullptr;
  LibCrypto().EVP_KDF_free(kdf);
  if (ctx == nullptr) throw errors::Panic("HKDF is not available");
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = LibCrypto().OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = LibCrypto().OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size());
  params[n++] = LibCrypto().OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size());
  if (!salt.empty()) {
    params[n++] = LibCrypto().OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  }
  params[n] = LibCrypto().OSSL_PARAM_construct_end();
  std::vector<uint8_t> out(length);
  const int rc = LibCrypto().EVP_KDF_derive(ctx, out.data(), out.size(), params);
  LibCrypto().EVP_KDF_CTX_free(ctx);
  if (rc != 1) throw errors::Panic("HKDF derivation failed");
  return out;
}

struct Aead::Contexts {
  EVP_CIPHER_CTX* seal = nullptr;
  EVP_CIPHER_CTX* open = nullptr;
  ~Contexts() {
    LibCrypto().EVP_CIPHER_CTX_free(seal);  // wipes the key schedule
    LibCrypto().EVP_CIPHER_CTX_free(open);
  }
};

namespace {

const EVP_CIPHER* ChaCha20Poly1305() {
  static EVP_CIPHER* cipher = LibCrypto().EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (cipher == nullptr) throw errors::Panic("ChaCha20-Poly1305 is not available");
  return cipher;
}

// The tag as a parameter of the cipher context, set or read straight
// through the provider: the generic control call would build the same
// parameter again for every frame.
struct TagParam {
  OSSL_PARAM p[2];
  explicit TagParam(uint8_t* tag)
      : p{{OSSL_CIPHER_PARAM_AEAD_TAG, OSSL_PARAM_OCTET_STRING, tag, kAeadSizeOverhead, OSSL_PARAM_UNMODIFIED},
          {nullptr, 0, nullptr, 0, 0}} {}
};

int Len(size_t n) {
  if (n > static_cast<size_t>(INT32_MAX)) throw errors::Panic("aead: input too long");
  return static_cast<int>(n);
}

}  // namespace

Aead::Aead(const Key32& key) : ctx_(std::make_unique<Contexts>()) {
  ctx_->seal = LibCrypto().EVP_CIPHER_CTX_new();
  ctx_->open = LibCrypto().EVP_CIPHER_CTX_new();
  if (ctx_->seal == nullptr || ctx_->open == nullptr ||
      LibCrypto().EVP_EncryptInit_ex2(ctx_->seal, ChaCha20Poly1305(), key.data(), nullptr, nullptr) != 1 ||
      LibCrypto().EVP_DecryptInit_ex2(ctx_->open, ChaCha20Poly1305(), key.data(), nullptr, nullptr) != 1) {
    throw errors::Panic("aead: the cipher could not be keyed");
  }
}

Aead::~Aead() = default;

void Aead::Seal(std::span<uint8_t> out, std::span<const uint8_t, kAeadNonceSize> nonce,
                std::span<const uint8_t> plaintext, std::span<const uint8_t> ad) const {
  if (out.size() < plaintext.size() + kAeadSizeOverhead) throw errors::Panic("aead: output too short");
  const auto& lc = LibCrypto();
  EVP_CIPHER_CTX* c = ctx_->seal;
  int n = 0;
  bool ok = lc.EVP_EncryptInit_ex2(c, nullptr, nullptr, nonce.data(), nullptr) == 1;
  if (ok && !ad.empty()) ok = lc.EVP_EncryptUpdate(c, nullptr, &n, ad.data(), Len(ad.size())) == 1;
  if (ok && !plaintext.empty())
    ok = lc.EVP_EncryptUpdate(c, out.data(), &n, plaintext.data(), Len(plaintext.size())) == 1;
  ok = ok && lc.EVP_EncryptFinal_ex(c, out.data() + plaintext.size(), &n) == 1;
  TagParam tag(out.data() + plaintext.size());
  ok = ok && lc.EVP_CIPHER_CTX_get_params(c, tag.p) == 1;
  if (!ok) throw errors::Panic("aead: sealing failed");
}

bool Aead::Open(std::span<uint8_t> out, std::span<const uint8_t, kAeadNonceSize> nonce,
                std::span<const uint8_t> ciphertext, std::span<const uint8_t> ad) const {
  if (ciphertext.size() < kAeadSizeOverhead || out.size() < ciphertext.size() - kAeadSizeOverhead) return false;
  const size_t len = ciphertext.size() - kAeadSizeOverhead;
  // The tag is taken before the text is opened in place over it.
  std::array<uint8_t, kAeadSizeOverhead> tag;
  std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(len), ciphertext.end(), tag.begin());
  const auto& lc = LibCrypto();
  EVP_CIPHER_CTX* c = ctx_->open;
  int n = 0;
  bool ok = lc.EVP_DecryptInit_ex2(c, nullptr, nullptr, nonce.data(), nullptr) == 1;
  TagParam tagParam(tag.data());
  ok = ok && lc.EVP_CIPHER_CTX_set_params(c, tagParam.p) == 1;
  if (ok && !ad.empty()) ok = lc.EVP_DecryptUpdate(c, nullptr, &n, ad.data(), Len(ad.size())) == 1;
  if (ok && len > 0) ok = lc.EVP_DecryptUpdate(c, out.data(), &n, ciphertext.data(), Len(len)) == 1;
  ok = ok && lc.EVP_DecryptFinal_ex(c, out.data() + len, &n) == 1;
  // OpenSSL checks the tag after it has written the text: none of it may
  // leave when the tag does not match.
  if (!ok) sodium_memzero(out.data(), len);
  return ok;
}

}  // namespace zyx::vestragraph::p2p::conn
