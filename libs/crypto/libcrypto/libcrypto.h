// OpenSSL's libcrypto, opened by the first digest, cipher, key derivation or
// big-number call rather than linked: loading it, binding its 3,000-odd
// symbols (Debian builds it to bind everything at load) and running its
// initialisers was a fifth of every client run's start-up, though most
// runs (`version`, help, a query) never call it. Only the sources that
// call OpenSSL include this header (it brings OpenSSL's); constant-time
// compares and wipes are libsodium's (sodium_memcmp, sodium_memzero).
//
//   const auto& c = libcrypto::LibCrypto();
//   c.SHA256_Init(&ctx);
//
// A program without libcrypto ends at that first call with "cannot load
// libcrypto.so.3: ..." on standard error and exit code 1: nothing that
// hashes, signs or encrypts can go on without it, and no caller can mend it.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <string>

namespace zyx::crypto::libcrypto {

// clang-format off
#define ZYX_LIBCRYPTO_FUNCTIONS(X)                                                                   \
  X(EVP_sha256) X(EVP_sha512) X(EVP_aes_128_wrap) X(EVP_aes_256_gcm) X(EVP_MD_fetch)                 \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_MD_CTX_copy_ex) X(EVP_DigestInit_ex)                    \
  X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(EVP_Digest) X(OSSL_PROVIDER_load) X(HMAC)              \
  X(PKCS5_PBKDF2_HMAC) X(SHA1) X(SHA512) X(EVP_CIPHER_fetch) X(EVP_CIPHER_CTX_new)                   \
  X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl) X(EVP_CIPHER_CTX_set_flags) X(EVP_CipherInit_ex)     \
  X(EVP_CIPHER_get0_provider) X(OSSL_PROVIDER_query_operation) X(OSSL_PROVIDER_get0_provider_ctx)    \
  X(EVP_CipherUpdate) X(EVP_CipherFinal_ex) X(EVP_EncryptInit_ex2) X(EVP_EncryptUpdate)              \
  X(EVP_EncryptFinal_ex) X(EVP_DecryptInit_ex2) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex)          \
  X(EVP_KDF_fetch) X(EVP_KDF_free) X(EVP_KDF_CTX_new) X(EVP_KDF_CTX_free) X(EVP_KDF_derive)          \
  X(OSSL_PARAM_construct_utf8_string) X(OSSL_PARAM_construct_octet_string) X(OSSL_PARAM_construct_end) \
  X(BN_new) X(BN_free) X(BN_bin2bn) X(BN_bn2binpad) X(BN_is_zero) X(BN_is_one) X(BN_mod_exp)         \
  X(BN_CTX_new) X(BN_CTX_free)
// clang-format on

struct LibCryptoApi {
#define ZYX_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  ZYX_LIBCRYPTO_FUNCTIONS(ZYX_LIBCRYPTO_MEMBER)
#undef ZYX_LIBCRYPTO_MEMBER
  // The low-level SHA-256 calls (the fastest form for short inputs), which
  // OpenSSL 3 marks as deprecated: typed by hand.
  int (*SHA256_Init)(SHA256_CTX*) = nullptr;
  int (*SHA256_Update)(SHA256_CTX*, const void*, size_t) = nullptr;
  int (*SHA256_Final)(unsigned char*, SHA256_CTX*) = nullptr;
};

// Opened and bound by the first call, from any thread; never closed. Ends
// the process (the message above) where libcrypto or one of its functions
// is missing.
const LibCryptoApi& LibCrypto();

// Why libcrypto could not be opened ("cannot load libcrypto.so.3: ..."),
// empty when every function is bound; opens it like LibCrypto() but never
// ends the process (for a caller that reports the failure itself).
const std::string& LibCryptoError();

}  // namespace zyx::crypto::libcrypto
