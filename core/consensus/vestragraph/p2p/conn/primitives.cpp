/*
 * Wraps libsodium for X25519 and OpenSSL for HKDF and ChaCha20-Poly1305 behind plain byte arrays.
 * The provider's cipher functions are looked up once and kept in a static; an Aead then holds two
 * contexts keyed in its constructor, and Seal and Open give them just a nonce per call. Library
 * failures throw Panic, while a bad remote key or a tag mismatch, which a peer can cause, comes
 * back as an error or false.
 */
#include "core/consensus/vestragraph/p2p/conn/primitives.h"

#include <sodium.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/consensus/vestragraph/p2p/conn/provider_cipher.h"
#include "libs/crypto/libcrypto/libcrypto.h"
#include "libs/rand/random.h"

namespace zyx::vestragraph::p2p::conn {

using ::zyx::crypto::libcrypto::LibCrypto;

namespace {
void InitSodium() {
  // The static runs sodium_init once, even with concurrent first callers. It returns 1 when the
  // library was already initialised, so only negative values are failures.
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
  // libsodium returns non-zero when the product is all zeros, which a low-order point gives
  // whatever the private key is; such a secret would depend on nothing private.
  if (crypto_scalarmult(out.data(), priv.data(), remotePub.data()) != 0) {
    return errors::Error::New("bad sharedsecret: the remote ephemeral key is a low-order point");
  }
  return out;
}

std::vector<uint8_t> HKDFSHA256(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t length) {
  EVP_KDF* kdf = LibCrypto().EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? LibCrypto().EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one is dropped at once; freeing
  // null is a no-op.
  LibCrypto().EVP_KDF_free(kdf);
  if (ctx == nullptr) throw errors::Panic("HKDF is not available");
  char digest[] = "SHA256";
  // Room for four parameters (digest, key, info, salt) and the end marker; a further one needs a
  // larger array.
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

namespace {

// Whether one of the provider's ':'-separated names is `name`.
bool HasName(const char* names, std::string_view name) {
  // With names "A:ChaCha20-Poly1305", the first piece "A" differs in size, two characters are
  // dropped, and the second piece matches whatever its case. Comparing sizes first keeps a longer
  // name with the same beginning from matching.
  std::string_view rest = names ? names : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view one = rest.substr(0, colon);
    if (one.size() == name.size() && strncasecmp(one.data(), name.data(), name.size()) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

ProviderCipher FindProviderCipher() {
  const auto& lc = LibCrypto();
  constexpr std::string_view kName = "ChaCha20-Poly1305";
  EVP_CIPHER* cipher = lc.EVP_CIPHER_fetch(nullptr, kName.data(), nullptr);
  const OSSL_PROVIDER* prov = cipher ? lc.EVP_CIPHER_get0_provider(cipher) : nullptr;
  ProviderCipher pc;
  pc.cipher = cipher;
  int noStore = 0;
  const OSSL_ALGORITHM* algs = prov ? lc.OSSL_PROVIDER_query_operation(prov, OSSL_OP_CIPHER, &noStore) : nullptr;
  // Both tables end with an empty entry: a null name here, function id 0 in the inner loop.
  for (const OSSL_ALGORITHM* a = algs; a != nullptr && a->algorithm_names != nullptr; ++a) {
    if (!HasName(a->algorithm_names, kName)) continue;
    for (const OSSL_DISPATCH* d = a->implementation; d != nullptr && d->function_id != 0; ++d) {
      switch (d->function_id) {
        case OSSL_FUNC_CIPHER_NEWCTX: pc.newctx = OSSL_FUNC_cipher_newctx(d); break;
        case OSSL_FUNC_CIPHER_FREECTX: pc.freectx = OSSL_FUNC_cipher_freectx(d); break;
        case OSSL_FUNC_CIPHER_ENCRYPT_INIT: pc.encryptInit = OSSL_FUNC_cipher_encrypt_init(d); break;
        case OSSL_FUNC_CIPHER_DECRYPT_INIT: pc.decryptInit = OSSL_FUNC_cipher_decrypt_init(d); break;
        case OSSL_FUNC_CIPHER_UPDATE: pc.update = OSSL_FUNC_cipher_update(d); break;
        case OSSL_FUNC_CIPHER_FINAL: pc.final = OSSL_FUNC_cipher_final(d); break;
        case OSSL_FUNC_CIPHER_GET_CTX_PARAMS: pc.getCtxParams = OSSL_FUNC_cipher_get_ctx_params(d); break;
        case OSSL_FUNC_CIPHER_SET_CTX_PARAMS: pc.setCtxParams = OSSL_FUNC_cipher_set_ctx_params(d); break;
        default: break;
      }
    }
    break;
  }
  if (prov != nullptr) pc.provctx = lc.OSSL_PROVIDER_get0_provider_ctx(prov);
  // One check covers the failures above: a missing cipher, provider or table entry leaves null
  // pointers in pc.
  if (!pc.Complete()) throw errors::Panic("ChaCha20-Poly1305 is not available");
  return pc;
}

}  // namespace

const ProviderCipher& ChaCha20Poly1305Provider() {
  // If the look-up throws, the static stays uninitialised and the next call tries again.
  static const ProviderCipher pc = FindProviderCipher();
  return pc;
}

namespace {

const ProviderCipher& Cipher() { return ChaCha20Poly1305Provider(); }

// The tag as the context's parameter, built on the stack for each frame.
struct TagParam {
  // The provider writes the tag through this pointer in Seal and reads it from there in Open; the
  // second entry ends the list.
  OSSL_PARAM p[2];
  explicit TagParam(uint8_t* tag)
      : p{{OSSL_CIPHER_PARAM_AEAD_TAG, OSSL_PARAM_OCTET_STRING, tag, kAeadSizeOverhead, OSSL_PARAM_UNMODIFIED},
          {nullptr, 0, nullptr, 0, 0}} {}
};

}  // namespace

struct Aead::Contexts {
  void* seal = nullptr;
  void* open = nullptr;
  // This also runs when the Aead constructor throws half way, so either pointer may still be null.
  ~Contexts() {
    // The provider wipes the key schedule as it frees.
    if (seal != nullptr) Cipher().freectx(seal);
    if (open != nullptr) Cipher().freectx(open);
  }
};

Aead::Aead(const Key32& key) : ctx_(std::make_unique<Contexts>()) {
  const ProviderCipher& pc = Cipher();
  ctx_->seal = pc.newctx(pc.provctx);
  ctx_->open = pc.newctx(pc.provctx);
  // The key is set here without a nonce; the later init calls pass a null key, which keeps this
  // one.
  if (ctx_->seal == nullptr || ctx_->open == nullptr ||
      pc.encryptInit(ctx_->seal, key.data(), key.size(), nullptr, 0, nullptr) != 1 ||
      pc.decryptInit(ctx_->open, key.data(), key.size(), nullptr, 0, nullptr) != 1) {
    throw errors::Panic("aead: the cipher could not be keyed");
  }
}

// Defined here because unique_ptr needs the complete Contexts type to delete it.
Aead::~Aead() = default;

void Aead::Seal(std::span<uint8_t> out, std::span<const uint8_t, kAeadNonceSize> nonce,
                std::span<const uint8_t> plaintext, std::span<const uint8_t> ad) const {
  // The tag follows the text: 100 plaintext bytes need 116 bytes of out.
  if (out.size() < plaintext.size() + kAeadSizeOverhead) throw errors::Panic("aead: output too short");
  const ProviderCipher& pc = Cipher();
  void* c = ctx_->seal;
  size_t n = 0;
  bool ok = pc.encryptInit(c, nullptr, 0, nonce.data(), nonce.size(), nullptr) == 1;
  // A null output marks the bytes as associated data, which must go in before the text.
  if (ok && !ad.empty()) ok = pc.update(c, nullptr, &n, ad.size(), ad.data(), ad.size()) == 1;
  if (ok && !plaintext.empty())
    ok = pc.update(c, out.data(), &n, plaintext.size(), plaintext.data(), plaintext.size()) == 1;
  // The tag is complete only after final, so it is fetched after this step.
  ok = ok && pc.final(c, out.data() + plaintext.size(), &n, kAeadSizeOverhead) == 1;
  TagParam tag(out.data() + plaintext.size());
  ok = ok && pc.getCtxParams(c, tag.p) == 1;
  if (!ok) throw errors::Panic("aead: sealing failed");
}

bool Aead::Open(std::span<uint8_t> out, std::span<const uint8_t, kAeadNonceSize> nonce,
                std::span<const uint8_t> ciphertext, std::span<const uint8_t> ad) const {
  // A ciphertext of exactly 16 bytes is an empty text with its tag and is still checked; a shorter
  // one returns false with out untouched.
  if (ciphertext.size() < kAeadSizeOverhead || out.size() < ciphertext.size() - kAeadSizeOverhead) return false;
  const size_t len = ciphertext.size() - kAeadSizeOverhead;
  // The tag is taken before the text is opened in place over it.
  std::array<uint8_t, kAeadSizeOverhead> tag;
  std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(len), ciphertext.end(), tag.begin());
  const ProviderCipher& pc = Cipher();
  void* c = ctx_->open;
  size_t n = 0;
  bool ok = pc.decryptInit(c, nullptr, 0, nonce.data(), nonce.size(), nullptr) == 1;
  TagParam tagParam(tag.data());
  // The expected tag must be set before final, which fails when it does not match.
  ok = ok && pc.setCtxParams(c, tagParam.p) == 1;
  if (ok && !ad.empty()) ok = pc.update(c, nullptr, &n, ad.size(), ad.data(), ad.size()) == 1;
  if (ok && len > 0) ok = pc.update(c, out.data(), &n, len, ciphertext.data(), len) == 1;
  ok = ok && pc.final(c, out.data() + len, &n, 0) == 1;
  // The provider checks the tag after it has written the text: none of it
  // may leave when the tag does not match.
  if (!ok) sodium_memzero(out.data(), len);
  return ok;
}

}  // namespace zyx::vestragraph::p2p::conn
