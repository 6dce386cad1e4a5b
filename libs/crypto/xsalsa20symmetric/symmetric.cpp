/*
 * Wraps the secretbox in a self-contained envelope: nonce, then tag, then ciphertext. Encryption
 * draws the nonce and seals behind it in the same vector; decryption reads the nonce back from the
 * front and opens the rest. A secret of the wrong length panics before any other work, whereas bad
 * envelopes come back as error values.
 */
#include "libs/crypto/xsalsa20symmetric/symmetric.h"

#include <string>

#include "libs/crypto/random.h"
#include "libs/crypto/xsalsa20symmetric/secretbox.h"

namespace zyx::crypto::xsalsa20symmetric {

namespace {

std::span<const uint8_t, kKeySize> CheckSecret(std::span<const uint8_t> secret) {
  if (secret.size() != kSecretSize) {
    throw errors::Panic("Secret must be 32 bytes long, got len " + std::to_string(secret.size()));
  }
  return std::span<const uint8_t, kKeySize>(secret.data(), kKeySize);
}

}  // namespace

std::vector<uint8_t> EncryptSymmetric(std::span<const uint8_t> plaintext, std::span<const uint8_t> secret) {
  auto key = CheckSecret(secret);
  std::vector<uint8_t> out = CRandBytes(kNonceSize);
  out.resize(kNonceSize + kTagSize + plaintext.size());
  // The nonce view is taken after resize, which may move the buffer and would leave an earlier
  // view dangling. Seal then writes from byte 24 on and leaves the nonce bytes alone.
  auto nonce = std::span<const uint8_t, kNonceSize>(out.data(), kNonceSize);
  Seal(std::span<uint8_t>(out).subspan(kNonceSize), plaintext, nonce, key);
  return out;
}

errors::Result<std::vector<uint8_t>> DecryptSymmetric(std::span<const uint8_t> ciphertext,
                                                      std::span<const uint8_t> secret) {
  auto key = CheckSecret(secret);
  // Exactly 40 bytes is the envelope of the empty plaintext.
  if (ciphertext.size() < kOverhead) return ErrCiphertextTooShort();
  auto nonce = std::span<const uint8_t, kNonceSize>(ciphertext.data(), kNonceSize);
  auto plain = Open(ciphertext.subspan(kNonceSize), nonce, key);
  if (!plain) return ErrCiphertextDecryption();
  return std::move(*plain);
}

}  // namespace zyx::crypto::xsalsa20symmetric
