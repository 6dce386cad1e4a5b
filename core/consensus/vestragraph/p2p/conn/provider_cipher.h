// OpenSSL's ChaCha20-Poly1305 through the calls of the provider that serves
// it, taken once from its dispatch table. A frame sealed through them costs
// the cipher's work alone: the envelope calls (EVP_EncryptInit_ex2 and the
// rest) ask the provider for the nonce length at every new nonce and build
// the tag's parameter again, a round of name look-ups per frame. The AEAD
// seals and opens through these; the benchmark's cipher-alone loop too.
#pragma once

#include <openssl/core_dispatch.h>
#include <openssl/types.h>

namespace zyx::vestragraph::p2p::conn {

struct ProviderCipher {
  // Held for the life of the process: the provider, and so its calls, stay
  // loaded with the fetched cipher.
  EVP_CIPHER* cipher = nullptr;
  void* provctx = nullptr;
  OSSL_FUNC_cipher_newctx_fn* newctx = nullptr;
  OSSL_FUNC_cipher_freectx_fn* freectx = nullptr;
  OSSL_FUNC_cipher_encrypt_init_fn* encryptInit = nullptr;
  OSSL_FUNC_cipher_decrypt_init_fn* decryptInit = nullptr;
  OSSL_FUNC_cipher_update_fn* update = nullptr;
  OSSL_FUNC_cipher_final_fn* final = nullptr;
  OSSL_FUNC_cipher_get_ctx_params_fn* getCtxParams = nullptr;
  OSSL_FUNC_cipher_set_ctx_params_fn* setCtxParams = nullptr;

  bool Complete() const {
    return newctx && freectx && encryptInit && decryptInit && update && final && getCtxParams && setCtxParams;
  }
};

// The calls, looked up on first use; Panic "ChaCha20-Poly1305 is not
// available" when the library has no such provider.
const ProviderCipher& ChaCha20Poly1305Provider();

}  // namespace zyx::vestragraph::p2p::conn
