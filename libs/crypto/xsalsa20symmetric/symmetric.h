// Symmetric encryption of short secrets (private key bytes) under a 32-byte
// secret: an envelope is a fresh random 24-byte nonce followed by the
// secretbox of the plaintext, 40 bytes longer than the plaintext.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::crypto::xsalsa20symmetric {

inline constexpr size_t kSecretSize = 32;
inline constexpr size_t kOverhead = 24 + 16;

ZYX_SENTINEL(ErrCiphertextTooShort, "ciphertext is too short")
ZYX_SENTINEL(ErrCiphertextDecryption, "ciphertext decryption failed")

// The envelope of `plaintext`. A secret of another length than 32 bytes is a
// broken invariant (errors::Panic "Secret must be 32 bytes long, got len N").
std::vector<uint8_t> EncryptSymmetric(std::span<const uint8_t> plaintext, std::span<const uint8_t> secret);

// The plaintext of an envelope: ErrCiphertextTooShort below 40 bytes,
// ErrCiphertextDecryption for a wrong secret or any changed byte. An
// envelope of exactly 40 bytes is the empty plaintext.
errors::Result<std::vector<uint8_t>> DecryptSymmetric(std::span<const uint8_t> ciphertext,
                                                      std::span<const uint8_t> secret);

}  // namespace zyx::crypto::xsalsa20symmetric
